// How long the home page and the aggregated commands wait, in multiples of
// the server delay D: every fake server (media servers and TMDB) answers
// every request after the same delay D.
//
// The home's only real chain is views, then rows (2 D); the carousel
// source, continue watching (two lists, then the next-episode lookups of
// its finished episodes) and the TMDB trends run beside it, so the page
// should take about 2 D with or without finished episodes. The aggregated
// search asks all servers at once (about 1 D however many servers), the
// favourites two queries per server one after the other (about 2 D).
//
// Output: one figure per line, "name<TAB>value<TAB>unit<TAB>goal"; lines
// starting with '#' are headings. Each figure is the median of kRuns runs
// after one warm-up run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/settings_store.h"
#include "emby/aggregated.h"
#include "emby/home.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

using namespace tavrin;
using namespace tavrin::test;
using namespace std::chrono;

namespace {

constexpr int kRuns = 7;
constexpr int kServers = 4;

// One unmeasured run first (threads, connections and caches warm), then
// the median of kRuns.
template <typename F>
double median_seconds(F run) {
    run();
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto start = steady_clock::now();
        run();
        times.push_back(duration<double>(steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void row(const std::string& name, double value, const char* goal) {
    std::printf("%s\t%.2f\tD\t%s\n", name.c_str(), value, goal);
    std::fflush(stdout);
}

// A server with six libraries of twelve titles, whose continue watching
// holds `finished` episodes watched to the end (each of its own series,
// each with a following episode) and one film in progress.
void serve_delayed_library(FakeEmby& emby, milliseconds delay, int finished) {
    const std::string user = "/Users/" + emby.user_id;
    Json views = Json::array();
    for (int i = 1; i <= 6; ++i) views.push_back(emby_items::view("lib" + std::to_string(i), "Library"));
    Json items = Json::array();
    for (int i = 1; i <= 12; ++i) items.push_back(emby_items::movie("m" + std::to_string(i), "Title", 2000 + i));
    emby.on("GET", user + "/Views", Reply::json(Json{{"Items", views}}).with_delay(delay));
    emby.on("GET", user + "/Items", Reply::json(Json{{"Items", items}}).with_delay(delay));

    Json resume = Json::array();
    Json started = emby_items::movie("r1", "Started", 2010);
    started["RunTimeTicks"] = 10000;
    started["UserData"] = Json{{"PlaybackPositionTicks", 2000}};
    resume.push_back(started);
    for (int i = 1; i <= finished; ++i) {
        std::string series = "S" + std::to_string(i);
        Json done = emby_items::episode(series + "e1", series, series + "-s1", 1, 1);
        Json next = emby_items::episode(series + "e2", series, series + "-s1", 1, 2);
        Json watched = done;
        watched["RunTimeTicks"] = 10000;
        watched["UserData"] = Json{{"PlaybackPositionTicks", 9900}};
        resume.push_back(watched);
        emby.on("GET", "/Shows/" + series + "/Episodes", Reply::json(Json{{"Items", {done, next}}}).with_delay(delay));
    }
    emby.on("GET", user + "/Items/Resume", Reply::json(Json{{"Items", resume}}).with_delay(delay));
    emby.on("GET", user + "/Items", {"Filters=IsResumable"},
            Reply::json(Json{{"Items", Json::array()}}).with_delay(delay));
}

void serve_delayed_tmdb(FakeEmby& tmdb, milliseconds delay) {
    Json trends{{"results", Json::array({Json{{"id", 1}, {"title", "Trend"}}})}};
    tmdb.on("GET", "/trending/movie/day", Reply::json(trends).with_delay(delay));
    tmdb.on("GET", "/trending/tv/day", Reply::json(trends).with_delay(delay));
}

bool store(const Json& settings) {
    if (write_config(settings)) return true;
    std::fprintf(stderr, "could not write the settings\n");
    return false;
}

}  // namespace

int main() {
    tavrin::test::prepare_process_environment();
    Sandbox sandbox;
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "0123456789abcdef0123456789abcdef");

    std::printf("# home_bench: wall time in multiples of the per-reply delay D, median of %d runs\n", kRuns);
    std::printf("# get_emby_home (views then rows; carousel source, continue watching, trends beside them)\n");
    for (milliseconds delay : {milliseconds(50), milliseconds(200)}) {
        const double d = duration<double>(delay).count();
        FakeEmby tmdb;
        serve_delayed_tmdb(tmdb, delay);
        sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url());
        for (int finished : {0, 1, 3}) {
            FakeEmby emby;
            serve_delayed_library(emby, delay, finished);
            if (!store(emby.logged_in_settings("server-0"))) return 1;
            size_t expected = finished + 1;
            double home = median_seconds([&] {
                Json answer = get_emby_home();
                if (answer.value("ok", false) != true || answer["data"]["continueWatching"].size() != expected)
                    std::fprintf(stderr, "home went wrong: %s\n", answer.dump().substr(0, 400).c_str());
            });
            row("home.d" + std::to_string(delay.count()) + "ms.finished" + std::to_string(finished), home / d, "<=2.2");
        }
    }

    const milliseconds delay(200);
    const double d = duration<double>(delay).count();
    std::vector<std::unique_ptr<FakeEmby>> servers;
    Json profiles = Json::array();
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<FakeEmby>());
        serve_delayed_library(*servers.back(), delay, 0);
        profiles.push_back(servers.back()->profile("server-" + std::to_string(i), "line-" + std::to_string(i)));
    }

    std::printf("# search_emby_aggregated over N servers at D = %lld ms (all servers at once)\n",
                static_cast<long long>(delay.count()));
    for (int n : {1, 2, 4}) {
        Json some = Json::array();
        for (int i = 0; i < n; ++i) some.push_back(profiles[i]);
        if (!store(Json{{"activeServerId", "server-0"}, {"servers", some}})) return 1;
        double search = median_seconds([&] {
            Json answer = search_emby_aggregated(Json{{"query", "Title"}});
            if (answer["data"].size() != static_cast<size_t>(n))
                std::fprintf(stderr, "search lost a server: %s\n", answer.dump().substr(0, 400).c_str());
        });
        row("search.servers" + std::to_string(n), search / d, "<=1.2");
    }

    std::printf("# get_aggregated_favorites over %d servers at D = %lld ms (two queries per server, in turn)\n",
                kServers, static_cast<long long>(delay.count()));
    if (!store(Json{{"activeServerId", "server-0"}, {"servers", profiles}})) return 1;
    double favourites = median_seconds([&] {
        Json answer = get_aggregated_favorites();
        if (answer["data"].size() != static_cast<size_t>(kServers))
            std::fprintf(stderr, "favourites lost a server: %s\n", answer.dump().substr(0, 400).c_str());
    });
    row("favorites.servers" + std::to_string(kServers), favourites / d, "<=2.2");
    return 0;
}
