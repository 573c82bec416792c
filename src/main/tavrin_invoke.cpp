// tavrin-invoke: runs page commands through the real dispatch, headless.
//
//   tavrin-invoke COMMAND [ARGS_JSON]
//       One call; ARGS_JSON is the call's whole argument object. Prints the
//       resolved answer as compact JSON on stdout (exit 0) or the rejection
//       text on stderr (exit 1). Events go to stdout as event lines first.
//   tavrin-invoke --line
//       Reads one call a line from stdin: [COMMAND] or [COMMAND, ARGS].
//       Writes {"event":..,"payload":..} lines for events emitted during a
//       call, then {"resolved": ANSWER} or {"rejected": TEXT}. A line that
//       is not such a call gets {"rejected": "invalid call line: REASON"}.
//   tavrin-invoke --parallel
//       Reads calls a line from stdin: [ID, COMMAND] or [ID, COMMAND, ARGS]
//       with ID a string, and dispatches each at once, without waiting for
//       earlier ones. Answers {"id": ID, "resolved": ANSWER} or {"id": ID,
//       "rejected": TEXT} in the order they come, events as event lines; a
//       bad line gets {"id": null, "rejected": "invalid call line"}. Ends
//       when stdin is closed and every call has answered.
//
//   TAVRIN_TEST_TIME_SCALE multiplies every time limit of the commands, as
//   in the program's test build.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "core/dispatch.h"
#include "main/command_table.h"
#include "main/headless_app.h"
#include "main/test_time_scale.h"
#include "player/player_state.h"

using tavrin::Json;

namespace {

std::mutex g_out_mutex;

void write_line(const Json& line) {
    std::lock_guard lock(g_out_mutex);
    std::string text = tavrin::dump_json(line);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int usage() {
    std::fprintf(stderr,
                 "usage: tavrin-invoke COMMAND [ARGS_JSON] | tavrin-invoke --line | tavrin-invoke --parallel\n");
    return 2;
}

int run_parallel(const tavrin::Dispatcher& dispatcher) {
    std::mutex mutex;
    std::condition_variable answered;
    size_t pending = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (tavrin::trim(line).empty()) continue;
        // Nesting is bounded here as in every parse of outside input.
        auto call = tavrin::parse_json_checked(line);
        if (!call || !call->is_array() || call->size() < 2 || call->size() > 3 || !(*call)[0].is_string() ||
            !(*call)[1].is_string()) {
            write_line(Json{{"id", nullptr}, {"rejected", "invalid call line"}});
            continue;
        }
        std::string id = (*call)[0].get<std::string>();
        std::optional<Json> args;
        if (call->size() == 3) args = (*call)[2];
        {
            std::lock_guard lock(mutex);
            ++pending;
        }
        dispatcher.handle((*call)[1].get<std::string>(), std::move(args), [&, id](tavrin::CallOutcome outcome) {
            if (outcome.rejected) write_line(Json{{"id", id}, {"rejected", outcome.rejection}});
            else write_line(Json{{"id", id}, {"resolved", std::move(outcome.value)}});
            std::lock_guard lock(mutex);
            --pending;
            answered.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return pending == 0; });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tavrin::scale_time_limits_from_environment();
    auto app = std::make_shared<tavrin::HeadlessApp>([](const std::string& event, const Json& payload) {
        write_line(Json{{"event", event}, {"payload", payload}});
    });
    tavrin::Dispatcher dispatcher(tavrin::build_command_registry(tavrin::make_player_state()), app);

    if (argc == 2 && std::string(argv[1]) == "--line") {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (tavrin::trim(line).empty()) continue;
            auto call = tavrin::parse_json_checked(line);
            if (!call) {
                write_line(Json{{"rejected", "invalid call line: " + call.error().message()}});
                continue;
            }
            if (!call->is_array() || call->empty() || !(*call)[0].is_string() || call->size() > 2) {
                write_line(Json{{"rejected", "invalid call line: expected [COMMAND] or [COMMAND, ARGS]"}});
                continue;
            }
            std::optional<Json> args;
            if (call->size() == 2) args = (*call)[1];
            auto outcome = dispatcher.call((*call)[0].get<std::string>(), args);
            if (outcome.rejected) write_line(Json{{"rejected", outcome.rejection}});
            else write_line(Json{{"resolved", outcome.value}});
        }
        return 0;
    }

    if (argc == 2 && std::string(argv[1]) == "--parallel") return run_parallel(dispatcher);

    if (argc < 2 || argc > 3) return usage();
    std::optional<Json> args;
    if (argc == 3) {
        auto parsed = tavrin::parse_json_checked(argv[2]);
        if (!parsed) {
            std::fprintf(stderr, "ARGS_JSON is not valid JSON: %s\n", parsed.error().message().c_str());
            return 2;
        }
        args = std::move(parsed).value();
    }
    auto outcome = dispatcher.call(argv[1], args);
    if (outcome.rejected) {
        std::fprintf(stderr, "%s\n", outcome.rejection.c_str());
        return 1;
    }
    write_line(outcome.value);
    return 0;
}
