// Library, search, detail and resource-picker flows of the real program
// against the fake media servers: a library paged while scrolling (also
// after a refresh shortened it), a search opened into its detail page, a
// series with its seasons, episodes and "played up to here", the resource
// picker across two servers and a title played from it.
#include "page_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

using tavrin::Json;
using tavrin::test::FakeEmby;
using tavrin::test::PageHarness;
using tavrin::test::Reply;
using namespace std::chrono_literals;
namespace items = tavrin::test::emby_items;

namespace {

// A flat picture with the item's name, so the screenshots show real
// posters and backdrops instead of broken images.
void serve_art(FakeEmby& server, const std::string& id, const std::string& label, int hue) {
    auto svg = [&](int width, int height) {
        std::string h = std::to_string(hue);
        std::string h2 = std::to_string((hue + 70) % 360);
        return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
               std::to_string(height) + "'><defs><linearGradient id='g' x1='0' y1='0' x2='0.4' y2='1'>" +
               "<stop offset='0' stop-color='hsl(" + h + ",55%,46%)'/><stop offset='1' stop-color='hsl(" + h2 +
               ",45%,14%)'/></linearGradient></defs><rect width='100%' height='100%' fill='url(#g)'/>" +
               "<text x='50%' y='55%' font-family='sans-serif' font-size='" + std::to_string(height / 9) +
               "' fill='white' fill-opacity='0.8' text-anchor='middle'>" + label + "</text></svg>";
    };
    server.on("GET", "/Items/" + id + "/Images/Primary", Reply::text(200, svg(360, 540), "image/svg+xml"));
    server.on("GET", "/Items/" + id + "/Images/Backdrop/0", Reply::text(200, svg(1920, 1080), "image/svg+xml"));
}

// The StartIndex values of the library listings asked for one category.
std::vector<int> listing_starts(FakeEmby& server, const std::string& parent) {
    std::vector<int> starts;
    for (const auto& request : server.requests_to("/Users/user-1/Items"))
        if (request.param("ParentId") == parent) starts.push_back(std::stoi(request.param("StartIndex").value_or("0")));
    return starts;
}

// Top-level windows of the program on the X display (the player window is
// not under WebDriver, so it is looked up on the display itself).
int program_windows(const std::string& display) {
    std::string command = "xwininfo -display " + display + " -root -tree 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return 0;
    int count = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe))
        if (std::strstr(line, "\"Tavrin\"")) ++count;
    ::pclose(pipe);
    return count;
}

void scroll_to_end(PageHarness& p, const std::string& css) {
    p.run("const el = document.querySelector(arguments[0]); el.scrollTop = el.scrollHeight;", {css});
}

// Screenshots of the page as it is, dark and then light (the light class is
// put on the shell for the picture only).
void shoot_both(PageHarness& p, const std::string& name) {
    // The search field keeps its history panel open while focused.
    p.run("if (document.activeElement) document.activeElement.blur();");
    EXPECT_TRUE(p.wait_still()) << name;
    p.screenshot(name + "-dark");
    p.run("document.querySelector('.app-shell').classList.add('light-mode');");
    EXPECT_TRUE(p.wait_still()) << name;
    p.screenshot(name + "-light");
    p.run("document.querySelector('.app-shell').classList.remove('light-mode');");
}

bool search_and_open(PageHarness& p, const std::string& query, const std::string& title) {
    if (!p.clear(".search-field") || !p.type(".search-field", query) || !p.press("Enter")) return false;
    if (!p.wait_for_selector(".search-page .poster-card")) return false;
    return p.click_resting(".search-page .poster-card", title) && p.wait_for_selector(".detail-page .resource-card");
}

class DetailFlows : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }

    // The extra library goes in once a program, on its first flow.
    static void fill_world() {
        FakeEmby& emby = page().emby();
        // A library of 120 films beside the demo libraries.
        emby.set_views({items::view("lib-movies", "电影", "movies"), items::view("lib-shows", "剧集", "tvshows"),
                        items::view("lib-big", "片库", "movies")});
        for (int i = 1; i <= 120; ++i) {
            char id[16];
            std::snprintf(id, sizeof id, "big%03d", i);
            emby.add_item(items::movie(id, std::string("Film ") + (id + 3), 1990 + i % 30,
                                       {{"ParentId", "lib-big"}, {"CommunityRating", 5 + (i % 40) / 10.0}}));
            serve_art(emby, id, std::string("Film ") + (id + 3), (i * 37) % 360);
        }
        // A long series for the episode-number picker.
        emby.add_items({items::series("long", "Long River", 2020, {{"ParentId", "lib-shows"}}),
                        items::season("long-1", "long", 1)});
        for (int e = 1; e <= 30; ++e)
            emby.add_item(items::episode("long-e" + std::to_string(e), "long", "long-1", 1, e,
                                         {{"SeriesName", "Long River"}, {"Name", "Chapter " + std::to_string(e)}}));
        int hue = 0;
        for (std::string id :
             {"m1", "m2", "m3", "s1", "s1-1", "s1-2", "e11", "e12", "e13", "e21", "e22", "e23", "long", "long-1"})
            serve_art(emby, id, id, hue += 47);
    }

    void SetUp() override {
        PageSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static int filled_for = 0;
        if (filled_for != page_starts()) fill_world();
        filled_for = page_starts();
        // Every flow starts on the home page with the stored settings.
        ASSERT_TRUE(page().reload());
        ASSERT_TRUE(page().wait_for_selector(".home-viewport"));
    }
};

}  // namespace

TEST_F(DetailFlows, BrowsePagesALibraryAndPagesOnAfterARefresh) {
    PageHarness& p = page();
    ASSERT_TRUE(p.click(".side-nav [title='分类']"));
    ASSERT_TRUE(p.click_resting(".category-item", "片库"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.browse-page .poster-card').length === 50"));
    EXPECT_EQ(p.text(".browse-page h1"), "片库");
    shoot_both(p, "browse");

    scroll_to_end(p, ".browse-page");
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.browse-page .poster-card').length === 100"));
    scroll_to_end(p, ".browse-page");
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.browse-page .poster-card').length === 120"));
    scroll_to_end(p, ".browse-page");
    // An idle spell: a full listing asks for no further page.
    std::this_thread::sleep_for(500ms);
    std::vector<int> starts = listing_starts(p.emby(), "lib-big");
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 50), 1);
    EXPECT_EQ(std::count(starts.begin(), starts.end(), 100), 1);
    EXPECT_EQ(std::count_if(starts.begin(), starts.end(), [](int s) { return s >= 120; }), 0);

    // A refresh puts the first 50 back; paging goes on from there (the
    // page sits at the end of its scroll box, so it pages on at once).
    const size_t before = starts.size();
    ASSERT_TRUE(p.click(".refresh-button"));
    ASSERT_TRUE(p.eventually([&] { return listing_starts(p.emby(), "lib-big").size() >= before + 2; }));
    scroll_to_end(p, ".browse-page");
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.browse-page .poster-card').length >= 100"));
    starts = listing_starts(p.emby(), "lib-big");
    ASSERT_GE(starts.size(), before + 2);
    EXPECT_EQ(starts[before], 0);
    EXPECT_EQ(starts[before + 1], 50);

    // Sorting by rating twice turns the order ascending.
    ASSERT_TRUE(p.click_resting(".custom-select-trigger", "最近添加"));
    ASSERT_TRUE(p.click_resting(".custom-select-menu.is-open button", "评分"));
    ASSERT_TRUE(p.click_resting(".custom-select-trigger", "评分"));
    ASSERT_TRUE(p.click_resting(".custom-select-menu.is-open button", "评分"));
    EXPECT_TRUE(p.wait_for_text(".browse-tools .custom-select-suffix", "↑"));
    EXPECT_EQ(p.text(".browse-page .poster-score"), "5.0");
}

TEST_F(DetailFlows, SearchOpensAResultOnItsDetailPage) {
    PageHarness& p = page();
    ASSERT_TRUE(p.clear(".search-field"));
    ASSERT_TRUE(p.type(".search-field", "Arrival"));
    ASSERT_TRUE(p.press("Enter"));
    ASSERT_TRUE(p.wait_for_selector(".search-page .poster-card"));
    EXPECT_EQ(p.text(".search-page h1"), "Arrival");
    shoot_both(p, "search");

    ASSERT_TRUE(p.click_resting(".search-page .poster-card", "Arrival"));
    ASSERT_TRUE(p.wait_for_selector(".detail-page .resource-card"));
    EXPECT_EQ(p.text(".detail-page .title-text"), "Arrival");
    EXPECT_EQ(p.text(".resource-card strong"), "1080p  SDR  8.0 Mbps");
    EXPECT_TRUE(p.exists(".detail-page .play-button:not(:disabled)"));
    shoot_both(p, "detail-film");

    // The resource detail panel opens with its four groups.
    ASSERT_TRUE(p.click_resting(".resource-detail-toggle", ""));
    EXPECT_TRUE(p.wait_for("document.querySelectorAll('.resource-detail-group').length === 4"));
    ASSERT_TRUE(p.click(".floating-back"));
    EXPECT_TRUE(p.wait_for_selector(".search-page"));
}

TEST_F(DetailFlows, SeriesChangesSeasonAndEpisodeAndMarksPlayedUpToAnEpisode) {
    PageHarness& p = page();
    ASSERT_TRUE(search_and_open(p, "Northern", "Northern Lights"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.season-card').length === 2"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.episode-card').length === 3"));
    EXPECT_EQ(p.attribute(".episode-card", "data-episode-id"), "e11");
    shoot_both(p, "detail-series");

    ASSERT_TRUE(p.click_resting(".season-card", "Season 2"));
    ASSERT_TRUE(p.wait_for("document.querySelector('.episode-card')?.dataset.episodeId === 'e21'"));
    EXPECT_TRUE(p.has_class(".season-card:nth-child(2)", "active"));

    ASSERT_TRUE(p.click_resting(".episode-card[data-episode-id='e22']", ""));
    EXPECT_TRUE(p.wait_for_selector(".episode-card.active[data-episode-id='e22']"));

    p.emby().clear_requests();
    ASSERT_TRUE(p.hover(".episode-card[data-episode-id='e23']"));
    // The hover shows the card's menu button (a fade).
    ASSERT_TRUE(
        p.wait_for("getComputedStyle(document.querySelector(\".episode-card[data-episode-id='e23'] "
                   ".episode-more\")).opacity === '1'"));
    ASSERT_TRUE(p.click_resting(".episode-card[data-episode-id='e23'] .episode-more", ""));
    ASSERT_TRUE(p.wait_for_selector(".episode-card-menu"));
    p.screenshot("detail-episode-menu-dark");
    ASSERT_TRUE(p.click_resting(".episode-card-menu button", "标记已观看到此处"));
    // The page marks them at once, the server receives one request each.
    EXPECT_TRUE(p.wait_for("document.querySelectorAll('.episode-played-check').length === 2"));
    EXPECT_TRUE(p.eventually([&] {
        return !p.emby().requests_to("/Users/user-1/PlayedItems/e21").empty() &&
               !p.emby().requests_to("/Users/user-1/PlayedItems/e22").empty();
    }));
    EXPECT_TRUE(p.emby().requests_to("/Users/user-1/PlayedItems/e23").empty());
    for (const auto& request : p.emby().requests_to("/Users/user-1/PlayedItems/e21")) EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(p.emby().item("e22").value()["UserData"]["Played"], true);
}

TEST_F(DetailFlows, LongSeasonOffersTheEpisodeNumberPicker) {
    PageHarness& p = page();
    ASSERT_TRUE(search_and_open(p, "Long River", "Long River"));
    ASSERT_TRUE(p.wait_for_selector(".detail-page [title='展开选集']"));
    ASSERT_TRUE(p.click_resting(".detail-page [title='展开选集']", ""));
    ASSERT_TRUE(p.wait_for_selector(".episode-group-popover"));
    EXPECT_EQ(p.texts(".episode-group-popover .pill-button"), (std::vector<std::string>{"1-24", "25-30"}));
    shoot_both(p, "detail-episode-picker");
    ASSERT_TRUE(p.click_resting(".episode-group-popover .pill-button", "25-30"));
    ASSERT_TRUE(p.click_resting(".episode-number-button", "27"));
    EXPECT_TRUE(p.wait_gone(".episode-group-popover"));
    EXPECT_TRUE(p.wait_for_selector(".episode-card.active[data-episode-id='long-e27']"));
}

namespace {

class PickerFlows : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.second_server = true;
        start_page(options);
    }

    void SetUp() override {
        PageSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        static int filled_for = 0;
        if (filled_for != page_starts()) fill_world();
        filled_for = page_starts();
        ASSERT_TRUE(page().reload());
        ASSERT_TRUE(page().wait_for_selector(".home-viewport"));
    }

    static void fill_world() {
        // The same film on the second server: an HDR version of 900 MB
        // (the first server's is 4 GB, which the size order must put first).
        FakeEmby& remote = page().emby_b();
        Json streams = Json::array(
            {Json{{"Type", "Video"}, {"Codec", "hevc"}, {"Width", 3840}, {"Height", 2160}, {"VideoRange", "HDR10"}},
             Json{{"Type", "Audio"}, {"Codec", "truehd"}, {"Channels", 8}}});
        remote.add_item(items::movie(
            "b-arrival", "Arrival", 2016,
            {{"ParentId", "b-lib-movies"},
             {"ProviderIds", {{"Tmdb", "1m1"}}},
             {"MediaSources", Json::array({items::media_source(
                                  "ms-b-arrival", "2160p",
                                  {{"Size", 943718400LL}, {"Bitrate", 62000000}, {"MediaStreams", streams}})})}}));
        serve_art(page().emby(), "m1", "Arrival", 200);
        serve_art(page().emby(), "m2", "Blade Runner", 260);
        serve_art(page().emby(), "m3", "Dune", 30);
        serve_art(page().emby(), "s1", "Northern Lights", 160);
        serve_art(page().emby(), "e12", "Episode 2", 120);
        serve_art(remote, "b-arrival", "Arrival", 20);
        serve_art(remote, "b-m1", "Remote Arrival", 300);
        serve_art(remote, "b-s1", "Remote Northern Lights", 90);
        serve_art(remote, "b-e12", "Remote Episode 2", 330);
    }
};

}  // namespace

TEST_F(PickerFlows, PickerListsBothServersAndPlaysTheChosenVersion) {
    PageHarness& p = page();
    ASSERT_TRUE(search_and_open(p, "Arrival", "Arrival"));
    ASSERT_TRUE(p.click_resting(".detail-action-row .pill-button", "切换资源"));
    ASSERT_TRUE(p.wait_for_selector(".resource-picker-panel"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.resource-candidate').length === 2"));
    // Sorted by format, descending: the HDR version first.
    std::vector<std::string> names = p.texts(".resource-candidate-head strong");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "Remote");
    EXPECT_EQ(names[1], "Home");
    shoot_both(p, "detail-resource-picker");

    // Size, descending, by bytes: "4.0 GB" before "900.0 MB".
    ASSERT_TRUE(p.click_resting(".resource-sort-pills [title='大小']", ""));
    EXPECT_EQ(p.texts(".resource-candidate-head strong"), (std::vector<std::string>{"Home", "Remote"}));

    p.emby_b().clear_requests();
    ASSERT_TRUE(p.click_resting(".resource-candidate", "Remote"));
    EXPECT_TRUE(p.wait_gone(".resource-picker-panel"));
    // The chosen version is played from its own server in the player window.
    EXPECT_TRUE(p.eventually([&] { return !p.emby_b().requests_to("/Items/b-arrival/PlaybackInfo").empty(); }));
    EXPECT_TRUE(p.eventually([&] { return program_windows(p.display()) >= 2; }))
        << "Tavrin windows on the display: " << program_windows(p.display());
    Json payload = p.invoke("player_get_payload");
    EXPECT_EQ(payload["v"]["media"]["id"], "b-arrival") << payload.dump();
    // The picture once the player window's page is up and at rest.
    const std::string main_handle = p.current_handle();
    const std::string player_handle = p.wait_for_window({main_handle}, 30s);
    EXPECT_FALSE(player_handle.empty()) << "the player window never joined the session";
    if (!player_handle.empty() && p.switch_to(player_handle)) {
        EXPECT_TRUE(p.wait_for_selector(".player-shell", 30s));
        EXPECT_TRUE(p.wait_still());
        p.screen_capture("player-window-opened");
        ASSERT_TRUE(p.switch_to(main_handle));
    }
    p.invoke("player_window_control", {{"payload", {{"action", "close"}}}});
}

TEST_F(PickerFlows, SearchOnAllServersOpensGroupsAndThePlaylistsPage) {
    PageHarness& p = page();
    Json doc = p.initial_settings();
    doc["aggregateSearchEnabled"] = true;
    doc["aggregateContinueWatchingEnabled"] = true;
    p.write_settings(doc);
    ASSERT_TRUE(p.reload());
    ASSERT_TRUE(p.wait_for_selector(".home-viewport"));

    // One rail per server; a server's header opens its group.
    ASSERT_TRUE(p.type(".search-field", "Arrival"));
    ASSERT_TRUE(p.press("Enter"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.search-page .grouped-row').length === 2"));
    shoot_both(p, "search-servers");
    ASSERT_TRUE(p.click_resting(".search-page .row-header", "Remote"));
    ASSERT_TRUE(p.wait_for_selector(".grouped-page .search-grid .poster-card"));
    EXPECT_EQ(p.text(".grouped-page h1"), "Arrival");
    EXPECT_TRUE(p.exists(".grouped-page .row-header.static"));
    shoot_both(p, "grouped-media");

    // Continue watching on every server, grouped by server.
    ASSERT_TRUE(p.click(".side-nav [title='轮播']"));
    ASSERT_TRUE(p.wait_for_selector(".continue-title-button"));
    ASSERT_TRUE(p.click_resting(".continue-title-button", "继续播放"));
    ASSERT_TRUE(p.wait_for_selector(".grouped-page .continue-grouped-row"));
    ASSERT_TRUE(p.wait_for_selector(".grouped-page .continue-card"));
    ASSERT_TRUE(p.click_resting(".grouped-page .continue-grouped-row .row-header", ""));
    EXPECT_TRUE(p.wait_for_selector(".grouped-continue-rail.is-expanded"));
    shoot_both(p, "grouped-continue");

    // A favourite and a title on the watch list fill the two default lists.
    EXPECT_EQ(p.invoke("set_favorite", {{"payload", {{"itemId", "m2"}, {"favorite", true}}}})["v"]["ok"], true);
    EXPECT_EQ(p.invoke("add_to_watchlist", {{"payload", {{"itemId", "m3"}}}})["v"]["ok"], true);
    ASSERT_TRUE(p.click(".playlist-nav"));
    ASSERT_TRUE(p.wait_for_selector(".playlists-page .library-row .poster-card"));
    EXPECT_EQ(p.text(".playlists-page h1"), "片单");
    shoot_both(p, "playlists");
    p.write_settings(p.initial_settings());
}
