/*
 * Lets tests run commands through a Dispatcher in their own process. The constructor joins the
 * core and emby command rows and collects the app's events under m_mutex; call() wraps a payload
 * as arguments and expects no rejection, while call_raw() hands back the whole outcome.
 */
#include "emby_fixture.h"

#include <sstream>

#include "core/log.h"
#include "core/settings_store.h"
#include "emby/commands.h"
#include "main/headless_app.h"

namespace tavrin::test {

EmbyTest::EmbyTest() {
    std::vector<CommandSpec> rows = core_command_rows();
    for (CommandSpec& row : emby_command_rows()) rows.push_back(std::move(row));
    auto registry = std::make_shared<CommandRegistry>(std::move(rows));
    // The callback holds this, so events may only arrive while the fixture lives.
    auto app = std::make_shared<HeadlessApp>([this](const std::string& event, const Json& payload) {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(event, payload);
    });
    m_dispatcher = std::make_unique<Dispatcher>(registry, app);
}

CallOutcome EmbyTest::call_raw(const std::string& command, std::optional<Json> args) {
    return m_dispatcher->call(command, std::move(args));
}

Json EmbyTest::call(const std::string& command, std::optional<Json> payload) {
    std::optional<Json> args;
    // Without a payload no arguments are passed at all, which differs from a null payload.
    if (payload) args = Json{{"payload", *payload}};
    CallOutcome outcome = call_raw(command, std::move(args));
    EXPECT_FALSE(outcome.rejected) << command << " rejected: " << outcome.rejection;
    return outcome.value;
}

Json EmbyTest::store(Json patch) {
    auto written = write_config(std::move(patch));
    EXPECT_TRUE(written.ok());
    return written ? *written : Json();
}

Json EmbyTest::stored_settings() const {
    auto parsed = parse_json(read_file(sandbox.settings_file()));
    // A file that does not parse gives a null value, which then fails the caller's comparison.
    return parsed ? *parsed : Json();
}

std::vector<std::string> EmbyTest::log_lines() const { return test::log_lines(); }

std::vector<std::pair<std::string, Json>> EmbyTest::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::string failure_message(const Json& answer) {
    // A missing "ok" counts as true, so an answer without it fails here.
    EXPECT_TRUE(answer.is_object() && answer.value("ok", true) == false) << answer.dump();
    EXPECT_FALSE(answer.contains("data")) << answer.dump();
    return value_str(answer, "message");
}

}  // namespace tavrin::test
