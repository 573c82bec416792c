// Tables of bad input through the command driver: lines that are not calls,
// payloads of every wrong shape, and every data command against a media
// server (and outside services) that answers each request with one kind of
// broken reply. Every line must get exactly one answer, and the driver must
// end on its own: no crash, no hang.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <sstream>

#include "support/fake_emby.h"
#include "support/hostile_server.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin::test {
namespace {

// An exit_code of -1 stands for a process that did not end through exit, so death by a signal
// cannot pass for success. The answers keep the order of the output, which lets a test pair
// answers[i] with the i-th line it sent.
struct DriverRun {
    int exit_code = -1;
    std::vector<Json> answers;  // the resolved/rejected lines, events left out
    size_t unreadable = 0;      // output lines that are not JSON
};

// tavrin-invoke --line over the lines, killed if it outlives the limit.
DriverRun run_lines(const Sandbox& sandbox, const std::vector<std::string>& lines) {
    const auto in = sandbox.root() / "lines.in", out = sandbox.root() / "lines.out";
    std::string text;
    // The newline is what separates calls, so no line may hold one itself: it would be read as two
    // calls and shift the pairing of the answers after it.
    for (const auto& l : lines) text += l + "\n";
    write_file(in, text);
    // The 300 seconds cover the whole batch, not one line. When they run out the driver is killed
    // and the status is not 0, so a hang shows as a wrong exit_code. The paths stand in single
    // quotes, which keeps the shell from splitting them at a space.
    const std::string cmd =
        "timeout -s KILL 300 '" + invoke_path() + "' --line <'" + in.string() + "' >'" + out.string() + "' 2>/dev/null";
    int status = run_shell(cmd);
    DriverRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream output(read_file(out));
    std::string line;
    while (std::getline(output, line)) {
        auto parsed = parse_json(line);
        // Text that does not parse is counted instead of taken as an answer, so stray output fails
        // a test by its count and does not move later answers out of step.
        if (!parsed) {
            ++run.unreadable;
            continue;
        }
        // Events do not belong to one input line, so keeping them here would pair the answers
        // after them with the wrong lines.
        if (!parsed->contains("event")) run.answers.push_back(*parsed);
    }
    return run;
}

// A depth of 3 gives [[[]]]: valid JSON, two bytes per level, so that only its depth can be a
// reason to refuse it.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// One driver process takes the whole table, so the answer to a row also shows that the rejected
// rows before it did not stop the reading of lines.
TEST(BadInput, LinesThatAreNotCallsAreRejectedWithTheirReason) {
    Sandbox sandbox;
    struct Row {
        std::string line;
        // An empty prefix matches whatever text comes back; such rows only ask for a rejection
        // with some text in it.
        std::string rejection;  // a prefix of the rejection text
    };
    // Expected where the line is valid JSON but not an array of a string and at most one more
    // element.
    const std::string shape = "invalid call line: expected [COMMAND] or [COMMAND, ARGS]";
    // The rows go from text that does not parse, over nesting past the limit, to valid JSON of the
    // wrong shape and last to well-shaped calls that are refused. The limit counts the whole line:
    // the save_settings row is 60002 levels deep, its 60000 plus the outer array and the object.
    const Row rows[] = {
        {"{", "invalid call line: [json.exception.parse_error.101] parse error at line 1, column 2"},
        {"[\"get_settings\",", "invalid call line: [json.exception.parse_error"},
        {"\xEF\xBB\xBF[\"get_settings\"]", "invalid call line: invalid JSON: a byte-order mark is not allowed"},
        {"[\"get_settings\"]\xFF", "invalid call line: [json.exception.parse_error"},
        {"[\"a\xFF\"]", "invalid call line: [json.exception.parse_error"},
        {nested(100000), "invalid call line: JSON nested deeper than 512 levels"},
        {"[\"save_settings\",{\"payload\":" + nested(60000) + "}]",
         "invalid call line: JSON nested deeper than 512 levels"},
        {"\"get_settings\"", shape},
        {"[]", shape},
        {"[null]", shape},
        {"[1,{}]", shape},
        {"[\"get_settings\",{},{}]", shape},
        {"{\"cmd\":\"get_settings\"}", shape},
        {"[\"no_such_command\"]", ""},
        {"[\"login_emby\",{\"payload\":{\"serverUrl\":1}}]", ""},
        {"[\"get_emby_detail\"]", ""},
    };
    std::vector<std::string> lines;
    for (const auto& row : rows) lines.push_back(row.line);
    DriverRun run = run_lines(sandbox, lines);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.unreadable, 0u);
    // This has to stop the test, since the loop below indexes answers by row number.
    ASSERT_EQ(run.answers.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        // The nested rows run to 200000 bytes, so the trace shows just the start of a line.
        SCOPED_TRACE(rows[i].line.substr(0, 60));
        // Stops before the lookup below, which would yield null for a missing key and throw on the
        // conversion to a string.
        ASSERT_TRUE(run.answers[i].contains("rejected")) << run.answers[i].dump();
        const std::string text = run.answers[i]["rejected"].get<std::string>();
        EXPECT_TRUE(text.starts_with(rows[i].rejection)) << text;
        EXPECT_FALSE(text.empty());
    }
}

// Commands that leave the process (the desktop opener, mpv, windows) are
// not in the sweep; everything that talks to a server or the settings is.
const char* const kCommands[] = {
    "get_settings",
    "save_settings",
    "select_mpv",
    "login_emby",
    "test_emby_login",
    "get_emby_home",
    "get_emby_categories",
    "enrich_tmdb_images",
    "enrich_tmdb_trend_assets",
    "get_emby_library_items",
    "get_emby_detail",
    "get_art_images",
    "search_emby",
    "search_emby_aggregated",
    "get_default_playlists",
    "get_aggregated_continue_watching",
    "get_aggregated_favorites",
    "get_aggregated_resource_candidates",
    "set_favorite",
    "create_playlist",
    "add_to_playlist",
    "add_to_watchlist",
    "clear_resume",
    "set_played_state",
    "probe_server_stats",
    "fetch_icon_library",
    "check_tmdb_connection",
    "get_trakt_calendar",
    "complete_trakt_auth",
    "main_window_control",
    "player_get_payload",
    "player_command",
    "report_playback",
    "player_mpv_control",
    "player_window_control",
    "fetch_danmaku",
};

// Pairs each command with each payload: 36 commands times 8 payloads make 288 lines for one broken
// reply. The url goes into the one well-typed payload, so commands that take an address from their
// arguments reach the hostile server too.
std::vector<std::string> sweep_lines(const std::string& url) {
    // The empty string means no argument element at all, as in ["get_settings"], which differs
    // from a null payload. The last entry is 503 levels deep in its full line, 500 plus an array
    // and two objects, so it stays under the limit of 512 and gets as far as the command.
    const std::vector<std::string> payloads = {
        "",
        R"({"payload":null})",
        R"({"payload":1})",
        R"({"payload":"x"})",
        R"({"payload":[]})",
        "{\"payload\":{\"id\":\"m1\",\"itemId\":\"m1\",\"query\":\"a\",\"url\":\"" + url +
            "/lib.json\",\"serverUrl\":\"" + url +
            "\",\"username\":\"u\",\"password\":\"p\",\"kind\":\"stopped\","
            "\"favorite\":true,\"played\":true,\"limit\":24,\"name\":\"n\",\"code\":\"c\"}}",
        R"({"payload":{"id":{},"itemId":[],"query":5,"url":"ftp://x","serverUrl":true,"username":[],"limit":-1,"items":"x"}})",
        "{\"payload\":{\"x\":" + nested(500) + "}}",
    };
    std::vector<std::string> lines;
    for (const char* command : kCommands)
        for (const auto& p : payloads)
            lines.push_back("[\"" + std::string(command) + "\"" + (p.empty() ? "" : "," + p) + "]");
    return lines;
}

TEST(BadInput, EveryCommandAnswersEveryBrokenServerReply) {
    const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    std::string many_headers;
    // Adds up to about 363 kB of header lines, at most 91 bytes each.
    for (int i = 0; i < 4000; ++i) many_headers += "X-H" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
    const std::string dead = dead_url();
    struct Kind {
        const char* name;
        RawReply reply;
    };
    // The replies break at different layers: the framing ("cut short" announces 4000 bytes and
    // sends 20, "broken chunk" gives a size that is not hexadecimal), the status, the JSON text,
    // and last the types of fields inside valid JSON.
    const Kind kinds[] = {
        {"deep nesting", raw_http(200, "{\"Items\":" + nested(100000) + ",\"results\":" + nested(100000) + "}")},
        {"cut short", RawReply{{RawStep{ok_head + "Content-Length: 4000\r\n\r\n{\"Items\":[{\"Id\":\"m1\""}}}},
        {"broken chunk", RawReply{{RawStep{ok_head + "Transfer-Encoding: chunked\r\n\r\nqq\r\n{}\r\n"}}}},
        {"HTTP/0.9", RawReply{{RawStep{"{\"Items\":[]}\n"}}}},
        {"huge head", RawReply{{RawStep{"HTTP/1.1 200 OK\r\n" + many_headers + "Content-Length: 2\r\n\r\n{}"}}}},
        {"huge declared body", RawReply{{RawStep{ok_head + "Content-Length: 99999999999\r\n\r\n{"}}, true}},
        {"307 elsewhere", raw_http(307, "", "Location: " + dead + "/x\r\n")},
        {"not JSON", raw_http(200, "<html>hello</html>", "", "text/html")},
        {"wrong types", raw_http(200, R"({"Items":"x","TotalRecordCount":"9","MediaSources":{},"People":7,"results":{},
                                        "AccessToken":[],"User":"u","ServerName":5,"Id":[],"Name":{},"UserData":1})")},
        {"odd items", raw_http(200, R"({"Items":[1,"a",null,[],{"Id":5},{"Id":"m1","Type":[],"UserData":"x",
                                        "ImageTags":1,"MediaSources":[1,{"MediaStreams":"x"}]}],"TotalRecordCount":-5})")},
        {"top-level array", raw_http(200, R"([{"Id":"m1"},2,[3]])")},
        {"empty", raw_http(200, "")},
        {"error status", raw_http(500, nested(2000))},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Sandbox and server are new for each kind, because the sweep includes commands that write
        // settings, and what they store must not reach the next kind.
        Sandbox sandbox;
        HostileServer server;
        server.start([&](const RawRequest&) { return kind.reply; });
        FakeEmby model;  // for a logged-in profile; its address is replaced
        Json settings = model.logged_in_settings();
        settings["servers"][0]["lines"][0]["url"] = server.url();
        settings["tmdbApiKey"] = "0123456789abcdef0123456789abcdef";
        settings["traktAccessToken"] = "t";
        // Trakt is switched on with a token whose creation time and lifetime are both 1, so its
        // end lies far in the past.
        settings["traktEnabled"] = true;
        settings["traktTokenCreatedAt"] = 1;
        settings["traktExpiresIn"] = 1;
        settings["danmakuApiUrl"] = server.url() + "/danmaku";
        write_file(sandbox.settings_file(), settings.dump());
        // The outside services are sent to the same hostile server as the media server. This has
        // to come before run_lines, which starts the driver.
        for (const char* name : {"TAVRIN_TMDB_API_ROOT", "TAVRIN_TMDB_IMAGE_ROOT", "TAVRIN_TRAKT_API_ROOT",
                                 "TAVRIN_TRAKT_BACKUP_ROOT", "TAVRIN_TRAKT_WEB_ROOT"})
            sandbox.set_env(name, server.url());
        sandbox.set_env("TAVRIN_TRAKT_CLIENT_ID", "id");
        sandbox.set_env("TAVRIN_TRAKT_CLIENT_SECRET", "secret");
        // A reply held open is given up at the time limits: a tenth of the
        // real ones here (2 s, not 20 s, for an outside service).
        sandbox.set_env("TAVRIN_TEST_TIME_SCALE", "0.1");

        const auto lines = sweep_lines(server.url());
        DriverRun run = run_lines(sandbox, lines);
        EXPECT_EQ(run.exit_code, 0) << "the driver crashed or hung";
        EXPECT_EQ(run.unreadable, 0u);
        ASSERT_EQ(run.answers.size(), lines.size());
        // Either outcome will do, since some commands can succeed without a usable reply; what
        // counts is that the line was answered.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(run.answers[i].contains("resolved") || run.answers[i].contains("rejected")) << lines[i];
    }
}

}  // namespace
}  // namespace tavrin::test
