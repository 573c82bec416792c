// The servers and settings pages in the real program against the fake
// media server and the fake outside hosts: adding a server, managing its
// lines, the TMDB check and the Trakt link; and pictures of both pages.
#include <cstdio>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using tavrin::test::Reply;
using namespace std::chrono_literals;

namespace {

// Plays whole user flows on one running program that all tests of the suite share. SetUp puts the
// stored profile back and reloads, so no flow depends on the settings or page left by the one
// before. A flow clicks and types through the page helpers, waits for what the page shows, and
// then reads the settings file to see what was really kept. Waiting comes before reading, since
// the page saves in its own time.
class ServersSettingsFlows : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }

    // Every flow starts from the stored profile on the home page.
    void SetUp() override {
        PageSuite::SetUp();
        // A skip in the base SetUp returns from that function only, so it has to be asked about
        // here before the page is used.
        if (IsSkipped()) return;
        // Written before the reload, so that the page starts from the restored profile.
        page().write_settings(page().initial_settings());
        ASSERT_TRUE(page().reload());
    }

    // The helper returns void because the ASSERT macros leave the function with a bare return.
    static void open_servers() {
        PageHarness& p = page();
        ASSERT_TRUE(p.click(".server-switch"));
        ASSERT_TRUE(p.wait_for_selector(".servers-page .server-card"));
        ASSERT_TRUE(page().settle_animations());
    }

    static void open_settings_tab(const std::string& label) {
        PageHarness& p = page();
        // When the page is open already only the tab changes, so a test can walk through several
        // tabs with repeated calls.
        if (!p.exists(".settings-page")) {
            // The refresh button shares the settings-button class and is excluded, or it might be
            // the one clicked.
            ASSERT_TRUE(p.click(".settings-button:not(.refresh-button)"));
            ASSERT_TRUE(p.wait_for_selector(".settings-page .settings-tabs"));
            ASSERT_TRUE(page().settle_animations());
        }
        // The label goes in as an argument and needs no quoting. A missing tab returns false and
        // fails here at once, not after a wait.
        ASSERT_TRUE(
            p.run("const b = [...document.querySelectorAll('.settings-tabs button')]"
                  ".find((x) => x.textContent === arguments[0]); if (b) b.click(); return Boolean(b);",
                  {label}));
        // Here the label is put into the script between single quotes, so it must not contain one
        // itself.
        ASSERT_TRUE(p.wait_for("document.querySelector('.settings-tabs .active').textContent === '" + label + "'"));
    }

    // A picture of the page at rest (the picture waits for the paint).
    static void shot(const std::string& name) {
        // An EXPECT, so a page that does not come to rest is reported but its picture is still
        // taken.
        EXPECT_TRUE(page().wait_still()) << name;
        page().screenshot(name);
    }

    // Clicks the first button whose text is `label` (inside `scope`).
    static bool click_text(const std::string& label, const std::string& scope = "body") {
        // The scope is put in front of " button" as a selector, and the first match in document
        // order is clicked. The result is JSON, so comparing it with true also turns an error
        // object into false.
        return page().run(
                   "const b = [...document.querySelectorAll(arguments[1] + ' button')]"
                   ".find((x) => x.textContent.trim() === arguments[0]); if (b) b.click(); return Boolean(b);",
                   {label, scope}) == true;
    }
};

// nth-child counts from 1. In the add panel the test uses 1 for the name, 2 for the address, 3 for
// the user and 4 for the password.
constexpr const char* kAddField = ".server-edit-fields > .field-block:nth-child(%d) input";

std::string add_field(int n) {
    // The pattern has 52 characters besides the number, and an int takes at most 11, so 96 hold
    // any n and the closing zero.
    char css[96];
    std::snprintf(css, sizeof css, kAddField, n);
    return css;
}

}  // namespace

TEST_F(ServersSettingsFlows, AddsAServerAfterAWrongPassword) {
    PageHarness& p = page();
    open_servers();
    ASSERT_TRUE(p.click(".server-avatar.add"));
    ASSERT_TRUE(p.wait_for_selector(".server-add-panel"));
    ASSERT_TRUE(p.type(add_field(2), p.emby().url()));
    ASSERT_TRUE(p.type(add_field(3), "alice"));
    ASSERT_TRUE(p.type(add_field(4), "wrong"));
    ASSERT_TRUE(click_text("登录检测", ".server-add-footer"));
    ASSERT_TRUE(p.wait_for_selector(".server-check-message.error"));
    // The message has to carry the server's status for a refused login, not just say that
    // something failed.
    EXPECT_NE(p.text(".server-check-message").find("401"), std::string::npos) << p.text(".server-check-message");
    // After a failed check the footer's unmuted button is disabled; the saving click further down
    // comes after a check that passed.
    EXPECT_EQ(p.run("return document.querySelector('.server-add-footer .pill-button:not(.muted)').disabled;"), true);

    // Emptied first, so that the second check is made with "secret" alone.
    ASSERT_TRUE(p.clear(add_field(4)));
    ASSERT_TRUE(p.type(add_field(4), "secret"));
    ASSERT_TRUE(click_text("登录检测", ".server-add-footer"));
    ASSERT_TRUE(p.wait_for_text(".server-check-message.ok", "检测通过"));
    // The name follows the server's own while it still reads "Emby".
    EXPECT_EQ(p.run("return document.querySelector(arguments[0]).value;", {add_field(1)}), "Home Emby");
    shot("servers-add-panel");
    ASSERT_TRUE(click_text("保存", ".server-add-footer"));
    ASSERT_TRUE(p.wait_gone(".server-add-panel"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.server-card').length === 2"));

    Json stored = p.settings();
    // An ASSERT, because the next line takes the entry at index 1. The stored profile has one
    // server, so the new one comes second.
    ASSERT_EQ(stored["servers"].size(), 2u) << stored.dump();
    const Json& added = stored["servers"][1];
    // Saving a new server also makes it the active one.
    EXPECT_EQ(stored["activeServerId"], added["id"]);
    EXPECT_EQ(added["name"], "Home Emby");
    EXPECT_EQ(added["icon"], "tavmark");
    EXPECT_EQ(added["accessToken"], "token-1");
    EXPECT_EQ(added["lines"][0]["name"], "主线路");
    EXPECT_EQ(added["lines"][0]["url"], p.emby().url());
    // The whole document is searched, so the password would be found under whatever key it was
    // stored. What is kept of the login is the token.
    EXPECT_EQ(stored.dump().find("secret"), std::string::npos);
    EXPECT_TRUE(p.has_class(".server-avatar:nth-child(2)", "active"));
}

TEST_F(ServersSettingsFlows, AddsReordersAndSwitchesLines) {
    PageHarness& p = page();
    open_servers();
    ASSERT_TRUE(p.click(".server-card [title='管理']"));
    ASSERT_TRUE(p.wait_for_selector(".server-edit-panel"));
    // The stored profile gives this server two lines, so the added one is the third, at index 2 in
    // the script below.
    ASSERT_EQ(p.count(".server-line-editor"), 2);
    ASSERT_TRUE(click_text("新增线路", ".server-line-footer"));
    ASSERT_EQ(p.count(".server-line-editor"), 3);
    EXPECT_EQ(p.run("return document.querySelectorAll('.server-line-editor')[2].querySelector('input').value;"),
              "线路2");
    EXPECT_TRUE(p.has_class(".server-line-editor:nth-child(3)", "active"));
    ASSERT_TRUE(p.type(".server-line-editor:nth-child(3) input[aria-label='线路地址']", p.emby().url()));

    // The new line, dragged onto the first row, goes first.
    Json dropped = p.run(R"(
        const rows = document.querySelectorAll('.server-line-editor');
        const data = new DataTransfer();
        const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
        fire(rows[2], 'dragstart'); fire(rows[0], 'dragover'); fire(rows[0], 'drop'); fire(rows[2], 'dragend');
        return true;)");
    // Dispatched events run their handlers before the script goes on, but true only says that the
    // script reached its end. The new order is therefore waited for separately.
    ASSERT_EQ(dropped, true) << dropped.dump();
    ASSERT_TRUE(p.wait_for("document.querySelector('.server-line-editor input').value === '线路2'"));
    // Only the dragged row moves, from index 2 to 0; the other two keep their order behind it.
    EXPECT_EQ(p.run("return [...document.querySelectorAll('.server-line-editor input[aria-label=\"线路名称\"]')]"
                    ".map((i) => i.value);"),
              (Json{"线路2", "主线路", "备用线路"}));

    // The panel opens without a password, as none is stored, so the first check must be refused
    // with a request for one.
    ASSERT_TRUE(click_text("登录验证", ".server-edit-actions"));
    ASSERT_TRUE(p.wait_for_text(".server-edit-meta .server-check-message.error", "请输入密码后再做登录验证"));
    ASSERT_TRUE(p.type(".server-edit-meta .field-input-with-action input", "secret"));
    ASSERT_TRUE(click_text("登录验证", ".server-edit-actions"));
    ASSERT_TRUE(p.wait_for_text(".server-edit-meta .server-check-message.ok", "登录验证通过"));
    shot("servers-edit-panel");
    ASSERT_TRUE(click_text("保存", ".server-edit-actions"));
    ASSERT_TRUE(p.wait_gone(".server-edit-panel"));

    Json stored = p.settings();
    const Json& server = stored["servers"][0];
    ASSERT_EQ(server["lines"].size(), 3u) << stored.dump();
    EXPECT_EQ(server["lines"][0]["name"], "线路2");
    // The active line is kept by id, not by position: the new line was active as the third row and
    // still is as the first.
    EXPECT_EQ(server["activeLineId"], server["lines"][0]["id"]);
    // The existing line keeps its id after moving from second to third place, which the switch
    // below relies on.
    EXPECT_EQ(server["lines"][2]["id"], "line-a2");
    EXPECT_EQ(stored["activeServerId"], "server-a");
    EXPECT_EQ(stored.dump().find("secret"), std::string::npos);

    // Switching the active server's line goes through the server switch.
    ASSERT_TRUE(p.click(".server-card [title='切换线路']"));
    ASSERT_TRUE(p.wait_for_selector(".line-switch-menu"));
    EXPECT_EQ(p.texts(".line-switch-menu button"), (std::vector<std::string>{"线路2", "主线路", "备用线路"}));
    ASSERT_TRUE(click_text("备用线路", ".line-switch-menu"));
    // The file is polled, since the write comes some time after the click.
    ASSERT_TRUE(p.eventually([&] { return p.settings()["servers"][0]["activeLineId"] == "line-a2"; }));
    // The top-level address follows the active line; the backup line is the one reached by the
    // name localhost.
    EXPECT_NE(p.settings()["embyServerUrl"].get<std::string>().find("localhost"), std::string::npos);
    // The switch shows the home page, loaded over the chosen line.
    EXPECT_TRUE(p.wait_gone(".servers-page"));
}

TEST_F(ServersSettingsFlows, PicksAnIconFromTheLibrary) {
    PageHarness& p = page();
    open_servers();
    ASSERT_TRUE(p.click(".server-card .server-icon"));
    // The icons come from the fake host, so the grid is waited for until both are there.
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.icon-grid button').length === 2"));
    EXPECT_EQ(p.texts(".icon-library-chip"), (std::vector<std::string>{"icons"}));
    shot("servers-icon-picker");
    ASSERT_TRUE(p.click(".icon-grid button[title='Jellyfin']"));
    ASSERT_TRUE(p.wait_gone(".icon-picker"));
    // A library icon is stored as its full address, unlike the plain name "tavmark" that a new
    // server gets.
    ASSERT_TRUE(p.eventually([&] { return p.settings()["servers"][0]["icon"] == p.icons().url() + "/jellyfin.png"; }));
}

TEST_F(ServersSettingsFlows, ChecksTmdbWithTheUnsavedKey) {
    PageHarness& p = page();
    // Builds an answer of two results. Films carry "title" and shows "name", so popular("name",
    // "Popular Show") yields that show and "Other", which the status line reports as "TV 2" with
    // the first name.
    auto popular = [](const std::string& key, const std::string& first) {
        return Reply::json(Json{{"results", Json::array({Json{{key, first}}, Json{{key, "Other"}}})}});
    };
    p.tmdb().on("GET", "/movie/popular", popular("title", "Popular Movie"));
    p.tmdb().on("GET", "/tv/popular", popular("name", "Popular Show"));
    open_settings_tab("外部连接");
    ASSERT_TRUE(p.type(".external-connection-card input[type='password']", "flow-key"));
    ASSERT_TRUE(click_text("检查 TMDB 连通", ".external-connection-card"));
    ASSERT_TRUE(p.wait_for_text(".tmdb-inline-status",
                                "TMDB connection is available. / Movie 2 | TV 2 | Popular Movie | Popular Show"));
    auto asked = p.tmdb().requests_to("/movie/popular");
    ASSERT_FALSE(asked.empty());
    // The last request is taken, as earlier ones may have been made without this key. A missing
    // parameter reads as empty and fails the comparison.
    EXPECT_EQ(asked.back().param("api_key").value_or(""), "flow-key");
    // Checked, not stored.
    EXPECT_EQ(p.settings().value("tmdbApiKey", ""), "");
}

TEST_F(ServersSettingsFlows, LinksTraktThroughTheReturnAddress) {
    PageHarness& p = page();
    open_settings_tab("外部连接");
    ASSERT_TRUE(click_text("登录 Trakt", ".external-connection-card"));
    ASSERT_TRUE(p.wait_for_text(".trakt-inline-status", "Trakt auth opened."));
    // The state value must be known before the return address can be built from it.
    ASSERT_TRUE(p.eventually([&] { return !p.last_trakt_state().empty(); }));
    // rfind with start 0 can match only at the beginning, so this is a test for a prefix.
    EXPECT_EQ(p.opened_urls().back().rfind(p.trakt().url() + "/oauth/authorize?", 0), 0u);

    // The state sent out with the authorisation request is handed back unchanged, as OAuth expects
    // of the service.
    std::string address = "tavrin://oauth/trakt?code=flow-code&state=" + p.last_trakt_state();
    EXPECT_EQ(p.second_launch({address}), 0);
    ASSERT_TRUE(p.wait_for_text(".trakt-inline-status.is-linked", "Trakt 已连接: harness-viewer"));
    // One exchange of the code, although the address reaches the page by
    // more than one event.
    int exchanges = 0;
    // Only requests with this code are counted, each true comparison adding 1, so other token
    // requests do not disturb the result.
    for (const auto& request : p.trakt().requests_to("/oauth/token"))
        exchanges += request.json().value("code", "") == "flow-code";
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(p.settings()["traktAccessToken"], "trakt-access");
    shot("settings-external-linked");

    ASSERT_TRUE(click_text("退出 Trakt", ".external-connection-card"));
    ASSERT_TRUE(p.wait_for("!document.querySelector('.trakt-inline-status.is-linked')"));
    Json stored = p.settings();
    EXPECT_EQ(stored["traktEnabled"], false);
    EXPECT_EQ(stored["traktAccessToken"], "");
    EXPECT_EQ(stored["traktUsername"], "");
    // Logging out clears the token and the name but keeps the client id, so linking again does not
    // need it typed anew.
    EXPECT_EQ(stored["traktClientId"], "harness-client");
}

TEST_F(ServersSettingsFlows, SavesTheFormWithoutUndoingOtherWrites) {
    PageHarness& p = page();
    open_settings_tab("播放器");
    // The player window writes a key while the page is open.
    Json written = p.invoke("save_settings", {{"payload", {{"lastPlayerVolume", 35}}}});
    // "v" is there only when the command was accepted; a rejection would hold "e".
    ASSERT_TRUE(written.contains("v")) << written.dump();
    ASSERT_TRUE(p.clear(".range-field input[type='number']"));
    ASSERT_TRUE(p.type(".range-field input[type='number']", "20000"));
    ASSERT_TRUE(click_text("保存设置", ".settings-save-wrap"));
    ASSERT_TRUE(p.wait_for_text(".settings-save-toast", "设置已保存"));
    Json stored = p.settings();
    // The 20000 typed above is stored as 10240, the upper limit for the buffer.
    EXPECT_EQ(stored["bufferSizeMb"], 10240);
    EXPECT_EQ(stored["tmdbEnabled"], true);
    // This key was written after the page had loaded, so a save that put back the page's older
    // copy of all settings would lose the 35.
    EXPECT_EQ(stored["lastPlayerVolume"], 35);
}

TEST_F(ServersSettingsFlows, PicturesOfBothPagesDarkAndLight) {
    PageHarness& p = page();
    // The first of each pair goes into the picture's file name, the second is the tab's text on
    // the page.
    const std::vector<std::pair<std::string, std::string>> tabs = {{"general", "通用"},   {"player", "播放器"},
                                                                   {"media", "媒体"},     {"danmaku", "弹幕"},
                                                                   {"aggregate", "聚合"}, {"external", "外部连接"}};
    for (const std::string theme : {"dark", "light"}) {
        // A fresh copy for each theme, so nothing of the dark round is carried into the light one.
        Json doc = p.initial_settings();
        doc["themeMode"] = theme;
        // Stats as a probe leaves them, so the cards show figures.
        doc["servers"][0]["stats"] = {
            {"online", true}, {"libraries", 2}, {"movieCount", 3}, {"seriesCount", 1}, {"episodeCount", 6}};
        p.write_settings(doc);
        ASSERT_TRUE(p.reload());
        open_servers();
        shot("servers-page-" + theme);
        ASSERT_TRUE(p.click(".server-card [title='管理']"));
        ASSERT_TRUE(p.wait_for_selector(".server-edit-panel"));
        ASSERT_TRUE(page().settle_animations());
        shot("servers-edit-" + theme);
        // A click on the backdrop closes the panel without saving. The edit panel uses the same
        // backdrop class as the icon picker.
        p.run("document.querySelector('.icon-picker-backdrop').click();");
        ASSERT_TRUE(p.wait_gone(".server-edit-panel"));
        for (const auto& [name, label] : tabs) {
            // The first turn leaves the servers page and opens the settings; the other five only
            // change tabs.
            open_settings_tab(label);
            ASSERT_TRUE(page().settle_animations());
            // Gives names such as "settings-general-dark". With the two servers pictures that
            // makes eight for each theme, sixteen in all.
            shot("settings-" + name + "-" + theme);
        }
    }
}
