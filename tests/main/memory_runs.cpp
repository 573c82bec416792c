#include "memory_runs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "process_memory.h"

using namespace std::chrono_literals;

namespace tavrin::test {

namespace {

int count_lines(PageHarness& page, const std::string& part) {
    int n = 0;
    for (const auto& line : page.log_lines()) n += line.find(part) != std::string::npos;
    return n;
}

// Longer than two turns of the home page's carousel.
constexpr auto kRestWindow = 8s;

const char* kMainCrash = "web page of window main crashed";
const char* kPlayerCrash = "web page of window player crashed";

// Scroll comments spread evenly over the clip, in the common XML form.
std::string comment_document(int seconds, int rate) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><i>";
    for (int i = 0; i < seconds * rate; ++i) {
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", 0.2 + static_cast<double>(i) / rate);
        xml += std::string("<d p=\"") + at + ",1,25,16777215\">弹幕 " + std::to_string(i) + " 前方高能</d>";
    }
    return xml + "</i>";
}

// One round in the page: opens the round's card on the home page, waits for
// the detail page to show its title, goes back and waits for the home page.
// Answers "ok" or where it stopped.
const char* kRounds = R"JS(
const [first, count] = arguments;
const until = (test, what, ms = 15000) => new Promise((resolve, reject) => {
  const end = performance.now() + ms;
  const look = () => {
    let value = null;
    try { value = test(); } catch (e) { value = null; }
    if (value) return resolve(value);
    if (performance.now() > end) return reject(new Error(what));
    setTimeout(look, 20);
  };
  look();
});
let detailMs = 0, homeMs = 0, done = 0;
try {
  for (let round = first; round < first + count; round += 1) {
    const cards = await until(() => {
      if (document.querySelector('.detail-page')) return null;
      const found = [...document.querySelectorAll('.continue-card .card-text, .poster-card')];
      return found.length ? found : null;
    }, 'no cards on the home page');
    const t0 = performance.now();
    cards[round % cards.length].click();
    await until(() => document.querySelector('.detail-page .title-text')?.textContent.trim(), 'no detail page');
    const t1 = performance.now();
    (await until(() => document.querySelector('.floating-back'), 'no back button on the detail page')).click();
    await until(() => !document.querySelector('.detail-page') && document.querySelector('.hero-copy'), 'not back home');
    detailMs += t1 - t0;
    homeMs += performance.now() - t1;
    done += 1;
  }
} catch (error) {
  return {done, detailMs, homeMs, error: String(error && error.message || error)};
}
return {done, detailMs, homeMs};
)JS";

}  // namespace

bool serve_photo_pictures(FakeEmby& server) {
    std::string folder = (std::filesystem::temp_directory_path() / "tavrin-photo-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return false;
    // A server scales what it gives to the size asked for: a poster fits
    // the program's 360 x 540, a backdrop or thumb is the full picture.
    auto photograph = [&folder](const std::string& size) {
        auto picture = std::filesystem::path(folder) / ("photo-" + size + ".jpg");
        std::string command = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=" + size +
                              ":rate=1:duration=1 -frames:v 1 '" + picture.string() + "' </dev/null";
        bool made = std::system(command.c_str()) == 0 && std::filesystem::exists(picture);
        return made ? read_file(picture) : std::string();
    };
    std::string poster = photograph("360x540");
    std::string wide = photograph("1280x720");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (poster.empty() || wide.empty()) return false;
    for (std::string id : {"m1", "m2", "m3", "s1", "s1-1", "s1-2", "e11", "e12", "e13", "e21", "e22", "e23",
                           "lib-movies", "lib-shows"}) {
        server.on("GET", "/Items/" + id + "/Images/Primary", Reply::text(200, poster, "image/jpeg"));
        for (const char* kind : {"/Images/Backdrop/0", "/Images/Thumb"})
            server.on("GET", "/Items/" + id + kind, Reply::text(200, wide, "image/jpeg"));
    }
    return true;
}

pid_t harness_program_pid(const std::filesystem::path& executable) {
    std::error_code ec;
    auto program = std::filesystem::canonical(executable, ec);
    for (const auto& p : below(::getpid())) {
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/exe", ec);
        if (!ec && exe == program) return p.pid;
    }
    return -1;
}

pid_t web_process_besides(pid_t program, const std::vector<pid_t>& others) {
    pid_t best = -1;
    long long most = -1;
    for (pid_t pid : web_processes(program)) {
        if (std::find(others.begin(), others.end(), pid) != others.end()) continue;
        long long bytes = private_bytes(pid);
        if (bytes > most) {
            most = bytes;
            best = pid;
        }
    }
    return best;
}

BrowsingRun::BrowsingRun(PageHarness& page, const std::filesystem::path& executable)
    : m_page(&page), m_executable(executable) {}

bool BrowsingRun::ready() {
    m_crashes_before = count_lines(*m_page, kMainCrash);
    if (!m_page->wait_for("document.querySelector('.hero-copy') && "
                          "document.querySelector('.continue-card .card-text, .poster-card')",
                          30s)) {
        m_seen = "no home page with cards";
        return false;
    }
    m_program = harness_program_pid(m_executable);
    if (m_program <= 0) {
        m_seen = "the program's process was not found";
        return false;
    }
    m_web = web_process_besides(m_program);
    if (m_web <= 0) m_seen = "the program has no web process";
    return m_web > 0;
}

bool BrowsingRun::navigate(int rounds) {
    // A few rounds a call: the driver's call stays well within its script
    // time limit on a slow machine, and its own cost is spread.
    constexpr int kRoundsPerCall = 5;
    while (rounds > 0) {
        int count = std::min(rounds, kRoundsPerCall);
        auto started = std::chrono::steady_clock::now();
        Json answer = m_page->run_async(kRounds, Json::array({m_done, count}));
        int done = answer.is_object() ? answer.value("done", 0) : 0;
        m_done += done;
        rounds -= done;
        m_detail_ms += answer.is_object() ? answer.value("detailMs", 0.0) : 0;
        m_home_ms += answer.is_object() ? answer.value("homeMs", 0.0) : 0;
        m_round_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (done != count) {
            m_seen = "round " + std::to_string(m_done + 1) + ": " + answer.dump();
            return false;
        }
    }
    return true;
}

// The page has come to rest: every picture it shows has loaded, and no
// keyframe animation that ends (a page's entrance, the hero's cross-fade)
// still runs. Looping animations never end, and transitions do not count:
// the hero's progress bar starts one every tick.
const char* kPageAtRest = R"JS(
const loading = [...document.images].filter((image) => !image.complete).map((image) => image.currentSrc || image.src);
const moving = document.getAnimations()
  .filter((a) => a.playState === 'running' && a.animationName && a.effect && a.effect.getTiming().iterations !== Infinity)
  .map((a) => a.animationName);
return loading.length || moving.length ? {loading, moving} : true;
)JS";

long long BrowsingRun::settled_memory() {
    // What the last round started (the pictures of the page shown, the
    // page's own animations) is through before the reading, so the reading
    // sees what the page keeps, not what was under way when it was taken.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    Json seen = m_page->run(kPageAtRest);
    while (!(seen.is_boolean() && seen.get<bool>())) {
        if (std::chrono::steady_clock::now() > deadline) {
            m_seen = "the page did not come to rest: " + seen.dump();
            return 0;
        }
        std::this_thread::sleep_for(100ms);
        seen = m_page->run(kPageAtRest);
    }
    long long floor = settled_private_bytes(m_web);
    // The home page's carousel turns on while the page rests, and each turn
    // cross-fades a blurred backdrop through a few window-sized buffers that
    // are freed again within a second: a reading that falls on one is some
    // 10 MB high. The lowest reading over a few turns is what the page keeps.
    auto until = std::chrono::steady_clock::now() + kRestWindow;
    while (floor > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(250ms);
        long long now = private_bytes(m_web);
        if (now < 0) return -1;
        floor = std::min(floor, now);
    }
    return floor;
}

DanmakuRun::DanmakuRun(PageHarness& page, const std::filesystem::path& executable)
    : m_page(&page), m_executable(executable) {}

bool DanmakuRun::start(int seconds, int rate) {
    PageHarness& p = *m_page;
    m_crashes_before = count_lines(p, kPlayerCrash);
    m_program = harness_program_pid(m_executable);
    if (m_program <= 0) {
        m_seen = "the program's process was not found";
        return false;
    }
    auto before = web_processes(m_program);
    if (!p.add_playable_movie("memory-movie", "Memory Movie", 2024, seconds)) {
        m_seen = "no clip";
        return false;
    }
    // mpv's own watchdog must not end the run early.
    Json stored = p.settings();
    stored["mpvPath"] = windowed_mpv(p.sandbox().root(), seconds + 120).string();
    p.write_settings(stored);
    p.danmaku().on("GET", "/memory-comments.xml",
                   Reply::text(200, comment_document(seconds, rate), "text/xml; charset=utf-8"));
    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "memory-movie"}}}});
    if (detail["v"].value("ok", false) != true) {
        m_seen = "detail: " + detail.dump();
        return false;
    }
    Json player_settings = {{"skipMarkers", Json::object()},
                            {"danmakuEnabled", true},
                            {"danmakuApiUrl", p.danmaku().url() + "/memory-comments.xml"}};
    std::string main_handle = p.current_handle();
    Json opened = p.open_player(detail["v"]["data"]["media"], player_settings);
    if (opened["v"].value("ok", false) != true) {
        m_seen = "open_player_window: " + opened.dump();
        return false;
    }
    std::string player = p.wait_for_window({main_handle});
    if (player.empty() || !p.switch_to(player)) {
        m_seen = "no player window";
        return false;
    }
    if (!p.wait_for("document.querySelector('.player-shell.is-video-ready') && "
                    "document.querySelectorAll('.danmaku-layer .danmaku-scroll').length >= 3",
                    60s)) {
        m_seen = "no comments over a playing title: " + p.text(".time-label");
        return false;
    }
    m_web = web_process_besides(m_program, before);
    if (m_web <= 0) m_seen = "no web process of the player window's own";
    return m_web > 0;
}

bool DanmakuRun::played_to(int second) {
    PageHarness& p = *m_page;
    // Bounded by a stall, not by the clip's length: on a busy machine the
    // title plays slower than the wall clock, and still gets there.
    constexpr auto kStall = 30s;
    int at = p.player_position();
    auto moved = std::chrono::steady_clock::now();
    // One look a second: every script the driver runs holds the page's
    // thread, which the comments run on.
    while (at < second) {
        if (std::chrono::steady_clock::now() - moved > kStall) {
            m_seen = "the time label stayed at " + p.text(".time-label");
            return false;
        }
        std::this_thread::sleep_for(1s);
        int now = p.player_position();
        if (now != at) moved = std::chrono::steady_clock::now();
        at = now;
    }
    return true;
}

long long DanmakuRun::settled_memory() { return settled_private_bytes(m_web); }

int DanmakuRun::crashes() { return count_lines(*m_page, kPlayerCrash) - m_crashes_before; }

int BrowsingRun::crashes() { return count_lines(*m_page, kMainCrash) - m_crashes_before; }

}  // namespace tavrin::test
