#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
#include <thread>

#include "core/settings_store.h"
#include "media/server_config.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

using test::Sandbox;

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(Settings, DefaultsWithoutAFile) {
    Sandbox sandbox;
    Json doc = read_config_raw();
    EXPECT_EQ(doc.size(), 64u);
    EXPECT_EQ(doc, default_settings());
    EXPECT_EQ(doc["bufferSizeMb"], 384);
    EXPECT_TRUE(doc["subtitleDelay"].is_number_integer());
    EXPECT_TRUE(doc["subtitleScale"].is_number_float());
    EXPECT_EQ(doc["iconLibraries"].size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(sandbox.settings_file()));
}

// The document every level's defaults make together, as the page has always
// been sent it. The levels register their own parts when they are linked;
// the driver and this test both link every level, so a part the linker left
// out of either shows here.
const char* const kDefaultsDocument =
    R"({"activeServerId":"","aggregateContinueWatchingEnabled":false,"aggregateFavoritesEnabled":false,)"
    R"("aggregateSearchEnabled":false,"audioEnhancementMode":"off","audioEnhancementReminder":true,)"
    R"("bufferSizeMb":384,"carouselTmdbBackdrop":false,"danmakuApiUrl":"","danmakuArea":0.5,)"
    R"("danmakuBlockBottom":false,"danmakuBlockScroll":false,"danmakuBlockTop":false,"danmakuEnabled":false,)"
    R"("danmakuFontSize":26,"danmakuOffset":0,"danmakuOpacity":0.85,"danmakuSpeed":1.0,)"
    R"("defaultAudioLanguage":"default","defaultSubtitleLanguage":"zh","detailArtworkBackdrop":false,)"
    R"("detailSlimProgressEnabled":true,"disableLeftDrawerHover":false,"disableRightDrawerHover":false,)"
    R"("embyAccessToken":"","embyServerUrl":"","embyUserId":"","embyUsername":"",)"
    R"("iconLibraries":["https://raw.githubusercontent.com/tavrin-app/icons/main/tavrin-icons.json"],)"
    R"("lastAudioTrackCodec":"","lastAudioTrackId":"","lastAudioTrackLang":"","lastAudioTrackMediaId":"",)"
    R"("lastAudioTrackTitle":"","lastLoginAt":"","lastPlayerVolume":80,"lastSubtitleTrackCodec":"",)"
    R"("lastSubtitleTrackId":"","lastSubtitleTrackLang":"","lastSubtitleTrackMediaId":"",)"
    R"("lastSubtitleTrackTitle":"","logExportDir":"","mpvPath":"","overviewCollapseEnabled":false,)"
    R"("playerEngine":"mpv","searchHistory":[],"servers":[],"showResourceTags":true,"skipMarkers":{},)"
    R"("subtitleDelay":0,"subtitlePos":100,"subtitleScale":1.0,"themeMode":"dark","tmdbApiKey":"",)"
    R"("tmdbEnabled":false,"traktAccessToken":"","traktClientId":"","traktClientSecret":"",)"
    R"("traktEnabled":false,"traktExpiresIn":0,"traktRefreshToken":"","traktTokenCreatedAt":0,)"
    R"("traktUsername":"","watchlistIds":[]})";

TEST(Settings, EveryProgramHasTheWholeDefaultsDocument) {
    Sandbox sandbox;
    EXPECT_EQ(default_settings().dump(), kDefaultsDocument);
    auto run = test::invoke("get_settings");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.answer.dump(), kDefaultsDocument);
}

TEST(Settings, UnreadableFilesGiveDefaults) {
    for (const char* text :
         {"[]", "\"text\"", "{\"a\":1,}", "\xEF\xBB\xBF{\"themeMode\":\"light\"}", "{\"a\":\"\xFF\"}"}) {
        Sandbox sandbox;
        test::write_file(sandbox.settings_file(), text);
        EXPECT_EQ(read_config_raw(), default_settings()) << text;
    }
}

TEST(Settings, WriteMergesShallowlyAndFileIsThePrettyDump) {
    Sandbox sandbox;
    test::write_file(sandbox.settings_file(),
                     R"({"custom":{"x":1},"skipMarkers":{"a":1,"b":2},"themeMode":null,"bufferSizeMb":99999})");
    auto written = write_config(Json{{"skipMarkers", {{"c", 3}}}, {"searchHistory", {"a"}}});
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["skipMarkers"], Json({{"c", 3}}));
    EXPECT_EQ((*written)["custom"], Json({{"x", 1}}));
    EXPECT_EQ((*written)["themeMode"], nullptr);
    EXPECT_EQ((*written)["bufferSizeMb"], 99999) << "writes are not normalised";
    EXPECT_EQ(test::read_file(sandbox.settings_file()), written->dump(2));

    // A patch that is not an object merges nothing but still rewrites.
    auto same = write_config(Json::array({1}));
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *written);
}

TEST(Settings, FilesArePrivateAndReplacedAtomically) {
    Sandbox sandbox;
    ASSERT_TRUE(write_config(Json{{"themeMode", "light"}}));
    EXPECT_EQ(mode_of(sandbox.data_dir()), 0700u);
    EXPECT_EQ(mode_of(sandbox.settings_file()), 0600u);
    // No temporary file is left behind (the lock file stays, empty).
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(sandbox.data_dir()))
        entries += e.path().filename() != "logs" && e.path().filename() != "tavrin-config.json.lock";
    EXPECT_EQ(entries, 1u);
}

TEST(Settings, InvalidFileIsKeptBeforeAWriteReplacesIt) {
    Sandbox sandbox;
    test::write_file(sandbox.settings_file(), "{\"servers\": [ broken");
    ASSERT_TRUE(write_config(Json{{"themeMode", "light"}}));
    auto kept = sandbox.settings_file();
    kept += ".invalid";
    EXPECT_EQ(test::read_file(kept), "{\"servers\": [ broken");
    EXPECT_EQ(read_config_raw()["themeMode"], "light");
}

TEST(Settings, DataFolderFromEnvironment) {
    Sandbox sandbox;
    sandbox.set_env("LOCALAPPDATA", std::nullopt);
    sandbox.set_env("APPDATA", (sandbox.root() / "roaming").string());
    EXPECT_EQ(*app_data_dir(), sandbox.root() / "roaming" / "Tavrin");
    sandbox.set_env("APPDATA", std::nullopt);
    EXPECT_EQ(*app_data_dir(), sandbox.root() / "home" / ".local" / "share" / "Tavrin");
    sandbox.set_env("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(*app_data_dir(), sandbox.root() / "home" / ".local" / "share" / "Tavrin");
}

TEST(Settings, ConcurrentWritersLoseNoKeyAndReadersNeverSeeDefaults) {
    Sandbox sandbox;
    ASSERT_TRUE(write_config(Json{{"activeServerId", "keep"}}));
    constexpr int kWriters = 8, kWrites = 20;
    std::atomic<bool> saw_defaults{false};
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            if (read_config_stored()["activeServerId"] != "keep") saw_defaults = true;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < kWrites; ++i)
                (void)write_config(Json{{"key-" + std::to_string(w) + "-" + std::to_string(i), i}});
        });
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    Json doc = read_config_stored();
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kWrites; ++i)
            EXPECT_TRUE(doc.contains("key-" + std::to_string(w) + "-" + std::to_string(i)));
    EXPECT_FALSE(saw_defaults.load());
}

Json profile(const char* id, Json lines, const char* active_line = nullptr) {
    Json p = {{"id", id},           {"username", "u"}, {"userId", "uid"}, {"accessToken", "tok"},
              {"lastLoginAt", "1"}, {"lines", lines}};
    if (active_line) p["activeLineId"] = active_line;
    return p;
}

TEST(Projection, RequireConfigAndSaveThroughTheDriver) {
    Sandbox sandbox;
    EXPECT_EQ(require_config().error().message(), "Emby is not logged in.");
    Json servers = Json::array({profile("s", Json::array({{{"id", "l1"}, {"url", "http://one"}}}))});
    auto saved = test::invoke(
        "save_settings",
        Json{{"payload", {{"servers", servers}, {"activeServerId", "s"}, {"embyServerUrl", "http://other"}}}}.dump());
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.answer["embyServerUrl"], "http://one");
    EXPECT_EQ(test::read_file(sandbox.settings_file()), saved.answer.dump(2));
    EXPECT_TRUE(require_config());
    EXPECT_EQ(test::invoke("select_mpv").answer, "");
}

TEST(Projection, SaveSettingsRejectsWhenTheFileCannotBeWritten) {
    Sandbox sandbox;
    std::filesystem::create_directories(sandbox.settings_file());  // a folder where the file should be
    auto saved = test::invoke("save_settings", R"({"payload":{}})");
    EXPECT_EQ(saved.exit_code, 1);
    EXPECT_FALSE(saved.err.empty());
}

const char* kStoredServers = R"({"servers":[{"id":"s"}],"activeServerId":"s","traktAccessToken":"t"})";
const char* kStoredGood = R"({"servers":[{"id":"s","lines":[{"id":"l","url":"http://one"}]}],"activeServerId":"s"})";

// A read that fails is not an invalid file: nothing is written over it and
// the reason reaches the caller. Simulated through the reader, since root
// reads every file whatever its mode.
TEST(SettingsReadErrors, AFailedReadFailsTheWriteAndChangesNothing) {
    Sandbox sandbox;
    test::write_file(sandbox.settings_file(), kStoredServers);
    for (const char* reason : {"Permission denied", "Too many open files", "Input/output error"}) {
        SCOPED_TRACE(reason);
        set_settings_file_reader_for_testing([&](const std::filesystem::path&) -> Result<std::optional<std::string>> {
            return Error(std::string("Cannot read the settings file: ") + reason);
        });
        auto written = write_config(Json{{"themeMode", "light"}});
        auto updated = update_config([](const Json&) -> Result<Json> { return Json{{"themeMode", "light"}}; });
        auto read = try_read_config_raw();
        auto required = require_config();
        set_settings_file_reader_for_testing(nullptr);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message(), std::string("Cannot read the settings file: ") + reason);
        ASSERT_FALSE(updated);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message(), written.error().message());
        ASSERT_FALSE(required);
        EXPECT_EQ(required.error().message(), written.error().message());
        EXPECT_EQ(test::read_file(sandbox.settings_file()), kStoredServers);
        auto kept = sandbox.settings_file();
        kept += ".invalid";
        EXPECT_FALSE(std::filesystem::exists(kept));
    }
}

TEST(SettingsReadErrors, AFolderInPlaceOfTheFileFailsGetAndSaveWithTheReason) {
    Sandbox sandbox;
    std::filesystem::create_directories(sandbox.settings_file() / "inside");
    auto got = test::invoke("get_settings");
    EXPECT_EQ(got.exit_code, 1);
    EXPECT_EQ(got.err, "Cannot read the settings file: Is a directory\n");
    auto saved = test::invoke("save_settings", R"({"payload":{"themeMode":"light"}})");
    EXPECT_EQ(saved.exit_code, 1);
    EXPECT_EQ(saved.err, "Cannot read the settings file: Is a directory\n");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.settings_file() / "inside"));
    // Commands that need a server say why they cannot have one.
    auto home = test::invoke("get_emby_home");
    EXPECT_EQ(home.answer["message"], "Cannot read the settings file: Is a directory");
}

TEST(SettingsReadErrors, AFailedCopyOfAnInvalidFileStopsTheWrite) {
    Sandbox sandbox;
    test::write_file(sandbox.settings_file(), "{\"servers\": [ broken");
    auto kept = sandbox.settings_file();
    kept += ".invalid";
    std::filesystem::create_directories(kept / "busy");  // the copy cannot replace a folder
    auto written = write_config(Json{{"themeMode", "light"}});
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message().starts_with("Cannot keep a copy of the unreadable settings file: "))
        << written.error().message();
    EXPECT_EQ(test::read_file(sandbox.settings_file()), "{\"servers\": [ broken");
}

TEST(SettingsFiles, StaleTemporariesAreRemovedAndAWideFolderIsNarrowed) {
    Sandbox sandbox;
    ASSERT_TRUE(app_data_dir());
    ::chmod(sandbox.data_dir().c_str(), 0755);
    ASSERT_TRUE(app_data_dir());
    EXPECT_EQ(mode_of(sandbox.data_dir()), 0700u);

    const std::filesystem::path stale[] = {sandbox.data_dir() / "tavrin-config.json.tmp-4242-1",
                                           sandbox.data_dir() / "tavrin-config.json.tmp-99-123456"};
    for (const auto& p : stale) test::write_file(p, std::string(4096, 'x'));
    const auto unrelated = sandbox.data_dir() / "notes.tmp-1";
    test::write_file(unrelated, "mine");
    ASSERT_TRUE(write_config(Json{{"themeMode", "light"}}));
    for (const auto& p : stale) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(std::filesystem::exists(unrelated));
}

TEST(SettingsFiles, DeeplyNestedValuesAreRefused) {
    Sandbox sandbox;
    ASSERT_TRUE(write_config(Json{{"themeMode", "light"}}));
    const std::string before = test::read_file(sandbox.settings_file());
    auto nested = [](size_t depth) {
        Json v = 1;
        for (size_t i = 0; i < depth; ++i) v = Json::array({std::move(v)});
        return v;
    };
    auto refused = write_config(Json{{"skipMarkers", nested(kMaxSettingsValueDepth + 1)}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The setting skipMarkers is nested deeper than 16 levels.");
    EXPECT_EQ(test::read_file(sandbox.settings_file()), before);
    EXPECT_TRUE(write_config(Json{{"skipMarkers", nested(kMaxSettingsValueDepth)}}));

    // A page call nested far deeper is refused by the reader, not the store.
    std::string deep(5000, '[');
    auto saved = test::invoke("save_settings", "{\"payload\":{\"x\":" + deep + std::string(5000, ']') + "}}");
    EXPECT_EQ(saved.exit_code, 2);
    EXPECT_EQ(saved.err, "ARGS_JSON is not valid JSON: JSON nested deeper than 512 levels\n");
}

// The program's lifetime is the driver's process here: each --line run is
// one lifetime, so the once-only notice is seen as the page would see it.
TEST(SettingsNotice, GetSettingsNamesTheKeptCopyOnce) {
    const std::string broken = "{\"servers\": [ broken";
    {
        SCOPED_TRACE("a corrupt file is kept at the first get_settings and named once");
        Sandbox sandbox;
        test::write_file(sandbox.settings_file(), broken);
        auto kept = sandbox.settings_file();
        kept += ".invalid";
        auto lines = test::invoke_lines({R"(["get_settings"])", R"(["get_settings"])"});
        ASSERT_EQ(lines.size(), 2u);
        Json first = lines[0]["resolved"], second = lines[1]["resolved"];
        EXPECT_EQ(first[kKeptCopyNoticeKey], kept.string());
        EXPECT_EQ(test::read_file(kept), broken);
        first.erase(kKeptCopyNoticeKey);
        EXPECT_EQ(first, read_config_raw()) << "otherwise the defaults, as before";
        EXPECT_EQ(second, read_config_raw()) << "told once";
        EXPECT_EQ(test::read_file(sandbox.settings_file()), broken) << "the file itself is left as it is";
        EXPECT_EQ(mode_of(kept), 0600u);
    }
    {
        SCOPED_TRACE("a copy kept by a write is named by the next get_settings, and never stored");
        Sandbox sandbox;
        test::write_file(sandbox.settings_file(), "[]");
        auto kept = sandbox.settings_file();
        kept += ".invalid";
        auto lines =
            test::invoke_lines({R"(["save_settings",{"payload":{"themeMode":"light","settingsFileKeptAs":"x"}}])",
                                R"(["get_settings"])", R"(["get_settings"])"});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_FALSE(lines[0]["resolved"].contains(kKeptCopyNoticeKey));
        EXPECT_EQ(lines[1]["resolved"][kKeptCopyNoticeKey], kept.string());
        EXPECT_EQ(lines[1]["resolved"]["themeMode"], "light");
        EXPECT_FALSE(lines[2]["resolved"].contains(kKeptCopyNoticeKey));
        EXPECT_FALSE(read_config_stored().contains(kKeptCopyNoticeKey));
    }
    {
        SCOPED_TRACE("a good file, or none: the answer is exactly the document, and no copy");
        Sandbox sandbox;
        auto none = test::invoke("get_settings");
        EXPECT_EQ(none.out, dump_json(read_config_raw()) + "\n");
        test::write_file(sandbox.settings_file(), kStoredGood);
        auto good = test::invoke("get_settings");
        EXPECT_EQ(good.out, dump_json(read_config_raw()) + "\n");
        EXPECT_EQ(good.answer["activeServerId"], "s");
        auto kept = sandbox.settings_file();
        kept += ".invalid";
        EXPECT_FALSE(std::filesystem::exists(kept));
    }
}

// Every command reads the whole document and the page is sent all of it:
// a file above the cap is refused as a corrupt one is, unread, and no
// write stores a document above it.
TEST(SettingsFiles, FilesAboveTheSizeCapAreKeptAsInvalidAndWritesStayBelowIt) {
    Sandbox sandbox;
    auto kept = sandbox.settings_file();
    kept += ".invalid";
    auto document_of_size = [](size_t bytes) {
        std::string head = R"({"activeServerId":"s","servers":[{"id":"s"}],"pad":")";
        std::string tail = "\"}";
        return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
    };
    const std::string at_cap = document_of_size(kMaxSettingsFileBytes);
    test::write_file(sandbox.settings_file(), at_cap);
    EXPECT_EQ(read_config_raw()["activeServerId"], "s") << "a file of exactly the cap is read";

    const std::string above = document_of_size(kMaxSettingsFileBytes + 1);
    test::write_file(sandbox.settings_file(), above);
    EXPECT_FALSE(read_config_raw().contains("pad")) << "the defaults, as for a corrupt file";
    EXPECT_EQ(read_config_raw()["activeServerId"], "");
    auto got = test::invoke("get_settings");
    ASSERT_EQ(got.exit_code, 0) << got.err;
    EXPECT_EQ(got.answer[kKeptCopyNoticeKey], kept.string());
    EXPECT_EQ(std::filesystem::file_size(kept), above.size());

    // The same through a reader that answers the bytes (the cap is not
    // only a size check of the file system).
    set_settings_file_reader_for_testing([&](const std::filesystem::path&) -> Result<std::optional<std::string>> {
        return std::optional<std::string>(above);
    });
    Json through_reader = read_config_raw();
    set_settings_file_reader_for_testing(nullptr);
    EXPECT_FALSE(through_reader.contains("pad"));

    ASSERT_TRUE(write_config(Json{{"themeMode", "light"}}));
    EXPECT_EQ(read_config_raw()["themeMode"], "light");
    const std::string before = test::read_file(sandbox.settings_file());
    auto refused = write_config(Json{{"pad", std::string(kMaxSettingsFileBytes, 'y')}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The settings document would be larger than 2 MiB.");
    EXPECT_EQ(test::read_file(sandbox.settings_file()), before);
    // The page's save is rejected with the reason, not left hanging.
    auto saved = test::invoke_lines(
        {Json::array({"save_settings", {{"payload", {{"pad", std::string(kMaxSettingsFileBytes, 'y')}}}}}).dump()});
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], Json({{"rejected", "The settings document would be larger than 2 MiB."}}));
    EXPECT_EQ(test::read_file(sandbox.settings_file()), before);
}

// The program and a second tool write the same file: the file lock keeps
// each read-merge-write whole, so neither loses the other's keys.
TEST(SettingsFiles, TwoProcessesLoseNoKeys) {
    Sandbox sandbox;
    constexpr int kPerProcess = 120;
    std::string inputs[2];
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kPerProcess; ++i)
            inputs[p] += "[\"save_settings\",{\"payload\":{\"k" + std::to_string(p) + "-" + std::to_string(i) +
                         "\":" + std::to_string(i) + "}}]\n";
    const auto in0 = sandbox.root() / "in0", in1 = sandbox.root() / "in1";
    test::write_file(in0, inputs[0]);
    test::write_file(in1, inputs[1]);
    const std::string bin = test::invoke_path();
    const std::string cmd = "'" + bin + "' --line <'" + in0.string() + "' >/dev/null & '" + bin + "' --line <'" +
                            in1.string() + "' >/dev/null & wait";
    ASSERT_EQ(test::run_shell(cmd), 0);
    Json doc = read_config_stored();
    int missing = 0;
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kPerProcess; ++i)
            missing += !doc.contains("k" + std::to_string(p) + "-" + std::to_string(i));
    EXPECT_EQ(missing, 0);
}

}  // namespace
}  // namespace tavrin
