// Preparing the chosen title for playing, against the fake media server.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/http.h"
#include "core/settings_store.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "player/playable_media.h"
#include "player_fixture.h"
#include "support/fake_emby.h"
#include "support/fake_server.h"
#include "support/hostile_server.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

namespace items = test::emby_items;
using test::FakeEmby;
using test::Reply;

// Gives each test its own fake server holding one movie with two sources and one series with two
// seasons. Tests call the preparing functions with config, then check both the returned document
// and the requests the server recorded, so an extra or missing round trip can fail a test too.
class PlayableMedia : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of the sources matters: "a" comes first and is what SourceChoice expects when
        // no requested id matches. The saved position is not zero, so that a page asking for 0 can
        // be told apart from the server's value.
        emby.add_item(items::movie(
            "abc", "Film", 2020,
            {{"MediaSources", Json::array({items::media_source("a", "1080p"), items::media_source("b", "4K")})},
             {"UserData", {{"PlaybackPositionTicks", 900000000}}}}));
        // Two episodes in s1 and one in s2 make a season's listing (2) differ from the whole
        // series (3).
        emby.add_item(items::series("show", "Show"));
        emby.add_item(items::season("s1", "show", 1));
        emby.add_item(items::season("s2", "show", 2));
        emby.add_item(items::episode("e1", "show", "s1", 1, 1));
        emby.add_item(items::episode("e2", "show", "s1", 1, 2));
        emby.add_item(items::episode("e3", "show", "s2", 2, 1));
        config = current_server_config(emby.logged_in_settings());
    }

    // Declared before the server, so it is set up first and torn down last.
    test::Sandbox sandbox;
    FakeEmby emby;
    Json config;
};

TEST_F(PlayableMedia, HydrateReadsTheItemAndDescribesTheChosenSource) {
    // The two ids differ on purpose: the item is requested as abc, which shows that embyId is
    // taken before id and that its surrounding spaces are trimmed. The stale session id must give
    // way to the one from PlaybackInfo.
    Json page = {{"id", "tmdb-movie-1"},       {"embyId", " abc "},
                 {"mediaSourceId", "b"},       {"progress", 0},
                 {"progressTicks", 0},         {"sourceServerId", "server-a"},
                 {"sourceServerName", "Home"}, {"playSessionId", "stale"}};
    auto media = hydrate_playable_media(config, page, "");
    ASSERT_TRUE(media.ok()) << media.error().message();

    auto fetched = emby.requests_to("/Users/user-1/Items/abc");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].query, "Fields=" + std::string(detail_item_fields));
    EXPECT_EQ(emby.requests_to("/Items/abc/PlaybackInfo").size(), 1u);

    EXPECT_EQ((*media)["id"], "abc");
    EXPECT_EQ((*media)["mediaSourceId"], "b");
    EXPECT_EQ((*media)["playUrl"], emby.url() + "/Videos/abc/stream?Static=true&api_key=token-1&MediaSourceId=b");
    EXPECT_EQ((*media)["selectedResource"]["mediaSourceId"], "b");
    EXPECT_EQ((*media)["playSessionId"], "play-session-1");
    // Page-only keys survive; the page's resume point wins over the server's.
    EXPECT_EQ((*media)["sourceServerName"], "Home");
    // Zero is a real resume point, not a missing one: treating it as absent would bring back the
    // server's 900000000 ticks, which is 90 seconds in.
    EXPECT_EQ((*media)["progress"], 0);
    EXPECT_EQ((*media)["progressTicks"], 0);
}

TEST_F(PlayableMedia, SourceChoice) {
    // The requested id is tried first, then the page's mediaSourceId, then the item's first
    // source. An id the item does not have is passed over rather than reported: "zz" with page
    // source "b" gives b, and "zz" with "zz" gives a.
    struct Row {
        const char* requested;
        Json page_source;
        const char* chosen;
    };
    const Row rows[] = {
        {"a", "b", "a"},
        {"zz", "b", "b"},
        {"zz", "zz", "a"},
        {"", nullptr, "a"},
    };
    for (const auto& row : rows) {
        Json page = {{"id", "abc"}};
        // A null in the row leaves the key out of the page altogether.
        if (!row.page_source.is_null()) page["mediaSourceId"] = row.page_source;
        auto media = hydrate_playable_media(config, page, row.requested);
        ASSERT_TRUE(media.ok());
        EXPECT_EQ((*media)["selectedResource"]["mediaSourceId"], row.chosen) << row.requested;
    }
}

TEST_F(PlayableMedia, PlaybackInformationIsOptional) {
    // With PlaybackInfo failing, the sources come from the item itself, so "a" is still chosen,
    // and the page's session id stays because nothing replaces it.
    emby.on("POST", "/Items/abc/PlaybackInfo", Reply::text(500, "boom"));
    auto media = hydrate_playable_media(config, {{"id", "abc"}, {"playSessionId", "kept"}}, "");
    ASSERT_TRUE(media.ok());
    EXPECT_EQ((*media)["mediaSourceId"], "a");
    EXPECT_EQ((*media)["playSessionId"], "kept");

    // An answer that succeeds with no sources is different from a failure: it overrides the two
    // sources the item lists, so nothing is selected and the play URL names no source.
    emby.on("POST", "/Items/abc/PlaybackInfo", Reply::json({{"MediaSources", Json::array()}}));
    media = hydrate_playable_media(config, {{"id", "abc"}}, "");
    ASSERT_TRUE(media.ok());
    EXPECT_FALSE(media->contains("selectedResource"));
    EXPECT_EQ((*media)["playUrl"].get<std::string>().find("MediaSourceId"), std::string::npos);
}

TEST_F(PlayableMedia, HydrateFailures) {
    // Unlike PlaybackInfo, the item itself is required: without an id, or when the server does not
    // know it, the caller gets an error. The second message joins the HTTP status with the
    // server's own text.
    auto missing = hydrate_playable_media(config, {{"title", "no id"}}, "");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Missing media id");
    auto unknown = hydrate_playable_media(config, {{"id", "nope"}}, "");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message(), "HTTP 404 Item not found.");
}

TEST_F(PlayableMedia, Episodes) {
    Json e1 = {{"id", "e1"}, {"mediaType", "episode"}, {"seriesId", "show"}, {"parentId", "s1"}};
    auto [series, episodes] = player_episode_payload(config, e1, nullptr, Json::array());
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes[1]["id"], "e2");
    EXPECT_EQ(series["id"], "show");
    auto targets = emby.targets();
    ASSERT_EQ(targets.size(), 2u);
    // Searching backwards from position 0 matches only at the start, so this compares the prefix
    // and leaves the field list open. The targets also fix the order: episodes first, then the
    // series.
    EXPECT_EQ(targets[0].rfind("GET /Shows/show/Episodes?UserId=user-1&SeasonId=s1&Fields=", 0), 0u) << targets[0];
    EXPECT_EQ(targets[1].rfind("GET /Users/user-1/Items/show?Fields=", 0), 0u);

    // No season: every episode of the series; a page series with an id is kept.
    Json page_series = {{"id", "show"}, {"title", "from page"}};
    // An empty parentId drops the season limit, so the count becomes 2 + 1 = 3. The null list
    // passed below is treated like the empty array above: both mean that the page brought no
    // episodes.
    e1["parentId"] = "";
    std::tie(series, episodes) = player_episode_payload(config, e1, page_series, nullptr);
    EXPECT_EQ(episodes.size(), 3u);
    EXPECT_EQ(series, page_series);

    // The page's own list, or a movie, is left as it came.
    emby.clear_requests();
    // One entry is enough to count as the page's list, even if the server does not know it. The
    // request count checked at the end covers both this call and the movie's, so neither may look
    // up the series either.
    Json listed = Json::array({{{"id", "x"}}});
    std::tie(series, episodes) = player_episode_payload(config, e1, nullptr, listed);
    EXPECT_EQ(episodes, listed);
    std::tie(series, episodes) =
        player_episode_payload(config, {{"id", "abc"}, {"mediaType", "movie"}}, page_series, Json::array());
    EXPECT_EQ(episodes, Json::array());
    EXPECT_EQ(series, page_series);
    EXPECT_EQ(emby.request_count(), 0u);

    // A failed season request gives an empty list, not null.
    emby.on("GET", "/Shows/show/Episodes", Reply::text(500, "down"));
    std::tie(series, episodes) = player_episode_payload(config, e1, page_series, nullptr);
    EXPECT_EQ(episodes, Json::array());
}

TEST_F(PlayableMedia, StoredMarkersReplaceThePagesOwn) {
    Json stored = {{"media:abc", {{"intro", 90}}}};
    ASSERT_TRUE(write_config({{"skipMarkers", stored}}).ok());
    const Json read = read_config_raw();
    // The stored markers replace the whole skipMarkers value instead of being merged into it, so
    // "old" disappears while unrelated settings stay. Null page settings act as an empty object.
    auto settings = player_settings_with_stored_markers({{"skipMarkers", {{"old", 1}}}, {"subtitleScale", 1.5}}, read);
    EXPECT_EQ(settings, (Json{{"skipMarkers", stored}, {"subtitleScale", 1.5}}));
    EXPECT_EQ(player_settings_with_stored_markers(nullptr, read), (Json{{"skipMarkers", stored}}));
}

// A PNG of one colour (ImageMagick's notation, alpha included).
std::string image_bytes(const std::string& name, int w, int h, const std::string& colour) {
    auto path = test::scratch_dir() / name;
    // The colour is quoted because the brackets in rgba(...) mean something to the shell. PNG32
    // keeps an alpha channel even for an opaque colour.
    std::string cmd = "convert -size " + std::to_string(w) + "x" + std::to_string(h) + " 'xc:" + colour + "' PNG32:'" +
                      path.string() + "' </dev/null";
    // If convert is missing or fails, the result is empty and the decoding checks of the callers
    // fail.
    if (std::system(cmd.c_str()) != 0) return {};
    return test::read_file(path);
}

TEST(TitleLogo, FitsIntoTheBox) {
    const std::tuple<int, int, int, int> rows[] = {
        {1000, 100, 420, 42}, {200, 50, 384, 96}, {420, 96, 420, 96}, {5000, 10, 420, 1}, {10, 10, 96, 96},
    };
    // The logo is scaled by the smaller of 420/w and 96/h, up as well as down. For 200x50 these
    // are 2.1 and 1.92, giving 384x96; 5000x10 would be 0.84 high and becomes 1, so a very flat
    // logo keeps one row.
    for (auto [w, h, fw, fh] : rows) EXPECT_EQ(title_logo_fit(w, h), std::make_pair(fw, fh)) << w << "x" << h;

    const std::pair<Json, const char*> ids[] = {
        {"ep-1_x", "ep-1_x"}, {"a\\b.c", "a_b_c"}, {"../..", "_____"}, {"中文", "__"}, {42, "logo"}, {nullptr, "logo"},
    };
    // Each character that does not fit a file name becomes one underscore, counted by character
    // and not by byte: the two Chinese ones, six bytes in UTF-8, give two. Separators and dots go
    // the same way, so an id cannot lead out of the overlay folder. An id that is not a string
    // becomes "logo".
    for (const auto& [id, name] : ids) EXPECT_EQ(title_logo_file_id(id), name) << dump_json(id);
}

TEST(TitleLogo, DecodesToStraightAlphaBgra) {
    auto opaque = decode_title_logo(image_bytes("red.png", 1000, 100, "red"));
    ASSERT_TRUE(opaque.ok()) << opaque.error().message();
    EXPECT_EQ(opaque->width, 420);
    EXPECT_EQ(opaque->height, 42);
    ASSERT_EQ(opaque->pixels.size(), 420u * 42 * 4);
    // Plain char may be signed, and 255 would then read as -1, hence the casts.
    auto px = [&](const LogoBitmap& b, size_t i) {
        return std::vector<int>{
            static_cast<unsigned char>(b.pixels[i * 4]), static_cast<unsigned char>(b.pixels[i * 4 + 1]),
            static_cast<unsigned char>(b.pixels[i * 4 + 2]), static_cast<unsigned char>(b.pixels[i * 4 + 3])};
    };
    // Row 20, column 200 lies near the middle, away from edges that scaling could blend. Red comes
    // third in BGRA.
    EXPECT_EQ(px(*opaque, 420 * 20 + 200), (std::vector<int>{0, 0, 255, 255}));

    // Half-transparent blue, enlarged: colour stays full, alpha half.
    auto half = decode_title_logo(image_bytes("blue.png", 200, 50, "rgba(0,0,255,0.5)"));
    ASSERT_TRUE(half.ok());
    EXPECT_EQ(half->width, 384);
    EXPECT_EQ(half->height, 96);
    auto p = px(*half, 384 * 48 + 190);
    // Premultiplied pixels would have about 128 here. The file has to stay straight because the
    // overlay script makes the premultiplied copy from it.
    EXPECT_NEAR(p[0], 255, 1);
    EXPECT_NEAR(p[3], 128, 1);

    EXPECT_FALSE(decode_title_logo("<html>Not Found</html>").ok());
}

TEST_F(PlayableMedia, TitleLogoFileAndRecord) {
    std::string png = image_bytes("logo.png", 200, 50, "white");
    emby.on("GET", "/Items/abc/Images/Logo", Reply::text(200, png, "image/png"));
    test::FakeServer other;
    std::vector<std::string> other_tokens;
    other.server().Get("/logo.png", [&](const httplib::Request& req, httplib::Response& res) {
        // An absent header reads as an empty string, so a single "" in the list means one request
        // that carried no token.
        other_tokens.push_back(req.get_header_value("X-Emby-Token"));
        res.set_content(png, "image/png");
    });
    other.start();

    Json payload = {{"media", {{"id", "a\\b.c"}, {"titleLogo", " " + emby.url() + "/Items/abc/Images/Logo "}}},
                    {"parentMedia", nullptr}};
    ASSERT_TRUE(prepare_title_logo_overlay(config, payload).ok());
    auto file = sandbox.data_dir() / "player-overlays" / "title-logo-a_b_c.bgra";
    // The stride is 384 * 4 = 1536 bytes with no padding between rows, so the file is exactly
    // stride times height.
    EXPECT_EQ(payload["media"]["titleLogoOverlay"],
              (Json{{"path", file.string()}, {"width", 384}, {"height", 96}, {"stride", 1536}}));
    EXPECT_EQ(std::filesystem::file_size(file), 384u * 96 * 4);
    struct stat st {};
    ::stat(file.c_str(), &st);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(emby.requests_to("/Items/abc/Images/Logo").at(0).header("X-Emby-Token"), "token-1");

    // The series' logo, on another host: fetched without the server's token.
    Json episode = {{"media", {{"id", 7}, {"titleLogo", ""}}},
                    {"parentMedia", {{"titleLogo", other.url() + "/logo.png"}}}};
    // The episode's own logo is empty, so the parent's is used. The numeric id 7 gives the file
    // name its "logo" fallback.
    ASSERT_TRUE(prepare_title_logo_overlay(config, episode).ok());
    EXPECT_EQ(episode["media"]["titleLogoOverlay"]["path"],
              (sandbox.data_dir() / "player-overlays" / "title-logo-logo.bgra").string());
    EXPECT_EQ(other_tokens, std::vector<std::string>{""});

    // An error page is no image: nothing is recorded.
    emby.on("GET", "/Items/abc/Images/Logo", Reply::text(404, "<html>gone</html>", "text/html"));
    Json broken = {{"media", {{"id", "x"}, {"titleLogo", emby.url() + "/Items/abc/Images/Logo"}}}};
    EXPECT_FALSE(prepare_title_logo_overlay(config, broken).ok());
    EXPECT_FALSE(broken["media"].contains("titleLogoOverlay"));

    Json none = {{"media", {{"id", "x"}}}};
    // Having no logo is a success that records nothing, unlike a logo that could not be fetched or
    // decoded.
    EXPECT_TRUE(prepare_title_logo_overlay(config, none).ok());
    EXPECT_FALSE(none["media"].contains("titleLogoOverlay"));
}

// The logo is fetched before mpv starts: a host that stalls or cuts its
// reply short fails the fetch instead of holding the player back.
TEST_F(PlayableMedia, ALogoHostThatStallsOrCutsItsReplyFails) {
    scale_http_time_limits_for_testing(0.02);
    test::SilentListener silent;
    Json stalled = {{"media", {{"id", "x"}, {"titleLogo", silent.url() + "/logo.png"}}}};
    auto waited = prepare_title_logo_overlay(config, stalled);
    // Restored before the first ASSERT, which leaves the test on failure: the limits would
    // otherwise stay at a fiftieth for the tests that follow in this process.
    scale_http_time_limits_for_testing(1.0);
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message(), kHttpStalled);

    test::HostileServer cut;
    // Promises 5000 bytes but sends four, the start of a PNG. The shortfall has to be reported as
    // a cut reply and not reach the decoder as a finished image.
    cut.start([](const test::RawRequest&) {
        return test::RawReply{{test::RawStep{"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n\x89PNG"}}};
    });
    Json short_logo = {{"media", {{"id", "x"}, {"titleLogo", cut.url() + "/logo.png"}}}};
    auto partial = prepare_title_logo_overlay(config, short_logo);
    ASSERT_FALSE(partial.ok());
    EXPECT_EQ(partial.error().message(),
              "the server's reply was cut short: connection closed before the whole body arrived");
}

}  // namespace
}  // namespace tavrin
