// the MediaResource record, adapt_resource_list and
// resource_format_priority. Golden fixtures under fixtures/resource_*.json.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/media_resource.h"

namespace tavrin {
namespace {

using test::canonical;
using test::load_fixture;

// The tests turn the media sources of an item into records of display texts and check both the
// golden fixtures and, table by table, how each text is formed. Two helpers here wrap a single
// stream into a source, because many of the texts come from the first video or audio stream. The
// finished record is then the input for resource_format_priority, which ranks its dynamicRange,
// and adapt_resource_list repeats the conversion for a list and can add the details of a server.
Json with_video(Json video) { return {{"MediaStreams", Json::array({std::move(video)})}}; }
// The type is set here, so callers pass just the fields under test. The video helper leaves the
// type to its caller, and without "Video" the stream would be ignored.
Json with_audio(Json audio) {
    audio["Type"] = "Audio";
    return {{"MediaStreams", Json::array({std::move(audio)})}};
}

// The parameter names a fixture with a "source", the "expected" record, its "priority" and a
// "description".
class GoldenResource : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenResource, MatchesTheExpectedRecord) {
    Json fixture = load_fixture(GetParam());
    Json resource = adapt_resource(fixture["source"]);
    EXPECT_EQ(canonical(resource), canonical(fixture["expected"])) << fixture["description"];
    EXPECT_EQ(resource.size(), 38u);
    // The priority is computed from the adapted record, not from the raw source, since it reads
    // the finished dynamicRange text.
    EXPECT_EQ(resource_format_priority(resource), fixture["priority"].get<int>());
    // Read again, the record is the same record.
    EXPECT_EQ(canonical(Json(resource.get<MediaResource>())), canonical(resource)) << fixture["description"];
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenResource, ::testing::Values("resource_full.json", "resource_no_id.json"));

TEST(MediaResource, NonObjectGivesTheRecordOfDefaults) {
    for (const Json& source : {Json(), Json::object(), Json::array(), Json("x"), Json(1.5)}) {
        Json r = adapt_resource(source);
        ASSERT_EQ(r.size(), 38u) << source.dump();
        EXPECT_EQ(r["resourceId"], "resource");
        EXPECT_EQ(r["resourceTitle"], "Media Source");
        EXPECT_EQ(r["serverName"], "Emby");
        EXPECT_EQ(r["audioStreamCount"], 0);
        EXPECT_EQ(r["subtitleStreamCount"], 0);
        EXPECT_EQ(canonical(r["audioStreams"]), "[]");
        EXPECT_EQ(canonical(r["subtitleStreams"]), "[]");
        EXPECT_EQ(r["isRemote"], false);
        // Eight keys have defaults of their own and are checked above; the loop requires an empty
        // string for the remaining thirty, so a new field with another default has to be added to
        // this condition.
        for (auto it = r.begin(); it != r.end(); ++it) {
            const std::string& key = it.key();
            if (key == "resourceId" || key == "resourceTitle" || key == "serverName" || key == "audioStreamCount" ||
                key == "subtitleStreamCount" || key == "audioStreams" || key == "subtitleStreams" || key == "isRemote")
                continue;
            EXPECT_EQ(it.value(), "") << key;
        }
    }
}

TEST(MediaResource, IdentifiersAndTitles) {
    // Two rules meet here. resourceId skips blank candidates and trims, so it moves on to the
    // path, while mediaSourceId accepts any text that is not empty and keeps the three spaces.
    Json r = adapt_resource(*parse_json(R"({"Id": "   ", "Path": " /media/a.mkv "})"));
    EXPECT_EQ(r["resourceId"], "/media/a.mkv");
    EXPECT_EQ(r["mediaSourceId"], "   ");
    EXPECT_EQ(r["path"], " /media/a.mkv ");
    EXPECT_EQ(r["resourceTitle"], "/media/a.mkv");

    // The server name comes from the protocol and falls back to "Emby" when that is blank, yet
    // mediaProtocol still shows the single space as sent.
    r = adapt_resource(*parse_json(R"({"Id": "", "MediaSourceId": "ms2", "Name": " Cut ", "Protocol": " "})"));
    EXPECT_EQ(r["resourceId"], "ms2");
    EXPECT_EQ(r["mediaSourceId"], "ms2");
    EXPECT_EQ(r["resourceTitle"], "Cut");
    EXPECT_EQ(r["serverName"], "Emby");
    EXPECT_EQ(r["mediaProtocol"], " ");

    // Numbers are not turned into text, so all three names end at their fixed defaults.
    r = adapt_resource(*parse_json(R"({"Protocol": 1, "Name": 2, "Path": 3})"));
    EXPECT_EQ(r["resourceId"], "resource");
    EXPECT_EQ(r["resourceTitle"], "Media Source");
    EXPECT_EQ(r["serverName"], "Emby");
}

TEST(MediaResource, ResolutionTable) {
    struct Case {
        const char* source;
        const char* resolution;
    };
    // Width and height are looked up separately: each comes from the source if its key is there,
    // otherwise from the first stream of type "Video". A width of 1280 on the source and a height
    // of 720 on the stream combine to "1280x720". A null width blocks the lookup in the stream,
    // and both values must be positive integers or the text is empty.
    const Case cases[] = {
        {R"({"Width": 1920, "Height": 1080})", "1920x1080"},
        {R"({"Width": 1, "Height": 1})", "1x1"},
        {R"({"Width": 1920, "Height": 0})", ""},
        {R"({"Width": 0, "Height": 1080})", ""},
        {R"({"Width": -1920, "Height": 1080})", ""},
        {R"({"Width": 1920.0, "Height": 1080})", ""},
        {R"({"MediaStreams": [{"Type": "Video", "Width": 3840, "Height": 2160}]})", "3840x2160"},
        {R"({"Width": null, "MediaStreams": [{"Type": "Video", "Width": 1920, "Height": 1080}]})", ""},
        {R"({"Width": 1280, "MediaStreams": [{"Type": "Video", "Width": 1920, "Height": 720}]})", "1280x720"},
        {R"({"MediaStreams": [{"Type": "Audio", "Width": 1920, "Height": 1080}]})", ""},
        {R"({"MediaStreams": [{"Type": "video", "Width": 1920, "Height": 1080}]})", ""},
        {R"({"MediaStreams": [{"Type": "Video", "Width": 640, "Height": 480},
                              {"Type": "Video", "Width": 1920, "Height": 1080}]})",
         "640x480"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(adapt_resource(*parse_json(c.source))["resolution"], c.resolution) << c.source;
}

TEST(MediaResource, BitrateTable) {
    struct Case {
        const char* bitrate;
        const char* text;
    };
    // The value is divided by 1,000,000 and printed with one decimal. 1250000 is exactly 1.25, a
    // tie that goes to the even digit and gives 1.2, while 1.35 is stored slightly above the tie
    // and gives 1.4. Zero is a valid bitrate and is printed; floats, text and values beyond signed
    // 64 bits give an empty text.
    const Case cases[] = {
        {"0", "0.0 Mbps"},         {"12345678", "12.3 Mbps"},   {"1250000", "1.2 Mbps"},
        {"1350000", "1.4 Mbps"},   {"1249999", "1.2 Mbps"},     {"1250001", "1.3 Mbps"},
        {"8000000.0", ""},         {"\"8000000\"", ""},         {"null", ""},
        {"-2000000", "-2.0 Mbps"}, {"9223372036854775808", ""},
    };
    for (const auto& c : cases) {
        // The number is pasted in as JSON text so that the parser decides its type; this keeps
        // 8000000.0 a float and 9223372036854775808 an unsigned value.
        Json source = *parse_json(std::string(R"({"Bitrate": )") + c.bitrate + "}");
        EXPECT_EQ(adapt_resource(source)["bitrate"], c.text) << c.bitrate;
    }
    EXPECT_EQ(adapt_resource(Json::object())["bitrate"], "");
}

TEST(MediaResource, FrameRateTable) {
    struct Case {
        const char* video;
        const char* text;
    };
    // Unlike the bitrate, the frame rate accepts integers and floats. RealFrameRate is used
    // whenever its key is present, even if it is null or text, and only its absence lets
    // AverageFrameRate in. The rates 24.125 and 24.375 are exact ties and go to the even digit,
    // giving 24.12 and 24.38.
    const Case cases[] = {
        {R"({"RealFrameRate": 23.976023})", "23.98 fps"},
        {R"({"RealFrameRate": 24})", "24.00 fps"},
        {R"({"RealFrameRate": 29.97, "AverageFrameRate": 30})", "29.97 fps"},
        {R"({"AverageFrameRate": 25})", "25.00 fps"},
        {R"({"RealFrameRate": null, "AverageFrameRate": 25})", ""},
        {R"({"RealFrameRate": "24", "AverageFrameRate": 25})", ""},
        {R"({"AverageFrameRate": "25"})", ""},
        {R"({"RealFrameRate": 24.125})", "24.12 fps"},
        {R"({"RealFrameRate": 24.375})", "24.38 fps"},
        {R"({"RealFrameRate": 59.94005994})", "59.94 fps"},
        {R"({})", ""},
    };
    for (const auto& c : cases) {
        Json video = *parse_json(c.video);
        video["Type"] = "Video";
        EXPECT_EQ(adapt_resource(with_video(video))["frameRate"], c.text) << c.video;
    }
}

TEST(MediaResource, FileSizeTable) {
    struct Case {
        const char* size;
        const char* text;
    };
    // The size is divided by 1024 until it is below 1024, and only then rounded to one decimal.
    // That is why 1048575 stays in KB: it is 1023.999 there and prints as "1024.0 KB". A negative
    // size is below the limit from the start and remains in bytes.
    const Case cases[] = {
        {"0", "0.0 B"},           {"512", "512.0 B"},
        {"1023", "1023.0 B"},     {"1024", "1.0 KB"},
        {"1536", "1.5 KB"},       {"1280", "1.2 KB"},
        {"1048575", "1024.0 KB"}, {"1048576", "1.0 MB"},
        {"5368709120", "5.0 GB"}, {"1099511627776", "1.0 TB"},
        {"-5", "-5.0 B"},         {"1024.0", ""},
        {"\"1024\"", ""},         {"null", ""},
    };
    for (const auto& c : cases) {
        Json source = *parse_json(std::string(R"({"Size": )") + c.size + "}");
        EXPECT_EQ(adapt_resource(source)["fileSize"], c.text) << c.size;
    }
}

TEST(MediaResource, VideoTexts) {
    Json r =
        adapt_resource(with_video(*parse_json(R"({"Type": "Video", "Profile": "Main 10", "ColorTransfer": "smpte2084",
        "BitDepth": 10, "Level": 153})")));
    // The profile comes before the colour transfer for dynamicRange, while videoRangeType goes
    // from a missing VideoRangeType straight to the colour transfer.
    EXPECT_EQ(r["dynamicRange"], "Main 10");
    EXPECT_EQ(r["videoRangeType"], "smpte2084");
    EXPECT_EQ(r["videoBitDepth"], "10-bit");
    // The level was sent as a number and this field takes text only, in contrast to the bit depth,
    // which needs an integer.
    EXPECT_EQ(r["videoLevel"], "");

    r = adapt_resource(with_video(*parse_json(R"({"Type": "Video", "VideoRange": " ", "VideoRangeType": " DOVI ",
        "BitDepth": 10.0})")));
    // The blank VideoRange is passed over and the range type is used, trimmed.
    EXPECT_EQ(r["dynamicRange"], "DOVI");
    EXPECT_EQ(r["videoRangeType"], "DOVI");
    EXPECT_EQ(r["videoBitDepth"], "");

    r = adapt_resource(with_video(*parse_json(R"({"Type": "Video", "ColorTransfer": "arib-std-b67"})")));
    // With nothing else to go by, the colour transfer supplies all three texts.
    EXPECT_EQ(r["dynamicRange"], "arib-std-b67");
    EXPECT_EQ(r["videoRangeType"], "arib-std-b67");
    EXPECT_EQ(r["videoColorTransfer"], "arib-std-b67");
}

TEST(MediaResource, AudioTexts) {
    Json r = adapt_resource(with_audio({{"Channels", 6}, {"DisplayTitle", "English AC3 5.1"}}));
    // Channels counts only when it is text. The number 6 is ignored and the display title is
    // shown, whereas "6" in the next case is taken at once.
    EXPECT_EQ(r["audioChannels"], "English AC3 5.1");
    EXPECT_EQ(r["audioLayout"], "");
    r = adapt_resource(with_audio({{"Channels", "6"}, {"ChannelLayout", " "}, {"DisplayTitle", "D"}}));
    EXPECT_EQ(r["audioChannels"], "6");
    // audioLayout is the raw ChannelLayout, so its spaces stay, while audioChannels trims the same
    // value.
    EXPECT_EQ(r["audioLayout"], " ");
    r = adapt_resource(with_audio({{"ChannelLayout", " 5.1(side) "}}));
    EXPECT_EQ(r["audioChannels"], "5.1(side)");
    EXPECT_EQ(r["audioLayout"], " 5.1(side) ");

    EXPECT_EQ(adapt_resource(with_audio({{"Bitrate", 320000}}))["audioBitrate"], "320 kbps");
    // Two spellings of the key are read and BitRate comes first. When it is present as null, the
    // usable Bitrate beside it is not tried.
    EXPECT_EQ(adapt_resource(with_audio({{"BitRate", nullptr}, {"Bitrate", 320000}}))["audioBitrate"], "");
    EXPECT_EQ(adapt_resource(with_audio({{"BitRate", 640000}, {"Bitrate", 320000}}))["audioBitrate"], "640 kbps");
    // Rounding to whole kbps sends ties to the even number: 128.5 becomes 128 here and 129.5
    // becomes 130 on the next line.
    EXPECT_EQ(adapt_resource(with_audio({{"BitRate", 128500}}))["audioBitrate"], "128 kbps");
    EXPECT_EQ(adapt_resource(with_audio({{"BitRate", 129500}}))["audioBitrate"], "130 kbps");
    EXPECT_EQ(adapt_resource(with_audio({{"BitRate", 1411200}}))["audioBitrate"], "1411 kbps");

    EXPECT_EQ(adapt_resource(with_audio({{"SampleRate", 48000}}))["audioSampleRate"], "48000 Hz");
    EXPECT_EQ(adapt_resource(with_audio({{"SampleRate", 44100.0}}))["audioSampleRate"], "");
    EXPECT_EQ(adapt_resource(with_audio({{"BitDepth", 24}}))["audioBitDepth"], "24-bit");
    // A blank Language counts as missing, so the trimmed LanguageCode is used.
    EXPECT_EQ(adapt_resource(with_audio({{"Language", " "}, {"LanguageCode", " en "}}))["audioLanguage"], "en");
    EXPECT_EQ(adapt_resource(with_audio({{"Language", " ger "}}))["audioLanguage"], "ger");
}

TEST(MediaResource, StreamTypesAreCaseSensitive) {
    Json r = adapt_resource(*parse_json(R"({"MediaStreams": [
        {"Type": "audio", "Codec": "aac"}, {"Type": "subtitle"}, {"Type": "VIDEO", "Codec": "h264"}]})"));
    // None of the three spellings matches, so the streams are neither counted nor used as the
    // source of a codec.
    EXPECT_EQ(r["audioStreamCount"], 0);
    EXPECT_EQ(r["subtitleStreamCount"], 0);
    EXPECT_EQ(r["audioCodec"], "");
    EXPECT_EQ(r["videoCodec"], "");
}

TEST(MediaResource, StreamTitlesAndLabels) {
    Json r = adapt_resource(*parse_json(R"({"Id": "m", "MediaStreams": [
        {"Type": "Audio", "Index": 2}, {"Type": "Audio"},
        {"Type": "Subtitle", "Index": 2}, {"Type": "Subtitle", "Index": 3, "Title": " ", "Codec": " "}]})"));
    EXPECT_EQ(r["audioStreams"][0]["title"], "Audio 2");
    // A stream without an Index is titled with 0, not with its place in the list.
    EXPECT_EQ(r["audioStreams"][1]["title"], "Audio 0");
    EXPECT_EQ(r["subtitleStreams"][0]["title"], "Subtitle 2");
    EXPECT_EQ(r["subtitleStreams"][1]["title"], "Subtitle 3");
    EXPECT_FALSE(r["subtitleStreams"][0].contains("deliveryUrl"));
    // The summary uses the bare word where a stream has no text of its own, while the stream's
    // title adds the index.
    EXPECT_EQ(r["subtitleSummary"], "Subtitle / Subtitle");
    EXPECT_EQ(r["audioCodec"], "");
}

TEST(MediaResource, SubtitleSummaryTakesFourLabels) {
    Json streams = Json::array();
    for (const char* label : {"A", "B", "C", "D", "E", "F"})
        streams.push_back({{"Type", "Subtitle"}, {"DisplayTitle", label}});
    Json r = adapt_resource({{"MediaStreams", streams}});
    // The limit of four applies to the summary alone; the count and the list still hold all six
    // streams.
    EXPECT_EQ(r["subtitleSummary"], "A / B / C / D");
    EXPECT_EQ(r["subtitleStreamCount"], 6);
    EXPECT_EQ(r["subtitleStreams"].size(), 6u);

    // With one stream left, the summary is the label without any separator.
    streams.erase(streams.begin() + 1, streams.end());
    EXPECT_EQ(adapt_resource({{"MediaStreams", streams}})["subtitleSummary"], "A");
}

TEST(ResourceFormatPriority, Table) {
    struct Case {
        Json range;
        int priority;
    };
    // The ranks are found by searching for parts of the text without regard to case, highest rank
    // first. "DV HDR10" is therefore 3 and "HDR SDR" is 2, and "DVB" and "xdolbyx" also reach 3.
    // "dovi" contains neither "dolby" nor "dv" and gets 0, as does a range that is not text.
    const Case cases[] = {
        {"Dolby Vision", 3},
        {"DV", 3},
        {"dovi", 0},
        {"Dolby Vision Profile 8", 3},
        {"HDR10", 2},
        {"HDR10+", 2},
        {"HLG", 2},
        {"hdr", 2},
        {"SDR", 1},
        {"sdr", 1},
        {"", 0},
        {"Main 10", 0},
        {"DV HDR10", 3},
        {"smpte2084", 0},
        {"arib-std-b67", 0},
        {"HDR SDR", 2},
        {"DVB", 3},
        {"xdolbyx", 3},
        {5, 0},
        {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resource_format_priority(Json{{"dynamicRange", c.range}}), c.priority) << c.range.dump();
    EXPECT_EQ(resource_format_priority(Json::object()), 0);
    EXPECT_EQ(resource_format_priority(Json()), 0);
    // A bare string is not a record, so its content is not searched.
    EXPECT_EQ(resource_format_priority(Json("HDR")), 0);
}

TEST(AdaptResourceList, AnnotatesUnlessServerIsNull) {
    Json profile = load_fixture("server_profile.json");
    std::vector<Json> sources = {load_fixture("resource_full.json")["source"],
                                 load_fixture("resource_no_id.json")["source"]};
    std::vector<Json> annotated = adapt_resource_list(sources, profile);
    ASSERT_EQ(annotated.size(), 2u);
    for (const Json& r : annotated) {
        // The 38 keys of a resource plus the three that name the server.
        EXPECT_EQ(r.size(), 41u);
        EXPECT_EQ(r["sourceServerId"], "srv-home");
        EXPECT_EQ(r["sourceServerName"], "Home server");
        EXPECT_EQ(r["sourceServerIcon"], " tv ");
        // With a server given, its name replaces the one derived from the protocol; the plain call
        // below shows "Http" for the second source.
        EXPECT_EQ(r["serverName"], "Home server");
    }
    EXPECT_EQ(annotated[0]["resourceId"], "ms1001");
    EXPECT_EQ(annotated[1]["resourceId"], "https://cdn.example/movie.mp4");

    std::vector<Json> plain = adapt_resource_list(sources, Json());
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], adapt_resource(sources[0]));
    EXPECT_EQ(plain[1]["serverName"], "Http");

    // Any non-null server value is used, even one that is not a profile.
    std::vector<Json> odd = adapt_resource_list(sources, Json::array());
    // An empty array has no name to offer, so the default is used, but the server keys are still
    // added. Only null leaves the records as adapt_resource made them.
    EXPECT_EQ(odd[0]["sourceServerName"], "Emby");

    // An empty source object still yields a record, whereas a value that is not a list yields
    // none.
    EXPECT_EQ(adapt_resource_list(Json::array({Json::object()}), Json()).size(), 1u);
    EXPECT_TRUE(adapt_resource_list(Json::object(), profile).empty());
}

}  // namespace
}  // namespace tavrin
