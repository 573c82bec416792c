// Processes of the real program that end under it: the main window's web
// process (killed on a detail page; the window loads its page again and the
// page comes back to that title, then a second end soon after shows the
// window's own message instead of another reload, whose button brings the
// page back), and mpv killed while it plays (the player window says so and
// the server hears one stop report).
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "native_screen.h"
#include "page_harness.h"
#include "process_memory.h"

using tavrin::Json;
using tavrin::test::below;
using tavrin::test::NativeScreen;
using tavrin::test::PageHarness;
using tavrin::test::processes;
using tavrin::test::web_processes;
using namespace std::chrono_literals;

namespace {

// Processes below root whose name starts with prefix.
std::vector<pid_t> descendants_named(pid_t root, const std::string& prefix) {
    std::vector<pid_t> found;
    for (const auto& p : below(root))
        if (p.name.rfind(prefix, 0) == 0) found.push_back(p.pid);
    return found;
}

// The value of name in a process's environment, nullopt when unset.
std::optional<std::string> environ_value(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    return std::nullopt;
}

int kill_all(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    return static_cast<int>(pids.size());
}

bool log_has(PageHarness& p, const std::string& part) {
    for (const auto& line : p.log_lines())
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class CrashRecovery : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }

    std::vector<Json> bodies(const std::string& path) {
        std::vector<Json> out;
        for (const auto& request : page().emby().requests_to(path)) out.push_back(request.json());
        return out;
    }
};

}  // namespace

TEST_F(CrashRecovery, MpvKilledWhilePlayingIsShownAndReportedOnce) {
    PageHarness& p = page();
    ASSERT_TRUE(p.add_playable_movie("crash-movie", "Crash Movie", 2020, 60));

    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "crash-movie"}}}});
    ASSERT_EQ(detail["v"].value("ok", false), true) << detail.dump();
    Json media = detail["v"]["data"]["media"];
    std::string main_handle = p.current_handle();
    Json opened = p.open_player(media, {{"skipMarkers", Json::object()}});
    ASSERT_EQ(opened["v"].value("ok", false), true) << opened.dump();
    std::string player_handle = p.wait_for_window({main_handle});
    ASSERT_FALSE(player_handle.empty());
    ASSERT_TRUE(p.switch_to(player_handle));
    ASSERT_TRUE(p.wait_for("/^0:0[2-9] \\/ 1:00$/.test(document.querySelector('.time-label')?.textContent)", 30s))
        << p.text(".time-label");
    ASSERT_TRUE(p.eventually([&] { return bodies("/Sessions/Playing").size() == 1; }, 10s));

    pid_t program = p.program_pid();
    ASSERT_GT(program, 0);
    auto mpv = descendants_named(program, "mpv");
    ASSERT_EQ(kill_all(mpv), 1) << "mpv processes under the program: " << mpv.size();

    EXPECT_TRUE(p.wait_for_text(".player-notice", "播放器意外退出，播放已停止", 10s)) << p.text(".player-notice");
    EXPECT_TRUE(p.has_class(".player-shell", "is-ended"));
    Json state = p.invoke("player_mpv_control", {{"payload", {{"action", "state"}}}});
    EXPECT_EQ(state["v"]["data"]["ended"], "failed") << state.dump();
    ASSERT_TRUE(p.eventually([&] { return bodies("/Sessions/Playing/Stopped").size() == 1; }, 10s));
    auto stop = bodies("/Sessions/Playing/Stopped")[0];
    EXPECT_EQ(stop["ItemId"], "crash-movie");
    EXPECT_GE(stop["PositionTicks"].get<int64_t>(), int64_t{2} * 10'000'000) << stop.dump();

    // Closing the window after that sends no second stop. With no report
    // to wait for, the window may go before the driver answers the click,
    // so what counts is that it has gone.
    (void)p.click_control("button[title='Close']");
    EXPECT_TRUE(p.eventually([&] { return p.handles().size() == 1; }, 20s));
    ASSERT_TRUE(p.switch_to(main_handle));
    EXPECT_EQ(bodies("/Sessions/Playing/Stopped").size(), 1u);
    EXPECT_EQ(bodies("/Sessions/Playing").size(), 1u);
}

// WebDriver ends its session when the page's process goes, so what the
// reloaded page does is seen at the fake server and in the log: it opens the
// detail title again.
TEST_F(CrashRecovery, TheMainWindowComesBackToTheDetailPageAfterItsWebProcessDies) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".search-field"));
    ASSERT_TRUE(p.clear(".search-field") && p.type(".search-field", "Dune") && p.press("Enter"));
    ASSERT_TRUE(p.wait_for_selector(".search-page .poster-card"));
    ASSERT_TRUE(p.click_resting(".search-page .poster-card", "Dune"));
    ASSERT_TRUE(
        p.wait_for("document.querySelector('.detail-page') && "
                   "document.querySelector('.detail-page').textContent.includes('Dune')"));
    // The detail's own requests name the item; the home page's do not.
    auto detail_requests_since = [&](auto since) {
        std::vector<std::string> seen;
        for (const auto& request : p.emby().requests())
            if (request.received > since && request.path.find("/Items/m3") != std::string::npos &&
                request.path.find("/Images/") == std::string::npos)
                seen.push_back(request.target);
        return seen;
    };
    pid_t program = p.program_pid();
    ASSERT_GT(program, 0);
    p.expect_web_process_end();
    auto killed_at = tavrin::test::Clock::now();
    ASSERT_GT(kill_all(web_processes(program)), 0);

    EXPECT_TRUE(p.eventually([&] { return !detail_requests_since(killed_at).empty(); }, 15s)) << [&] {
        std::string all;
        for (const auto& request : p.emby().requests())
            if (request.received > killed_at) all += request.target + "\n";
        return "requests after the end:\n" + all;
    }();
    EXPECT_TRUE(log_has(p, "web page of window main crashed; reloading it"));
    for (const auto& target : detail_requests_since(killed_at)) std::printf("[detail again] %s\n", target.c_str());
    p.screen_capture("crash-recovered-detail");
}

TEST_F(CrashRecovery, ASecondEndSoonAfterShowsTheWindowsMessageAndItsButtonReloads) {
    PageHarness& p = page();
    NativeScreen screen(p.display());
    ASSERT_TRUE(screen) << "no X display " << p.display();
    if (!screen.has_xtest()) TAVRIN_GUI_SKIP("no XTest on " + p.display());
    auto count = [&](const std::string& part) {
        int n = 0;
        for (const auto& line : p.log_lines()) n += line.find(part) != std::string::npos;
        return n;
    };
    auto requests_since = [&](auto since) {
        int n = 0;
        for (const auto& request : p.emby().requests()) n += request.received > since;
        return n;
    };
    const std::string reloading = "web page of window main crashed; reloading it";
    const std::string waiting = "web page of window main crashed; it ended again soon after a reload";
    pid_t program = p.program_pid();
    ASSERT_GT(program, 0);
    // Once, and the page is back: it asks the server for the home page
    // again. (An end of an earlier flow moments ago, in the same program,
    // would count as the first.)
    int reloads = count(reloading);
    p.expect_web_process_end();
    auto killed_at = tavrin::test::Clock::now();
    ASSERT_GT(kill_all(web_processes(program)), 0);
    ASSERT_TRUE(p.eventually([&] { return count(reloading) + count(waiting) > reloads; }, 15s));
    auto views_asked_since = [&](auto since) {
        auto asked = p.emby().requests_to("/Users/user-1/Views");
        return !asked.empty() && asked.back().received > since;
    };
    if (count(waiting) == 0) {
        // The reloaded page's own home request: its process has started.
        // One killed while it still starts takes WebKit's launcher, and so
        // the program, down with it.
        ASSERT_TRUE(p.eventually([&] { return views_asked_since(killed_at) && !web_processes(program).empty(); }, 15s));
        // Again, at once: the window shows its own message and loads nothing.
        ASSERT_GT(kill_all(web_processes(program)), 0);
    }
    EXPECT_TRUE(p.eventually([&] { return count(waiting) == 1; }, 15s));
    // The repeated end loaded nothing.
    EXPECT_LE(count(reloading), reloads + 1);

    // The message covers the window with its own ground, a colour the page
    // never paints, so until it has been drawn the screen may still show
    // the page's last frame; its one light area is then the button.
    constexpr unsigned long kGround = 0x15161a;
    constexpr long kCovered = 200'000;
    long ground = 0;
    ASSERT_TRUE(p.eventually([&] { return (ground = screen.count_colour(kGround)) > kCovered; }, 15s,
                             [&] {
                                 return std::to_string(ground) + " pixels of the message's ground: " +
                                        p.screen_capture("crash-notice-missing").string();
                             }));
    auto button = screen.light_area();
    ASSERT_TRUE(button.has_value()) << p.screen_capture("crash-notice-no-button");
    EXPECT_LT(button->right - button->left, 300) << "not a button: " << p.screen_capture("crash-notice-no-button");
    EXPECT_LT(button->bottom - button->top, 80) << "not a button: " << p.screen_capture("crash-notice-no-button");
    p.screen_capture("crash-notice");

    // The click: the window shows its page again, which asks the server
    // for the home page.
    auto clicked_at = tavrin::test::Clock::now();
    screen.click((button->left + button->right) / 2, (button->top + button->bottom) / 2);
    EXPECT_TRUE(
        p.eventually([&] { return views_asked_since(clicked_at); }, 15s,
                     [&] { return "requests since the click: " + std::to_string(requests_since(clicked_at)); }));
    EXPECT_TRUE(p.eventually([&] { return (ground = screen.count_colour(kGround)) < 1000; }, 15s,
                             [&] {
                                 return "the message is still shown (" + std::to_string(ground) +
                                        " pixels of its ground): " + p.screen_capture("crash-notice-stays").string();
                             }));
    // And the home page is drawn in the window, its pictures and all (the
    // message shows some 400 colours, the page's empty ground far fewer).
    long colours = 0;
    EXPECT_TRUE(p.eventually([&] { return (colours = screen.distinct_colours()) > 2000; }, 20s,
                             [&] {
                                 return std::to_string(colours) +
                                        " colours on the screen: " + p.screen_capture("crash-notice-blank").string();
                             }));
    EXPECT_FALSE(web_processes(program).empty());
    EXPECT_EQ(count(waiting), 1);
    p.screen_capture("crash-notice-reloaded");
}

namespace {

// A program of its own: the player window's page process is killed here,
// which WebDriver may take as the end of its session.
class PlayerCrashRecovery : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }
};

}  // namespace

// The player window's page is loaded again over the mpv that plays on: the
// reloaded page sends no second start report, and when mpv then ends it
// (the page before the crash being gone) sends the one stop report, from
// where mpv had got to.
TEST_F(PlayerCrashRecovery, ThePlayerWindowComesBackOverTheSameMpv) {
    PageHarness& p = page();
    ASSERT_TRUE(p.add_playable_movie("crash-movie-2", "Crash Movie Two", 2021, 90));
    auto bodies = [&](const std::string& path) { return p.emby().requests_to(path); };

    pid_t program = p.program_pid();
    ASSERT_GT(program, 0);
    auto main_processes = web_processes(program);
    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "crash-movie-2"}}}});
    Json media = detail["v"]["data"]["media"];
    std::string main_handle = p.current_handle();
    Json opened = p.open_player(media, {{"skipMarkers", Json::object()}});
    ASSERT_EQ(opened["v"].value("ok", false), true) << opened.dump();
    std::string player_handle = p.wait_for_window({main_handle});
    ASSERT_TRUE(p.switch_to(player_handle));
    ASSERT_TRUE(p.wait_for("/^0:0[2-9] \\/ 1:30$/.test(document.querySelector('.time-label')?.textContent)", 30s))
        << p.text(".time-label");
    ASSERT_TRUE(p.eventually([&] { return bodies("/Sessions/Playing").size() == 1; }, 10s));
    int before = p.player_position();
    ASSERT_TRUE(p.switch_to(main_handle));

    std::vector<pid_t> player_processes;
    for (pid_t pid : web_processes(program))
        if (std::find(main_processes.begin(), main_processes.end(), pid) == main_processes.end())
            player_processes.push_back(pid);
    ASSERT_FALSE(player_processes.empty()) << "no web process of the player window's own";
    auto mpv = descendants_named(program, "mpv");
    ASSERT_EQ(mpv.size(), 1u);

    // Without a GPU, Skia paints on the CPU and llvmpipe draws on the
    // drawing thread, one GL context a web process; mpv keeps the
    // environment this test gave the program.
    if (!std::filesystem::exists("/dev/dri") && !std::getenv("LP_NUM_THREADS") && !std::getenv("VELT_RENDERING") &&
        !std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) {
        for (pid_t pid : web_processes(program)) {
            EXPECT_EQ(environ_value(pid, "LP_NUM_THREADS"), "0") << pid;
            EXPECT_EQ(environ_value(pid, "WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1") << pid;
        }
        EXPECT_EQ(environ_value(mpv[0], "LP_NUM_THREADS"), std::nullopt);
        EXPECT_EQ(environ_value(mpv[0], "WEBKIT_SKIA_ENABLE_CPU_RENDERING"), std::nullopt);
    }
    // The web processes map their big blocks alone; mpv's allocator is as
    // the user left it.
    if (!std::getenv("GLIBC_TUNABLES")) {
        for (pid_t pid : web_processes(program))
            EXPECT_EQ(environ_value(pid, "GLIBC_TUNABLES"), "glibc.malloc.mmap_threshold=131072") << pid;
        EXPECT_EQ(environ_value(mpv[0], "GLIBC_TUNABLES"), std::nullopt);
    }

    p.expect_web_process_end();
    kill_all(player_processes);
    EXPECT_TRUE(p.eventually([&] { return log_has(p, "web page of window player crashed; reloading it"); }, 10s));
    // A new page process takes the player window's page.
    EXPECT_TRUE(p.eventually(
        [&] {
            for (pid_t pid : web_processes(program))
                if (std::find(main_processes.begin(), main_processes.end(), pid) == main_processes.end() &&
                    std::find(player_processes.begin(), player_processes.end(), pid) == player_processes.end())
                    return true;
            return false;
        },
        10s));
    EXPECT_EQ(descendants_named(program, "mpv"), mpv) << "mpv was started again";
    EXPECT_EQ(bodies("/Sessions/Playing").size(), 1u);

    kill_all(mpv);
    ASSERT_TRUE(p.eventually([&] { return bodies("/Sessions/Playing/Stopped").size() == 1; }, 15s));
    auto stop = bodies("/Sessions/Playing/Stopped")[0].json();
    EXPECT_GE(stop["PositionTicks"].get<int64_t>(), int64_t{before} * 10'000'000) << stop.dump();
    EXPECT_EQ(bodies("/Sessions/Playing").size(), 1u);
    p.screen_capture("crash-player-recovered");
}
