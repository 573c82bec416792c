#include <gtest/gtest.h>

#include <sys/stat.h>
#include <regex>

#include "core/json_util.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

TEST(Log, LineFormatReplacesLineBreaks) {
    test::Sandbox sandbox;
    append_log("INFO", "a\r\nb");
    append_log("WARN", "");
    std::string text = test::read_file(sandbox.data_dir() / "logs" / "tavrin.log");
    std::regex line(
        R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[INFO\] a  b\n\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] \[WARN\] \n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    struct stat st {};
    ::stat((sandbox.data_dir() / "logs" / "tavrin.log").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Log, LoggingNeverFailsItsCaller) {
    test::Sandbox sandbox;
    test::write_file(sandbox.data_dir() / "logs", "a file where the folder should be");
    append_log("INFO", "dropped");  // must simply return
    SUCCEED();
}

TEST(Log, CompactRemoteError) {
    std::string long_body(500, 'x');
    struct Row {
        std::string body;
        std::string expected;
    } rows[] = {
        {"   ", "TMDB HTTP 401"},
        {"  <html><body>",
         "TMDB HTTP 401. The service returned an HTML error page. Check credentials, redirect URI, and network "
         "access."},
        {"<!DOCTYPE html>",
         "TMDB HTTP 401. The service returned an HTML error page. Check credentials, redirect URI, and network "
         "access."},
        {"<!doctype html>", "TMDB HTTP 401: <!doctype html>"},
        {" {\"status\":\"bad\"}\n", "TMDB HTTP 401: {\"status\":\"bad\"}"},
        {long_body, "TMDB HTTP 401: " + std::string(180, 'x')},
        {std::string(200, '\xE4'), ""},  // filled below
    };
    for (size_t i = 0; i + 1 < std::size(rows); ++i)
        EXPECT_EQ(compact_remote_error("TMDB", 401, rows[i].body), rows[i].expected) << i;
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "字";
    std::string cut;
    for (int i = 0; i < 180; ++i) cut += "字";
    EXPECT_EQ(compact_remote_error("Trakt", 500, wide), "Trakt HTTP 500: " + cut);
}

TEST(Log, CompactRemoteErrorMasksTheSecretsOfTheRequest) {
    const std::string key = "k3y/0123456789abcdef";
    struct Row {
        const char* name;
        std::string body;
        std::string expected;
    } rows[] = {
        {"known value anywhere", "{\"key\":\"" + key + "\"}", "TMDB HTTP 401: {\"key\":\"***\"}"},
        {"url-encoded value", "GET /x?k=k3y%2F0123456789abcdef&page=1", "TMDB HTTP 401: GET /x?k=***&page=1"},
        // Masked before the cut: the first part of a secret that reaches
        // past 180 characters must not be left behind.
        {"straddles the cut", std::string(170, '.') + key, "TMDB HTTP 401: " + std::string(170, '.') + "***"},
        {"markers without a known value", "GET /x?api_key=abc HTTP/1.1 Authorization: Bearer zzz",
         "TMDB HTTP 401: GET /x?api_key=*** HTTP/1.1 Authorization: Bearer ***"},
        // The media server registers its token header as a marker.
        {"a marker a level above registered", "sent X-Emby-Token: t0k&x=1 X-Emby-Token: ***",
         "TMDB HTTP 401: sent X-Emby-Token: ***&x=1 X-Emby-Token: ***"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(compact_remote_error("TMDB", 401, row.body, {key}), row.expected);
    }
}

TEST(Log, UrlSecretsAreThePasswordAndCredentialQueryValues) {
    EXPECT_EQ(url_secrets("https://u:p%40ss@dm.test/api?id=12345&apiKey=k%2F1&Token=t&sign=abc&x=y"),
              (std::vector<std::string>{"p%40ss", "p@ss", "k%2F1", "k/1", "t", "abc"}));
    EXPECT_TRUE(url_secrets("not a url").empty());
    EXPECT_TRUE(url_secrets("https://dm.test/api?episode=1&q").empty());
}

// A stand-in for the desktop opener: records its argument.
void install_fake_opener(test::Sandbox& sandbox) {
    auto bin = sandbox.root() / "bin";
    std::filesystem::create_directories(bin);
    test::write_file(bin / "xdg-open",
                     "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (sandbox.root() / "opened").string() + "\"\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    sandbox.set_env("PATH", bin.string() + ":/usr/bin:/bin");
}

TEST(LogExport, CopiesBothLogsWithAStampAndOpensTheFolder) {
    test::Sandbox sandbox;
    install_fake_opener(sandbox);
    auto logs = sandbox.data_dir() / "logs";
    test::write_file(logs / "mpv.log", "mpv says hi\n");
    append_log("INFO", "before export");
    auto target = sandbox.root() / "exports";
    ASSERT_TRUE(write_config(Json{{"logExportDir", "  " + target.string() + " "}}));

    auto answer = test::invoke("open_log_directory").answer;
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["message"], "Log directory opened.");
    EXPECT_EQ(answer["data"]["path"], target.string());
    ASSERT_EQ(answer["data"]["files"].size(), 2u);
    std::string first = answer["data"]["files"][0];
    EXPECT_TRUE(std::regex_match(first, std::regex(".*/exports/\\d{8}-\\d{6}-tavrin\\.log"))) << first;
    EXPECT_EQ(test::read_file(answer["data"]["files"][1].get<std::string>()), "mpv says hi\n");
    // The opener runs detached; give it a moment to write.
    for (int i = 0; i < 100 && !std::filesystem::exists(sandbox.root() / "opened"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(test::read_file(sandbox.root() / "opened"), target.string());
    EXPECT_NE(test::read_file(logs / "tavrin.log").find("[INFO] Logs exported: count=2 target=" + target.string()),
              std::string::npos);
}

// Each subsystem names the settings that hold its secrets; the exported
// copies leave the private folder without any of them.
TEST(LogExport, TheCopiesHoldNoSecretOfTheSettings) {
    test::Sandbox sandbox;
    install_fake_opener(sandbox);
    const std::pair<const char*, const char*> stored[] = {
        {"traktAccessToken", "trakt-access-1111"},
        {"traktRefreshToken", "trakt-refresh-2222"},
        {"traktClientSecret", "trakt-secret-3333"},
        {"tmdbApiKey", "tmdb-key-4444"},
    };
    Json settings = {
        {"logExportDir", (sandbox.root() / "exports").string()},
        {"activeServerId", "s1"},
        {"servers",
         {{{"id", "s1"}, {"accessToken", "active-token-5555"}, {"lines", {{{"id", "l"}, {"url", "http://a"}}}}},
          {{"id", "s2"}, {"accessToken", "other-token-6666"}}}}};
    std::string text = "active-token-5555 other-token-6666\n";
    for (const auto& [key, value] : stored) {
        settings[key] = value;
        text += std::string(key) + "=" + value + "\n";
    }
    ASSERT_TRUE(write_config(settings));
    test::write_file(sandbox.data_dir() / "logs" / "mpv.log", text);

    auto answer = test::invoke("open_log_directory").answer;
    ASSERT_EQ(answer["ok"], true) << answer;
    std::string copy;
    for (const Json& file : answer["data"]["files"])
        if (file.get<std::string>().ends_with("-mpv.log")) copy = file;
    ASSERT_FALSE(copy.empty()) << answer;
    EXPECT_EQ(test::read_file(copy),
              "*** ***\ntraktAccessToken=***\ntraktRefreshToken=***\ntraktClientSecret=***\ntmdbApiKey=***\n");
}

TEST(LogExport, BlankTargetExportsBesideTheLogsWhenMpvNeverRan) {
    test::Sandbox sandbox;
    install_fake_opener(sandbox);
    append_log("INFO", "only the program's own log exists");
    ASSERT_TRUE(write_config(Json{{"logExportDir", "   "}}));
    auto answer = test::invoke("open_log_directory").answer;
    ASSERT_EQ(answer["ok"], true) << answer;
    auto logs = sandbox.data_dir() / "logs";
    EXPECT_EQ(answer["data"]["path"], logs.string());
    ASSERT_EQ(answer["data"]["files"].size(), 1u);
    EXPECT_NE(test::read_file(logs / "tavrin.log").find("Logs exported: count=1 target="), std::string::npos);
}

TEST(LogExport, MissingOpenerFailsAfterCopying) {
    test::Sandbox sandbox;
    sandbox.set_env("PATH", (sandbox.root() / "nowhere").string());
    append_log("INFO", "x");
    auto answer = test::invoke("open_log_directory").answer;
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["message"].get<std::string>().rfind("Failed to open log directory: ", 0), 0u) << answer;
}

}  // namespace
}  // namespace tavrin
