/*
 * Checks how a command name and a JSON argument become an answer or a rejection, from the registry
 * through the dispatcher to a command's body. Some tests run the program's own registry, others a
 * two-row one whose bodies show what reached them. An answered outcome carries its JSON in
 * `value`, a refused one its text in `rejection`. Dispatcher::call hands the outcome straight
 * back, while handle delivers it through a callback, so a test using handle must wait before its
 * locals go. The last test puts a recording window behind the dispatcher to see which window calls
 * a payload leads to.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "core/dispatch.h"
#include "core/envelope.h"
#include "emby/login_payload.h"
#include "main/command_table.h"
#include "main/headless_app.h"
#include "player/player_state.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

// The registry is the part that varies between tests, so it is taken by value and moved in. A test
// that needs a window builds its Dispatcher directly with OneWindowApp instead.
Dispatcher make_dispatcher(std::shared_ptr<CommandRegistry> registry) {
    return Dispatcher(std::move(registry), std::make_shared<HeadlessApp>(nullptr));
}

std::shared_ptr<CommandRegistry> program_registry() { return build_command_registry(make_player_state()); }

// The page's contract: every command, in registration order, with the
// argument it takes; the rows come from four subsystems.
TEST(Registry, HoldsTheFortyOneCommandsInOrder) {
    const std::pair<const char*, ArgKind> expected[] = {
        {"get_settings", ArgKind::None},
        {"save_settings", ArgKind::Value},
        {"select_mpv", ArgKind::None},
        {"login_emby", ArgKind::Value},
        {"test_emby_login", ArgKind::Value},
        {"get_emby_home", ArgKind::None},
        {"get_emby_categories", ArgKind::None},
        {"enrich_tmdb_images", ArgKind::Value},
        {"enrich_tmdb_trend_assets", ArgKind::Value},
        {"get_emby_library_items", ArgKind::Value},
        {"get_emby_detail", ArgKind::Value},
        {"get_art_images", ArgKind::Value},
        {"search_emby", ArgKind::Value},
        {"search_emby_aggregated", ArgKind::Value},
        {"get_default_playlists", ArgKind::None},
        {"get_aggregated_continue_watching", ArgKind::None},
        {"get_aggregated_favorites", ArgKind::None},
        {"get_aggregated_resource_candidates", ArgKind::Value},
        {"set_favorite", ArgKind::Value},
        {"create_playlist", ArgKind::Value},
        {"add_to_playlist", ArgKind::Value},
        {"add_to_watchlist", ArgKind::Value},
        {"clear_resume", ArgKind::Value},
        {"set_played_state", ArgKind::Value},
        {"probe_server_stats", ArgKind::Value},
        {"fetch_icon_library", ArgKind::Value},
        {"check_tmdb_connection", ArgKind::Value},
        {"get_trakt_calendar", ArgKind::None},
        {"open_trakt_auth", ArgKind::Value},
        {"complete_trakt_auth", ArgKind::Value},
        {"play_external", ArgKind::Value},
        {"open_player_window", ArgKind::Value},
        {"main_window_control", ArgKind::Value},
        {"player_get_payload", ArgKind::None},
        {"player_switch_media", ArgKind::Value},
        {"player_command", ArgKind::Value},
        {"report_playback", ArgKind::Value},
        {"player_mpv_control", ArgKind::Value},
        {"player_window_control", ArgKind::Value},
        {"open_log_directory", ArgKind::None},
        {"fetch_danmaku", ArgKind::Value},
    };
    auto registry = program_registry();
    const auto& commands = registry->commands();
    // This has to be an ASSERT: the loop below indexes `expected` with the registry's size, and a
    // longer registry would read past the end of the array. A new command therefore needs its row
    // here, at the same position.
    ASSERT_EQ(commands.size(), std::size(expected));
    for (size_t i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].name, expected[i].first) << i;
        EXPECT_EQ(commands[i].arg, expected[i].second) << commands[i].name;
        // An empty body would still pass the name and argument checks and show up just when the
        // command is called.
        EXPECT_TRUE(commands[i].body) << commands[i].name;
    }
}

TEST(Dispatch, RejectionTexts) {
    test::Sandbox sandbox;
    auto dispatcher = make_dispatcher(program_registry());
    // The rejection text is compared whole, so wording, quoting and backticks are part of what
    // callers may rely on. Names match exactly: a capital letter or a trailing space makes a
    // different, unknown command, and the space is echoed in the text. No arguments and an object
    // without `payload` give the same message.
    struct Row {
        const char* command;
        std::optional<Json> args;
        const char* rejection;
    } rows[] = {
        {"Get_settings", std::nullopt, "Command Get_settings not found"},
        {"get_settings ", std::nullopt, "Command get_settings  not found"},
        {"save_settings", std::nullopt,
         "invalid args `payload` for command `save_settings`: command save_settings missing required key payload"},
        {"save_settings", Json::object({{"other", 1}}),
         "invalid args `payload` for command `save_settings`: command save_settings missing required key payload"},
        {"login_emby", Json{{"payload", "abc"}},
         "invalid args `payload` for command `login_emby`: invalid type: string \"abc\", expected struct LoginPayload"},
        {"login_emby", Json{{"payload", 7}},
         "invalid args `payload` for command `login_emby`: invalid type: integer `7`, expected struct LoginPayload"},
        {"login_emby", Json{{"payload", {{"username", "u"}, {"password", "p"}}}},
         "invalid args `payload` for command `login_emby`: missing field `serverUrl`"},
        {"test_emby_login", Json{{"payload", {{"serverUrl", "s"}, {"username", "u"}}}},
         "invalid args `payload` for command `test_emby_login`: missing field `password`"},
        // Keys are read in byte order, so the wrong `password` is named
        // before the missing `serverUrl`.
        {"login_emby", Json{{"payload", {{"password", 5}, {"username", "u"}}}},
         "invalid args `payload` for command `login_emby`: invalid type: integer `5`, expected a string"},
        {"login_emby", Json{{"payload", {{"serverUrl", nullptr}, {"username", "u"}, {"password", "p"}}}},
         "invalid args `payload` for command `login_emby`: invalid type: unit value, expected a string"},
        {"login_emby", Json{{"payload", {{"serverUrl", "s"}, {"username", "u"}, {"password", "p"}, {"lineId", true}}}},
         "invalid args `payload` for command `login_emby`: invalid type: boolean `true`, expected a string"},
        {"login_emby", Json{{"payload", {{"serverUrl", Json::array()}, {"username", "u"}, {"password", "p"}}}},
         "invalid args `payload` for command `login_emby`: invalid type: sequence, expected a string"},
    };
    for (const auto& row : rows) {
        auto outcome = dispatcher.call(row.command, row.args);
        EXPECT_TRUE(outcome.rejected) << row.command;
        EXPECT_EQ(outcome.rejection, row.rejection);
    }
}

TEST(Dispatch, LoginPayloadOptionalFieldsAndLists) {
    // For an optional field null counts as absent, while an empty string is a value and is kept. A
    // maintainer who folds the two together would change what `lineId` means here.
    auto read = read_login_payload(
        Json{{"serverUrl", "s"}, {"username", "u"}, {"password", "p"}, {"serverId", nullptr}, {"lineId", ""}});
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->server_id.has_value());
    EXPECT_EQ(read->line_id, std::optional<std::string>(""));
    // The payload may also be a list, read by position as server address, user name, password,
    // then server id, so the fourth element \"id\" lands in server_id. A list that stops before
    // the required fields is refused.
    auto list = read_login_payload(Json::array({"s", "u", "p", "id"}));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->server_url, "s");
    EXPECT_EQ(list->server_id, std::optional<std::string>("id"));
    EXPECT_FALSE(read_login_payload(Json::array({"s"})));
}

TEST(Dispatch, ValueArgumentsAndIgnoredPayloads) {
    // These bodies echo ctx.payload, which makes visible what the dispatcher passed on. The names
    // are borrowed from real commands, but the program's own bodies are not involved.
    auto registry = std::make_shared<CommandRegistry>(std::vector<CommandSpec>{
        command_row("get_emby_detail", ArgKind::Value,
                    [](CommandContext& ctx) -> Json { return ok("seen", ctx.payload); }),
        command_row("get_settings", ArgKind::None, [](CommandContext& ctx) -> Json { return ctx.payload; }),
    });
    auto dispatcher = make_dispatcher(registry);
    // A `payload` key holding null is present, so the command runs and sees null; a missing key
    // would be rejected before the body. In the next line the braces {1, 2} build a JSON array,
    // which arrives unchanged.
    EXPECT_EQ(dispatcher.call("get_emby_detail", Json{{"payload", nullptr}}).value["data"], nullptr);
    EXPECT_EQ(dispatcher.call("get_emby_detail", Json{{"payload", {1, 2}}}).value["data"], Json({1, 2}));
    // A payload sent to a command that takes none is not read.
    EXPECT_EQ(dispatcher.call("get_settings", Json{{"payload", 5}}).value, nullptr);
}

TEST(Dispatch, ExceptionBecomesRejectionAndCallsRunTogether) {
    // Both calls must be in their bodies at once, or neither can finish.
    auto together = std::make_shared<std::latch>(2);
    auto registry = std::make_shared<CommandRegistry>(std::vector<CommandSpec>{
        command_row("get_emby_home", ArgKind::None, [](CommandContext&) -> Json { throw std::runtime_error("boom"); }),
        command_row("get_emby_categories", ArgKind::None,
                    [together](CommandContext&) -> Json {
                        // The first call blocks here until the second arrives. If the dispatcher
                        // ran calls one after another, the test would hang rather than report a
                        // failure.
                        together->arrive_and_wait();
                        return ok("both", nullptr);
                    }),
    });
    auto dispatcher = make_dispatcher(registry);
    // The exception must stop at the dispatcher and come back as an outcome. The check looks for
    // \"boom\" inside the text, leaving the words around it free.
    auto thrown = dispatcher.call("get_emby_home");
    EXPECT_TRUE(thrown.rejected);
    EXPECT_NE(thrown.rejection.find("boom"), std::string::npos);

    // The callbacks capture both locals by reference and may run on other threads, hence the
    // atomic counter and the wait at the end. Leaving the test before both callbacks have run
    // would let them write to dead objects.
    std::atomic<int> answered{0};
    std::latch done(2);
    for (int i = 0; i < 2; ++i)
        dispatcher.handle("get_emby_categories", std::nullopt, [&](CallOutcome o) {
            // The counter is raised before count_down, so once the wait below returns, the load
            // sees both increments. A rejected call still counts down, which turns a failure into
            // a wrong total instead of a hang.
            if (!o.rejected && o.value["ok"] == true) ++answered;
            done.count_down();
        });
    done.wait();
    EXPECT_EQ(answered.load(), 2);
}

TEST(Invoke, DriverResolvesRejectsAndRunsLines) {
    // The sandbox comes first because the commands below read and save settings. It keeps the
    // expected default of 384 independent of what the user running the tests has stored.
    test::Sandbox sandbox;
    auto settings = test::invoke("get_settings");
    EXPECT_EQ(settings.exit_code, 0);
    EXPECT_EQ(settings.answer["bufferSizeMb"], 384);

    auto missing = test::invoke("nope");
    // A rejection is reported as exit code 1 with the bare text and a newline on the error stream.
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Command nope not found\n");

    // The lines run in order over the same settings: the first saves the light theme and the
    // second reads it back. The third has a number where an object is needed, and its rejection is
    // an answer line like the others, so three lines in give three out.
    auto lines = test::invoke_lines({R"(["save_settings",{"payload":{"themeMode":"light"}}])", R"(["get_settings"])",
                                     R"(["login_emby",{"payload":1}])"});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["resolved"]["themeMode"], "light");
    EXPECT_EQ(lines[1]["resolved"]["themeMode"], "light");
    EXPECT_TRUE(lines[2].contains("rejected"));
}

TEST(MainWindowControl, AnswersHandledWithoutWindows) {
    test::Sandbox sandbox;
    auto dispatcher = make_dispatcher(program_registry());
    // The payloads are a bare string, an object with an unknown action, a number and null. With no
    // window to act on, the answer is the same for each of them, and malformed input is not
    // rejected.
    for (Json payload : {Json("maximize"), Json{{"action", "Close"}}, Json(42), Json(nullptr)})
        EXPECT_EQ(dispatcher.call("main_window_control", Json{{"payload", payload}}).value,
                  ok("Window command handled.", nullptr));
}

// Records the operations that tests compare, in the order they arrive. Queries, fullscreen and
// always-on-top calls succeed without leaving an entry, so asking for the window's state does not
// disturb the expected list.
class FakeWindow final : public Window {
public:
    std::string label() const override { return "main"; }
    Result<void> show() override { return record("show"); }
    Result<void> focus() override { return record("focus"); }
    Result<void> request_close() override { return record("close"); }
    Result<void> destroy() override { return record("destroy"); }
    Result<void> minimize() override { return record("minimize"); }
    Result<void> maximize() override {
        // The flag must follow the calls, since a second maximize request is expected to turn into
        // unmaximize once is_maximized answers true.
        maximized = true;
        return record("maximize");
    }
    Result<void> unmaximize() override {
        maximized = false;
        return record("unmaximize");
    }
    Result<bool> is_maximized() override { return maximized; }
    Result<void> set_fullscreen(bool) override { return {}; }
    Result<bool> is_fullscreen() override { return false; }
    Result<void> set_always_on_top(bool) override { return {}; }
    Result<bool> is_always_on_top() override { return false; }
    Result<std::optional<uint64_t>> native_handle() override { return std::optional<uint64_t>(); }

    std::vector<std::string> calls;
    bool maximized = false;

private:
    Result<void> record(const char* what) {
        calls.push_back(what);
        return {};
    }
};

// An application with a single window, labelled \"main\"; another label yields null and creating a
// window fails. The window is a public shared pointer so that a test can read its calls after
// dispatching.
class OneWindowApp final : public AppHandle {
public:
    std::shared_ptr<FakeWindow> main = std::make_shared<FakeWindow>();
    std::shared_ptr<Window> get_window(const std::string& label) override { return label == "main" ? main : nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override { return Error("no"); }
    Result<void> emit(const std::string&, const Json&) override { return {}; }
    std::filesystem::path resource_dir() const override { return {}; }
    Result<void> open_url(const std::string&) override { return {}; }
};

TEST(MainWindowControl, ActsOnTheMainWindow) {
    auto app = std::make_shared<OneWindowApp>();
    Dispatcher dispatcher(program_registry(), app);
    // Five payloads lead to four calls. The string maximizes the window, the object form then
    // finds it maximized and restores it, and minimize follows. \"Close\" is answered as handled
    // but adds no call, because action names are case-sensitive; \"close\" does.
    for (Json payload : {Json("maximize"), Json{{"action", "maximize"}}, Json("minimize"), Json{{"action", "Close"}},
                         Json{{"action", "close"}}})
        EXPECT_EQ(dispatcher.call("main_window_control", Json{{"payload", payload}}).value["message"],
                  "Window command handled.");
    EXPECT_EQ(app->main->calls, (std::vector<std::string>{"maximize", "unmaximize", "minimize", "close"}));
}

}  // namespace
}  // namespace tavrin
