#pragma once

// Long runs through the real program for its memory: the main window
// browsing home → detail → back, round after round, each round one script
// in the page that clicks as a user would and waits for what each click
// brings. Shared by the memory tests and the benchmark.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "page_harness.h"

namespace tavrin::test {

// The program a harness drives: the process below this one that runs the
// given executable (another test's program may run beside it); -1 if none.
pid_t harness_program_pid(const std::filesystem::path& executable = PageHarness::program());

// Every picture of the demo library (fill_demo_library) as a photograph, a
// JPEG that ffmpeg makes, as a media server sends them (posters at the size
// the program asks for, backdrops and thumbs whole); the demo
// library's own pictures are SVG documents, which the web view keeps far
// more of per page than the pictures a real library has. False when no
// picture could be made. For PageOptions::prepare_emby.
bool serve_photo_pictures(FakeEmby& server);

// The web process that draws a window: the one of the program's web
// processes that none of `others` is, the largest when there are several.
pid_t web_process_besides(pid_t program, const std::vector<pid_t>& others = {});

class BrowsingRun {
public:
    explicit BrowsingRun(PageHarness& page, const std::filesystem::path& executable = PageHarness::program());

    // The home page is up with cards to open and the web process found.
    bool ready();
    // `rounds` more of home → a title's detail page → back home; false at
    // the first that does not come through (last_seen() says where).
    bool navigate(int rounds);
    // The web process's private memory once the page is at rest (its
    // pictures loaded, its animations through) and the reading has
    // settled, the lowest over a few turns of the carousel; 0 when the page does not come to rest (last_seen() says
    // what still ran), -1 when the process has gone.
    long long settled_memory();

    int done() const { return m_done; }
    pid_t web_process() const { return m_web; }
    pid_t program() const { return m_program; }
    const std::string& last_seen() const { return m_seen; }
    // Ends of the main window's web process the program logged since the
    // run began.
    int crashes();
    // Mean times of a round so far: to the detail page's title, back to the
    // home page, and the whole round with the driver's call around it.
    double mean_detail_ms() const { return m_done ? m_detail_ms / m_done : 0; }
    double mean_home_ms() const { return m_done ? m_home_ms / m_done : 0; }
    double mean_round_ms() const { return m_done ? m_round_ms / m_done : 0; }

private:
    PageHarness* m_page;
    std::filesystem::path m_executable;
    pid_t m_program = -1;
    pid_t m_web = -1;
    int m_done = 0;
    int m_crashes_before = 0;
    std::string m_seen;
    double m_detail_ms = 0, m_home_ms = 0, m_round_ms = 0;
};

// The player window playing a title with danmaku: real mpv plays a clip
// ffmpeg made, and the comment document offers `rate` scroll comments a
// second for the whole clip.
class DanmakuRun {
public:
    explicit DanmakuRun(PageHarness& page, const std::filesystem::path& executable = PageHarness::program());

    // Makes the clip and the comments, opens the player window, switches
    // the driver to it and waits until the title plays with comments on
    // the screen and the window's own web process is found.
    bool start(int seconds, int rate);
    // Waits until the title has played to `second` (its time label); false
    // once the label has not moved for 30 s.
    bool played_to(int second);
    long long settled_memory();

    pid_t web_process() const { return m_web; }
    pid_t program() const { return m_program; }
    const std::string& last_seen() const { return m_seen; }
    // Ends of the player window's web process the program logged since the
    // run began.
    int crashes();

private:
    PageHarness* m_page;
    std::filesystem::path m_executable;
    pid_t m_program = -1;
    pid_t m_web = -1;
    int m_crashes_before = 0;
    std::string m_seen;
};

}  // namespace tavrin::test
