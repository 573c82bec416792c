// The main window's frame in the real program: start-up, view switching,
// the search history, the server switch through the quick menu, deep links
// handed over by later launches, the toast, and the home loader's guard.
// One program serves every flow; each flow leaves the page on the home page
// of server "Home".
#include <atomic>
#include <thread>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::FakeEmby;
using tavrin::test::PageHarness;
using tavrin::test::RecordedRequest;
using tavrin::test::Reply;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLaunchLink = "tavrin://oauth/trakt?code=launch-code&state=not-the-one";

class FrameFlows : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.second_server = true;
        // A linked Trakt account and aggregated continue watching, so the
        // start-up's optional loaders run too.
        options.settings = {{"traktEnabled", true},
                            {"traktAccessToken", "trakt-access"},
                            {"traktRefreshToken", "trakt-refresh"},
                            {"traktTokenCreatedAt", 4102444800},
                            {"traktExpiresIn", 7776000},
                            {"aggregateContinueWatchingEnabled", true}};
        options.launch_args = {kLaunchLink};
        start_page(options);
    }

    // Titles of the server's library on the page: server "Remote" has the
    // same titles as "Home", each beginning "Remote ".
    static std::string shows_titles_of(const std::string& server) {
        std::string pattern = server == "Remote" ? "/Remote (Arrival|Blade Runner 2049|Dune|Northern Lights)/"
                                                 : "/(?<!Remote )(Arrival|Blade Runner 2049|Dune|Northern Lights)/";
        return pattern + ".test((document.querySelector('.workspace') || {}).textContent || '')";
    }

    // The page shows the home page of that server.
    static bool home_of(PageHarness& p, const std::string& server) {
        return p.wait_for(shows_titles_of(server) + " && !document.querySelector('.workspace.is-leaving')");
    }

    // From any view, with the search field left: the carousel zone of home.
    static void go_home(PageHarness& p) {
        p.run("if (document.activeElement) document.activeElement.blur(); return true;");
        ASSERT_TRUE(p.click(".side-nav .nav-button[title='轮播']"));
        ASSERT_TRUE(home_of(p, "Home"));
    }

    // Focuses the search field afresh, so its history panel opens.
    static void focus_search(PageHarness& p) {
        p.run("if (document.activeElement) document.activeElement.blur(); return true;");
        ASSERT_TRUE(p.click(".search-field"));
        ASSERT_TRUE(p.wait_for_selector(".search-control.is-focused"));
    }

    // The codes the program exchanged at the Trakt token endpoint.
    static std::vector<std::string> exchanged_codes(PageHarness& p) {
        std::vector<std::string> codes;
        for (const auto& r : p.trakt().requests_to("/oauth/token"))
            if (r.json()["grant_type"] == "authorization_code") codes.push_back(r.json()["code"].get<std::string>());
        return codes;
    }

    static size_t requests_to(FakeEmby& server, const std::string& path) { return server.requests_to(path).size(); }

    static void store_patch(PageHarness& p, const Json& patch) {
        Json answer = p.invoke("save_settings", {{"payload", patch}});
        ASSERT_TRUE(answer.contains("v")) << answer.dump();
    }
};

// Holds the replies of one route until released; releases at the end.
class Gate {
public:
    ~Gate() { release(); }
    void release() { m_released->store(true); }
    std::function<void()> wait() {
        return [released = m_released] {
            for (int i = 0; i < 3000 && !released->load(); ++i) std::this_thread::sleep_for(10ms);
        };
    }

private:
    std::shared_ptr<std::atomic<bool>> m_released = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

TEST_F(FrameFlows, StartUpLoadsTheStoredServerAndSubscribes) {
    PageHarness& p = page();
    // Settings first, then the home page of the stored active server and
    // the loaders the stored document asks for.
    ASSERT_TRUE(home_of(p, "Home"));
    EXPECT_GE(requests_to(p.emby(), "/Users/user-1/Views"), 1u);
    EXPECT_TRUE(p.eventually([&] { return requests_to(p.emby_b(), "/Users/user-1/Items/Resume") >= 1; }))
        << "aggregated continue watching asks every server";
    EXPECT_TRUE(p.eventually([&] {
        for (const auto& r : p.trakt().requests())
            if (r.path.rfind("/calendars/my/shows/", 0) == 0) return true;
        return false;
    })) << "the Trakt calendar";
    // The launch address is refused by the exchange (no attempt of this run
    // carries its state); that the page handed it over shows later, when a
    // second launch brings it again and it is not exchanged twice.
    EXPECT_TRUE(exchanged_codes(p).empty());
    for (const auto& r : p.trakt().requests_to("/oauth/token")) ADD_FAILURE() << "unexpected token request " << r.body;

    // "playback-updated" reloads the home page.
    size_t views = requests_to(p.emby(), "/Users/user-1/Views");
    Json report = p.invoke("report_playback",
                           {{"payload", {{"kind", "stopped"}, {"itemId", "e12"}, {"positionTicks", 100000000}}}});
    ASSERT_TRUE(report.contains("v")) << report.dump();
    EXPECT_TRUE(p.eventually([&] { return requests_to(p.emby(), "/Users/user-1/Views") > views; }));
    EXPECT_TRUE(p.eventually([&] { return !p.emby().requests_to("/Sessions/Playing/Stopped").empty(); }));
    p.screenshot("frame-start");
}

TEST_F(FrameFlows, ViewSwitchingMarksTheNavigationAndReloadsHomeOnReturn) {
    PageHarness& p = page();
    go_home(p);
    ASSERT_TRUE(p.click(".playlist-nav"));
    ASSERT_TRUE(p.wait_for_selector(".playlists-page"));
    EXPECT_TRUE(p.has_class(".playlist-nav", "active"));

    // Two switches inside the 160 ms: the later one wins.
    p.run(
        "document.querySelector('.settings-button:not(.refresh-button)').click();"
        "document.querySelector('.server-switch').click(); return true;");
    ASSERT_TRUE(p.wait_for_selector(".servers-page"));
    EXPECT_TRUE(p.has_class(".server-switch", "active"));
    // An idle spell past the 160 ms: the earlier switch is not to land.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(p.exists(".settings-page"));

    // The settings button remembers where it was opened from.
    ASSERT_TRUE(p.click(".settings-button:not(.refresh-button)"));
    ASSERT_TRUE(p.wait_for_selector(".settings-page"));
    p.screenshot("frame-settings");

    // A zone button goes home and reloads it.
    size_t views = requests_to(p.emby(), "/Users/user-1/Views");
    ASSERT_TRUE(p.click(".side-nav .nav-button[title='分类']"));
    ASSERT_TRUE(home_of(p, "Home"));
    EXPECT_TRUE(
        p.wait_for("document.querySelector(\".side-nav .nav-button[title='分类']\").classList.contains('active')"));
    EXPECT_FALSE(p.has_class(".playlist-nav", "active"));
    EXPECT_TRUE(p.eventually([&] { return requests_to(p.emby(), "/Users/user-1/Views") > views; }));
    ASSERT_TRUE(p.click(".side-nav .nav-button[title='轮播']"));
    EXPECT_TRUE(
        p.wait_for("document.querySelector(\".side-nav .nav-button[title='轮播']\").classList.contains('active')"));
}

TEST_F(FrameFlows, SearchKeepsFiveNewestEntriesAndSavesOnlyTheHistory) {
    PageHarness& p = page();
    go_home(p);
    // Another writer changed a key since the page read its settings; the
    // searches must not write the page's older copy back over it.
    store_patch(p, {{"lastPlayerVolume", 33}});

    for (const char* term : {"Dune", "Arrival", "Blade", "Lights", "Episode", "Runner"}) {
        ASSERT_TRUE(p.clear(".search-field"));
        ASSERT_TRUE(p.type(".search-field", std::string(term) + tavrin::test::webdriver_key("Enter")));
        ASSERT_TRUE(p.eventually([&] {
            Json history = p.settings()["searchHistory"];
            return history.is_array() && !history.empty() && history[0] == term;
        })) << term
            << ": " << p.settings()["searchHistory"].dump();
    }
    EXPECT_TRUE(p.wait_for_selector(".search-page"));
    EXPECT_EQ(p.settings()["searchHistory"], (Json{"Runner", "Episode", "Lights", "Blade", "Arrival"}));
    EXPECT_EQ(p.settings()["lastPlayerVolume"], 33);
    // The fake records a request once it has answered it, which may come
    // after the page has drawn the results.
    EXPECT_TRUE(p.eventually([&] {
        for (const auto& r : p.emby().requests_to("/Users/user-1/Items"))
            if (r.param("SearchTerm") == std::optional<std::string>("Runner")) return true;
        return false;
    })) << "the server was not asked for \"Runner\"";

    // The panel lists the history; picking an entry searches it again and
    // moves it to the front.
    focus_search(p);
    EXPECT_EQ(p.texts(".search-history-item"),
              (std::vector<std::string>{"Runner", "Episode", "Lights", "Blade", "Arrival"}));
    p.screenshot("frame-search-history");
    ASSERT_TRUE(p.click_text(".search-history-item", "Blade"));
    EXPECT_TRUE(p.eventually([&] { return p.settings()["searchHistory"][0] == "Blade"; }));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Blade");
    EXPECT_EQ(p.settings()["searchHistory"], (Json{"Blade", "Runner", "Episode", "Lights", "Arrival"}));

    // The x deletes one entry only; clearing empties the history.
    focus_search(p);
    ASSERT_TRUE(p.run("const e = [...document.querySelectorAll('.search-history-item')]"
                      ".find(x => x.textContent.trim() === 'Lights');"
                      "e.querySelector('.search-history-delete').setAttribute('data-harness-x', '1'); return true;") ==
                Json(true));
    ASSERT_TRUE(p.click("[data-harness-x]"));
    EXPECT_TRUE(p.eventually([&] {
        return p.settings()["searchHistory"] == Json{"Blade", "Runner", "Episode", "Arrival"};
    })) << p.settings()["searchHistory"].dump();
    EXPECT_TRUE(p.exists(".search-page")) << "deleting an entry does not search";
    focus_search(p);
    ASSERT_TRUE(p.click_text(".search-history-head button", "清空"));
    EXPECT_TRUE(p.eventually([&] { return p.settings()["searchHistory"] == Json::array(); }));
    EXPECT_TRUE(p.wait_for_selector(".search-history-empty"));
    EXPECT_EQ(p.settings()["lastPlayerVolume"], 33);

    go_home(p);
}

TEST_F(FrameFlows, QuickMenuSwitchesServerAndLine) {
    PageHarness& p = page();
    go_home(p);
    store_patch(p, {{"lastPlayerVolume", 44}});
    ASSERT_TRUE(p.context_click(".server-switch"));
    ASSERT_TRUE(p.wait_for_selector(".quick-server-menu"));
    EXPECT_EQ(p.texts(".quick-server-group .quick-server-main"), (std::vector<std::string>{"Home", "Remote"}));
    EXPECT_EQ(p.texts(".quick-server-group .quick-server-line"),
              (std::vector<std::string>{"主线路", "备用线路", "远程线路"}));
    p.screenshot("frame-quick-menu");

    // The server's own button switches and leaves the menu open.
    size_t b_views = requests_to(p.emby_b(), "/Users/user-1/Views");
    ASSERT_TRUE(p.click_text(".quick-server-main", "Remote"));
    ASSERT_TRUE(home_of(p, "Remote"));
    Json stored = p.settings();
    EXPECT_EQ(stored["activeServerId"], "server-b");
    EXPECT_EQ(stored["embyServerUrl"], p.emby_b().url());
    EXPECT_EQ(stored["embyAccessToken"], "token-2");
    EXPECT_EQ(stored["lastPlayerVolume"], 44) << "the switch saves only its own keys";
    EXPECT_GT(requests_to(p.emby_b(), "/Users/user-1/Views"), b_views);
    // The program's requests carry the second server's token; the page's
    // images carry it in their address.
    for (const auto& r : p.emby_b().requests()) {
        if (r.path.find("/Images/") != std::string::npos) EXPECT_EQ(r.param("api_key"), "token-2") << r.target;
        else EXPECT_EQ(r.header("X-Emby-Token"), "token-2") << r.target;
    }
    EXPECT_TRUE(p.exists(".quick-server-menu"));

    // A line button switches to that line and closes the menu.
    ASSERT_TRUE(p.click_text(".quick-server-line", "备用线路"));
    EXPECT_TRUE(p.wait_gone(".quick-server-menu"));
    ASSERT_TRUE(home_of(p, "Home"));
    EXPECT_TRUE(p.eventually([&] { return p.settings()["activeServerId"] == "server-a"; }));
    stored = p.settings();
    EXPECT_EQ(stored["servers"][0]["activeLineId"], "line-a2");
    EXPECT_EQ(stored["embyServerUrl"].get<std::string>().rfind("http://localhost:", 0), 0u) << stored["embyServerUrl"];
    EXPECT_EQ(stored["lastPlayerVolume"], 44);

    // Back to the first line for the flows after this one.
    ASSERT_TRUE(p.context_click(".server-switch"));
    ASSERT_TRUE(p.click_text(".quick-server-line", "主线路"));
    EXPECT_TRUE(p.eventually([&] { return p.settings()["embyServerUrl"] == p.emby().url(); }));
    ASSERT_TRUE(home_of(p, "Home"));
}

// The quick menu goes on Escape, on a click elsewhere and with a search;
// after a search the page under where it was takes the clicks.
TEST_F(FrameFlows, QuickMenuClosesOnEscapeAClickElsewhereAndASearch) {
    PageHarness& p = page();
    go_home(p);
    auto open_menu = [&] {
        ASSERT_TRUE(p.context_click(".server-switch"));
        ASSERT_TRUE(p.wait_for_selector(".quick-server-menu"));
    };
    open_menu();
    ASSERT_TRUE(p.press("Escape"));
    EXPECT_TRUE(p.wait_gone(".quick-server-menu"));

    open_menu();
    ASSERT_TRUE(p.click(".hero-copy"));
    EXPECT_TRUE(p.wait_gone(".quick-server-menu"));

    open_menu();
    // The menu's box, for a look at what lies there once the results show.
    Json box = p.run(
        "const r = document.querySelector('.quick-server-menu').getBoundingClientRect();"
        "return [r.left + r.width / 2, r.top + 24];");
    p.run("const f = document.querySelector('.search-field'); f.focus(); return true;");
    ASSERT_TRUE(p.type_keys("Dune"));
    ASSERT_TRUE(p.press("Enter"));
    ASSERT_TRUE(p.wait_for_selector(".search-page"));
    EXPECT_TRUE(p.wait_gone(".quick-server-menu"));
    EXPECT_EQ(p.run("const hit = document.elementFromPoint(arguments[0], arguments[1]);"
                    "return Boolean(hit && hit.closest('.workspace'));",
                    {box[0], box[1]}),
              Json(true))
        << box.dump();
    go_home(p);
}

TEST_F(FrameFlows, TraktReturnAddressFromASecondLaunchIsExchangedOnce) {
    PageHarness& p = page();
    go_home(p);
    p.watch(".global-toast");
    ASSERT_EQ(p.invoke("open_trakt_auth", {{"payload", Json::object()}})["v"]["ok"], true);
    ASSERT_TRUE(p.eventually([&] { return !p.last_trakt_state().empty(); }));
    std::string link = "tavrin://oauth/trakt?code=first-code&state=" + p.last_trakt_state();

    EXPECT_EQ(p.second_launch({link}), 0);
    ASSERT_TRUE(p.eventually([&] { return exchanged_codes(p).size() == 1; }));
    EXPECT_EQ(exchanged_codes(p), std::vector<std::string>{"first-code"});
    EXPECT_TRUE(p.wait_for_text(".global-toast.ok", "Trakt linked: harness-viewer"));
    p.screenshot("frame-toast-ok");
    EXPECT_TRUE(p.eventually([&] { return p.settings()["traktUsername"] == "harness-viewer"; }));

    // The same address again, and the launch address once more: neither
    // is exchanged a second time. A fresh attempt afterwards is, so any
    // exchange of the repeats would have shown before it.
    ASSERT_TRUE(p.wait_gone(".global-toast", 6s));
    EXPECT_EQ(p.second_launch({link}), 0);
    EXPECT_EQ(p.second_launch({kLaunchLink}), 0);
    std::string first_state = p.last_trakt_state();
    ASSERT_EQ(p.invoke("open_trakt_auth", {{"payload", Json::object()}})["v"]["ok"], true);
    ASSERT_TRUE(p.eventually([&] { return p.last_trakt_state() != first_state; }));
    std::string fresh = "tavrin://oauth/trakt?code=second-code&state=" + p.last_trakt_state();
    EXPECT_EQ(p.second_launch({fresh}), 0);
    ASSERT_TRUE(p.eventually([&] { return exchanged_codes(p).size() == 2; }));
    EXPECT_EQ(exchanged_codes(p), (std::vector<std::string>{"first-code", "second-code"}));
    ASSERT_TRUE(p.wait_for_text(".global-toast.ok", "Trakt linked: harness-viewer"));
    Json toasts = p.watched(".global-toast");
    for (const auto& toast : toasts) EXPECT_NE(toast["class"], "global-toast error") << toasts.dump();
}

TEST_F(FrameFlows, FailureToastShowsForAMomentAndNotOnTheSettingsPage) {
    PageHarness& p = page();
    go_home(p);
    ASSERT_TRUE(p.wait_gone(".global-toast", 6s));
    p.emby().on("GET", "/Users/user-1/Items", {"SearchTerm=Broken"}, Reply::text(500, "search is broken"));
    ASSERT_TRUE(p.clear(".search-field"));
    ASSERT_TRUE(p.type(".search-field", "Broken"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Broken");
    // The page itself notes when the toast comes and goes: how long it
    // stays is then the page's own time, not the driver's round trips and
    // the screenshot's, which a busy machine stretches.
    p.run(R"(
const seen = (window.__toastShown = {from: null, to: null});
const look = () => {
  const shown = !!document.querySelector('.global-toast.error');
  if (shown && seen.from === null) seen.from = performance.now();
  if (!shown && seen.from !== null && seen.to === null) seen.to = performance.now();
};
new MutationObserver(look).observe(document.body, {subtree: true, childList: true, attributes: true});
return true;)");
    ASSERT_TRUE(p.press("Enter"));
    ASSERT_TRUE(p.wait_for_selector(".global-toast.error"));
    std::string message = p.text(".global-toast.error");
    EXPECT_NE(message.find("search is broken"), std::string::npos) << message;
    p.screenshot("frame-toast-error");
    EXPECT_TRUE(p.wait_gone(".global-toast", 6s));
    Json shown = p.run("return window.__toastShown;");
    ASSERT_TRUE(shown["from"].is_number() && shown["to"].is_number()) << shown.dump();
    EXPECT_GE(shown["to"].get<double>() - shown["from"].get<double>(), 1000.0)
        << "shown for a moment: " << shown.dump();

    // On the settings page the toast stays hidden.
    ASSERT_TRUE(p.type(".search-field", tavrin::test::webdriver_key("Enter")));
    ASSERT_TRUE(p.wait_for_selector(".global-toast.error"));
    ASSERT_TRUE(p.click(".settings-button:not(.refresh-button)"));
    ASSERT_TRUE(p.wait_for_selector(".settings-page"));
    EXPECT_FALSE(p.exists(".global-toast"));
    go_home(p);
}

TEST_F(FrameFlows, HomeLoadOvertakenByAServerSwitchLeavesNoTrace) {
    PageHarness& p = page();
    go_home(p);
    ASSERT_TRUE(p.wait_gone(".global-toast", 6s));
    // The next home load of server "Home" hangs on continue watching (the
    // last step of the home command).
    Gate gate;
    auto armed = std::make_shared<std::atomic<bool>>(true);
    FakeEmby& a = p.emby();
    a.on("GET", "/Users/user-1/Items", {"Filters=IsResumable"},
         [&a, armed, wait = gate.wait()](const RecordedRequest&) {
             if (armed->exchange(false)) wait();
             return Reply::json(Json{{"Items", Json::array({*a.item("e12")})}, {"TotalRecordCount", 1}});
         });
    ASSERT_TRUE(p.click(".refresh-button"));
    // The record keeps a request once it is answered; the route itself
    // tells when the held one arrived.
    ASSERT_TRUE(p.eventually([&] { return !armed->load(); }));

    ASSERT_TRUE(p.context_click(".server-switch"));
    ASSERT_TRUE(p.click_text(".quick-server-main", "Remote"));
    ASSERT_TRUE(home_of(p, "Remote"));

    // The old load answers now; the page stays on the new server's home.
    auto released = tavrin::test::Clock::now();
    gate.release();
    ASSERT_TRUE(p.eventually([&] {
        for (const auto& r : a.requests_to("/Users/user-1/Items"))
            if (r.replied >= released && r.received < released) return true;
        return false;
    }));
    // An idle spell for the old answer to do harm in; nothing is to change.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(p.run("return " + shows_titles_of("Remote") + ";"), true);
    EXPECT_EQ(p.run("return " + shows_titles_of("Home") + ";"), false);
    EXPECT_FALSE(p.exists(".global-toast.error"));
    EXPECT_EQ(p.settings()["activeServerId"], "server-b");
    p.screenshot("frame-home-guard");

    // The menu is still open: back to "Home", then close it.
    ASSERT_TRUE(p.click_text(".quick-server-main", "Home"));
    ASSERT_TRUE(home_of(p, "Home"));
    ASSERT_TRUE(p.context_click(".server-switch"));
    EXPECT_TRUE(p.wait_gone(".quick-server-menu"));
}

TEST_F(FrameFlows, WindowButtonsMaximiseAndMinimiseTheRealWindow) {
    PageHarness& p = page();
    go_home(p);
    auto state = [&](const char* query) { return p.invoke(std::string("window|") + query)["v"] == Json(true); };
    ASSERT_TRUE(p.click(".main-window-controls button[title='Maximize']"));
    EXPECT_TRUE(p.eventually([&] { return state("is_maximized"); }));
    ASSERT_TRUE(p.click(".main-window-controls button[title='Maximize']"));
    EXPECT_TRUE(p.eventually([&] { return !state("is_maximized"); }));
    // WebDriver's click waits for the page to paint after it, which a
    // minimised window never does: this press is a script's.
    p.run("document.querySelector(\".main-window-controls button[title='Minimize']\").click(); return true;");
    EXPECT_TRUE(p.eventually([&] { return state("is_minimized"); }));
    // A later launch brings it back.
    EXPECT_EQ(p.second_launch({}), 0);
    EXPECT_TRUE(p.eventually([&] { return !state("is_minimized"); }));
    p.settle_paint();
}

TEST_F(FrameFlows, SystemThemeFollowsTheDesktopPreference) {
    PageHarness& p = page();
    go_home(p);
    p.screenshot("frame-dark");
    Json doc = p.settings();
    doc["themeMode"] = "system";
    p.write_settings(doc);
    ASSERT_TRUE(p.reload());
    ASSERT_TRUE(home_of(p, "Home"));
    bool light = p.run("return matchMedia('(prefers-color-scheme: light)').matches;") == Json(true);
    EXPECT_TRUE(p.wait_for(std::string(light ? "" : "!") + "document.querySelector('.app-shell.light-mode')"));
    doc["themeMode"] = "light";
    p.write_settings(doc);
    ASSERT_TRUE(p.reload());
    ASSERT_TRUE(home_of(p, "Home"));
    EXPECT_TRUE(p.wait_for_selector(".app-shell.light-mode"));
    p.screenshot("frame-light");
    doc["themeMode"] = "dark";
    p.write_settings(doc);
    ASSERT_TRUE(p.reload());
    EXPECT_TRUE(p.wait_gone(".app-shell.light-mode"));
}
