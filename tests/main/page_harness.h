#pragma once

// The page harness: the real program (its test build) under Xvfb and
// openbox, driven through WebKitWebDriver, in a world of fakes on
// 127.0.0.1 — the media server with a small library, TMDB, Trakt, a danmaku
// service and an icon library — and a private data folder pre-filled with a
// logged-in profile of that server.
//
//   class MyFlows : public tavrin::test::PageSuite {
//   protected:
//       static void SetUpTestSuite() { start_page({.second_server = true}); }
//   };
//   TEST_F(MyFlows, Something) {
//       PageHarness& p = page();
//       ASSERT_TRUE(p.wait_for_selector(".side-nav"));
//       p.click(".playlist-nav");
//       EXPECT_TRUE(p.wait_for("document.querySelector('.playlist-nav.active')"));
//       p.screenshot("my-flow");
//   }
//
// One program start per suite: the suite's tests share it (CMake:
// tavrin_page_test() runs each test executable as one CTest test, so
// SetUpTestSuite really runs once). Between tests, write_settings() and
// reload() give a flow a known start without a new program. The one
// exception: when the page's web process dies, WebDriver ends its session;
// the test in which that happened fails and says so (unless it ended the
// process itself, expect_web_process_end()), and the next test gets a new
// program, fakes and session started with the same options, so one crash
// costs one test (see page_starts()).
//
// What a flow can do:
// - scripts: run() (sync), run_async() (a body that awaits: `return await
//   ...` works), invoke() (a command through the page's bridge);
// - elements: exists(), count(), text(), texts(), click(), context_click(),
//   click_text(), click_resting(), type() (WebDriver's element typing),
//   type_keys() (key actions to the focused element), clear(), press(),
//   wait_for(), wait_for_selector(), wait_gone(), wait_for_text(),
//   settle_animations(), wait_still(); context_click() moves the pointer and
//   dispatches the press (see its comment);
// - toasts and other passing elements: watch() records every element that
//   appears for a selector, watched() reads the record;
// - windows: handles(), switch_to(), wait_for_window() (the player window
//   appears as a second handle once it is under automation); in the player
//   window wake_player(), click_control() and player_position();
// - playing: make_clip() (ffmpeg) for the fake server to stream, and
//   windowed_mpv() (or PageOptions::windowed_mpv) for the mpvPath setting;
// - pictures: screenshot() (the page, through WebDriver) and
//   screen_capture() (the whole X screen, through ImageMagick's import),
//   both into build/test-screenshots/<name>.png after the page has painted
//   its current DOM (settle_paint());
// - the world: emby() / emby_b() (FakeEmby with its request record), tmdb(),
//   trakt(), danmaku(), icons(), settings() (the stored settings file),
//   opened_urls() (what the program handed to the desktop's browser),
//   second_launch() (a second start of the program, which hands its
//   arguments over and ends). FakeEmby records a request once it is
//   answered: to hold a reply back, script a route whose responder waits
//   (frame_flows_test.cpp, HomeLoadOvertaken...) and let the route tell when
//   the request arrived.
//
// Skips: when no X server, window manager or WebKitWebDriver can be had,
// every test of the suite skips with the reason, through TAVRIN_GUI_SKIP
// (gui_skip.h), the one place to change if such a skip should fail CI.
// Anything else that fails while starting fails the tests.
//
// Threads: one test thread; the fakes answer on their own threads.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "gui_skip.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"
#include "webdriver.h"
#include "x_session.h"

namespace tavrin::test {

struct PageOptions {
    // Without a login the data folder holds no server at all.
    bool logged_in = true;
    // A second fake media server ("server-b", "Remote") beside the first
    // ("server-a", "Home"), both stored; the first is active.
    bool second_server = false;
    // Merged (one level) into the stored settings before the start.
    Json settings = Json::object();
    // A TMDB key for the home page's trends (the fake TMDB answers them).
    bool tmdb_key = false;
    // Extra arguments of the first launch (e.g. a deep link).
    std::vector<std::string> launch_args;
    // Library of the first server: a movie library, a series library and
    // continue watching; when false the server starts empty (fill it with
    // emby().add_item() before start_page returns, or later).
    bool library = true;
    // mpvPath set to windowed_mpv() in the sandbox before the start.
    bool windowed_mpv = false;
    // The program's time limits (HTTP, home) multiplied by this.
    double time_scale = 1;
    // Runs on the first media server once its library is in, before the
    // program starts.
    std::function<void(FakeEmby&)> prepare_emby;
    // Another build of the program to drive (a benchmark sets an older
    // build beside the current one); empty: program().
    std::filesystem::path program;
};

class PageHarness {
public:
    // Starts the world and the program; nullptr with *skip set when there
    // is no GUI to test with, nullptr with *error set when starting failed.
    static std::unique_ptr<PageHarness> start(const PageOptions& options, std::string* skip, std::string* error);
    ~PageHarness();
    PageHarness(const PageHarness&) = delete;
    PageHarness& operator=(const PageHarness&) = delete;

    // ---- scripts ----
    // A function body in the current window's page; `return` gives the value.
    Json run(const std::string& body, const Json& args = Json::array());
    // An async function body; its resolved value, or {"error": text} when it
    // throws or rejects.
    Json run_async(const std::string& body, const Json& args = Json::array());
    // A command through the page's bridge: {"v": answer} or {"e": rejection}.
    Json invoke(const std::string& command, const Json& args = nullptr);

    // ---- waiting ----
    // Polls a JavaScript expression until it is truthy. A wait that runs
    // out says on the test's output what the expression last gave and,
    // with `show` (another expression, read at each poll), what that gave
    // at the same moment.
    bool wait_for(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(15),
                  const std::string& show = "");
    bool wait_for_selector(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(15));
    bool wait_gone(const std::string& css, std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Waits for the page's text of css to equal text.
    bool wait_for_text(const std::string& css, const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(15));
    // Polls a condition of the test's own (fake records, files). A wait
    // that runs out prints describe()'s text, taken after the last look
    // (a condition that keeps what it read in a capture can show it).
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(15),
                           const std::function<std::string()>& describe = nullptr);

    // ---- elements (CSS selectors; the first match) ----
    bool exists(const std::string& css);
    int count(const std::string& css);
    // textContent, trimmed; "" when there is no match.
    std::string text(const std::string& css);
    std::vector<std::string> texts(const std::string& css);
    std::string attribute(const std::string& css, const std::string& name);
    bool has_class(const std::string& css, const std::string& name);
    // Real pointer input through WebDriver; false when nothing matched or
    // the driver refused (the reason goes to the test's output).
    bool click(const std::string& css);
    // Clicks the first match of css whose trimmed text equals text.
    bool click_text(const std::string& css, const std::string& text);
    bool context_click(const std::string& css);
    bool hover(const std::string& css);
    // Clicks the field, then types (append to what is there).
    bool type(const std::string& css, const std::string& text);
    // Types into the focused element through the actions API.
    bool type_keys(const std::string& text);
    // Clears a field through the page's own input events.
    bool clear(const std::string& css);
    // Named keys ("Enter", "Escape", "ArrowDown", ...) to the focused element.
    bool press(const std::string& key);
    // Marks the first match of css whose text holds `contains` (any, for
    // ""), waits until it has come to rest (zones and panels slide in),
    // scrolls it into view when it then lies outside the window and clicks
    // it with the pointer; a wait that runs out says what still moved.
    bool click_resting(const std::string& css, const std::string& contains = "");
    // Waits until no animation of the page runs, so clicks land where an
    // element is once its entry has ended.
    bool settle_animations();
    // Waits until every animation with an end (a slide, a fade) of the page,
    // or of the element css (and what it holds, with subtree), has ended;
    // before a picture, so that it shows the page at rest.
    bool wait_still(const std::string& css = "", bool subtree = true);

    // Records every element matching css that appears from now on (and the
    // ones already there): its class and text at that moment.
    void watch(const std::string& css);
    // [{"class": ..., "text": ...}] in order of appearance.
    Json watched(const std::string& css);

    // ---- windows ----
    std::vector<std::string> handles();
    bool switch_to(const std::string& handle);
    std::string current_handle();
    // Waits for a window handle other than the ones given; "" after limit.
    std::string wait_for_window(const std::vector<std::string>& known,
                                std::chrono::milliseconds limit = std::chrono::seconds(20));

    // ---- the player window (switch_to it first) ----
    // Moves the real pointer over the page, which wakes the controls, and
    // waits until they show.
    bool wake_player();
    // A click on a control of the player window, with the controls awake.
    bool click_control(const std::string& css);
    // The position the time label shows, in seconds.
    int player_position();
    // Waits until the player window shows its title ready to play: its page
    // is up, then mpv has opened the file, then the page has taken that in
    // from its poll. Each step has a limit of its own from the step before
    // (a busy machine slows the first two most), and one that runs out
    // says what it saw.
    bool wait_for_video();

    // ---- pictures ----
    // build/test-screenshots/<name>.png; answers the path ("" on failure).
    std::filesystem::path screenshot(const std::string& name);
    std::filesystem::path screen_capture(const std::string& name);
    static std::filesystem::path screenshot_dir();
    // Waits until what the DOM holds now has been painted: WebDriver's
    // next picture shows it. False (said on the test's output) when no
    // picture caught up within 20 s or the page is gone.
    bool settle_paint();
    // WebDriver's picture (PNG in base64) of the page as its DOM stands
    // now, for a test that measures it; it carries a 4 px mark in its
    // top-left corner. "" (said on the output) as settle_paint() fails.
    std::string current_picture();

    // ---- playing ----
    // A movie of the first server whose stream is a clip ffmpeg made (no
    // second audio track), with mpvPath set to windowed_mpv(): ready for
    // open_player_window. False when the clip could not be made.
    bool add_playable_movie(const std::string& id, const std::string& title, int year, int seconds);
    // What the play action sends for a title with no episode list (the
    // host fetches the season itself): the answer to open_player_window.
    Json open_player(const Json& media, const Json& player_settings);

    // ---- the program ----
    // Reloads the page and waits for the frame; the page starts over with
    // the stored settings.
    bool reload();
    // The program's exit code of a second launch (it hands over and ends).
    int second_launch(const std::vector<std::string>& args);

    // ---- the page's web process ----
    // The program under test (the driver's child running its executable);
    // -1 when it is not found.
    pid_t program_pid();
    // WebKitWebDriver deletes the session when the web process of the
    // page it drives dies (a crash, a kill, a hang): every call to the page
    // fails at once from then on, and the waits give up as soon as they see
    // it. The suite gives the next test a new program (PageSuite).
    bool session_gone() const { return m_driver->session_gone(); }
    // Asks the driver whether the session still stands.
    bool session_alive() { return m_driver->session_alive(); }
    // For the test's output: what the driver said, and what the program
    // logged of its web processes ending.
    std::string session_gone_report();
    // The test ends a web process itself, so the session going does not
    // fail it (PageSuite::TearDown fails a test whose session went
    // otherwise). Cleared before each test.
    void expect_web_process_end(bool expected = true) { m_end_expected = expected; }
    bool web_process_end_expected() const { return m_end_expected; }

    // ---- the world ----
    FakeEmby& emby() { return *m_emby; }
    // The second server; only with second_server.
    FakeEmby& emby_b() { return *m_emby_b; }
    FakeEmby& tmdb() { return *m_tmdb; }
    FakeEmby& trakt() { return *m_trakt; }
    FakeEmby& danmaku() { return *m_danmaku; }
    FakeEmby& icons() { return *m_icons; }
    Sandbox& sandbox() { return *m_sandbox; }
    const std::string& display() const { return m_x->display(); }
    WebDriver& driver() { return *m_driver; }

    // The stored settings document (null when unreadable).
    Json settings();
    // Replaces the stored settings document.
    void write_settings(const Json& document);
    // The settings the harness stored before the start (for resets).
    const Json& initial_settings() const { return m_initial_settings; }
    // Addresses handed to the desktop's browser, oldest first.
    std::vector<std::string> opened_urls();
    std::vector<std::string> log_lines();

    // Trakt: the state the program put in the last authorisation address it
    // opened ("" when none).
    std::string last_trakt_state();

    static std::filesystem::path program();

private:
    PageHarness() = default;
    bool wait_for_frame();
    // WebDriver's picture into `picture` and the colour of its top-left
    // corner as the page reads it (or the driver's error), also kept in
    // m_mark_seen.
    Json paint_mark(std::string& picture);
    // eventually() for a condition read from the page: it stops once the
    // session has gone, and says so once on the test's output.
    bool poll_page(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                   const std::function<std::string()>& describe = nullptr);
    void note_session_gone();
    std::optional<std::string> element(const std::string& css);

    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<XSession> m_x;
    std::unique_ptr<FakeEmby> m_emby, m_emby_b, m_tmdb, m_trakt, m_danmaku, m_icons;
    std::unique_ptr<WebDriver> m_driver;
    Json m_initial_settings;
    std::filesystem::path m_opened_file;
    std::filesystem::path m_program;
    bool m_end_expected = false;
    bool m_gone_noted = false;
    Json m_mark_seen;
};

// The library the first server starts with: a movie library ("lib-movies":
// three movies), a series library ("lib-shows": one series with two
// seasons of three episodes, episode 2 of season 1 half watched), so the
// home page has rows, a carousel and continue watching; every item and
// library answers its Primary, Backdrop/0 and Thumb images with a
// picture. A prefix ("b-") gives other ids and titles beginning "Remote ".
void fill_demo_library(FakeEmby& server, const std::string& prefix = "");

// A clip that ffmpeg makes at `path`: a moving test picture (640x360) of
// `seconds`; with two_audio_tracks, two tones titled "English" (eng) and
// "Japanese" (jpn). Empty on failure.
std::filesystem::path make_clip(const std::filesystem::path& path, int seconds, bool two_audio_tracks);

// A script for the mpvPath setting, written into folder: real mpv drawing
// into the player window (x11 output) without sound. It quits by itself
// after quit_after seconds (three minutes unless a long run asks for
// more), so none outlives a crashed test.
std::filesystem::path windowed_mpv(const std::filesystem::path& folder, int quit_after = 180);

// For wait_for's `show` in the player window: the shell's classes, the
// notice and the time label, what the page has made of mpv so far.
inline constexpr const char* kPlayerShown =
    "[document.querySelector('.player-shell')?.className, document.querySelector('.player-notice')?.textContent,"
    " document.querySelector('.time-label')?.textContent]";

// Clock text "m:ss" or "h:mm:ss" in seconds.
int clock_seconds(const std::string& text);

// Base of a suite of page flows; see the top of this file.
class PageSuite : public ::testing::Test {
protected:
    static void start_page(const PageOptions& options = {});
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;
    // Fails the running test when the page's session went with its web
    // process and the test did not end that process itself
    // (expect_web_process_end()); either way it says so on the output.
    // TearDown runs it.
    static void check_web_process();

    // The running harness (only inside a test: SetUp skipped otherwise).
    static PageHarness& page() { return *s_page; }
    // How many programs the suite has started. A test whose page's web
    // process died leaves the next test a new program with new fakes, so a
    // suite that fills the fakes once per program keeps this count with
    // what it filled.
    static int page_starts() { return s_starts; }
    // Whether the suite's test before this one failed (read in SetUp): a
    // suite whose tests go on from where the last one left the page can
    // start over after a failure instead.
    static bool last_test_failed() { return s_last_failed; }

private:
    static inline std::unique_ptr<PageHarness> s_page;
    static inline PageOptions s_options;
    static inline int s_starts = 0;
    static inline bool s_last_failed = false;
    static inline std::string s_skip;
    static inline std::string s_error;
};

}  // namespace tavrin::test
