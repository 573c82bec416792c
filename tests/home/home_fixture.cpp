/*
 * Builds the frame the tests run in and the two tools that steer the timing of fake replies. Hold
 * and Rendezvous hand out functions that run on the fake servers' side, so their state is shared
 * through pointers and guarded by a mutex. The fixture first points the environment at the fakes
 * and then sets up a real dispatcher, through which call() runs commands against whatever store()
 * has written to the settings.
 */
#include "home_fixture.h"

#include <sstream>

#include "core/log.h"
#include "core/settings_store.h"
#include "emby/commands.h"
#include "emby/home.h"
#include "main/headless_app.h"

namespace tavrin::test {

// The flag is set under the lock, so a gate that has just tested it cannot miss the wake-up. It is
// never cleared: later gates pass at once, and the second call from the destructor does no harm.
void Hold::release() {
    {
        std::lock_guard lock(*m_mutex);
        *m_released = true;
    }
    m_cv->notify_all();
}

std::function<void()> Hold::gate() {
    // Copies the pointers and not the Hold itself, so a gate still waiting when the Hold is
    // destroyed keeps its state alive.
    return [mutex = m_mutex, cv = m_cv, released = m_released] {
        std::unique_lock lock(*mutex);
        // The outcome is ignored: after 20 s the reply goes out even without a release.
        cv->wait_for(lock, std::chrono::seconds(20), [&] { return *released; });
    };
}

Responder Rendezvous::arrive(Reply reply) {
    // The reply is copied on each call, so one responder can answer several requests.
    return [state = m_state, reply = std::move(reply)](const RecordedRequest&) {
        {
            std::lock_guard lock(state->mutex);
            ++state->arrived;
        }
        // Wakes each waiting gate, as they may wait for different counts.
        state->cv.notify_all();
        return reply;
    };
}

std::function<void()> Rendezvous::gate(size_t n) {
    return [state = m_state, n] {
        std::unique_lock lock(state->mutex);
        // With gate(3) and two arrivals this waits out the limit, records the miss for good and
        // lets the reply go. The failure then shows in met(), not as a hang.
        if (!state->cv.wait_for(lock, state->limit, [&] { return state->arrived >= n; })) state->missed = true;
    };
}

bool Rendezvous::met() const {
    std::lock_guard lock(m_state->mutex);
    // Also true when no gate has run yet, so ask only after the gated replies have been used.
    return !m_state->missed;
}

size_t Rendezvous::arrived() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->arrived;
}

HomeTest::HomeTest() {
    // Differs from the token of a, so a request that carries the wrong server's token is noticed.
    b.token = "token-2";
    sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url());
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", kDefaultKey);
    // A quarter of the real limits: a held row costs 0.75 s, and a loaded
    // machine still answers the other rows well within it.
    scale_home_time_limits_for_testing(0.25);

    std::vector<CommandSpec> rows = core_command_rows();
    for (CommandSpec& row : emby_command_rows()) rows.push_back(std::move(row));
    auto registry = std::make_shared<CommandRegistry>(std::move(rows));
    // The callback drops what it is given, as these tests look only at answers, requests and the
    // log.
    auto app = std::make_shared<HeadlessApp>([](const std::string&, const Json&) {});
    m_dispatcher = std::make_unique<Dispatcher>(registry, app);
}

Json HomeTest::call(const std::string& command, std::optional<Json> payload) {
    std::optional<Json> args;
    // Without a payload the command gets no arguments at all, which is not the same as a null
    // payload.
    if (payload) args = Json{{"payload", *payload}};
    CallOutcome outcome = m_dispatcher->call(command, std::move(args));
    EXPECT_FALSE(outcome.rejected) << command << " rejected: " << outcome.rejection;
    return outcome.value;
}

Json HomeTest::store(Json patch) {
    // The patch is merged into the stored settings: keys it does not name keep their values.
    auto written = write_config(std::move(patch));
    EXPECT_TRUE(written.ok());
    return written ? *written : Json();
}

// The qualifier is needed, as the bare name would call this member again without end.
std::vector<std::string> HomeTest::log_lines() const { return test::log_lines(); }

size_t HomeTest::log_lines_containing(std::string_view text) const {
    size_t n = 0;
    // Counts lines, so a line that holds the text twice counts once.
    for (const auto& line : log_lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

Json HomeTest::dead_profile() const {
    Json p = a.profile("server-dead", "line-dead", "Dead");
    p["lines"][0]["url"] = dead_url();
    return p;
}

Json HomeTest::new_profile() const {
    Json p = a.profile("server-new", "line-new", "New");
    // Without a token the profile counts as not logged in, although its address is live.
    p.erase("accessToken");
    return p;
}

void HomeTest::store_all_servers() {
    // The order is part of what tests compare. The padded name and the empty object are there to
    // exercise trimming and defaults.
    store(Json{{"activeServerId", "server-a"},
               {"servers", Json::array({a.profile("server-a", "line-a", "Home"), dead_profile(), new_profile(),
                                        b.profile("server-b", "line-b", "  Remote  "), Json::object()})}});
}

void HomeTest::serve_tmdb(int movies, int shows) {
    auto results = [](const std::string& prefix, int n) {
        Json list = Json::array();
        // Title and name are both set because TMDB uses the first for films and the second for
        // shows. Films and shows share the ids from 1 up, so the page has to keep them apart
        // itself.
        for (int i = 1; i <= n; ++i)
            list.push_back(
                Json{{"id", i}, {"title", prefix + std::to_string(i)}, {"name", prefix + std::to_string(i)}});
        return Json{{"results", list}};
    };
    tmdb.on("GET", "/trending/movie/day", Reply::json(results("movie ", movies)));
    tmdb.on("GET", "/trending/tv/day", Reply::json(results("show ", shows)));
}

std::vector<std::string> ids_of(const Json& records) {
    std::vector<std::string> ids;
    // A missing list gives no ids, so the caller's comparison fails instead of the loop.
    if (!records.is_array()) return ids;
    for (const Json& r : records) ids.push_back(value_str(r, "id"));
    return ids;
}

std::string failure_message(const Json& answer) {
    // An answer without "ok" is taken as a success and so fails here. The type is tested first
    // because value() throws on anything but an object.
    EXPECT_TRUE(answer.is_object() && answer.value("ok", true) == false) << answer.dump();
    EXPECT_FALSE(answer.contains("data")) << answer.dump();
    return value_str(answer, "message");
}

}  // namespace tavrin::test
