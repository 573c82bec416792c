#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

#include "core/settings_store.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

using test::Sandbox;

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st{};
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

TEST(Settings, UnreadableFilesGiveDefaults) {
    for (const char* text : {"[]", "\"text\"", "{\"a\":1,}", "\xEF\xBB\xBF{\"themeMode\":\"light\"}", "{\"a\":\"\xFF\"}"}) {
        Sandbox sandbox;
        test::write_file(sandbox.settings_file(), text);
        EXPECT_EQ(read_config_raw(), default_settings()) << text;
    }
}

TEST(Settings, BufferSizeNormalisation) {
    struct Row {
        const char* stored;
        Json expected;
    } rows[] = {
        {"512", 512},   {"64", 128},    {"20000", 10240}, {"-3", 128},   {"512.0", 384},
        {"\"512\"", 384}, {"true", 384}, {"null", 384},   {"18446744073709551615", 384},
    };
    for (const auto& row : rows) {
        Sandbox sandbox;
        test::write_file(sandbox.settings_file(), std::string("{\"bufferSizeMb\":") + row.stored + "}");
        Json doc = read_config_raw();
        EXPECT_EQ(doc["bufferSizeMb"], row.expected) << row.stored;
        EXPECT_TRUE(doc["bufferSizeMb"].is_number_integer()) << row.stored;
        EXPECT_EQ(read_config_stored()["bufferSizeMb"], Json::parse(row.stored)) << "stored form kept";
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
    EXPECT_EQ(read_config_raw()["bufferSizeMb"], 10240);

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
    // No temporary file is left behind.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(sandbox.data_dir())) entries += e.path().filename() != "logs";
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
        for (int i = 0; i < kWrites; ++i) EXPECT_TRUE(doc.contains("key-" + std::to_string(w) + "-" + std::to_string(i)));
    EXPECT_FALSE(saw_defaults.load());
}

Json profile(const char* id, Json lines, const char* active_line = nullptr) {
    Json p = {{"id", id}, {"username", "u"}, {"userId", "uid"}, {"accessToken", "tok"}, {"lastLoginAt", "1"}, {"lines", lines}};
    if (active_line) p["activeLineId"] = active_line;
    return p;
}

TEST(Projection, Cases) {
    Json two_lines = Json::array({{{"id", "l1"}, {"url", "http://one"}}, {{"id", "l2"}, {"url", "http://two/"}}});
    struct Row {
        const char* name;
        Json document;
        Json expected;  // the six session keys
    } rows[] = {
        {"no active server", Json{{"activeServerId", ""}, {"embyServerUrl", "x"}, {"embyAccessToken", "t"}},
         Json{{"activeServerId", ""}, {"embyServerUrl", ""}, {"embyUsername", ""}, {"embyUserId", ""}, {"embyAccessToken", ""}, {"lastLoginAt", ""}}},
        {"second line active", Json{{"activeServerId", "s"}, {"servers", {profile("s", two_lines, "l2")}}},
         Json{{"activeServerId", "s"}, {"embyServerUrl", "http://two/"}, {"embyUsername", "u"}, {"embyUserId", "uid"}, {"embyAccessToken", "tok"}, {"lastLoginAt", "1"}}},
        {"deleted line falls back to the first", Json{{"activeServerId", "s"}, {"servers", {profile("s", two_lines, "gone")}}},
         Json{{"activeServerId", "s"}, {"embyServerUrl", "http://one"}, {"embyUsername", "u"}, {"embyUserId", "uid"}, {"embyAccessToken", "tok"}, {"lastLoginAt", "1"}}},
        {"unknown server keeps stored keys",
         Json{{"activeServerId", "gone"}, {"servers", Json::array()}, {"embyServerUrl", "http://old"}, {"embyUsername", "o"}, {"embyUserId", "i"}, {"embyAccessToken", "t"}, {"lastLoginAt", "9"}},
         Json{{"activeServerId", "gone"}, {"embyServerUrl", "http://old"}, {"embyUsername", "o"}, {"embyUserId", "i"}, {"embyAccessToken", "t"}, {"lastLoginAt", "9"}}},
    };
    for (auto& row : rows) {
        Json projected = current_server_config(row.document);
        for (auto it = row.expected.begin(); it != row.expected.end(); ++it)
            EXPECT_EQ(projected[it.key()], it.value()) << row.name << " " << it.key();
    }
    // Mistyped profile fields become empty strings, never null.
    Json odd = profile("s", two_lines);
    odd["lastLoginAt"] = 5;
    odd.erase("accessToken");
    Json projected = current_server_config(Json{{"activeServerId", "s"}, {"servers", {odd}}});
    EXPECT_EQ(projected["lastLoginAt"], "");
    EXPECT_EQ(projected["embyAccessToken"], "");
    // Duplicate line ids: the first wins.
    Json dup = Json::array({{{"id", "a"}, {"url", "first"}}, {{"id", "a"}, {"url", "second"}}});
    EXPECT_EQ((*active_line(profile("s", dup, "a")))["url"], "first");
}

TEST(Projection, RequireConfigAndSaveThroughTheDriver) {
    Sandbox sandbox;
    EXPECT_EQ(require_config().error().message(), "Emby is not logged in.");
    Json servers = Json::array({profile("s", Json::array({{{"id", "l1"}, {"url", "http://one"}}}))});
    auto saved = test::invoke("save_settings", Json{{"payload", {{"servers", servers}, {"activeServerId", "s"}, {"embyServerUrl", "http://other"}}}}.dump());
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

}  // namespace
}  // namespace tavrin
