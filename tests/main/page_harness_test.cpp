// The page harness itself: the program comes up logged in against the fake
// server, and each kind of helper does what page flows rely on.
#include <gtest/gtest-spi.h>
#include <signal.h>

#include "page_harness.h"
#include "process_memory.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using namespace std::chrono_literals;

namespace {

class PageHarnessTest : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }
};

// The program whose page's web process the harness test kills.
pid_t g_lost_its_page = -1;

bool is_png(const std::filesystem::path& path) {
    return !path.empty() && tavrin::test::read_file(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

}  // namespace

TEST_F(PageHarnessTest, ProgramStartsLoggedInAgainstTheFakeServer) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".app-shell .side-nav"));
    // The stored profile reached the page and the home page was asked of
    // the fake server with its token.
    EXPECT_TRUE(p.eventually([&] { return !p.emby().requests_to("/Users/user-1/Views").empty(); }));
    // The program's own requests carry the token as a header; the page's
    // images (the home page shows them) carry it in their address instead.
    for (const auto& request : p.emby().requests()) {
        if (request.path.find("/Images/") != std::string::npos)
            EXPECT_EQ(request.param("api_key").value_or(""), "token-1") << request.target;
        else EXPECT_EQ(request.header("X-Emby-Token"), "token-1") << request.target;
    }
    Json answer = p.invoke("get_settings");
    EXPECT_EQ(answer["v"]["activeServerId"], "server-a") << answer.dump();
    EXPECT_EQ(answer["v"]["embyServerUrl"], p.emby().url());
    EXPECT_EQ(p.handles().size(), 1u);

    auto page_shot = p.screenshot("harness-main-page");
    auto screen = p.screen_capture("harness-main-screen");
    EXPECT_TRUE(is_png(page_shot)) << page_shot;
    EXPECT_TRUE(is_png(screen)) << screen;
}

TEST_F(PageHarnessTest, ScriptsAwaitTheBridgeAndReportThrows) {
    PageHarness& p = page();
    EXPECT_EQ(p.run("return arguments[0] + arguments[1];", {2, 3}), 5);
    EXPECT_EQ(p.run_async("const s = await window.__VELT_INTERNALS__.invoke('get_settings'); return s.activeServerId;"),
              "server-a");
    EXPECT_EQ(p.run_async("throw new Error('boom');"), (Json{{"error", "boom"}}));
    EXPECT_EQ(p.invoke("no_such_command"), (Json{{"e", "Command no_such_command not found"}, {"t", "string"}}));
}

TEST_F(PageHarnessTest, TypesPressesAndWatchesThePage) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".search-field"));
    p.watch(".search-control");
    ASSERT_TRUE(p.type(".search-field", "Dune"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Dune");
    ASSERT_TRUE(p.type(".search-field", " Broken Blade ABC"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Dune Broken Blade ABC");
    EXPECT_TRUE(p.wait_for("document.querySelector('.search-control.is-focused')"));
    ASSERT_TRUE(p.clear(".search-field"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "");
    ASSERT_TRUE(p.type(".search-field", "Broken"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Broken");
    ASSERT_TRUE(p.clear(".search-field"));
    ASSERT_TRUE(p.press("Tab"));
    EXPECT_TRUE(p.wait_gone(".search-control.is-focused"));
    // The record saw the field gain and lose focus.
    Json seen = p.watched(".search-control");
    ASSERT_GE(seen.size(), 3u) << seen.dump();
    EXPECT_EQ(seen.front()["class"], "search-control no-drag") << seen.dump();
    EXPECT_EQ(seen[1]["class"], "search-control no-drag is-focused") << seen.dump();
    EXPECT_EQ(seen.back()["class"], "search-control no-drag") << seen.dump();
}

TEST_F(PageHarnessTest, OpenedAddressesReachTheRecordingBrowser) {
    PageHarness& p = page();
    Json answer = p.invoke("open_trakt_auth", {{"payload", Json::object()}});
    EXPECT_EQ(answer["v"]["ok"], true) << answer.dump();
    ASSERT_TRUE(p.eventually([&] { return !p.last_trakt_state().empty(); })) << p.opened_urls().size();
    EXPECT_EQ(p.opened_urls().back().rfind(p.trakt().url() + "/oauth/authorize?", 0), 0u) << p.opened_urls().back();
    EXPECT_EQ(p.last_trakt_state().size(), 64u);
}

TEST_F(PageHarnessTest, StoredSettingsAndReloadStartThePageOver) {
    PageHarness& p = page();
    Json doc = p.initial_settings();
    doc["themeMode"] = "light";
    p.write_settings(doc);
    ASSERT_TRUE(p.reload());
    EXPECT_TRUE(p.wait_for("document.querySelector('.app-shell.light-mode')"));
    EXPECT_EQ(p.settings()["themeMode"], "light");
    p.screenshot("harness-main-page-light");
    p.write_settings(p.initial_settings());
    ASSERT_TRUE(p.reload());
    EXPECT_TRUE(p.wait_gone(".app-shell.light-mode"));
}

TEST_F(PageHarnessTest, InputStillWorksAfterASecondLaunchRaisesTheWindow) {
    PageHarness& p = page();
    EXPECT_EQ(p.second_launch({"--flag"}), 0);
    ASSERT_TRUE(p.clear(".search-field"));
    ASSERT_TRUE(p.type(".search-field", "Broken"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Broken");
    ASSERT_TRUE(p.clear(".search-field"));
    p.run("document.activeElement.blur(); return true;");
}

TEST_F(PageHarnessTest, ContextClickLeavesLaterInputWhole) {
    PageHarness& p = page();
    ASSERT_TRUE(p.context_click(".server-switch"));
    ASSERT_TRUE(p.wait_for_selector(".quick-server-menu"));
    ASSERT_TRUE(p.context_click(".server-switch"));
    ASSERT_TRUE(p.wait_gone(".quick-server-menu"));
    ASSERT_TRUE(p.type(".search-field", "Broken"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Broken");
    ASSERT_TRUE(p.clear(".search-field"));
    ASSERT_TRUE(p.click(".playlist-nav"));
    EXPECT_TRUE(p.wait_for_selector(".playlist-nav.active"));
    ASSERT_TRUE(p.click(".side-nav .nav-button[title='轮播']"));
    EXPECT_TRUE(p.wait_gone(".playlist-nav.active"));
}

// These two run last, in this order: a web process that dies mid-suite
// costs the test it died in, and the next one runs in a new program.
TEST_F(PageHarnessTest, AWebProcessThatDiesFailsItsTestAndSaysWhy) {
    PageHarness& p = page();
    pid_t program = p.program_pid();
    ASSERT_GT(program, 0);
    auto pages = tavrin::test::web_processes(program);
    ASSERT_FALSE(pages.empty());
    for (pid_t pid : pages) ::kill(pid, SIGKILL);
    g_lost_its_page = program;

    // A wait on the page gives up once the driver has said the session
    // went, and says why.
    ::testing::internal::CaptureStderr();
    bool met = p.wait_for("document.querySelector('.no-such-element')", 120s);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(met);
    EXPECT_TRUE(p.session_gone());
    EXPECT_NE(said.find("the page's web process died: WebDriver ended its session (invalid session id"),
              std::string::npos)
        << said;
    // With the program's own line on it once it has written it.
    EXPECT_TRUE(p.eventually([&] {
        return p.session_gone_report().find("web page of window main crashed; reloading it") != std::string::npos;
    })) << p.session_gone_report();

    // The test fails at its end, unless it ended the process itself.
    EXPECT_NONFATAL_FAILURE(check_web_process(), "the page's web process died");
    p.expect_web_process_end();
}

TEST_F(PageHarnessTest, TheNextTestRunsInANewProgram) {
    PageHarness& p = page();
    ASSERT_GT(g_lost_its_page, 0) << "runs after the test whose web process dies";
    EXPECT_EQ(page_starts(), 2);
    EXPECT_FALSE(p.session_gone());
    pid_t program = p.program_pid();
    EXPECT_GT(program, 0);
    EXPECT_NE(program, g_lost_its_page);
    // The old program has been ended, not left beside the new one.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(g_lost_its_page) + "/exe"));
    // The new one is logged in against new fakes and takes input.
    ASSERT_TRUE(p.wait_for_selector(".app-shell .side-nav"));
    EXPECT_TRUE(p.eventually([&] { return !p.emby().requests_to("/Users/user-1/Views").empty(); }));
    ASSERT_TRUE(p.type(".search-field", "Dune"));
    EXPECT_EQ(p.run("return document.querySelector('.search-field').value;"), "Dune");
    ASSERT_TRUE(p.clear(".search-field"));
}
