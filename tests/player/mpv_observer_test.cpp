// The observed copy behind the state poll: against a simulated mpv (which
// can stay silent, refuse, hang up or send unreadable lines) for when the
// copy is used and when the batch is, and against real mpv for changes
// showing up in the state.

#include <gtest/gtest.h>

#include <set>

#include "core/settings_store.h"
#include "player/mpv_launcher.h"
#include "player/mpv_observer.h"
#include "player/player_control.h"
#include "player_fixture.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

using test::FakeIpc;

// What one observer connection of the simulated mpv is told at once.
struct ObservePlan {
    MpvPropertyMap values;          // reported with these values
    std::set<std::string> silent;   // never reported; the rest: reported unavailable
    std::set<std::string> refused;  // observation answered with an error
    std::string after;              // written after the first reports
    bool hang_up = false;           // then close the connection
};

ObservePlan silent_plan() {
    ObservePlan plan;
    for (const auto& name : playback_status_properties()) plan.silent.insert(name);
    return plan;
}

// An mpv IPC peer: batch connections get fixed answers, observer
// connections follow a plan by their number (0 first) and then carry
// whatever the test pushes.
class SimulatedMpv {
public:
    SimulatedMpv(std::function<ObservePlan(int)> plan, MpvPropertyMap batch)
        : m_plan(std::move(plan)),
          m_batch(std::move(batch)),
          m_ipc([this](platform::LocalStream& s, FakeIpc& ipc) { serve(s, ipc); }, FakeIpc::Serving::Concurrently) {}

    const std::string& path() const { return m_ipc.path(); }
    void push(std::string line) {
        std::lock_guard lock(m_mutex);
        m_pushed.push_back(std::move(line) + "\n");
    }
    int observer_connections() const { return m_observers; }
    int open_observers() const { return m_open; }
    int batches() const { return m_batches; }

private:
    void serve(platform::LocalStream& s, FakeIpc& ipc) {
        auto lines = ipc.read_requests(s, 1);
        if (lines.empty()) return;
        bool observing = lines[0].find("observe_property") != std::string::npos;
        auto rest = ipc.read_requests(s, playback_status_properties().size() - 1);
        lines.insert(lines.end(), rest.begin(), rest.end());
        if (!observing) {
            answer_batch(s, lines);
            return;
        }
        ObservePlan plan = m_plan(m_observers++);
        std::string out;
        for (const auto& line : lines) {
            Json request = *parse_json(line);
            Json id = request["request_id"];
            std::string name = request["command"][2];
            bool refused = plan.refused.count(name) > 0;
            out += dump_json(Json{{"request_id", id}, {"error", refused ? "property not found" : "success"}}) + "\n";
            // A refused property still reports here, so that the refusal
            // alone keeps the copy from being used.
            if (plan.silent.count(name)) continue;
            Json event = {{"event", "property-change"}, {"id", id}, {"name", name}};
            if (auto it = plan.values.find(name); it != plan.values.end()) event["data"] = it->second;
            out += dump_json(event) + "\n";
        }
        // Counted before the values go out: an observer that has them is
        // already open here.
        if (!plan.hang_up) ++m_open;
        (void)s.write_all(out + plan.after);
        if (plan.hang_up) return;
        for (;;) {
            std::vector<std::string> pushed;
            {
                std::lock_guard lock(m_mutex);
                pushed.swap(m_pushed);
            }
            for (const auto& p : pushed) (void)s.write_all(p);
            auto read = s.read_line(std::chrono::milliseconds(20));
            if (!read || read->kind == platform::LineRead::Kind::End) break;
        }
        --m_open;
    }

    void answer_batch(platform::LocalStream& s, const std::vector<std::string>& lines) {
        ++m_batches;
        std::string out;
        for (const auto& line : lines) {
            Json request = *parse_json(line);
            std::string name = request["command"][1];
            Json reply = {{"request_id", request["request_id"]}};
            if (auto it = m_batch.find(name); it != m_batch.end()) {
                reply["error"] = "success";
                reply["data"] = it->second;
            } else {
                reply["error"] = "property unavailable";
            }
            out += dump_json(reply) + "\n";
        }
        (void)s.write_all(out);
    }

    std::function<ObservePlan(int)> m_plan;
    MpvPropertyMap m_batch;
    std::mutex m_mutex;
    std::vector<std::string> m_pushed;
    std::atomic<int> m_observers{0}, m_open{0}, m_batches{0};
    FakeIpc m_ipc;  // last: its threads use everything above
};

std::string change(const std::string& name, const Json& data) {
    const auto& names = playback_status_properties();
    size_t id = std::find(names.begin(), names.end(), name) - names.begin() + 1;
    Json event = {{"event", "property-change"}, {"id", id}, {"name", name}};
    if (!data.is_discarded()) event["data"] = data;
    return dump_json(event);
}

const MpvPropertyMap kBatch = {{"time-pos", 12.5}, {"volume", 40}, {"track-list", Json::array()}};
const MpvPropertyMap kObserved = {
    {"time-pos", 99.0},
    {"duration", 120.0},
    {"pause", true},
    {"volume", 70},
    {"sid", false},
    {"aid", 1},
    {"track-list", Json::array({{{"id", 1}, {"type", "video"}}, {{"id", 2}, {"type", "audio"}, {"lang", "eng"}}})},
};

ObservePlan observed_plan() {
    ObservePlan plan;
    plan.values = kObserved;
    return plan;
}

class MpvObserverTest : public ::testing::Test {
protected:
    void watch(const SimulatedMpv& mpv) {
        state->mpv->value.ipc_path = mpv.path();
        start_mpv_observer(*state->mpv, 0, mpv.path());
    }
    Json poll() { return player_mpv_control(*state, {{"action", "state"}}); }
    bool ready() {
        auto observer = mpv_observer(*state);
        return observer && observer->ready();
    }

    test::Sandbox sandbox;
    std::shared_ptr<PlayerState> state = make_player_state();
};

TEST_F(MpvObserverTest, CompleteCopyAnswersTheStateAndFollowsEveryChange) {
    // Paused, with a download rate that mpv reported once and would not
    // report again.
    SimulatedMpv mpv(
        [](int) {
            ObservePlan plan = observed_plan();
            plan.values["demuxer-cache-state"] = Json{{"raw-input-rate", 300000.0}};
            return plan;
        },
        kBatch);
    watch(mpv);
    ASSERT_TRUE(test::eventually([&] { return ready(); }));

    // The document the batch would have given for the same properties:
    // while paused the cache state is mpv's answer of the moment (here
    // unavailable), one request a poll.
    std::vector<Json> tracks(kObserved.at("track-list").begin(), kObserved.at("track-list").end());
    EXPECT_EQ(
        poll(),
        (Json{{"ok", true}, {"message", "mpv state read."}, {"data", playback_status(kObserved, tracks, false)}}));
    (void)poll();
    EXPECT_EQ(mpv.batches(), 2);

    struct Row {
        const char* property;
        Json sent;  // discarded: reported unavailable
        const char* key;
        Json shown;
    } rows[] = {
        // Playing from here on: the copy alone answers.
        {"pause", false, "pause", false},
        {"volume", 20, "volume", 20.0},
        {"time-pos", 7.25, "time", 7.25},
        {"sid", 3, "sid", 3},
        {"volume", Json(Json::value_t::discarded), "volume", 80.0},  // the default
        {"track-list", Json::array(), "tracks", Json::array()},
    };
    int while_paused = -1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property);
        mpv.push(change(row.property, row.sent));
        Json seen;
        EXPECT_TRUE(test::eventually([&] {
            seen = poll()["data"][row.key];
            return seen == row.shown;
        })) << seen;
        if (while_paused < 0) while_paused = mpv.batches();
    }
    EXPECT_EQ(poll()["data"]["speed"], "293 KB/s");
    // Events of other ids, other names for an id, and other kinds change nothing.
    mpv.push(R"({"event":"property-change","id":99,"name":"volume","data":1})");
    mpv.push(R"({"event":"property-change","id":4,"name":"pause","data":1})");
    mpv.push(R"({"event":"seek"})");
    mpv.push(change("speed", 1.5));
    ASSERT_TRUE(test::eventually([&] { return poll()["data"]["playbackRate"] == 1.5; }));
    EXPECT_EQ(poll()["data"]["volume"], 80.0);
    EXPECT_EQ(mpv.batches(), while_paused);
}

TEST_F(MpvObserverTest, StateTakesTheBatchUntilEveryPropertyHasReported) {
    ObservePlan one_missing = observed_plan();
    one_missing.silent = {"video-out-params"};
    ObservePlan one_refused = observed_plan();
    one_refused.refused = {"sub-pos"};
    const std::pair<const char*, ObservePlan> rows[] = {
        {"no events at all", silent_plan()},
        {"one property never reports", one_missing},
        {"mpv refuses one observation", one_refused},
    };
    for (const auto& [name, plan] : rows) {
        SCOPED_TRACE(name);
        SimulatedMpv mpv([plan = plan](int) { return plan; }, kBatch);
        watch(mpv);
        ASSERT_TRUE(test::eventually([&] { return mpv.open_observers() == 1; }));
        for (int i = 0; i < 3; ++i) {
            auto data = poll()["data"];
            EXPECT_EQ(data["time"], 12.5);
            EXPECT_EQ(data["volume"], 40.0);
        }
        EXPECT_EQ(mpv.batches(), 3);
        EXPECT_FALSE(ready());
        stop_mpv(*state);
    }
}

TEST_F(MpvObserverTest, LostOrUnreadableConnectionFallsBackThenReconnectsAfresh) {
    auto failing = [](std::string after, bool hang_up) {
        ObservePlan plan = observed_plan();
        plan.after = std::move(after);
        plan.hang_up = hang_up;
        return plan;
    };
    const std::pair<const char*, ObservePlan> rows[] = {
        {"mpv hangs up", failing("", true)},
        {"line that is not JSON", failing("not json\n", false)},
        {"line nested without end", failing("{\"event\":" + std::string(100000, '[') + "\n", false)},
    };
    for (const auto& [name, first] : rows) {
        SCOPED_TRACE(name);
        SimulatedMpv mpv([first = first](int n) { return n == 0 ? first : silent_plan(); }, kBatch);
        watch(mpv);
        // The second connection is open and has reported nothing: the copy
        // of the first is gone.
        ASSERT_TRUE(test::eventually([&] { return mpv.observer_connections() == 2 && mpv.open_observers() == 1; }));
        EXPECT_EQ(poll()["data"]["time"], 12.5);
        EXPECT_EQ(mpv.batches(), 1);

        for (const auto& property : playback_status_properties()) {
            Json value(Json::value_t::discarded);
            if (property == "volume") value = 33;
            // Without a track list the poll asks mpv for one separately.
            if (property == "track-list") value = Json::array();
            mpv.push(change(property, value));
        }
        ASSERT_TRUE(test::eventually([&] { return ready(); }));
        auto data = poll()["data"];
        EXPECT_EQ(data["volume"], 33.0);
        EXPECT_EQ(data["time"], 0.0);  // unavailable on the new connection
        EXPECT_EQ(mpv.batches(), 1);
        stop_mpv(*state);
    }
}

TEST_F(MpvObserverTest, EndsWithItsMpvAndNeverWatchesOneAlreadyGone) {
    SimulatedMpv mpv([](int) { return observed_plan(); }, kBatch);
    watch(mpv);
    ASSERT_TRUE(test::eventually([&] { return ready(); }));
    // A new observer for the same mpv replaces the old one and its connection.
    start_mpv_observer(*state->mpv, 0, mpv.path());
    ASSERT_TRUE(test::eventually([&] { return ready() && mpv.observer_connections() == 2; }));
    // The old connection is counted until the peer has seen it close.
    EXPECT_TRUE(test::eventually([&] { return mpv.open_observers() == 1; })) << mpv.open_observers();

    // A stop of another generation leaves it; the stop of its own ends it.
    stop_mpv_generation(*state, 7);
    EXPECT_TRUE(ready());
    stop_mpv(*state);
    EXPECT_EQ(mpv_observer(*state), nullptr);
    EXPECT_TRUE(test::eventually([&] { return mpv.open_observers() == 0; }));
    EXPECT_EQ(poll()["message"], "mpv IPC is not ready.");

    // Stopped before its observer was installed: ended at once, no connection.
    state->mpv->value.generation = 3;
    start_mpv_observer(*state->mpv, 2, mpv.path());
    EXPECT_EQ(mpv_observer(*state), nullptr);
    state->mpv->value.ipc_path = mpv.path();
    start_mpv_observer(*state->mpv, 3, "/elsewhere");
    EXPECT_EQ(mpv_observer(*state), nullptr);
}

// Real mpv, paused and headless: after each change the state poll, answered
// from the observed copy, shows the new value.
TEST(MpvObserverWithMpv, StateShowsEachChangeAndMatchesTheBatch) {
    test::Sandbox sandbox;
    auto clip = test::make_clip("observe.mkv", {{"eng", "English"}, {"jpn", "Japanese"}}, 6.0);
    ASSERT_FALSE(clip.empty());
    test::TestApp app;
    auto state = make_player_state();
    MpvStartInputs in;
    in.settings = default_settings();
    in.settings["mpvPath"] = test::mpv_wrapper("mpv-observe", "--vo=null --ao=null --pause").string();
    in.media = {{"title", "Observed"}, {"playUrl", clip.string()}};
    ASSERT_TRUE(start_mpv(app, *state, in).ok());
    auto control = [&](Json payload) { return player_mpv_control(*state, std::move(payload)); };

    Json seen;
    ASSERT_TRUE(test::eventually([&] {
        seen = control({{"action", "state"}});
        auto observer = mpv_observer(*state);
        const Json& data = seen["data"];
        return observer && observer->ready() && data["duration"].is_number() && data["duration"].get<double>() > 0 &&
               data["tracks"].size() == 3;
    })) << seen;

    // Same document as the batch gives (the clip is paused, so nothing moves
    // but what mpv's cache reports, hence the retries).
    auto pipe = mpv_ipc_path(*state).value();
    ASSERT_TRUE(test::eventually([&] {
        auto batch = send_mpv_property_batch(*state, playback_status_properties());
        if (!batch || !batch->count("track-list")) return false;
        const Json& list = batch->at("track-list");
        Json expected = playback_status(*batch, std::vector<Json>(list.begin(), list.end()), false);
        seen = control({{"action", "state"}})["data"];
        return seen == expected;
    })) << seen;

    struct Row {
        Json command;
        const char* key;
        std::function<bool(const Json&)> shows;
    } rows[] = {
        {Json::array({"set_property", "pause", false}), "pause", [](const Json& v) { return v == false; }},
        {Json::array({"set_property", "pause", true}), "pause", [](const Json& v) { return v == true; }},
        {Json::array({"set_property", "volume", 37}), "volume", [](const Json& v) { return v == 37.0; }},
        {Json::array({"seek", 4, "absolute"}), "time",
         [](const Json& v) { return v.get<double>() > 3.5 && v.get<double>() < 4.5; }},
        {Json::array({"set_property", "aid", 2}), "aid", [](const Json& v) { return v == 2; }},
        {Json::array({"set_property", "sub-delay", 0.5}), "subtitleDelay", [](const Json& v) { return v == 0.5; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(dump_json(row.command));
        ASSERT_TRUE(mpv_command_on_pipe(pipe, row.command).ok());
        EXPECT_TRUE(test::eventually([&] {
            seen = control({{"action", "state"}})["data"][row.key];
            return row.shows(seen);
        })) << seen;
    }
    ASSERT_TRUE(mpv_observer(*state)->ready());

    stop_mpv(*state);
    EXPECT_EQ(mpv_observer(*state), nullptr);
    EXPECT_TRUE(test::eventually([&] { return test::live_children().empty(); }));
}

}  // namespace
}  // namespace tavrin
