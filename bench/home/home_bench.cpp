// How much of the home page's waiting overlaps, and that the aggregated
// search visits its servers one after another.
//
// Every fake server answers every request after the same delay D. The home
// waits for the views, then the four rows together, then the carousel
// source, then continue watching beside the TMDB trends: about 4 D, where
// the same requests one after another would take 9 D or more. The
// aggregated search over N servers takes about N x D.

#include <algorithm>
#include <chrono>
#include <cstdio>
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

constexpr milliseconds kDelay{200};
constexpr int kRuns = 3;
constexpr int kServers = 4;

template <typename F>
double median_seconds(F run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto start = steady_clock::now();
        run();
        times.push_back(duration<double>(steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void serve_delayed_library(FakeEmby& emby) {
    Json views = Json::array();
    for (int i = 1; i <= 6; ++i) views.push_back(emby_items::view("lib" + std::to_string(i), "Library"));
    Json items = Json::array();
    for (int i = 1; i <= 12; ++i) items.push_back(emby_items::movie("m" + std::to_string(i), "Title", 2000 + i));
    emby.on("GET", "/Users/" + emby.user_id + "/Views", Reply::json(Json{{"Items", views}}).with_delay(kDelay));
    emby.on("GET", "/Users/" + emby.user_id + "/Items", Reply::json(Json{{"Items", items}}).with_delay(kDelay));
    emby.on("GET", "/Users/" + emby.user_id + "/Items/Resume",
            Reply::json(Json{{"Items", Json::array()}}).with_delay(kDelay));
}

}  // namespace

int main() {
    tavrin::test::prepare_process_environment();
    Sandbox sandbox;
    FakeEmby tmdb;
    Json trends{{"results", Json::array({Json{{"id", 1}, {"title", "Trend"}}})}};
    tmdb.on("GET", "/trending/movie/day", Reply::json(trends).with_delay(kDelay));
    tmdb.on("GET", "/trending/tv/day", Reply::json(trends).with_delay(kDelay));
    sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url());
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "0123456789abcdef0123456789abcdef");

    std::vector<std::unique_ptr<FakeEmby>> servers;
    Json profiles = Json::array();
    for (int i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<FakeEmby>());
        serve_delayed_library(*servers.back());
        profiles.push_back(servers.back()->profile("server-" + std::to_string(i), "line-" + std::to_string(i)));
    }
    if (!write_config(Json{{"activeServerId", "server-0"}, {"servers", profiles}})) {
        std::fprintf(stderr, "could not write the settings\n");
        return 1;
    }

    const double d = duration<double>(kDelay).count();
    double home = median_seconds([] {
        Json answer = get_emby_home();
        if (answer.value("ok", false) != true) std::fprintf(stderr, "home failed: %s\n", answer.dump().c_str());
    });
    double search = median_seconds([] {
        Json answer = search_emby_aggregated(Json{{"query", "Title"}});
        if (answer["data"].size() != kServers) std::fprintf(stderr, "search lost a server: %s\n", answer.dump().c_str());
    });

    std::printf("delay D = %lld ms, median of %d runs\n", static_cast<long long>(kDelay.count()), kRuns);
    std::printf("get_emby_home:          %.3f s = %.2f D (overlapped steps: about 4 D; one after another: 9 D or more)\n",
                home, home / d);
    std::printf("search_emby_aggregated: %.3f s over %d servers = %.2f x (N x D)\n", search, kServers,
                search / (kServers * d));
    return 0;
}
