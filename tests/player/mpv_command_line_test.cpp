// mpv's command line from settings, player settings and media; the helpers
// it is built from; and the version table.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/settings_store.h"
#include "player/mpv_launcher.h"
#include "player/mpv_version.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

// Checks how mpv is started: the argument list from build_mpv_args, the addresses, subtitles and
// token header that plan_mpv_handover keeps apart from it, and the text helpers and version
// parsing behind both. inputs and plan give a working baseline; a test patches the one setting it
// is about and looks up the resulting arguments with has or with_prefix. DefaultsInOrder compares
// the whole list, so it is the place that holds the order of the arguments. The two dialects stand
// on either side of mpv 0.37, where the accepted option forms change.
const MpvDialect kRecent = mpv_dialect(MpvVersion{0, 37, 0});
const MpvDialect kOld = mpv_dialect(MpvVersion{0, 35, 1});

// Leaves the window fields at their defaults, which gives a standalone player: the arguments then
// include the overlay script and a geometry. The window test sets those fields itself.
MpvLaunchPlan plan(MpvDialect dialect = kRecent) {
    MpvLaunchPlan p;
    p.ipc_path = "/run/user/1000/tavrin-mpv-1-x";
    p.cache_dir = "/data/Tavrin/mpv-cache";
    p.log_file = "/data/Tavrin/logs/mpv.log";
    p.track_select_script = "/res/mpv/scripts/tavr-track-select.lua";
    p.overlay_script = "/res/mpv/scripts/tavr-overlay.lua";
    p.dialect = dialect;
    return p;
}

MpvStartInputs inputs(Json settings_patch = Json::object(), std::optional<Json> player_settings = std::nullopt,
                      Json media = {{"title", "Film"}, {"playUrl", "http://emby/Videos/1/stream"}}) {
    MpvStartInputs in;
    in.settings = default_settings();
    merge_object(in.settings, settings_patch);
    // Copied after the merge, so that a server address or token given in the patch is present in
    // both settings and server.
    in.server = in.settings;
    in.player_settings = std::move(player_settings);
    in.media = std::move(media);
    return in;
}

bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// The first argument that begins with prefix, or "" when none does.
std::string with_prefix(const std::vector<std::string>& args, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test that does not scan the rest of the argument.
    for (const auto& a : args)
        if (a.rfind(prefix, 0) == 0) return a;
    return "";
}

TEST(MpvCommandLine, DefaultsInOrder) {
    auto in = inputs();
    in.metadata_path = "/data/Tavrin/player-metadata.json";
    auto args = build_mpv_args(in, plan());
    // The default buffer of 384 MB leads to the 192 seconds of cache. The metadata path appears
    // once for each script, and the two literals after --script-opts= have no comma between them,
    // so they form one argument. The log goes to /dev/stdout, not to the plan's log_file.
    const std::vector<std::string> expected = {
        "--force-window=immediate",
        "--no-config",
        "--osc=no",
        "--border=no",
        "--terminal=no",
        "--keep-open=no",
        "--ontop=no",
        "--hwdec=auto-safe",
        "--ytdl=no",
        "--profile=fast",
        "--cache=yes",
        "--cache-on-disk=yes",
        "--demuxer-seekable-cache=yes",
        "--demuxer-donate-buffer=yes",
        "--demuxer-readahead-secs=10",
        "--cache-secs=192",
        "--idle=once",
        "--input-default-bindings=yes",
        "--user-agent=Mozilla/5.0 Tavrin",
        "--input-ipc-server=/run/user/1000/tavrin-mpv-1-x",
        "--title=Film",
        "--demuxer-max-bytes=384M",
        "--demuxer-max-back-bytes=64M",
        "--volume=80",
        "--sub-scale=1",
        "--sub-pos=100",
        "--sub-delay=0",
        "--demuxer-cache-dir=/data/Tavrin/mpv-cache",
        "--log-file=/dev/stdout",
        "--script=/res/mpv/scripts/tavr-track-select.lua",
        "--script=/res/mpv/scripts/tavr-overlay.lua",
        "--slang=zh,chi,zho,chs,cmn",
        "--script-opts=tavr_overlay-metadata=/data/Tavrin/player-metadata.json,"
        "tavr_track_select-metadata=/data/Tavrin/player-metadata.json,tavr_track_select-default_subtitle=zh",
        "--geometry=1280x720",
    };
    EXPECT_EQ(args, expected);
}

TEST(MpvCommandLine, OldMpvGetsTheFormsItAccepts) {
    auto in = inputs({}, Json{{"subtitlePos", 95.5}});
    auto recent = build_mpv_args(in, plan(kRecent));
    auto old = build_mpv_args(in, plan(kOld));
    EXPECT_TRUE(has(recent, "--profile=fast"));
    EXPECT_FALSE(has(old, "--profile=fast"));
    EXPECT_EQ(with_prefix(recent, "--sub-pos="), "--sub-pos=95.5");
    EXPECT_EQ(with_prefix(old, "--sub-pos="), "--sub-pos=96");
    EXPECT_EQ(with_prefix(recent, "--demuxer-cache-dir="), "--demuxer-cache-dir=/data/Tavrin/mpv-cache");
    EXPECT_EQ(with_prefix(old, "--demuxer-cache-dir="), "");
    EXPECT_EQ(with_prefix(old, "--cache-dir="), "--cache-dir=/data/Tavrin/mpv-cache");
    // The old form lacks only --profile=fast; the cache directory option is renamed, not dropped,
    // so the counts differ by one.
    EXPECT_EQ(recent.size(), old.size() + 1);
}

TEST(MpvCommandLine, BufferSizesAndClamps) {
    struct Row {
        Json player_settings;
        std::vector<std::string> wanted;
    };
    // Cache seconds are half the buffer size, held to 90..360: 600 gives 300, 1000 would give 500
    // and is cut to 360. The back buffer is an eighth, held to 64..512: 600 gives 75, 8192 would
    // give 1024 and is cut to 512. A value of the wrong type falls to the default and not to the
    // document's value, so a null volume gives 80, not 30, and 512.0 gives 384, not 2048.
    const Row rows[] = {
        {{{"bufferSizeMb", 100}}, {"--demuxer-max-bytes=128M", "--cache-secs=90", "--demuxer-max-back-bytes=64M"}},
        {{{"bufferSizeMb", 600}}, {"--cache-secs=300", "--demuxer-max-back-bytes=75M"}},
        {{{"bufferSizeMb", 1000}}, {"--cache-secs=360", "--demuxer-max-back-bytes=125M"}},
        {{{"bufferSizeMb", 8192}}, {"--cache-secs=360", "--demuxer-max-back-bytes=512M"}},
        {{{"bufferSizeMb", 512.5}}, {"--demuxer-max-bytes=384M"}},
        {{{"bufferSizeMb", 512.0}}, {"--demuxer-max-bytes=384M"}},
        {{{"bufferSizeMb", "512"}}, {"--demuxer-max-bytes=384M"}},
        {{{"lastPlayerVolume", nullptr}}, {"--volume=80"}},
        {{{"lastPlayerVolume", 130}}, {"--volume=100"}},
        {{{"subtitleScale", 3}}, {"--sub-scale=2"}},
        {{{"subtitleScale", 0.6}}, {"--sub-scale=0.6"}},
        {{{"subtitlePos", 5}}, {"--sub-pos=10"}},
        {{{"subtitleDelay", -7.5}}, {"--sub-delay=-5"}},
        {{{"subtitleDelay", 0.25}}, {"--sub-delay=0.25"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(dump_json(row.player_settings));
        // The document's own values must lose to the player settings'.
        auto args =
            build_mpv_args(inputs({{"lastPlayerVolume", 30}, {"bufferSizeMb", 2048}}, row.player_settings), plan());
        for (const auto& w : row.wanted) EXPECT_TRUE(has(args, w)) << w;
    }
    // Without player settings the document's value counts.
    EXPECT_TRUE(has(build_mpv_args(inputs({{"lastPlayerVolume", 30}}), plan()), "--volume=30"));
}

// The player settles the stored buffer size for every normalised read of
// the settings; what is stored, and what a write stores, stay as given.
TEST(MpvCommandLine, StoredBufferSizeReadsSettled) {
    // stored is raw JSON text, so a row can tell 512 from 512.0 and "512". Integers are held to
    // 128..10240. Other types read as 384, and so does 18446744073709551615, which does not fit a
    // signed 64-bit integer.
    struct Row {
        const char* stored;
        Json expected;
    } rows[] = {
        {"512", 512},  {"64", 128},    {"20000", 10240},
        {"-3", 128},   {"512.0", 384}, {"\"512\"", 384},
        {"true", 384}, {"null", 384},  {"18446744073709551615", 384},
    };
    for (const auto& row : rows) {
        test::Sandbox sandbox;
        test::write_file(sandbox.settings_file(), std::string("{\"bufferSizeMb\":") + row.stored + "}");
        Json doc = read_config_raw();
        EXPECT_EQ(doc["bufferSizeMb"], row.expected) << row.stored;
        // Json treats 384 and 384.0 as equal, so the comparison above cannot show that the value
        // is an integer.
        EXPECT_TRUE(doc["bufferSizeMb"].is_number_integer()) << row.stored;
        EXPECT_EQ(read_config_stored()["bufferSizeMb"], Json::parse(row.stored)) << "stored form kept";
    }
    test::Sandbox sandbox;
    auto written = write_config(Json{{"bufferSizeMb", 99999}});
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["bufferSizeMb"], 99999) << "writes are not normalised";
    EXPECT_EQ(read_config_raw()["bufferSizeMb"], 10240);
}

// Positions are in ticks of 100 ns, ten million to the second. Exactly 3 s does not resume, one
// tick more does. A duration of 0 means that no end is known and switches off the check near the
// end; with 600 s, 595 s starts from the beginning while 593.9 s still resumes.
TEST(MpvCommandLine, ResumePosition) {
    struct Row {
        int64_t progress;
        int64_t duration;
        std::string start;  // "" when no --start
    };
    const Row rows[] = {
        {30'000'000, 0, ""},
        {30'000'001, 0, "--start=3.0000001"},
        {600'000'000, 0, "--start=60"},
        {600'000'000, 6'000'000'000, "--start=60"},
        {5'950'000'000, 6'000'000'000, ""},  // 5 s before the end
        {5'939'000'000, 6'000'000'000, "--start=593.9"},
    };
    for (const auto& row : rows) {
        Json media = {{"title", "x"}, {"playUrl", "u"}, {"progressTicks", row.progress}, {"duration", row.duration}};
        auto args = build_mpv_args(inputs({}, std::nullopt, media), plan());
        EXPECT_EQ(with_prefix(args, "--start="), row.start) << row.progress;
    }
}

// Only the exact word default leaves the choice to mpv. Default with a capital is taken as a
// language: lower-cased for --slang, but passed to the script as written. none and off both turn
// subtitles off, and the script sees off for either. With no metadata path and nothing else to
// pass on, --script-opts is left out altogether.
TEST(MpvCommandLine, Languages) {
    struct Row {
        Json settings;
        std::vector<std::string> present;
        std::vector<std::string> absent;  // prefixes
        std::string opts_part;
    };
    const Row rows[] = {
        {{{"defaultSubtitleLanguage", "none"}}, {"--sid=no"}, {"--slang="}, "tavr_track_select-default_subtitle=off"},
        {{{"defaultSubtitleLanguage", "off"}}, {"--sid=no"}, {"--slang="}, "tavr_track_select-default_subtitle=off"},
        {{{"defaultSubtitleLanguage", "Default"}}, {"--slang=default"}, {"--sid="}, "default_subtitle=Default"},
        {{{"defaultSubtitleLanguage", "default"}}, {}, {"--slang=", "--sid=", "--script-opts="}, ""},
        {{{"defaultSubtitleLanguage", ""}, {"defaultAudioLanguage", "English"}},
         {"--alang=en,eng"},
         {"--slang="},
         "tavr_track_select-default_audio=English"},
        {{{"defaultAudioLanguage", "default"}}, {}, {"--alang="}, ""},
        {{{"defaultAudioLanguage", "jpn"}}, {"--alang=jpn"}, {}, "tavr_track_select-default_audio=jpn"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(dump_json(row.settings));
        auto args = build_mpv_args(inputs(row.settings), plan());
        for (const auto& p : row.present) EXPECT_TRUE(has(args, p)) << p;
        for (const auto& a : row.absent) EXPECT_EQ(with_prefix(args, a), "") << a;
        // An empty text is found in any string, so rows without an expected option skip the
        // search, which would prove nothing.
        if (!row.opts_part.empty()) {
            EXPECT_NE(with_prefix(args, "--script-opts=").find(row.opts_part), std::string::npos);
        }
    }
}

// Names and codes are matched without regard to case and widened to the codes a track may carry.
// An unknown language such as Ja passes through in lower case.
TEST(MpvCommandLine, LanguageLists) {
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},
        {"ZH", "zh,chi,zho,chs,cmn"},
        {"Simplified Chinese", "zh,chi,zho,chs,cmn"},
        {"chs", "zh,chi,zho,chs,cmn"},
        {"English", "en,eng"},
        {"eng", "en,eng"},
        {" en", " en"},  // not trimmed
        {"Ja", "ja"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(mpv_language_arg(in), out) << in;
}

// The series title wins over the item's own, both are trimmed, and the program's name stands in
// when neither is there.
TEST(MpvCommandLine, Title) {
    EXPECT_TRUE(has(build_mpv_args(inputs({}, std::nullopt, {{"title", "  Movie  "}}), plan()), "--title=Movie"));
    EXPECT_TRUE(has(build_mpv_args(inputs({}, std::nullopt, {{"seriesTitle", " Show "}, {"title", "Ep"}}), plan()),
                    "--title=Show"));
    EXPECT_TRUE(has(build_mpv_args(inputs({}, std::nullopt, Json::object()), plan()), "--title=Tavrin"));
}

TEST(MpvHandover, SecretsAndAddressesGoOffTheCommandLine) {
    const std::string server = "http://emby:8096";
    // One subtitle for each case: the two that are embedded or have no address are dropped from
    // every expected list, and the other five differ in origin or in the form of the address.
    auto media = [&](const std::string& play_url) {
        return Json{
            {"title", "Movie"},
            {"playUrl", play_url},
            {"subtitleStreams",
             Json::array({
                 {{"isExternal", true},
                  {"deliveryUrl", server + "/sub1.srt?api_key=k"},
                  {"title", "Chinese"},
                  {"language", "chi"}},
                 {{"isExternal", true}, {"deliveryUrl", ""}, {"title", "Empty"}},
                 {{"isExternal", false}, {"deliveryUrl", server + "/embedded.srt"}, {"title", "Inside"}},
                 {{"isExternal", true},
                  {"deliveryUrl", "https://subs.example/x.srt"},
                  {"title", "English"},
                  {"language", "eng"}},
                 {{"isExternal", true}, {"deliveryUrl", "http://EMBY:8096/upper.srt"}, {"title", "Upper"}},
                 {{"isExternal", true}, {"deliveryUrl", "http://emby:8097/other-port.srt"}, {"title", "Port"}},
                 {{"isExternal", true}, {"deliveryUrl", server + "/a.srt\nscript=/tmp/x.lua"}, {"title", "Break"}},
             })},
        };
    };
    using Sub = MpvSubtitle;
    // The last field tells whether the subtitle comes from another origin than the play address.
    // EMBY and emby are the same host, since host names ignore case, but port 8097 makes another
    // origin.
    const Sub own = {server + "/sub1.srt?api_key=k", "Chinese", "chi", false};
    const Sub upper = {"http://EMBY:8096/upper.srt", "Upper", "", false};
    const Sub text_break = {server + "/a.srt\nscript=/tmp/x.lua", "Break", "", false};
    const Sub english = {"https://subs.example/x.srt", "English", "eng", true};
    const Sub port = {"http://emby:8097/other-port.srt", "Port", "", true};
    // Origin is measured against the play address, not the server, so the server's own subtitles
    // become foreign when the film plays from elsewhere. The copy leaves the shared constants
    // unchanged for the other rows.
    auto foreign = [](Sub sub) {
        sub.other_origin = true;
        return sub;
    };
    // The header is expected only when there is a token and the play address has the server's
    // origin. ByScript leaves out subtitles of the play address's origin, ByProgram lists all
    // five; in the last row none shares that origin, so ByScript lists all five as well.
    struct Row {
        const char* name;
        std::string token;
        std::string play_url;
        OwnOriginSubtitles own_subtitles;
        std::optional<std::string> header;
        std::vector<Sub> subtitles;
    } rows[] = {
        // The track-select script adds those of the play address's origin.
        {"own origin",
         "tok",
         server + "/Videos/1/stream?api_key=tok",
         OwnOriginSubtitles::ByScript,
         "X-Emby-Token: tok",
         {english, port}},
        {"without the script",
         "tok",
         server + "/Videos/1/stream?api_key=tok",
         OwnOriginSubtitles::ByProgram,
         "X-Emby-Token: tok",
         {own, english, upper, port, text_break}},
        {"a comma stays in the one value",
         "a,b;Cookie: c=1",
         server + "/v",
         OwnOriginSubtitles::ByScript,
         "X-Emby-Token: a,b;Cookie: c=1",
         {english, port}},
        {"no token", "", server + "/v", OwnOriginSubtitles::ByScript, std::nullopt, {english, port}},
        {"another origin plays without the header",
         "tok",
         "https://cdn.example/v.mkv",
         OwnOriginSubtitles::ByScript,
         std::nullopt,
         {foreign(own), english, foreign(upper), port, foreign(text_break)}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto in =
            inputs({{"embyServerUrl", server}, {"embyAccessToken", row.token}}, std::nullopt, media(row.play_url));
        auto handover = plan_mpv_handover(in, row.own_subtitles);
        ASSERT_TRUE(handover.ok()) << handover.error().message();
        EXPECT_EQ(handover->token_header, row.header);
        EXPECT_EQ(handover->subtitles, row.subtitles);
        EXPECT_EQ(handover->play_url, row.play_url);
        // Nothing of it reaches the arguments.
        for (const auto& arg : build_mpv_args(in, plan())) {
            // These are substring searches over the whole list, so the paths in plan must not
            // contain "stream", ".srt" or a row's token, or the test fails for the wrong reason.
            EXPECT_EQ(arg.find("stream"), std::string::npos) << arg;
            EXPECT_EQ(arg.find(".srt"), std::string::npos) << arg;
            if (!row.token.empty()) {
                EXPECT_EQ(arg.find(row.token), std::string::npos) << arg;
            }
        }
    }

    // A line break would end the header and begin another, so the whole handover fails instead of
    // going on without the header.
    auto refused = plan_mpv_handover(inputs({{"embyServerUrl", server}, {"embyAccessToken", "tok\r\nX-Other: 1"}},
                                            std::nullopt, media(server + "/v")));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "the access token holds characters that cannot be sent in a header; log in again");
}

// The handle is passed in decimal: 0x3a00007 is 60817415. An embedded player has no geometry,
// since the given window sets its size, and no overlay script, but keeps the track selection.
TEST(MpvCommandLine, WindowHandleAndOverlay) {
    auto p = plan();
    p.window_given = true;
    p.window_handle = 0x3a00007;
    auto embedded = build_mpv_args(inputs(), p);
    EXPECT_TRUE(has(embedded, "--wid=60817415"));
    // Only outputs that draw into the given window come before mpv's others.
    EXPECT_TRUE(has(embedded, "--vo=gpu,xv,x11,"));
    EXPECT_EQ(with_prefix(embedded, "--geometry="), "");
    EXPECT_FALSE(has(embedded, "--script=/res/mpv/scripts/tavr-overlay.lua"));
    EXPECT_TRUE(has(embedded, "--script=/res/mpv/scripts/tavr-track-select.lua"));

    // A window without a readable surface plays at the standalone size,
    // still without the overlay script.
    p.window_handle.reset();
    auto no_handle = build_mpv_args(inputs(), p);
    EXPECT_TRUE(has(no_handle, "--geometry=1280x720"));
    EXPECT_EQ(with_prefix(no_handle, "--vo="), "");
    EXPECT_FALSE(has(no_handle, "--script=/res/mpv/scripts/tavr-overlay.lua"));
}

// The mode is matched exactly, so Stereo counts as unknown and adds nothing, like off. The lambda
// keeps only the audio arguments, in order, so each list shows that nothing else was added.
TEST(MpvCommandLine, AudioModes) {
    auto args_of = [](const char* mode) {
        auto args = build_mpv_args(inputs({}, Json{{"audioEnhancementMode", mode}}), plan());
        std::vector<std::string> audio;
        for (const auto& a : args)
            if (a.rfind("--audio-", 0) == 0 || a.rfind("--ad-", 0) == 0 || a.rfind("--af=", 0) == 0) audio.push_back(a);
        return audio;
    };
    EXPECT_TRUE(args_of("off").empty());
    EXPECT_TRUE(args_of("Stereo").empty());
    EXPECT_EQ(args_of("stereo"), (std::vector<std::string>{"--audio-channels=stereo", "--ad-lavc-downmix=yes"}));
    EXPECT_EQ(args_of("night"),
              (std::vector<std::string>{"--audio-channels=stereo", "--ad-lavc-downmix=yes", "--ad-lavc-ac3drc=1"}));
    auto voice = args_of("voice");
    ASSERT_EQ(voice.size(), 4u);
    EXPECT_EQ(voice[2], "--audio-normalize-downmix=no");
    EXPECT_EQ(voice[3],
              "--af=lavfi=[pan=stereo|FL=0.70*FL+0.95*FC+0.35*BL+0.35*SL+0.20*LFE|FR=0.70*FR+0.95*FC+0.35*BR+0.35*SR+0."
              "20*LFE]");
}

// mpv splits --script-opts at commas, so a value with a comma is written as %n%text, where n is
// its length in bytes: "English, SDH" has 12. The empty codec gives no option at all.
TEST(MpvCommandLine, ScriptOptionsKeepMpvFromSplittingValues) {
    Json ps = {
        {"lastAudioTrackId", "2"},      {"lastAudioTrackTitle", "English, SDH"},
        {"lastAudioTrackLang", "eng"},  {"lastSubtitleTrackTitle", "[Forced]"},
        {"lastSubtitleTrackCodec", ""},
    };
    auto in = inputs({{"defaultSubtitleLanguage", "off"}}, ps);
    in.metadata_path = "/home/a,b/Tavrin/player-metadata.json";
    auto opts = with_prefix(build_mpv_args(in, plan()), "--script-opts=");
    EXPECT_EQ(opts,
              "--script-opts=tavr_overlay-metadata=%37%/home/a,b/Tavrin/player-metadata.json,"
              "tavr_track_select-metadata=%37%/home/a,b/Tavrin/player-metadata.json,"
              "tavr_track_select-last_audio_id=2,"
              "tavr_track_select-last_audio_title=%12%English, SDH,"
              "tavr_track_select-last_audio_lang=eng,"
              "tavr_track_select-last_subtitle_title=%8%[Forced],"
              "tavr_track_select-default_subtitle=off");

    // A leading quote, bracket or percent sign is also escaped, while an equals sign is not. The
    // length counts bytes, not characters: the two Chinese characters take three bytes each in
    // UTF-8, and the comma makes 7.
    const std::pair<const char*, const char*> values[] = {
        {"plain", "plain"}, {"a=b", "a=b"}, {"x,y", "%3%x,y"},     {"\"q", "%2%\"q"},
        {"%1%", "%3%%1%"},  {"", ""},       {"中,文", "%7%中,文"},
    };
    for (const auto& [in_text, out] : values) EXPECT_EQ(mpv_script_opt_value(in_text), out) << in_text;
}

// Numbers are written without exponent or trailing zeros, and minus zero loses its sign. Six
// significant digits would not do: 3.0000001, the resume position of one tick past 3 s, would
// become 3.
TEST(MpvCommandLine, NumberText) {
    const std::pair<double, const char*> rows[] = {
        {1.0, "1"}, {0.6, "0.6"}, {-5.0, "-5"}, {-0.0, "0"}, {3.0000001, "3.0000001"}, {1e-7, "0.0000001"},
    };
    for (const auto& [value, text] : rows) EXPECT_EQ(mpv_number_text(value), text);
}

// A leading v and a suffix such as -dirty are ignored, and a missing third number reads as 0. A
// build named after a git date has no version.
TEST(MpvVersionTable, ParsesAndPicksTheDialect) {
    struct Row {
        const char* output;
        std::optional<MpvVersion> version;
    };
    const Row rows[] = {
        {"mpv 0.35.1 Copyright \xC2\xA9 2000-2023 mpv/MPlayer/mplayer2 projects\n built on UNKNOWN",
         MpvVersion{0, 35, 1}},
        {"mpv v0.37.0-dirty Copyright", MpvVersion{0, 37, 0}},
        {"mpv 0.38.0\n", MpvVersion{0, 38, 0}},
        {"mpv 0.40", MpvVersion{0, 40, 0}},
        {"mpv git-2023-01-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        auto v = parse_mpv_version(row.output);
        EXPECT_EQ(v.has_value(), row.version.has_value()) << row.output;
        if (v && row.version) {
            EXPECT_EQ(*v, *row.version) << row.output;
        }
    }
    // The whole version is compared, not just the minor number: 1.0.0 has minor 0 and is still
    // recent.
    EXPECT_EQ(mpv_dialect(MpvVersion{0, 36, 9}), kOld);
    EXPECT_EQ(mpv_dialect(MpvVersion{0, 37, 0}), kRecent);
    EXPECT_EQ(mpv_dialect(MpvVersion{1, 0, 0}), kRecent);
    // A build that does not say its version is taken to be recent.
    EXPECT_EQ(mpv_dialect(std::nullopt), kRecent);
    EXPECT_FALSE(kOld.profile_fast || kOld.demuxer_cache_dir || kOld.fractional_sub_pos || kOld.positional_loadfile);
}

}  // namespace
}  // namespace tavrin
