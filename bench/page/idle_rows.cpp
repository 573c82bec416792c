// The idle main window in the real program (the page harness: Xvfb,
// openbox, WebKitWebDriver, the fake media server's demo library): CPU of
// the program's process tree while nothing is touched, on the home page
// with the carousel turning, a library's browse page, a title's detail
// page, the settings page and the home of a server with a single title
// (a carousel of one, no timer), and React commits a second on each (a
// commit is one render of the page's tree that React carried through; an
// idle page should have none but the carousel's).
//
// Knobs (environment):
//   TAVRIN_IDLE_BENCH_SECONDS   the CPU window, 15 s
//   TAVRIN_BENCH_BEFORE_PROGRAM another build of tavrin-automation (e.g. a
//                               copy of the build before a change, beside
//                               build/bin): its rows come first, each
//                               figure marked "before" and "after", both
//                               taken in one run on the same machine state
//   TAVRIN_BENCH_RENDERING      space-separated values of VELT_RENDERING
//                               to measure the current build under, each
//                               marked with its name ("auto" or none:
//                               the program's own choice)
//   TAVRIN_IDLE_BENCH_SCRIPT    a script run in the page before each
//                               window (e.g. one that stops an animation,
//                               to learn what it costs)
//   TAVRIN_IDLE_BENCH_REPORT    a script run after each window; the text
//                               it answers is printed as a row's note
//   TAVRIN_BENCH_THEME          the stored themeMode ("light", "dark");
//                               the screenshots' names carry it
//   TAVRIN_IDLE_BENCH_PROBES    a file of probes, one a line: a name, a
//                               tab, a script (e.g. one that adds a
//                               <style data-probe> turning one animation
//                               off); after the plain home window the
//                               home is measured once more per probe, in
//                               the same program, the probe's style
//                               sheets removed after its window, and
//                               nothing else is measured: what each part
//                               of the home costs, side by side
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "page_bench.h"
#include "page_harness.h"
#include "platform/environment.h"
#include "process_cpu.h"

using tavrin::Json;
using namespace std::chrono_literals;

namespace tavrin::bench {
namespace {

int window_seconds() {
    const char* value = std::getenv("TAVRIN_IDLE_BENCH_SECONDS");
    return value ? std::max(1, std::atoi(value)) : 15;
}

const char* probes_file() {
    const char* file = std::getenv("TAVRIN_IDLE_BENCH_PROBES");
    return file && *file ? file : nullptr;
}

// Counts the commits of the page's React root from here on: React
// assigns the root's `current` fiber once per commit, so a setter on it
// sees each one. Answers the count so far.
const char* kCommits = R"JS(
const container = document.getElementById('root');
const key = container && Object.keys(container).find((name) => name.startsWith('__reactContainer$'));
if (!key) return -1;
const root = container[key].stateNode;
if (!root.__benchCommits) {
  let current = root.current;
  let count = 0;
  Object.defineProperty(root, 'current', {
    configurable: true,
    get() { return current; },
    set(fiber) { current = fiber; count += 1; },
  });
  root.__benchCommits = () => count;
}
return root.__benchCommits();
)JS";

}  // namespace

// Shared with player_rows.cpp: the runs to measure, each with the mark
// its rows carry ("" for the one plain run): the older build on its own
// path first when there is one, then the current build on each path.
std::vector<BenchVariant> bench_variants() {
    std::vector<BenchVariant> out;
    const char* before = std::getenv("TAVRIN_BENCH_BEFORE_PROGRAM");
    bool compared = before && *before;
    if (compared) out.push_back({before, "", "before"});
    std::vector<std::string> renderings;
    if (const char* list = std::getenv("TAVRIN_BENCH_RENDERING")) {
        std::istringstream words(list);
        for (std::string word; words >> word;) renderings.push_back(word);
    }
    if (renderings.empty()) renderings.push_back("");
    for (const auto& rendering : renderings) {
        std::string mark = compared ? "after" : "";
        if (!rendering.empty()) mark += (mark.empty() ? "" : ", ") + rendering;
        // "auto": the program's own choice, named in the mark.
        out.push_back({{}, rendering == "auto" ? "" : rendering, mark});
    }
    return out;
}

// Starts a harness on the build and rendering path; the path reaches the
// program through its environment.
std::unique_ptr<test::PageHarness> start_marked(test::PageOptions options, const std::filesystem::path& program,
                                                const std::string& rendering, std::string* why) {
    if (rendering.empty()) platform::clear_env_override("VELT_RENDERING");
    else platform::set_env_override("VELT_RENDERING", rendering);
    options.program = program;
    std::string skip, error;
    auto page = test::PageHarness::start(options, &skip, &error);
    platform::clear_env_override("VELT_RENDERING");
    if (!page) *why = skip.empty() ? error : skip;
    return page;
}

std::string shot_name(const std::string& stem, const std::string& mark) {
    std::string out = stem;
    if (!mark.empty()) out += '-';
    for (char c : mark)
        if (c != ' ') out += c == ',' ? '-' : c;
    return out;
}

namespace {

// The options with the theme that TAVRIN_BENCH_THEME names.
test::PageOptions themed(test::PageOptions options) {
    if (const char* theme = std::getenv("TAVRIN_BENCH_THEME"); theme && *theme) options.settings["themeMode"] = theme;
    return options;
}

std::string themed_shot(const std::string& stem) {
    const char* theme = std::getenv("TAVRIN_BENCH_THEME");
    return theme && *theme ? stem + "-" + theme : stem;
}

// One still window of the program: CPU of its tree and React commits a
// second over the window, after the page's entry animations. shot names a
// picture of the X screen taken before it ("" for none).
struct StillWindow {
    test::PageHarness& page;
    pid_t root;
    int seconds;
    std::string suffix;
    std::string mark;
    std::vector<BenchRow>& rows;

    void measure(const std::string& where, double cpu_goal, std::optional<double> commit_goal,
                 const std::string& shot) {
        const char* probe = std::getenv("TAVRIN_IDLE_BENCH_SCRIPT");
        const char* report = std::getenv("TAVRIN_IDLE_BENCH_REPORT");
        // Entry animations end before the window opens.
        std::this_thread::sleep_for(3s);
        // A picture of each build and path, to compare them by eye
        // (build/test-screenshots): the whole X screen, what the
        // compositor put there.
        if (!shot.empty()) page.screen_capture(shot_name(themed_shot(shot), mark));
        if (probe) page.run(probe);
        double before = page.run(kCommits).get<double>();
        auto kinds = cpu_over(root, std::chrono::seconds(seconds));
        double after = page.run(kCommits).get<double>();
        if (report) {
            Json said = page.run(report);
            rows.push_back({"idle main window, " + where + ": report" + suffix, 0, "", std::nullopt,
                            said.is_string() ? said.get<std::string>() : said.dump()});
        }
        std::ostringstream note;
        note << seconds << " s; web process " << static_cast<int>(kinds["web process"] + 0.5) << " %, program "
             << static_cast<int>(kinds["program"] + 0.5) << " %";
        rows.push_back(
            {"idle main window, " + where + ": program tree CPU" + suffix, cpu_sum(kinds), "%", cpu_goal, note.str()});
        rows.push_back({"idle main window, " + where + ": React commits a second" + suffix,
                        before < 0 ? -1 : (after - before) / seconds, "/s", commit_goal,
                        before < 0 ? "React root not found"
                                   : std::to_string(static_cast<int>(after - before)) + " commits in " +
                                         std::to_string(seconds) + " s"});
    }

    void missed(const std::string& what, const std::string& why) {
        rows.push_back({what + " not measured" + suffix, 0, "", std::nullopt, why});
    }
};

// The demo library: home with its carousel turning, a library's browse
// page, a title's detail page and the settings page.
void library_windows(const BenchVariant& variant, int seconds, std::vector<BenchRow>& rows) {
    std::string suffix = variant.mark.empty() ? "" : " (" + variant.mark + ")";
    std::string why;
    auto p = start_marked(themed({}), variant.program, variant.rendering, &why);
    if (!p) {
        rows.push_back({"idle main window not measured" + suffix, 0, "", std::nullopt, why});
        return;
    }
    pid_t root = program_pid(p->sandbox().root() / "local");
    if (root <= 0 || !p->wait_for("document.querySelectorAll('.hero-dots button').length > 1", 30s)) {
        rows.push_back({"idle main window not measured" + suffix, 0, "", std::nullopt,
                        root <= 0 ? "program process not found" : "no carousel on the home page"});
        return;
    }
    StillWindow w{*p, root, seconds, suffix, variant.mark, rows};
    int dots = static_cast<int>(p->count(".hero-dots button"));
    w.measure("home, carousel of " + std::to_string(dots) + " turning", 3.0, std::nullopt, "bench-idle-home");
    if (const char* list = probes_file()) {
        std::ifstream in(list);
        for (std::string line; std::getline(in, line);) {
            auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            p->run(line.substr(tab + 1));
            w.measure("home, probe " + line.substr(0, tab), 3.0, std::nullopt, "");
            p->run("document.querySelectorAll('style[data-probe]').forEach((s) => s.remove()); return true;");
        }
        return;
    }

    if (!p->click(".side-nav [title='分类']") || !p->click_resting(".category-item") ||
        !p->wait_for_selector(".browse-page .poster-card", 20s)) {
        w.missed("browse page", "no browse page");
    } else {
        w.measure("browse page", 1.0, 0.0, "bench-idle-browse");
        if (!p->click_resting(".browse-page .poster-card") || !p->wait_for_selector(".detail-page .resource-card", 20s))
            w.missed("detail page", "no detail page");
        else w.measure("detail page", 1.0, 0.0, "bench-idle-detail");
    }
    if (!p->click(".settings-button:not(.refresh-button)") || !p->wait_for_selector(".settings-page")) {
        w.missed("settings page", "no settings page");
        return;
    }
    w.measure("settings page", 1.0, 0.0, "");
}

// A server whose library holds one title: its home has a carousel of one,
// without a timer.
void one_item_window(const BenchVariant& variant, int seconds, std::vector<BenchRow>& rows) {
    std::string suffix = variant.mark.empty() ? "" : " (" + variant.mark + ")";
    test::PageOptions options;
    options.library = false;
    options.prepare_emby = [](test::FakeEmby& emby) {
        emby.set_views({test::emby_items::view("lib-one", "片库")});
        emby.add_item(test::emby_items::movie("one-title", "One Title", 2021, {{"ParentId", "lib-one"}}));
        // Its pictures, as the demo library's: a gradient with a label.
        std::string picture =
            "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='360'><defs><linearGradient id='g' x1='0' "
            "y1='0' x2='1' y2='1'><stop offset='0' stop-color='hsl(200,45%,42%)'/><stop offset='1' "
            "stop-color='hsl(200,35%,12%)'/></linearGradient></defs><rect width='640' height='360' fill='url(#g)'/>"
            "<text x='320' y='200' font-size='64' font-family='sans-serif' fill='#ffffff40' "
            "text-anchor='middle'>one</text></svg>";
        for (const char* kind : {"/Images/Primary", "/Images/Backdrop/0", "/Images/Thumb"})
            emby.on("GET", std::string("/Items/one-title") + kind, test::Reply::text(200, picture, "image/svg+xml"));
    };
    std::string why;
    auto p = start_marked(themed(options), variant.program, variant.rendering, &why);
    if (!p) {
        rows.push_back({"home with one item not measured" + suffix, 0, "", std::nullopt, why});
        return;
    }
    pid_t root = program_pid(p->sandbox().root() / "local");
    if (root <= 0 || !p->wait_for("document.querySelectorAll('.hero-dots button').length === 1", 30s)) {
        rows.push_back({"home with one item not measured" + suffix, 0, "", std::nullopt,
                        root <= 0 ? "program process not found"
                                  : "the home shows " + std::to_string(p->count(".hero-dots button")) + " dots"});
        return;
    }
    StillWindow w{*p, root, seconds, suffix, variant.mark, rows};
    w.measure("home, carousel of one (no timer)", 1.0, 0.0, "bench-idle-home-one");
}

// The floor on this display: a bare GTK window with one WebKitGTK view on a
// page of static text (bench/startup's bare_window), nothing else running
// on the screen.
void bare_window_floor(int seconds, std::vector<BenchRow>& rows) {
    auto bare = test::PageHarness::program().parent_path() / "bare_window";
    if (!std::filesystem::exists(bare)) {
        rows.push_back({"bare web view not measured", 0, "", std::nullopt, "no " + bare.string()});
        return;
    }
    std::string why;
    auto x = test::XSession::start(&why);
    if (!x) {
        rows.push_back({"bare web view not measured", 0, "", std::nullopt, why});
        return;
    }
    test::set_webkit_test_environment();
    pid_t pid = test::spawn_tied({bare.string(), "--still"});
    std::this_thread::sleep_for(8s);  // start-up and the first paint
    auto kinds = cpu_over(pid, std::chrono::seconds(seconds));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::ostringstream note;
    note << seconds << " s; web process " << kinds["web process"]
         << " %; WebKit's defaults, the floor of the rows above";
    rows.push_back({"bare GTK + WebKitGTK window, a page of static text: process tree CPU", cpu_sum(kinds), "%",
                    std::nullopt, note.str()});
}

}  // namespace

std::vector<BenchRow> idle_rows() {
    std::vector<BenchRow> rows;
    const int seconds = window_seconds();
    for (const auto& variant : bench_variants()) {
        library_windows(variant, seconds, rows);
        if (probes_file()) continue;
        one_item_window(variant, seconds, rows);
    }
    if (!probes_file()) bare_window_floor(seconds, rows);
    return rows;
}

}  // namespace tavrin::bench
