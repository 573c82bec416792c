#include "page_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "core/settings_store.h"
#include "platform/environment.h"
#include "process_memory.h"
#include "services/trakt_calendar.h"
#include "support/process.h"

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

const std::filesystem::path kBin = TAVRIN_BIN_DIR;

// A program with the test's environment (overrides included) less the
// named variables.
pid_t spawn_without(const std::vector<std::string>& argv, const std::vector<std::string>& unset) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto env = platform::child_environment(unset);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.envp()) == 0 ? pid : -1;
}

std::string js(const std::string& text) { return Json(text).dump(); }

bool runs(pid_t pid, const std::filesystem::path& binary) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && exe == std::filesystem::canonical(binary, ec);
}

// A program that is no child of ours any more: it is reaped elsewhere, so
// its end shows as its process going from /proc.
void end_orphan(pid_t pid, const std::filesystem::path& binary) {
    for (int signal : {SIGTERM, SIGKILL}) {
        if (!runs(pid, binary)) return;
        ::kill(pid, signal);
        for (int i = 0; i < 250 && runs(pid, binary); ++i) std::this_thread::sleep_for(20ms);
    }
}

void report(const std::string& what, const Json& reply) {
    std::cerr << "[page harness] " << what << ": " << dump_json(reply) << "\n";
}

// A desktop "browser" that only writes down the addresses it is asked to
// open, made the default for http and https in the private home: the
// program's opener really runs, and nothing leaves the machine.
void install_recording_browser(const Sandbox& sandbox, const std::filesystem::path& record) {
    auto script = sandbox.root() / "recording-browser.sh";
    write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    write_file(sandbox.root() / "home" / ".local" / "share" / "applications" / "harness-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Harness browser\nExec=" + script.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
    write_file(sandbox.root() / "home" / ".config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=harness-browser.desktop\n"
               "x-scheme-handler/https=harness-browser.desktop\n");
}

void serve_outside_hosts(FakeEmby& tmdb, FakeEmby& trakt, FakeEmby& icons) {
    auto trend = [](int id, const std::string& title, const std::string& type) {
        return Json{{"id", id},
                    {"title", title},
                    {"name", title},
                    {"media_type", type},
                    {"overview", title + "."},
                    {"backdrop_path", "/b" + std::to_string(id) + ".jpg"},
                    {"poster_path", "/p" + std::to_string(id) + ".jpg"},
                    {"vote_average", 7.9},
                    {"release_date", "2024-03-01"},
                    {"first_air_date", "2024-03-01"}};
    };
    tmdb.on("GET", "/trending/movie/day",
            Reply::json(Json{
                {"results", Json::array({trend(101, "Trend Movie", "movie"), trend(102, "Second Movie", "movie")})}}));
    tmdb.on("GET", "/trending/tv/day", Reply::json(Json{{"results", Json::array({trend(201, "Trend Show", "tv")})}}));

    trakt.on("POST", "/oauth/token", [](const RecordedRequest&) {
        return Reply::json(Json{{"access_token", "trakt-access"},
                                {"refresh_token", "trakt-refresh"},
                                {"expires_in", 7776000},
                                {"created_at", static_cast<int64_t>(std::time(nullptr))},
                                {"token_type", "bearer"},
                                {"scope", "public"}});
    });
    trakt.on("GET", "/users/settings", Reply::json(Json{{"user", {{"username", "harness-viewer"}}}}));
    // The calendar asks from a week back; yesterday's and tomorrow's start
    // days too, for a run across midnight.
    std::time_t now = std::time(nullptr);
    for (std::time_t day : {now - 86400, now, now + 86400})
        trakt.on("GET", "/calendars/my/shows/" + tavrin::calendar_start_date(day) + "/45", Reply::json(Json::array()));

    icons.on("GET", "/icons.json",
             Reply::json(
                 Json{{"name", "Harness icons"},
                      {"icons", Json::array({Json{{"name", "Emby"}, {"url", icons.url() + "/emby.png"}},
                                             Json{{"name", "Jellyfin"}, {"url", icons.url() + "/jellyfin.png"}}})}}));
}

// A picture per item (an SVG gradient with the item's id), so screenshots
// show images rather than the engine's broken-image marks.
std::string demo_picture(const std::string& label, int hue) {
    std::string h = std::to_string(hue);
    return "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='360' viewBox='0 0 640 360'>"
           "<defs><linearGradient id='g' x1='0' y1='0' x2='1' y2='1'>"
           "<stop offset='0' stop-color='hsl(" +
           h + ",45%,42%)'/><stop offset='1' stop-color='hsl(" + h +
           ",35%,12%)'/></linearGradient></defs><rect width='640' height='360' fill='url(#g)'/>"
           "<text x='320' y='200' font-size='64' font-family='sans-serif' fill='#ffffff40' text-anchor='middle'>" +
           label + "</text></svg>";
}

}  // namespace

void fill_demo_library(FakeEmby& server, const std::string& prefix) {
    using namespace emby_items;
    const std::string p = prefix;
    const std::string title = prefix.empty() ? "" : "Remote ";
    server.set_views(
        {view(p + "lib-movies", title + "电影", "movies"), view(p + "lib-shows", title + "剧集", "tvshows")});
    server.add_items({
        movie(p + "m1", title + "Arrival", 2016,
              {{"ParentId", p + "lib-movies"}, {"DateCreated", "2024-01-03T00:00:00.0000000Z"}}),
        movie(p + "m2", title + "Blade Runner 2049", 2017,
              {{"ParentId", p + "lib-movies"}, {"DateCreated", "2024-01-02T00:00:00.0000000Z"}}),
        movie(p + "m3", title + "Dune", 2021,
              {{"ParentId", p + "lib-movies"}, {"DateCreated", "2024-01-01T00:00:00.0000000Z"}}),
        series(p + "s1", title + "Northern Lights", 2019, {{"ParentId", p + "lib-shows"}, {"ChildCount", 2}}),
        season(p + "s1-1", p + "s1", 1),
        season(p + "s1-2", p + "s1", 2),
    });
    for (int s = 1; s <= 2; ++s)
        for (int e = 1; e <= 3; ++e) {
            std::string id = p + "e" + std::to_string(s) + std::to_string(e);
            Json extra = {{"SeriesName", title + "Northern Lights"}, {"Name", "Episode " + std::to_string(e)}};
            if (s == 1 && e == 2)
                extra["UserData"] = {{"PlaybackPositionTicks", 7200000000LL},
                                     {"PlayedPercentage", 50.0},
                                     {"Played", false},
                                     {"IsFavorite", false},
                                     {"LastPlayedDate", "2024-02-01T20:00:00.0000000Z"}};
            server.add_item(episode(id, p + "s1", p + "s1-" + std::to_string(s), s, e, extra));
        }
    int hue = prefix.empty() ? 10 : 200;
    for (std::string id : {"m1", "m2", "m3", "s1", "s1-1", "s1-2", "e11", "e12", "e13", "e21", "e22", "e23",
                           "lib-movies", "lib-shows"}) {
        for (const char* kind : {"/Images/Primary", "/Images/Backdrop/0", "/Images/Thumb"})
            server.on("GET", "/Items/" + p + id + kind, Reply::text(200, demo_picture(p + id, hue), "image/svg+xml"));
        hue = (hue + 37) % 360;
    }
}

std::filesystem::path make_clip(const std::filesystem::path& path, int seconds, bool two_audio_tracks) {
    std::string length = std::to_string(seconds);
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=" + length;
    if (two_audio_tracks)
        cmd += " -f lavfi -i sine=frequency=300:duration=" + length +
               " -f lavfi -i sine=frequency=600:duration=" + length + " -map 0:v -map 1:a -map 2:a";
    // A keyframe every second: mpv seeks by percent to the keyframe before
    // the mark (only its absolute seeks are exact), and x264's default of
    // one every ten seconds would put a seek to the middle of a short clip
    // seconds before it.
    cmd += " -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p";
    if (two_audio_tracks)
        cmd +=
            " -c:a aac -b:a 32k -metadata:s:a:0 language=eng -metadata:s:a:0 title=English"
            " -metadata:s:a:1 language=jpn -metadata:s:a:1 title=Japanese";
    cmd += " " + shell_quote(path.string()) + " </dev/null";
    std::filesystem::create_directories(path.parent_path());
    return std::system(cmd.c_str()) == 0 ? path : std::filesystem::path();
}

std::filesystem::path windowed_mpv(const std::filesystem::path& folder, int quit_after) {
    auto watchdog = folder / "mpv-watchdog.lua";
    write_file(watchdog, "mp.add_timeout(" + std::to_string(quit_after) + ", function() mp.command(\"quit\") end)\n");
    auto path = folder / "mpv-window";
    write_file(path, "#!/bin/sh\nexec /usr/bin/mpv --vo=x11 --ao=null --script=" + shell_quote(watchdog.string()) +
                         " \"$@\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

int clock_seconds(const std::string& text) {
    int total = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        total = total * 60 + std::atoi(text.substr(start, colon - start).c_str());
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return total;
}

std::filesystem::path PageHarness::program() { return kBin / "tavrin-automation"; }

std::filesystem::path PageHarness::screenshot_dir() { return kBin.parent_path() / "test-screenshots"; }

std::unique_ptr<PageHarness> PageHarness::start(const PageOptions& options, std::string* skip, std::string* error) {
    if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) {
        *skip = "WebKitWebDriver is not installed";
        return nullptr;
    }
    std::unique_ptr<PageHarness> h(new PageHarness());
    h->m_sandbox = std::make_unique<Sandbox>();
    h->m_x = XSession::start(skip);
    if (!h->m_x) return nullptr;
    set_webkit_test_environment();

    Sandbox& box = *h->m_sandbox;
    auto runtime = box.root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    box.set_env("XDG_RUNTIME_DIR", runtime.string());

    // The world on 127.0.0.1.
    h->m_emby = std::make_unique<FakeEmby>();
    if (options.library) fill_demo_library(*h->m_emby);
    if (options.prepare_emby) options.prepare_emby(*h->m_emby);
    if (options.second_server) {
        h->m_emby_b = std::make_unique<FakeEmby>();
        h->m_emby_b->token = "token-2";
        h->m_emby_b->server_name = "Remote Emby";
        fill_demo_library(*h->m_emby_b, "b-");
    }
    h->m_tmdb = std::make_unique<FakeEmby>();
    h->m_trakt = std::make_unique<FakeEmby>();
    h->m_danmaku = std::make_unique<FakeEmby>();
    h->m_icons = std::make_unique<FakeEmby>();
    serve_outside_hosts(*h->m_tmdb, *h->m_trakt, *h->m_icons);

    box.set_env("TAVRIN_TMDB_API_ROOT", h->m_tmdb->url());
    box.set_env("TAVRIN_TMDB_IMAGE_ROOT", h->m_tmdb->url());
    box.set_env("TAVRIN_TRAKT_API_ROOT", h->m_trakt->url());
    box.set_env("TAVRIN_TRAKT_BACKUP_ROOT", h->m_trakt->url());
    box.set_env("TAVRIN_TRAKT_WEB_ROOT", h->m_trakt->url());
    box.set_env("TAVRIN_TMDB_DEFAULT_KEY", options.tmdb_key ? "harness-tmdb-key" : "");
    box.set_env("TAVRIN_TRAKT_CLIENT_ID", "harness-client");
    box.set_env("TAVRIN_TRAKT_CLIENT_SECRET", "harness-secret");
    // Keeps the page's console in the test's output, for failures.
    box.set_env("VELT_CONSOLE_TO_STDOUT", "1");
    if (options.time_scale != 1) box.set_env("TAVRIN_TEST_TIME_SCALE", std::to_string(options.time_scale));

    h->m_opened_file = box.root() / "opened-urls.txt";
    install_recording_browser(box, h->m_opened_file);

    // The data folder.
    Json settings = Json::object();
    if (options.logged_in) {
        Json a = h->m_emby->profile("server-a", "line-a", "Home");
        // A second line to the same server under another name of the host.
        std::string other = h->m_emby->url();
        other.replace(other.find("127.0.0.1"), 9, "localhost");
        a["lines"].push_back(Json{{"id", "line-a2"}, {"name", "备用线路"}, {"url", other}});
        Json servers = Json::array({a});
        if (options.second_server) {
            Json b = h->m_emby_b->profile("server-b", "line-b", "Remote");
            b["lines"][0]["name"] = "远程线路";
            servers.push_back(b);
        }
        settings["activeServerId"] = "server-a";
        settings["servers"] = servers;
    }
    if (options.windowed_mpv) settings["mpvPath"] = windowed_mpv(box.root()).string();
    settings["danmakuApiUrl"] = h->m_danmaku->url();
    settings["iconLibraries"] = Json::array({h->m_icons->url() + "/icons.json"});
    merge_object(settings, options.settings);
    h->m_initial_settings = settings;
    h->write_settings(settings);

    h->m_program = options.program.empty() ? program() : options.program;
    std::vector<std::string> args = {"--velt-automation"};
    args.insert(args.end(), options.launch_args.begin(), options.launch_args.end());
    std::string why;
    h->m_driver = WebDriver::start(h->m_program, args, &why);
    if (!h->m_driver) {
        *error = why;
        return nullptr;
    }
    if (!h->wait_for_frame()) {
        *error =
            "the page did not render: " + dump_json(h->run("return document.documentElement.outerHTML.slice(0, 2000)"));
        return nullptr;
    }
    return h;
}

PageHarness::~PageHarness() {
    // The program first (it may still talk to the fakes), the X server
    // after it, the private folders last. The driver closes the program
    // with its session; one whose session went with a web process lives on
    // without the driver (it has reloaded its page), so it is ended here.
    pid_t left = m_driver ? program_pid() : -1;
    m_driver.reset();
    if (left > 0) end_orphan(left, m_program);
    m_emby.reset();
    m_emby_b.reset();
    m_tmdb.reset();
    m_trakt.reset();
    m_danmaku.reset();
    m_icons.reset();
    m_x.reset();
    m_sandbox.reset();
}

bool PageHarness::add_playable_movie(const std::string& id, const std::string& title, int year, int seconds) {
    auto folder = m_sandbox->root();
    auto clip = make_clip(folder / (id + "-clip.mkv"), seconds, false);
    if (clip.empty()) return false;
    m_emby->add_item(emby_items::movie(id, title, year));
    m_emby->on("GET", "/Videos/" + id + "/stream", Reply::text(200, read_file(clip), "video/x-matroska"));
    Json stored = settings();
    stored["mpvPath"] = windowed_mpv(folder).string();
    write_settings(stored);
    return true;
}

Json PageHarness::open_player(const Json& media, const Json& player_settings) {
    return invoke("open_player_window", {{"payload",
                                          {{"media", media},
                                           {"parentMedia", nullptr},
                                           {"episodes", Json::array()},
                                           {"mediaSourceId", media.value("mediaSourceId", "")},
                                           {"resource", nullptr},
                                           {"playerSettings", player_settings}}}});
}

// ---- scripts ----

Json PageHarness::run(const std::string& body, const Json& args) { return m_driver->execute(body, args); }

Json PageHarness::run_async(const std::string& body, const Json& args) {
    Json reply = m_driver->execute_async(
        "Promise.resolve().then(async () => {\n" + body +
            "\n}).then(v => done({v: v === undefined ? null : v}), e => done({e: String(e && e.message || e)}));",
        args);
    if (reply.is_object() && reply.contains("v")) return reply["v"];
    if (reply.is_object() && reply.contains("e")) return Json{{"error", reply["e"]}};
    return reply;
}

Json PageHarness::invoke(const std::string& command, const Json& args) {
    std::string call =
        "window.__VELT_INTERNALS__.invoke(" + js(command) + (args.is_null() ? "" : ", " + args.dump()) + ")";
    return m_driver->execute_async(call + ".then(v => done({v}), e => done({e, t: typeof e}));");
}

// ---- waiting ----

namespace {
std::string seconds_text(std::chrono::milliseconds limit) {
    std::ostringstream out;
    out << limit.count() / 1000.0 << " s";
    return out.str();
}
}  // namespace

bool PageHarness::eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                             const std::function<std::string()>& describe) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    if (describe) std::cerr << "[page harness] waited " << seconds_text(limit) << "; last seen: " << describe() << "\n";
    return false;
}

bool PageHarness::wait_for(const std::string& expression, std::chrono::milliseconds limit, const std::string& show) {
    // An element is shown by its tag and class: WebDriver would answer a
    // reference that says nothing.
    const std::string script =
        "const harnessSeen = (v) => v && typeof v === 'object' && v.nodeType === 1"
        " ? '<' + v.tagName.toLowerCase() + ' class=\"' + v.className + '\">' : v;"
        "const harnessValue = (" +
        expression +
        ");"
        "return {ok: !!harnessValue, value: harnessSeen(harnessValue)" +
        (show.empty()
             ? std::string()
             : ", shown: (() => { try { return harnessSeen(" + show + "); } catch (e) { return String(e); } })()") +
        "};";
    Json last;
    bool met = poll_page(
        [&] {
            last = run(script);
            return last.is_object() && last.value("ok", false) == true;
        },
        limit);
    if (!met && !session_gone()) {
        Json value = last.is_object() && last.contains("value") ? last["value"] : last;
        std::cerr << "[page harness] waited " << seconds_text(limit) << " for " << expression << "; it last gave "
                  << dump_json(value);
        if (!show.empty() && last.is_object() && last.contains("shown"))
            std::cerr << "; " << show << " was " << dump_json(last["shown"]);
        std::cerr << "\n";
    }
    return met;
}

bool PageHarness::wait_for_selector(const std::string& css, std::chrono::milliseconds limit) {
    return wait_for("document.querySelector(" + js(css) + ")", limit);
}

bool PageHarness::wait_gone(const std::string& css, std::chrono::milliseconds limit) {
    return wait_for("!document.querySelector(" + js(css) + ")", limit);
}

bool PageHarness::wait_for_text(const std::string& css, const std::string& text, std::chrono::milliseconds limit) {
    std::string seen;
    return poll_page([&] { return (seen = this->text(css)) == text; }, limit,
                     [&] { return css + " read " + dump_json(Json(seen)) + ", not " + dump_json(Json(text)); });
}

bool PageHarness::poll_page(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                            const std::function<std::string()>& describe) {
    bool met = eventually([&] { return condition() || session_gone(); }, limit, describe);
    if (session_gone()) {
        note_session_gone();
        return false;
    }
    return met;
}

void PageHarness::note_session_gone() {
    if (std::exchange(m_gone_noted, true)) return;
    std::cerr << "[page harness] " << session_gone_report() << "\n";
}

bool PageHarness::wait_for_frame() {
    return wait_for("window.__VELT_INTERNALS__ && document.querySelector('#root > *')", 30s);
}

// ---- elements ----

bool PageHarness::exists(const std::string& css) {
    return run("return !!document.querySelector(arguments[0]);", {css}) == Json(true);
}

int PageHarness::count(const std::string& css) {
    Json n = run("return document.querySelectorAll(arguments[0]).length;", {css});
    return n.is_number() ? n.get<int>() : -1;
}

std::string PageHarness::text(const std::string& css) {
    Json t = run("const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : '';", {css});
    return t.is_string() ? t.get<std::string>() : std::string();
}

std::vector<std::string> PageHarness::texts(const std::string& css) {
    Json list = run("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent.trim());", {css});
    std::vector<std::string> out;
    if (list.is_array())
        for (const Json& t : list) out.push_back(t.is_string() ? t.get<std::string>() : "");
    return out;
}

std::string PageHarness::attribute(const std::string& css, const std::string& name) {
    Json v = run("const e = document.querySelector(arguments[0]); return e ? e.getAttribute(arguments[1]) : null;",
                 {css, name});
    return v.is_string() ? v.get<std::string>() : std::string();
}

bool PageHarness::has_class(const std::string& css, const std::string& name) {
    return run("const e = document.querySelector(arguments[0]); return !!e && e.classList.contains(arguments[1]);",
               {css, name}) == Json(true);
}

std::optional<std::string> PageHarness::element(const std::string& css) {
    auto found = m_driver->find(css);
    if (!found)
        report("no element matches " + css, m_driver->post("/element", {{"using", "css selector"}, {"value", css}}));
    return found;
}

bool PageHarness::click(const std::string& css) {
    auto e = element(css);
    if (!e) return false;
    Json reply = m_driver->click(*e);
    if (is_webdriver_error(reply)) {
        report("click " + css, reply);
        return false;
    }
    return true;
}

bool PageHarness::click_text(const std::string& css, const std::string& text) {
    Json marked = run(R"(
const hit = [...document.querySelectorAll(arguments[0])].find(e => e.textContent.trim() === arguments[1]);
if (!hit) return false;
const mark = String((window.__harnessMark = (window.__harnessMark || 0) + 1));
hit.setAttribute('data-harness-target', mark);
return mark;)",
                      {css, text});
    if (!marked.is_string()) {
        report("no element of " + css + " reads", Json(text));
        return false;
    }
    return click("[data-harness-target=\"" + marked.get<std::string>() + "\"]");
}

namespace {
Json pointer_actions(const std::string& element, Json presses) {
    Json steps = Json::array({Json{{"type", "pointerMove"},
                                   {"duration", 0},
                                   {"origin", {{"element-6066-11e4-a52e-4f735466cecf", element}}},
                                   {"x", 0},
                                   {"y", 0}}});
    for (auto& p : presses) steps.push_back(p);
    return Json::array(
        {Json{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}}});
}
}  // namespace

bool PageHarness::context_click(const std::string& css) {
    // The pointer really moves there; the press itself is a dispatched
    // event: WebKitWebDriver's secondary button (WebKitGTK 2.50) leaves its
    // simulated input broken (capital letters typed later come out small,
    // later clicks get lost).
    if (!hover(css)) return false;
    Json done = run(R"(
const e = document.querySelector(arguments[0]);
if (!e) return false;
const r = e.getBoundingClientRect();
const at = {bubbles: true, cancelable: true, composed: true, view: window, button: 2, buttons: 2,
            clientX: r.left + r.width / 2, clientY: r.top + r.height / 2};
e.dispatchEvent(new MouseEvent('mousedown', at));
e.dispatchEvent(new MouseEvent('mouseup', {...at, buttons: 0}));
e.dispatchEvent(new MouseEvent('contextmenu', {...at, buttons: 0}));
return true;)",
                    {css});
    return done == Json(true);
}

bool PageHarness::hover(const std::string& css) {
    auto e = element(css);
    if (!e) return false;
    Json reply = m_driver->perform(pointer_actions(*e, Json::array()));
    if (is_webdriver_error(reply)) {
        report("hover " + css, reply);
        return false;
    }
    return true;
}

bool PageHarness::type(const std::string& css, const std::string& text) {
    auto e = element(css);
    if (!e) return false;
    Json reply = m_driver->send_keys(*e, text);
    if (is_webdriver_error(reply)) {
        report("type into " + css, reply);
        return false;
    }
    return true;
}

bool PageHarness::type_keys(const std::string& text) {
    Json steps = Json::array();
    // One key per code point.
    for (size_t i = 0; i < text.size();) {
        size_t n = 1;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0) n = 4;
        else if (c >= 0xE0) n = 3;
        else if (c >= 0xC0) n = 2;
        std::string key = text.substr(i, n);
        steps.push_back(Json{{"type", "keyDown"}, {"value", key}});
        steps.push_back(Json{{"type", "keyUp"}, {"value", key}});
        i += n;
    }
    Json reply = m_driver->perform(Json::array({Json{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}}));
    m_driver->release_actions();
    if (is_webdriver_error(reply)) {
        report("type keys", reply);
        return false;
    }
    return true;
}

bool PageHarness::clear(const std::string& css) {
    // Select all and delete, so the page sees ordinary input events.
    return type(css, webdriver_key("Control") + "a" + std::string("\uE000") + webdriver_key("Backspace"));
}

bool PageHarness::press(const std::string& key) {
    std::string k = webdriver_key(key);
    Json reply = m_driver->perform(Json::array({Json{
        {"type", "key"},
        {"id", "keyboard"},
        {"actions", Json::array({Json{{"type", "keyDown"}, {"value", k}}, Json{{"type", "keyUp"}, {"value", k}}})}}}));
    m_driver->release_actions();
    if (is_webdriver_error(reply)) {
        report("press " + key, reply);
        return false;
    }
    return true;
}

namespace {
// Waits (in the page) until the element of css has come to rest: no
// animation with an end runs on it or on what holds it (a zone's slide
// moves its content with a transition of the stack above it), and its box
// has stayed put over three frames and at least 100 ms. Rendered frames,
// not timers, pace the looks: a transition's time moves on only with a
// frame, and on a busy machine frames come seconds apart, so two timers
// 100 ms apart read a sliding element's box the same. {"rested": true},
// or after 10 s what it saw last.
const char* kComeToRest = R"(
const el = document.querySelector(arguments[0]);
if (!el) return {rested: false, gone: true};
const frame = () => new Promise((done) => requestAnimationFrame(done));
const box = () => { const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].map(Math.round); };
const moving = () => {
  const seen = [];
  for (let e = el; e; e = e.parentElement)
    for (const a of e.getAnimations())
      if (a.playState === 'running' && !(a.effect && a.effect.getComputedTiming().iterations === Infinity))
        seen.push((a.animationName || a.transitionProperty || 'an animation') + ' on ' + String(e.className || e.tagName));
  return seen;
};
const end = performance.now() + 10000;
let last = box(), since = performance.now(), frames = 0, running = moving();
while (performance.now() < end) {
  await frame();
  const now = box();
  running = moving();
  if (running.length || now.some((v, i) => Math.abs(v - last[i]) > 0.5)) { since = performance.now(); frames = 0; }
  else if (++frames >= 3 && performance.now() - since >= 100) return {rested: true};
  last = now;
}
return {rested: false, box: last, moving: running};)";
}  // namespace

bool PageHarness::click_resting(const std::string& css, const std::string& contains) {
    // What the page does two frames after a change (a view's entry puts
    // its scroll back) comes first: a scroll made before it is undone.
    run_async("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    Json marked = run(R"(
const [css, text] = arguments;
const el = [...document.querySelectorAll(css)].find((e) => e.textContent.includes(text));
if (!el) return false;
const mark = String((window.__harnessMark = (window.__harnessMark || 0) + 1));
el.setAttribute('data-harness-target', mark);
return mark;)",
                      {css, contains});
    if (!marked.is_string()) {
        report("no element of " + css + " holds", Json(contains));
        return false;
    }
    std::string target = "[data-harness-target=\"" + marked.get<std::string>() + "\"]";
    // Whether the target lies outside the window is only known once it has
    // stopped: a zone that slides in carries it from below the window into
    // it, and scrolling to it on the way would scroll the home page's
    // viewport, which clips its zones and has no scroll of its own, so the
    // zones would come to rest shifted off their places.
    Json rested = run_async(kComeToRest, {target});
    if (rested["rested"] != Json(true)) report("still moving: " + css, rested);
    Json scrolled = run(R"(
const el = document.querySelector(arguments[0]);
if (!el) return false;
const r = el.getBoundingClientRect();
if (r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth) return false;
el.scrollIntoView({block: 'center', inline: 'nearest'});
return true;)",
                        {target});
    if (scrolled == Json(true)) {
        rested = run_async(kComeToRest, {target});
        if (rested["rested"] != Json(true)) report("still moving after scrolling to it: " + css, rested);
    }
    return click(target);
}

bool PageHarness::settle_animations() {
    return wait_for("document.getAnimations().every((a) => a.playState !== 'running')");
}

void PageHarness::watch(const std::string& css) {
    run(R"(
const css = arguments[0];
const all = window.__harnessWatch || (window.__harnessWatch = {});
if (all[css]) return true;
const record = [];
const last = new WeakMap();
all[css] = record;
const scan = () => {
  for (const e of document.querySelectorAll(css)) {
    const entry = {class: String(e.className), text: e.textContent.trim()};
    const key = entry.class + '\n' + entry.text;
    if (last.get(e) !== key) { last.set(e, key); record.push(entry); }
  }
};
new MutationObserver(scan).observe(document.documentElement,
  {subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class']});
scan();
return true;)",
        {css});
}

Json PageHarness::watched(const std::string& css) {
    Json record = run("const all = window.__harnessWatch || {}; return all[arguments[0]] || [];", {css});
    return record.is_array() ? record : Json::array();
}

// ---- windows ----

std::vector<std::string> PageHarness::handles() { return m_driver->handles(); }

bool PageHarness::switch_to(const std::string& handle) { return !is_webdriver_error(m_driver->switch_to(handle)); }

std::string PageHarness::current_handle() { return m_driver->current_handle(); }

std::string PageHarness::wait_for_window(const std::vector<std::string>& known, std::chrono::milliseconds limit) {
    std::string found;
    poll_page(
        [&] {
            for (const auto& h : handles())
                if (std::find(known.begin(), known.end(), h) == known.end()) {
                    found = h;
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

// ---- the player window ----

bool PageHarness::wake_player() {
    // The controls stay awake for under two seconds: on a busy machine a
    // poll of the page can come after they have gone again, so the page
    // notes it when they wake.
    run(R"(
window.__harnessWoke = false;
const shell = document.querySelector('.player-shell');
if (shell && !window.__harnessWakeWatch) {
  window.__harnessWakeWatch = new MutationObserver(() => {
    if (shell.classList.contains('is-awake')) window.__harnessWoke = true;
  });
  window.__harnessWakeWatch.observe(shell, {attributes: true, attributeFilter: ['class']});
}
return true;)");
    Json moves = Json::array({{{"type", "pointer"},
                               {"id", "mouse"},
                               {"parameters", {{"pointerType", "mouse"}}},
                               {"actions",
                                {{{"type", "pointerMove"}, {"x", 640}, {"y", 300}, {"origin", "viewport"}},
                                 {{"type", "pointerMove"}, {"x", 660}, {"y", 320}, {"origin", "viewport"}}}}}});
    m_driver->perform(moves);
    return wait_for("window.__harnessWoke || document.querySelector('.player-shell.is-awake')", 5s,
                    "window.__harnessWoke");
}

// The controls slide in as they wake: the click waits for the control to
// rest where it lands. Until the click has landed the page gets a pointer
// move every 400 ms, as from a hand on the mouse: the controls sleep 1.9 s
// after the last one, and on a busy machine the driver's steps to the
// click can take longer than that.
bool PageHarness::click_control(const std::string& css) {
    if (!wake_player()) return false;
    run(R"(
clearInterval(window.__harnessKeepAwake);
window.__harnessKeepAwake = setInterval(() => {
  const shell = document.querySelector('.player-shell');
  if (shell) shell.dispatchEvent(new MouseEvent('mousemove', {bubbles: true}));
}, 400);
return true;)");
    bool clicked = click_resting(css);
    run("clearInterval(window.__harnessKeepAwake); window.__harnessKeepAwake = undefined; return true;");
    return clicked;
}

int PageHarness::player_position() {
    std::string label = text(".time-label");
    return clock_seconds(label.substr(0, label.find(" /")));
}

bool PageHarness::wait_for_video() {
    if (!wait_for("location.hash === '#/player' && document.querySelector('.player-shell')", 60s, "location.href"))
        return false;
    Json answer;
    bool opened = poll_page(
        [&] {
            answer = invoke("player_mpv_control", {{"payload", {{"action", "get"}, {"name", "duration"}}}});
            const Json& data = answer["v"]["data"];
            return data.is_number() && data.get<double>() > 0;
        },
        60s,
        [&] {
            std::string seen = "mpv's duration: " + dump_json(answer) + "; the program's log on mpv:";
            for (const auto& line : log_lines())
                if (line.find("mpv") != std::string::npos || line.find("MPV") != std::string::npos)
                    seen += "\n  " + line;
            return seen;
        });
    // The page polls mpv every second.
    return opened && wait_for("document.querySelector('.player-shell.is-video-ready')", 10s, kPlayerShown);
}

// ---- pictures ----

std::string PageHarness::current_picture() {
    // WebDriver's picture is the last frame the page painted, which on a
    // busy machine lags the DOM by more than a few of the page's frames
    // (seen: texts made transparent three frames before still in it). A
    // mark of a colour no earlier picture had goes into the top-left
    // corner: the first picture that shows it, and every one after it, shows
    // at least what the DOM held when it went in.
    if (session_gone()) return {};
    static int marks = 0;
    ++marks;
    const Json color = {40 + marks % 200, 250 - marks % 200, 90};
    Json placed =
        run("let m = document.getElementById('harness-paint-mark');"
            "if (!m) { m = document.createElement('div'); m.id = 'harness-paint-mark';"
            " m.style.cssText = 'position:fixed;left:0;top:0;width:4px;height:4px;"
            "z-index:2147483647;pointer-events:none'; document.body.appendChild(m); }"
            "m.style.background = `rgb(${arguments[0].join(',')})`; return true;",
            Json::array({color}));
    // No page to mark (its web process has gone): there is nothing to wait
    // for.
    if (placed != Json(true)) {
        report("the page could not be marked for a picture", placed);
        return {};
    }
    std::string picture;
    bool shown = poll_page([&] { return paint_mark(picture) == color; }, 20s,
                           [&] { return "the paint mark " + color.dump() + " reads " + dump_json(m_mark_seen); });
    run("document.getElementById('harness-paint-mark')?.remove(); return true;");
    return shown ? picture : std::string();
}

Json PageHarness::paint_mark(std::string& picture) {
    Json png = m_driver->get("/screenshot");
    if (!png.is_string()) return m_mark_seen = png;
    picture = png.get<std::string>();
    return m_mark_seen = run_async(R"(
const img = new Image();
img.src = 'data:image/png;base64,' + arguments[0];
await img.decode();
const k = img.width / innerWidth;
const g = document.createElement('canvas').getContext('2d', {willReadFrequently: true});
g.imageSmoothingEnabled = false;
g.drawImage(img, Math.floor(k), Math.floor(k), 1, 1, 0, 0, 1, 1);
const d = g.getImageData(0, 0, 1, 1).data;
return [d[0], d[1], d[2]];)",
                                   Json::array({png}));
}

bool PageHarness::settle_paint() {
    if (current_picture().empty()) return false;
    // The mark came out again once seen: the pictures after one without it
    // show neither the mark nor anything older.
    Json shown_mark = m_mark_seen;
    std::string picture;
    return poll_page([&] { return paint_mark(picture).is_array() && m_mark_seen != shown_mark; }, 20s,
                     [&] { return "the paint mark " + shown_mark.dump() + " still reads " + dump_json(m_mark_seen); });
}

bool PageHarness::wait_still(const std::string& css, bool subtree) {
    // Endless animations (a spinner, a progress ring) never end and are no
    // movement of the layout.
    Json moving;
    bool still = poll_page(
        [&] {
            moving = run(R"(
const [css, subtree] = arguments;
const el = css ? document.querySelector(css) : null;
if (css && !el) return ['no element ' + css];
const all = el ? el.getAnimations({subtree}) : document.getAnimations();
return all
  .filter((a) => a.playState === 'running' && !(a.effect && a.effect.getComputedTiming().iterations === Infinity))
  .map((a) => (a.animationName || a.transitionProperty || 'an animation') + ' on ' +
    String((a.effect && a.effect.target && a.effect.target.className) || '?'));)",
                         {css, subtree});
            return moving == Json::array();
        },
        10s);
    if (!still && !session_gone()) report("still moving" + (css.empty() ? std::string() : " in " + css), moving);
    return still;
}

std::filesystem::path PageHarness::screenshot(const std::string& name) {
    settle_paint();
    std::string png = m_driver->screenshot_png();
    if (png.empty()) return {};
    auto path = screenshot_dir() / (name + ".png");
    write_file(path, png);
    return path;
}

std::filesystem::path PageHarness::screen_capture(const std::string& name) {
    settle_paint();
    auto path = screenshot_dir() / (name + ".png");
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    pid_t pid = spawn_without({"import", "-window", "root", path.string()}, {});
    if (pid <= 0 || wait_exit(pid, 30s) != 0 || !std::filesystem::exists(path)) return {};
    return path;
}

// ---- the program ----

bool PageHarness::reload() {
    run("window.__harnessReloading = true; location.reload(); return true;");
    return wait_for("!window.__harnessReloading && window.__VELT_INTERNALS__ && document.querySelector('#root > *')",
                    30s);
}

int PageHarness::second_launch(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {program().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // It needs no display: it hands over and ends before any window.
    pid_t pid = spawn_without(argv, {"DISPLAY"});
    return pid > 0 ? wait_exit(pid, 30s) : -1;
}

// ---- the page's web process ----

pid_t PageHarness::program_pid() {
    for (const auto& p : below(m_driver->driver_pid()))
        if (runs(p.pid, m_program)) return p.pid;
    return -1;
}

std::string PageHarness::session_gone_report() {
    std::string text = "the page's web process died: WebDriver ended its session (" + m_driver->gone_reason() + ").";
    std::string ends;
    // The window's own line on it (web_window.cpp): "web page of window
    // main crashed; reloading it".
    for (const auto& line : log_lines())
        if (line.find("web page of window ") != std::string::npos) ends += "\n    " + line;
    return text + (ends.empty() ? " The program's log names no end of a web process." : " The program logged:" + ends);
}

// ---- the world ----

Json PageHarness::settings() { return parse_json(read_file(m_sandbox->settings_file())).value_or(Json()); }

void PageHarness::write_settings(const Json& document) {
    write_file(m_sandbox->settings_file(), dump_json(document, 2));
}

std::vector<std::string> PageHarness::opened_urls() {
    std::vector<std::string> out;
    std::istringstream in(read_file(m_opened_file));
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> PageHarness::log_lines() { return tavrin::test::log_lines(); }

std::string PageHarness::last_trakt_state() {
    auto urls = opened_urls();
    for (auto it = urls.rbegin(); it != urls.rend(); ++it) {
        if (it->find("/oauth/authorize") == std::string::npos) continue;
        auto at = it->find("state=");
        if (at == std::string::npos) return {};
        auto end = it->find('&', at);
        return it->substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
    }
    return {};
}

// ---- PageSuite ----

void PageSuite::start_page(const PageOptions& options) {
    if (s_page || !s_skip.empty() || !s_error.empty()) return;
    s_options = options;
    s_page = PageHarness::start(options, &s_skip, &s_error);
    if (s_page) ++s_starts;
    else if (s_skip.empty() && s_error.empty()) s_error = "the page harness did not start";
}

void PageSuite::TearDownTestSuite() {
    s_last_failed = false;
    s_page.reset();
    s_skip.clear();
    s_error.clear();
}

void PageSuite::SetUp() {
    if (!s_skip.empty()) TAVRIN_GUI_SKIP(s_skip);
    if (s_page && s_page->session_gone()) {
        // The old program goes first: it may still hold its windows and
        // talk to the old fakes.
        std::cerr << "[page harness] the last test's session ended with its web process; a new program for this one\n";
        s_page.reset();
        start_page(s_options);
        if (!s_skip.empty()) TAVRIN_GUI_SKIP(s_skip);
    }
    if (!s_page) FAIL() << "page harness: " << s_error;
    s_page->expect_web_process_end(false);
}

void PageSuite::check_web_process() {
    // A web process that died without the test meaning it is a failure of
    // the test it happened in, even when nothing the test checked after it
    // came out wrong; the next test gets a new program either way.
    if (!s_page || s_page->session_alive()) return;
    if (s_page->web_process_end_expected())
        std::cerr << "[page harness] the test ended a web process itself; " << s_page->session_gone_report() << "\n";
    else ADD_FAILURE() << "[page harness] " << s_page->session_gone_report();
}

void PageSuite::TearDown() {
    check_web_process();
    s_last_failed = HasFailure();
    if (s_page && HasFailure()) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto shot = s_page->screen_capture(std::string("failed-") + info->test_suite_name() + "." + info->name());
        std::cerr << "[page harness] the screen at the failure: " << shot << "\n";
    }
}

}  // namespace tavrin::test
