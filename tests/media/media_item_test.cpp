// the MediaItem record, media_source_id, the stream infos and the
// list forms. Golden fixtures under fixtures/item_*.json.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/media_item.h"

namespace tavrin {
namespace {

using test::canonical;
using test::fixture_config;
using test::load_fixture;

// The tests turn Emby items into flat records for the page and check the result as JSON, both
// against golden fixtures and through small hand-written items for single rules. adapt_media_item
// does the main work; the source identifier, stream infos, subtitle addresses and list forms are
// also called directly. Two ideas recur: a value of the wrong JSON type is read as the default,
// and for several fields a key that is present but unusable still blocks the fallback. The names
// listed here are the full key set of a record.
const char* const kItemKeys[] = {
    "id",           "embyId",        "title",           "originalTitle", "titleLogo",    "year",
    "rating",       "score",         "genres",          "overview",      "backdrop",     "backdrops",
    "poster",       "still",         "mediaType",       "tmdbId",        "playUrl",      "mediaSourceId",
    "progress",     "progressTicks", "seasonNumber",    "episodeNumber", "episodeTitle", "duration",
    "parentId",     "seriesId",      "seriesTitle",     "type",          "canPlay",      "dateCreated",
    "premiereDate", "isFavorite",    "played",          "resumeLabel",   "itemCount",    "seasonCount",
    "episodeCount", "audioStreams",  "subtitleStreams",
};

Json config() { return fixture_config(); }

// Most tests go through this shortcut with the fixture configuration; those about the
// configuration itself call adapt_media_item directly.
Json adapt(const Json& item) { return adapt_media_item(config(), item); }

// The parameter is the file name of a fixture that holds an "item", the "expected" record and a
// "description" shown on failure.
class GoldenItem : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenItem, MatchesTheExpectedRecord) {
    Json fixture = load_fixture(GetParam());
    Json record = adapt_media_item(config(), fixture["item"]);
    // Text is compared instead of Json values because Json treats 0 and 0.0 as equal, and the
    // record has to keep integers and floats apart.
    EXPECT_EQ(canonical(record), canonical(fixture["expected"])) << fixture["description"];
    EXPECT_EQ(record.size(), 39u);
    // The page sends the record back as it got it: read again, it is the
    // same record.
    EXPECT_EQ(canonical(Json(record.get<MediaItem>())), canonical(record)) << fixture["description"];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenItem,
                         ::testing::Values("item_movie.json", "item_series.json", "item_episode_with_images.json",
                                           "item_episode_without_images.json", "item_duplicate_sources.json"));

TEST(MediaItem, HasExactlyThe39KeysWithTheirJsonTypes) {
    Json record = adapt(load_fixture("item_movie.json")["item"]);
    // The size check and the loop below work together: 39 distinct names present in a record of 39
    // keys leave no room for an extra one. A new field means changing the list and the counts in
    // these tests.
    ASSERT_EQ(record.size(), 39u);
    for (const char* key : kItemKeys) EXPECT_TRUE(record.contains(key)) << key;
    EXPECT_TRUE(record["score"].is_number_float());
    EXPECT_TRUE(record["progress"].is_number_float());
    for (const char* key : {"year", "progressTicks", "seasonNumber", "episodeNumber", "duration", "itemCount",
                            "seasonCount", "episodeCount"})
        EXPECT_TRUE(record[key].is_number_integer()) << key;
    for (const char* key : {"canPlay", "isFavorite", "played"}) EXPECT_TRUE(record[key].is_boolean()) << key;
}

TEST(MediaItem, NonObjectAndEmptyObjectGiveTheRecordOfDefaults) {
    // None of these inputs offers a field to read, so arrays, strings and numbers must give the
    // same complete record as an empty object.
    for (const Json& item : {Json(), Json::object(), Json::array({1, 2}), Json("Movie"), Json(42)}) {
        Json record = adapt(item);
        ASSERT_EQ(record.size(), 39u) << item.dump();
        // The kind is the one text field whose default is not empty, since whatever is neither an
        // episode nor a series counts as a movie.
        EXPECT_EQ(record["mediaType"], "movie");
        EXPECT_EQ(record["canPlay"], false);
        EXPECT_EQ(record["playUrl"], "");
        EXPECT_EQ(canonical(record["genres"]), "[]");
        EXPECT_EQ(canonical(record["backdrops"]), "[]");
        EXPECT_EQ(canonical(record["audioStreams"]), "[]");
        EXPECT_EQ(canonical(record["subtitleStreams"]), "[]");
        // Comparing with the number 0 would also pass for an integer; the text "0.0" proves that
        // the default is a float.
        EXPECT_EQ(canonical(record["score"]), "0.0");
        EXPECT_EQ(canonical(record["progress"]), "0.0");
        for (const char* key : {"year", "progressTicks", "seasonNumber", "episodeNumber", "duration", "itemCount",
                                "seasonCount", "episodeCount"}) {
            EXPECT_TRUE(record[key].is_number_integer()) << key;
            EXPECT_EQ(record[key], 0) << key;
        }
        for (const char* key : {"canPlay", "isFavorite", "played"}) EXPECT_EQ(record[key], false) << key;
        // Together with the checks above, these twenty names cover all 39 keys of the record.
        for (const char* key :
             {"id",       "embyId",      "title", "originalTitle", "titleLogo",     "rating",       "overview",
              "backdrop", "poster",      "still", "tmdbId",        "mediaSourceId", "episodeTitle", "parentId",
              "seriesId", "seriesTitle", "type",  "dateCreated",   "premiereDate",  "resumeLabel"})
            EXPECT_EQ(record[key], "") << key;
    }
}

TEST(MediaItem, ARecordFromThePageReadsWrongTypesAsDefaults) {
    // Reading back must not throw on a wrong type. Each bad value falls back on its own, so the
    // good ones next to it, such as "played", survive.
    const MediaItem read = Json{{"id", 7},           {"mediaType", "episode"}, {"year", 2020.0},  {"seasonNumber", "2"},
                                {"progress", 1},     {"score", true},          {"isFavorite", 1}, {"played", true},
                                {"genres", "Drama"}, {"sourceServerId", "s1"}}
                               .get<MediaItem>();
    EXPECT_EQ(read.id, "");
    EXPECT_TRUE(read.is_episode());
    EXPECT_EQ(read.year, 0);  // integers are strict
    EXPECT_EQ(read.season_number, 0);
    EXPECT_EQ(read.progress, 1.0);  // any number
    EXPECT_EQ(read.score, 0.0);
    EXPECT_FALSE(read.is_favorite);
    EXPECT_TRUE(read.played);
    EXPECT_EQ(read.genres, "Drama");  // lists are taken as they are
    EXPECT_EQ(canonical(read.backdrops), "[]");

    // A value that is not an object reads as a default-constructed MediaItem rather than raising
    // an error.
    for (const Json& other : {Json(), Json("movie"), Json::array({1})})
        EXPECT_EQ(canonical(Json(other.get<MediaItem>())), canonical(Json(MediaItem()))) << other.dump();
}

TEST(MediaItem, KindAndPlayabilityAreCaseSensitive) {
    struct Case {
        Json item;
        const char* media_type;
        bool can_play;
    };
    // mediaType depends on Type alone: "Episode", "Series", and "movie" for the rest. canPlay is
    // true for Type "Episode" or "Movie", or when MediaType is exactly "Video". So "episode" in
    // lower case with "Video" is a playable movie, and a "Series" with "Video" stays "tv" but can
    // be played.
    const Case cases[] = {
        {{{"Type", "Episode"}}, "episode", true},
        {{{"Type", "Movie"}}, "movie", true},
        {{{"Type", "Series"}}, "tv", false},
        {{{"Type", "Season"}}, "movie", false},
        {{{"Type", "BoxSet"}}, "movie", false},
        {{{"Type", "episode"}}, "movie", false},
        {{{"Type", "episode"}, {"MediaType", "Video"}}, "movie", true},
        {{{"Type", "Video"}, {"MediaType", "Video"}}, "movie", true},
        {{{"Type", "Audio"}, {"MediaType", "Audio"}}, "movie", false},
        {{{"Type", "Trailer"}, {"MediaType", "video"}}, "movie", false},
        {{{"MediaType", "Video"}}, "movie", true},
        {{{"Type", "Series"}, {"MediaType", "Video"}}, "tv", true},
    };
    for (const auto& c : cases) {
        Json record = adapt(c.item);
        EXPECT_EQ(record["mediaType"], c.media_type) << c.item.dump();
        EXPECT_EQ(record["canPlay"], c.can_play) << c.item.dump();
    }
}

TEST(MediaItem, PlayUrlOnlyWhenPlayable) {
    // Without a media source the address ends after api_key; the MediaSourceId parameter is added
    // only when there is an identifier. Item and source identifiers are both percent-encoded.
    Json record = adapt({{"Id", "a b"}, {"Type", "Movie"}});
    EXPECT_EQ(record["playUrl"], "http://emby.local:8096/Videos/a%20b/stream?Static=true&api_key=Tok%2Ben%2F1");
    // The depth of the braces matters here. Three pairs make an array holding one object; with one
    // pair fewer, Json would build a plain object, which SourceSelection uses as its "not a list"
    // case.
    record = adapt({{"Id", "a"}, {"Type", "Movie"}, {"MediaSources", {{{"Id", "x/y"}}}}});
    EXPECT_EQ(record["playUrl"],
              "http://emby.local:8096/Videos/a/stream?Static=true&api_key=Tok%2Ben%2F1&MediaSourceId=x%2Fy");
    // The source identifier is filled in even when the item cannot be played and has no play
    // address.
    record = adapt({{"Id", "a"}, {"Type", "Series"}, {"MediaSources", {{{"Id", "x"}}}}});
    EXPECT_EQ(record["playUrl"], "");
    EXPECT_EQ(record["mediaSourceId"], "x");
}

TEST(MediaItem, ServerAddressIsNeverEncodedOrTrimmed) {
    // The address is joined to the path as plain text, so the spaces at both ends and the extra
    // slash have to show up in the result unchanged.
    Json cfg = {{"embyServerUrl", " https://h/emby/ "}, {"embyAccessToken", "t"}};
    Json record = adapt_media_item(cfg, {{"Id", "1"}, {"Type", "Movie"}});
    EXPECT_EQ(record["playUrl"], " https://h/emby/ /Videos/1/stream?Static=true&api_key=t");
}

TEST(MediaItem, MissingConfigKeysReadAsEmpty) {
    Json record = adapt_media_item(Json(), {{"Id", "1"}, {"Type", "Movie"}});
    EXPECT_EQ(record["playUrl"], "/Videos/1/stream?Static=true&api_key=");
    // Values of the wrong type count the same as missing keys: neither 5 nor true is turned into
    // text.
    record = adapt_media_item(Json{{"embyServerUrl", 5}, {"embyAccessToken", true}}, {{"Id", "1"}, {"Type", "Movie"}});
    EXPECT_EQ(record["playUrl"], "/Videos/1/stream?Static=true&api_key=");
}

TEST(MediaItem, SeasonsTakeTheirOwnIndexAsSeasonNumber) {
    // Both index fields are set to different values to show which one is taken. A season uses
    // IndexNumber 2 for its season number and an episode uses ParentIndexNumber 9, while
    // episodeNumber is IndexNumber in both.
    Json season = adapt({{"Type", "Season"}, {"IndexNumber", 2}, {"ParentIndexNumber", 9}});
    EXPECT_EQ(season["seasonNumber"], 2);
    EXPECT_EQ(season["episodeNumber"], 2);
    Json episode = adapt({{"Type", "Episode"}, {"IndexNumber", 2}, {"ParentIndexNumber", 9}});
    EXPECT_EQ(episode["seasonNumber"], 9);
    EXPECT_EQ(episode["episodeNumber"], 2);
    // In lower case the type is not a season, so the season number comes from the absent
    // ParentIndexNumber and is 0.
    Json other = adapt({{"Type", "season"}, {"IndexNumber", 2}});
    EXPECT_EQ(other["seasonNumber"], 0);
}

TEST(MediaItem, SeriesAndMovieCounts) {
    Json series = adapt({{"Type", "Series"}, {"ChildCount", 3}, {"RecursiveItemCount", 30}});
    EXPECT_EQ(series["seasonCount"], 3);
    EXPECT_EQ(series["episodeCount"], 30);
    EXPECT_EQ(series["itemCount"], 30);
    // The same counts on a movie fill itemCount alone; seasonCount and episodeCount are kept for
    // series.
    Json movie = adapt({{"Type", "Movie"}, {"ChildCount", 3}, {"RecursiveItemCount", 30}});
    EXPECT_EQ(movie["seasonCount"], 0);
    EXPECT_EQ(movie["episodeCount"], 0);
    EXPECT_EQ(movie["itemCount"], 30);
    // itemCount: RecursiveItemCount when present at all, else ChildCount.
    EXPECT_EQ(adapt({{"ChildCount", 3}})["itemCount"], 3);
    // Presence of the key decides, not its value. A null or a 4.0 in RecursiveItemCount gives 0
    // and the ChildCount of 3 is not consulted.
    EXPECT_EQ(adapt({{"RecursiveItemCount", nullptr}, {"ChildCount", 3}})["itemCount"], 0);
    EXPECT_EQ(adapt({{"RecursiveItemCount", 4.0}, {"ChildCount", 3}})["itemCount"], 0);
}

TEST(MediaItem, ProgressTable) {
    struct Case {
        Json run_time;
        Json position;
        const char* progress;
    };
    // Progress is position divided by run time and is not limited to the range 0 to 1: 15000 /
    // 12000 gives 1.25 and -3000 / 12000 gives -0.25. A run time of zero or less gives 0.0, which
    // avoids the division by zero. Both values must be JSON integers, so 12000.0 counts as no run
    // time.
    const Case cases[] = {
        {0, 6000, "0.0"},       {Json(), 6000, "0.0"},   {1, 0, "0.0"},          {12000, 6000, "0.5"},
        {12000, 15000, "1.25"}, {12000, -3000, "-0.25"}, {-5, 100, "0.0"},       {1, 1, "1.0"},
        {12000.0, 6000, "0.0"}, {12000, 6000.0, "0.0"},  {12000, "6000", "0.0"}, {4, 1, "0.25"},
    };
    for (const auto& c : cases) {
        Json item = {{"UserData", {{"PlaybackPositionTicks", c.position}}}};
        // A null run time in the table stands for leaving the key out of the item.
        if (!c.run_time.is_null()) item["RunTimeTicks"] = c.run_time;
        Json record = adapt(item);
        EXPECT_EQ(canonical(record["progress"]), c.progress) << item.dump();
    }
    Json record = adapt({{"RunTimeTicks", 12000}, {"UserData", {{"PlaybackPositionTicks", 6000}}}});
    EXPECT_EQ(record["progressTicks"], 6000);
    EXPECT_EQ(record["duration"], 12000);
}

TEST(MediaItem, ScoreTable) {
    struct Case {
        Json item;
        const char* score;
    };
    // The community rating wins whenever its key is present, even as null or text, in which case
    // the score is 0.0. The critic rating is used as sent, without scaling: 85 becomes 85.0, not
    // 8.5.
    const Case cases[] = {
        {{{"CommunityRating", 7.8}}, "7.8"},
        {{{"CriticRating", 85}}, "85.0"},
        {{{"CommunityRating", 7}, {"CriticRating", 85}}, "7.0"},
        {{{"CommunityRating", "7.8"}}, "0.0"},
        {{{"CommunityRating", nullptr}, {"CriticRating", 85}}, "0.0"},
        {{{"CriticRating", "85"}}, "0.0"},
        {Json::object(), "0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonical(adapt(c.item)["score"]), c.score) << c.item.dump();
}

TEST(MediaItem, IntegersAreStrict) {
    EXPECT_EQ(adapt({{"ProductionYear", 2019}})["year"], 2019);
    EXPECT_EQ(adapt({{"ProductionYear", 2019.0}})["year"], 0);
    EXPECT_EQ(adapt({{"ProductionYear", "2019"}})["year"], 0);
    EXPECT_EQ(adapt({{"ProductionYear", -1}})["year"], -1);
    // This is the largest signed 64-bit value. One more, on the next line, no longer fits and must
    // read as 0 instead of wrapping to a negative duration.
    EXPECT_EQ(adapt(*parse_json(R"({"RunTimeTicks": 9223372036854775807})"))["duration"], INT64_MAX);
    EXPECT_EQ(adapt(*parse_json(R"({"RunTimeTicks": 9223372036854775808})"))["duration"], 0);
    // The JSON parser makes a float of any number with an exponent, so 1e3 is rejected although
    // its value is whole.
    EXPECT_EQ(adapt(*parse_json(R"({"RunTimeTicks": 1e3})"))["duration"], 0);
}

TEST(MediaItem, TitleAndTexts) {
    EXPECT_EQ(adapt({{"Name", " Heat "}})["title"], "Heat");
    // A name of nothing but white space counts as missing, so the original title steps in and is
    // trimmed as well.
    EXPECT_EQ(adapt({{"Name", " "}, {"OriginalTitle", " Heat "}})["title"], "Heat");
    // The three bytes are one character in UTF-8, so trimming has to recognise white space beyond
    // ASCII. The numeric Name is skipped, not converted.
    EXPECT_EQ(adapt({{"Name", 3}, {"OriginalTitle", "\xE3\x80\x80"}})["title"], "");  // U+3000 is white space
    // The episode title keeps the spaces that the title loses, and stays empty for items that are
    // not episodes.
    EXPECT_EQ(adapt({{"Name", " x "}, {"Type", "Episode"}})["episodeTitle"], " x ");
    EXPECT_EQ(adapt({{"Name", " x "}, {"Type", "Movie"}})["episodeTitle"], "");
    // A numeric identifier is not turned into text, and a textual one is passed on untrimmed.
    EXPECT_EQ(adapt({{"ProviderIds", {{"Tmdb", 603}}}})["tmdbId"], "");
    EXPECT_EQ(adapt({{"ProviderIds", {{"Tmdb", " 603 "}}}})["tmdbId"], " 603 ");
    EXPECT_EQ(adapt({{"ProviderIds", "Tmdb"}})["tmdbId"], "");
    // The flags take real booleans only; 1 and "true" both read as false.
    EXPECT_EQ(adapt({{"UserData", {{"IsFavorite", 1}, {"Played", "true"}}}})["isFavorite"], false);
    EXPECT_EQ(adapt({{"UserData", {{"IsFavorite", true}, {"Played", true}}}})["played"], true);
}

TEST(MediaItem, GenresAreCopiedAsSent) {
    // A null that was sent stays null, while a missing key gives an empty list. Code that walks
    // through the genres therefore has to expect something other than an array.
    EXPECT_EQ(canonical(adapt({{"Genres", nullptr}})["genres"]), "null");
    EXPECT_EQ(adapt({{"Genres", {"Drama", 5}}})["genres"], Json({"Drama", 5}));
    EXPECT_EQ(adapt({{"Genres", "Drama"}})["genres"], "Drama");
    EXPECT_EQ(canonical(adapt(Json::object())["genres"]), "[]");
}

TEST(MediaItem, EpisodeImageFallbacks) {
    // No own images at all: series backdrop without tag, size or quality.
    Json bare = adapt({{"Id", "e1"}, {"Type", "Episode"}, {"SeriesId", "s 1"}});
    // The series identifier is percent-encoded here, unlike the item's own Id in image addresses.
    EXPECT_EQ(bare["backdrop"], "http://emby.local:8096/Items/s%201/Images/Backdrop/0?api_key=Tok%2Ben%2F1");
    // The poster takes over whatever the backdrop ended up with, so one fallback fills both
    // fields.
    EXPECT_EQ(bare["poster"], bare["backdrop"]);
    EXPECT_EQ(bare["still"], "");
    // The list holds the item's own backdrops; the borrowed series image is not added to it.
    EXPECT_EQ(canonical(bare["backdrops"]), "[]");
    EXPECT_EQ(bare["titleLogo"], "http://emby.local:8096/Items/s%201/Images/Logo?api_key=Tok%2Ben%2F1");

    // A thumb comes before the series backdrop; the still stays empty.
    Json thumb = adapt({{"Id", "e1"}, {"Type", "Episode"}, {"SeriesId", "s1"}, {"ImageTags", {{"Thumb", "t"}}}});
    EXPECT_EQ(thumb["backdrop"],
              "http://emby.local:8096/Items/e1/Images/Thumb?tag=t&maxWidth=1280&quality=84&api_key=Tok%2Ben%2F1");
    EXPECT_EQ(thumb["poster"], thumb["backdrop"]);
    EXPECT_EQ(thumb["still"], "");

    // Only a primary: it serves as backdrop and poster.
    Json primary = adapt({{"Id", "e1"}, {"Type", "Episode"}, {"SeriesId", "s1"}, {"ImageTags", {{"Primary", "p"}}}});
    std::string primary_url =
        "http://emby.local:8096/Items/e1/Images/"
        "Primary?tag=p&maxWidth=360&maxHeight=540&quality=82&api_key=Tok%2Ben%2F1";
    // The address keeps the size and quality of a primary image even where it stands in for the
    // backdrop.
    EXPECT_EQ(primary["backdrop"], primary_url);
    EXPECT_EQ(primary["poster"], primary_url);

    // An own logo wins over the series logo.
    Json logo = adapt({{"Id", "e1"}, {"Type", "Episode"}, {"SeriesId", "s1"}, {"ImageTags", {{"Logo", "l"}}}});
    EXPECT_EQ(logo["titleLogo"], "http://emby.local:8096/Items/e1/Images/Logo?tag=l&api_key=Tok%2Ben%2F1");

    // No SeriesId, or not an episode: no fallback.
    Json orphan = adapt({{"Id", "e1"}, {"Type", "Episode"}, {"SeriesId", ""}});
    EXPECT_EQ(orphan["backdrop"], "");
    EXPECT_EQ(orphan["titleLogo"], "");
    // A SeriesId alone is not enough; the Type has to be "Episode" for the series images to be
    // used.
    Json movie = adapt({{"Id", "m1"}, {"Type", "Movie"}, {"SeriesId", "s1"}});
    EXPECT_EQ(movie["backdrop"], "");
    EXPECT_EQ(movie["titleLogo"], "");
    // The fallback needs no item Id.
    Json no_id = adapt({{"Type", "Episode"}, {"SeriesId", "s1"}});
    EXPECT_EQ(no_id["backdrop"], "http://emby.local:8096/Items/s1/Images/Backdrop/0?api_key=Tok%2Ben%2F1");
}

TEST(MediaItem, MoviePosterFallsBackToBackdrop) {
    // For a movie the poster falls back in the same way, but to the item's own backdrop.
    Json record = adapt({{"Id", "m"}, {"Type", "Movie"}, {"BackdropImageTags", {"b"}}});
    EXPECT_EQ(record["poster"], record["backdrop"]);
    EXPECT_EQ(record["still"], "");
}

TEST(MediaSourceId, IdThenMediaSourceId) {
    EXPECT_EQ(media_source_id({{"Id", "a"}, {"MediaSourceId", "b"}}), "a");
    // An empty or non-text Id passes the turn to MediaSourceId. The test is for an empty string,
    // not a blank one, so a single space further down is accepted as an identifier.
    EXPECT_EQ(media_source_id({{"Id", ""}, {"MediaSourceId", "ms1"}}), "ms1");
    EXPECT_EQ(media_source_id({{"Id", 17}}), "");
    EXPECT_EQ(media_source_id({{"Id", 17}, {"MediaSourceId", "ms1"}}), "ms1");
    EXPECT_EQ(media_source_id({{"Id", " "}, {"MediaSourceId", "ms1"}}), " ");
    EXPECT_EQ(media_source_id({{"MediaSourceId", 5}}), "");
    EXPECT_EQ(media_source_id(Json()), "");
    EXPECT_EQ(media_source_id(Json::array({"a"})), "");
}

TEST(MediaItem, SourceSelection) {
    // The first source without an identifier: its tracks alone.
    Json item = {{"Id", "i"},
                 {"Type", "Movie"},
                 {"MediaSources",
                  {{{"MediaStreams", {{{"Type", "Audio"}, {"Index", 1}}}}},
                   {{"Id", ""}, {"MediaStreams", {{{"Type", "Audio"}, {"Index", 2}}}}}}}};
    Json record = adapt(item);
    // Both sources carry an audio track and neither has a usable identifier. Empty identifiers
    // must not be taken as a match, or the track with index 2 would be mixed in.
    ASSERT_EQ(record["audioStreams"].size(), 1u);
    EXPECT_EQ(record["audioStreams"][0]["index"], 1);
    EXPECT_EQ(record["mediaSourceId"], "");

    // MediaSources not a list, or sources that are not objects.
    EXPECT_EQ(adapt({{"MediaSources", {{"Id", "x"}}}})["mediaSourceId"], "");
    // The first entry is taken even though it is not an object, so the valid source "y" behind it
    // is not used.
    EXPECT_EQ(adapt({{"MediaSources", {"x", {{"Id", "y"}}}}})["mediaSourceId"], "");
    // Streams not a list.
    EXPECT_EQ(canonical(adapt({{"MediaSources", {{{"Id", "x"}, {"MediaStreams", "no"}}}}})["audioStreams"]), "[]");
}

TEST(StreamInfo, TitlesAndFallbacks) {
    Json stream = {{"Index", 4}};
    // With no usable text in the stream, the title is a word followed by the index. The word is
    // "Track" unless the caller passes another as third argument.
    EXPECT_EQ(audio_stream_info(stream, "ms")["title"], "Track 4");
    // Blank titles are skipped just like missing ones.
    EXPECT_EQ(audio_stream_info({{"Index", 4}, {"DisplayTitle", " "}, {"Title", "\t"}}, "ms")["title"], "Track 4");
    EXPECT_EQ(audio_stream_info(Json::object(), "ms")["title"], "Track 0");
    EXPECT_EQ(audio_stream_info({{"Index", -2}}, "ms", "Audio")["title"], "Audio -2");
    EXPECT_EQ(audio_stream_info({{"Title", " T "}, {"Language", "eng"}}, "ms")["title"], "T");
    EXPECT_EQ(audio_stream_info({{"Codec", " AC3 "}}, "ms")["title"], "AC3");
    // Trimming applies to the title made from the codec; the codec field itself keeps its spaces.
    EXPECT_EQ(audio_stream_info({{"Codec", " AC3 "}}, "ms")["codec"], " AC3 ");
    EXPECT_EQ(audio_stream_info({{"Index", 1.0}}, "ms")["index"], 0);

    // Comparing the whole object also fixes the key set: audio infos have six keys, and subtitle
    // infos add isExternal as a seventh.
    Json audio = audio_stream_info({{"Index", 1}, {"Language", "eng"}, {"IsDefault", true}}, "m1");
    EXPECT_EQ(canonical(audio),
              canonical(*parse_json(
                  R"({"codec":"","index":1,"isDefault":true,"language":"eng","mediaSourceId":"m1","title":"eng"})")));
    Json subtitle = subtitle_stream_info({{"Index", 3}, {"IsExternal", true}}, "m1", "Subtitle");
    EXPECT_EQ(
        canonical(subtitle),
        canonical(*parse_json(
            R"({"codec":"","index":3,"isDefault":false,"isExternal":true,"language":"","mediaSourceId":"m1","title":"Subtitle 3"})")));
}

TEST(SubtitleExtension, CodecTable) {
    // The codec has to match as a whole, ignoring case but not spaces, so "PGS" gives "sup" while
    // "pgs " does not. Unknown and empty codecs fall back to "vtt".
    const std::pair<const char*, const char*> cases[] = {
        {"hdmv_pgs_subtitle", "sup"},
        {"PGSSUB", "sup"},
        {"pgs", "sup"},
        {"PGS", "sup"},
        {"subrip", "srt"},
        {"SRT", "srt"},
        {"ass", "ass"},
        {"ASS", "ass"},
        {"ssa", "ssa"},
        {"webvtt", "vtt"},
        {"", "vtt"},
        {"mov_text", "vtt"},
        {"dvd_subtitle", "vtt"},
        {" srt", "vtt"},
        {"pgs ", "vtt"},
    };
    for (const auto& [codec, extension] : cases) EXPECT_EQ(subtitle_extension(codec), extension) << codec;
}

TEST(SubtitleDeliveryUrl, AddressRules) {
    Json cfg = config();
    Json item = {{"Id", "i 1"}};
    // The item and source identifiers contain a space and a slash on purpose, so that missing
    // encoding shows in the built addresses.
    auto url = [&](Json stream, std::string source = "s/1") {
        return subtitle_delivery_url(cfg, item, source, stream);
    };
    EXPECT_EQ(url({{"DeliveryUrl", "http://x/s.srt"}}), "http://x/s.srt");
    EXPECT_EQ(url({{"DeliveryUrl", "https://x/s.srt"}}), "https://x/s.srt");
    // Only a lower-case scheme makes an address absolute. This one is treated as a relative path
    // and put behind the server address.
    EXPECT_EQ(url({{"DeliveryUrl", "HTTPS://x/s.srt"}}), "http://emby.local:8096/HTTPS://x/s.srt");
    EXPECT_EQ(url({{"DeliveryUrl", "/Videos/1/2/Subtitles/3/Stream.srt"}}),
              "http://emby.local:8096/Videos/1/2/Subtitles/3/Stream.srt");
    // Compared with the case above, a missing leading slash is added, so there is exactly one
    // slash after the host and port.
    EXPECT_EQ(url({{"DeliveryUrl", "Videos/1/x.srt"}}), "http://emby.local:8096/Videos/1/x.srt");
    // A delivery address that is not text is ignored and the address is built from the
    // identifiers, the index and the extension for the codec, here "sup".
    EXPECT_EQ(url({{"DeliveryUrl", 5}, {"Index", 3}, {"Codec", "PGSSUB"}}),
              "http://emby.local:8096/Videos/i%201/s%2F1/Subtitles/3/Stream.sup?api_key=Tok%2Ben%2F1");
    EXPECT_EQ(url({{"Index", 3}, {"Codec", "mov_text"}}),
              "http://emby.local:8096/Videos/i%201/s%2F1/Subtitles/3/Stream.vtt?api_key=Tok%2Ben%2F1");
    // Without a source identifier the item identifier takes its place, so it appears twice in the
    // path.
    EXPECT_EQ(url({{"Index", 3}, {"Codec", "srt"}}, ""),
              "http://emby.local:8096/Videos/i%201/i%201/Subtitles/3/Stream.srt?api_key=Tok%2Ben%2F1");
    EXPECT_EQ(url({{"Codec", "ass"}}),
              "http://emby.local:8096/Videos/i%201/s%2F1/Subtitles/0/Stream.ass?api_key=Tok%2Ben%2F1");
}

TEST(ListForms, ItemsToRecords) {
    // The 7 is not dropped but becomes a record of defaults, so records and items keep the same
    // positions.
    Json items = Json::array({{{"Id", "a"}}, {{"Id", "b"}}, 7});
    std::vector<Json> records = adapt_media_items(config(), items);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["id"], "a");
    EXPECT_EQ(records[1]["id"], "b");
    EXPECT_EQ(records[2]["id"], "");
    EXPECT_TRUE(adapt_media_items(config(), Json::object()).empty());
    EXPECT_TRUE(adapt_media_items(config(), Json()).empty());
    std::vector<Json> list = {{{"Id", "c"}}};
    EXPECT_EQ(adapt_media_items(config(), list)[0]["id"], "c");
}

TEST(ListForms, ItemsToRecordsOfOneServer) {
    Json profile = load_fixture("server_profile.json");
    std::vector<Json> records =
        adapt_media_items_of_server(config(), Json::array({{{"Id", "a"}}, {{"Id", "b"}}}), profile);
    ASSERT_EQ(records.size(), 2u);
    for (const Json& record : records) {
        // The 39 keys of a record plus the three that name the server. The icon text is copied
        // without trimming.
        EXPECT_EQ(record.size(), 42u);
        EXPECT_EQ(record["sourceServerId"], "srv-home");
        EXPECT_EQ(record["sourceServerName"], "Home server");
        EXPECT_EQ(record["sourceServerIcon"], " tv ");
    }
    EXPECT_EQ(records[1]["id"], "b");
}

TEST(ListForms, RowsToItems) {
    Json rows = *parse_json(R"([
        {"title": "A", "items": [{"id": "1"}, {"id": "2"}]},
        {"title": "B"},
        {"title": "C", "items": {"id": "x"}},
        "not a row",
        {"title": "D", "items": [{"id": "3"}, 4]}
    ])");
    // Rows without an items array add nothing, and neither does an entry that is not a row. Inside
    // a valid list the entries are not checked, which is why the bare 4 comes through last.
    std::vector<Json> items = items_from_rows(rows);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]["id"], "1");
    EXPECT_EQ(items[1]["id"], "2");
    EXPECT_EQ(items[2]["id"], "3");
    EXPECT_EQ(items[3], 4);
    EXPECT_TRUE(items_from_rows(Json::object()).empty());
    std::vector<Json> row_list = {{{"items", {{{"id", "9"}}}}}};
    EXPECT_EQ(items_from_rows(row_list).size(), 1u);
}

TEST(MediaItem, InputsAreOnlyRead) {
    Json fixture = load_fixture("item_movie.json");
    Json item = fixture["item"];
    Json cfg = config();
    // Reading a missing key with operator[] on a non-const Json inserts it as null, so such a
    // lookup on the caller's objects would show up as a difference from these copies. The
    // comparison of the two results also rules out state carried from one call to the next.
    Json before_item = item, before_cfg = cfg;
    Json first = adapt_media_item(cfg, item);
    Json second = adapt_media_item(cfg, item);
    EXPECT_EQ(item, before_item);
    EXPECT_EQ(cfg, before_cfg);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace tavrin
