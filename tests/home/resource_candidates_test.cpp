/*
 * Checks get_aggregated_resource_candidates against two fake media servers, a and b: which
 * versions of a title it lists, in what order, and when it lists none or fails. The tests that
 * expect versions fill the fakes with items and playback information, store the servers, then send
 * a media payload through candidates(). Candidate ids read item::source, so one expected vector
 * shows both the item that matched and the version taken. The fakes' request logs show what was
 * searched, or that nothing was.
 */
#include "emby/resource_candidates.h"

#include "core/settings_store.h"
#include "emby/profiles.h"
#include "home_fixture.h"
#include "media/annotations.h"
#include "media/media_item.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// A media source whose video stream has the given range ("" for none).
Json version(const std::string& id, const std::string& range) {
    Json video{{"Type", "Video"}, {"Index", 0}, {"Codec", "hevc"}};
    // An empty range leaves the key out altogether instead of sending an empty string.
    if (!range.empty()) video["VideoRange"] = range;
    return media_source(id, id, {{"MediaStreams", Json::array({video})}});
}

// Copies share title, year and Tmdb id and differ in item id, so they stand for one film on
// several servers. A key in extra replaces the movie's whole value for it; nothing is merged.
Json dune(const std::string& id, const Json& extra = Json::object()) {
    Json item = movie(id, "Dune", 2021, {{"ProviderIds", {{"Tmdb", "438631"}}}});
    for (auto it = extra.begin(); it != extra.end(); ++it) item[it.key()] = it.value();
    return item;
}

class ResourceCandidatesTest : public HomeTest {
protected:
    // The page's copy of a's item: a MediaItem marked with server-a.
    Json page_media(const Json& raw) {
        Json media = adapt_media_item(Json{{"embyServerUrl", a.url()}, {"embyAccessToken", a.token}}, raw);
        annotate_media_with_server(media, a.profile("server-a", "line-a", "Home"));
        return media;
    }
    Json candidates(const Json& media) {
        Json answer = call("get_aggregated_resource_candidates", Json{{"media", media}});
        // An empty list comes with this message too, so media without a title still passes here;
        // failures are tested through call() directly.
        EXPECT_EQ(answer["message"], "Aggregate resources loaded.");
        return answer["data"];
    }
};

TEST_F(ResourceCandidatesTest, VersionsOfBothServersBestPictureFirst) {
    a.add_item(dune("a-dune"));
    // Both servers list their versions worst first, so the expected order cannot come from passing
    // them through.
    a.set_playback_info("a-dune", Json{{"MediaSources", {version("a-sdr", "SDR"), version("a-dv", "DolbyVision")}}});
    b.add_item(dune("b-dune"));
    b.set_playback_info(
        "b-dune", Json{{"MediaSources", {version("b-none", ""), version("b-sdr", "SDR"), version("b-hdr", "HDR10")}}});
    store_all_servers();

    Json list = candidates(page_media(dune("a-dune")));
    // Range outranks server: DolbyVision, HDR10, SDR, then no range. The two SDR versions tie, and
    // a's comes first.
    EXPECT_EQ(ids_of(list), (std::vector<std::string>{"a-dune::a-dv", "b-dune::b-hdr", "a-dune::a-sdr", "b-dune::b-sdr",
                                                      "b-dune::b-none"}));
    const Json& first = list[0];
    EXPECT_EQ(first.size(), 6u);
    EXPECT_EQ(first["serverId"], "server-a");
    EXPECT_EQ(first["serverName"], "Home");
    EXPECT_EQ(first["serverIcon"], "tavmark");
    EXPECT_EQ(first["media"]["id"], "a-dune");
    EXPECT_EQ(first["media"]["sourceServerId"], "server-a");
    EXPECT_EQ(first["resource"]["serverName"], "Home");
    EXPECT_EQ(list[1]["serverName"], "Remote");
    EXPECT_EQ(list[1]["media"]["sourceServerName"], "Remote");

    // The episode's series title is what gets searched, encoded.
    a.clear_requests();
    // The empty seriesTitle is passed over, so title is searched, trimmed; originalTitle stays
    // unused.
    Json episode_media{{"seriesTitle", ""}, {"title", "  Dune Messiah  "}, {"originalTitle", "ignored"}};
    candidates(episode_media);
    auto searched = a.requests_to("/Users/user-1/Items");
    ASSERT_EQ(searched.size(), 1u);
    EXPECT_EQ(searched[0].param("SearchTerm"), "Dune Messiah");
    // The raw query shows the space sent as %20, and the closing & proves no trailing blanks
    // follow.
    EXPECT_NE(searched[0].query.find("SearchTerm=Dune%20Messiah&"), std::string::npos);
    EXPECT_NE(searched[0].query.find(",MediaSources,People"), std::string::npos);
}

TEST_F(ResourceCandidatesTest, OwnServerFallbackAndPlaybackInfoFallbacks) {
    // a's hits are another film; its own item id still yields its version.
    a.add_item(movie("a-other", "Dune Part Two", 2024));
    // No item a-x is added, so only its id can lead to this version.
    a.set_playback_info("a-x", Json{{"MediaSources", {version("a-x-sdr", "SDR")}}});
    // b: one hit whose playback information fails (its search copy's
    // sources serve), one whose playback information lists no sources.
    b.add_item(dune("b-dune", {{"MediaSources", {version("b-hit", "HDR10")}}}));
    b.add_item(dune("b-dune2"));
    b.on("POST", "/Items/b-dune/PlaybackInfo", Reply::text(500, "no"));
    b.set_playback_info("b-dune2", Json{{"MediaSources", Json::array()}});
    store_all_servers();

    Json media = page_media(dune("a-x"));
    Json list = candidates(media);
    EXPECT_EQ(ids_of(list), (std::vector<std::string>{"b-dune::b-hit", "a-x::a-x-sdr"}));
    EXPECT_EQ(list[1]["media"]["id"], "a-x");
    EXPECT_EQ(list[1]["media"]["title"], "") << "the id-only match knows nothing else";
    EXPECT_EQ(list[1]["serverId"], "server-a");

    // Other servers never fall back to the item's id.
    media["sourceServerId"] = "server-b";
    // With the mark moved to server-b, a-x is no longer tried on a, whose only hit is the other
    // film.
    EXPECT_EQ(ids_of(candidates(media)), std::vector<std::string>{"b-dune::b-hit"});
}

TEST_F(ResourceCandidatesTest, PayloadsWithoutAUsableMedia) {
    store_all_servers();
    for (const Json& payload : {Json::object(), Json{{"media", nullptr}}, Json("text")}) {
        Json answer = call("get_aggregated_resource_candidates", payload);
        EXPECT_EQ(failure_message(answer), "Missing media payload.") << payload.dump();
    }
    // A media value that is present but gives no usable title is a success with an empty list, not
    // a failure.
    for (const Json& media : {Json::object(), Json{{"title", "   "}, {"seriesTitle", 5}}, Json(7)})
        EXPECT_EQ(candidates(media), Json::array()) << media.dump();
    // Covers both loops: neither kind of payload reaches a server.
    EXPECT_EQ(a.request_count() + b.request_count(), 0u);
}

}  // namespace
}  // namespace tavrin::test
