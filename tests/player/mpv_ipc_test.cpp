// The IPC client against a scripted peer: how replies, events, odd ids and
// broken streams are read.

#include <gtest/gtest.h>

#include "player/mpv_ipc.h"
#include "player_fixture.h"

namespace tavrin {
namespace {

using test::FakeIpc;

// Only the socket path is filled in, so the client connects to `pipe` although no mpv was ever
// started. It is written without a lock because the state was made just above and no second thread
// uses it yet.
std::shared_ptr<PlayerState> state_on(const std::string& pipe) {
    auto state = make_player_state();
    state->mpv->value.ipc_path = pipe;
    return state;
}

// A peer that reads `requests` lines, then writes `reply` and hangs up.
FakeIpc::Script answer(size_t requests, std::string reply) {
    // Both arguments are captured by copy, because the script runs after answer() has returned.
    return [requests, reply](platform::LocalStream& s, FakeIpc& ipc) {
        ipc.read_requests(s, requests);
        (void)s.write_all(reply);
    };
}

// The order fixes the ids: requests are numbered from 1, so "pause" is 1, "volume" 2 and
// "track-list" 3. The scripted batch replies below rely on these numbers, so reordering the names
// breaks them.
const std::vector<std::string> kThree = {"pause", "volume", "track-list"};

// A fresh state has no socket path, so both calls fail before any connection is tried. The clock
// is read before the first call, so the limit at the end covers all three.
TEST(MpvIpc, NotReadyWithoutSocketFailsAtOnce) {
    auto state = make_player_state();
    auto start = std::chrono::steady_clock::now();
    auto single = send_mpv_command_with_response(*state, Json::array({"stop"}));
    auto batch = send_mpv_property_batch(*state, kThree);
    ASSERT_FALSE(single.ok());
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(single.error().message(), "mpv IPC is not ready");
    EXPECT_EQ(batch.error().message(), "mpv IPC is not ready");
    EXPECT_TRUE(mpv_track_list_from_pipe("").empty());
    // Nothing was retried: one retry delay of the batch has not passed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBatchRetry.delay);
}

// Here a path is recorded but nothing exists there. The message then carries the system's reason
// after the colon, while the track list reader has no way to report an error and gives an empty
// list.
TEST(MpvIpc, GoneSocketIsNotReadyWithTheSystemText) {
    auto state = state_on((test::scratch_dir() / "no-such-socket").string());
    auto batch = send_mpv_property_batch(*state, kThree);
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().message(), "mpv IPC is not ready: No such file or directory");
    EXPECT_TRUE(mpv_track_list_from_pipe(*state->mpv->value.ipc_path).empty());
}

TEST(MpvIpc, SingleCommandSendsOneCompactLine) {
    FakeIpc ipc(answer(1, "{\"data\":50,\"error\":\"success\",\"request_id\":1}\n"));
    auto state = state_on(ipc.path());
    auto reply = send_mpv_command_with_response(*state, Json::array({"set_property", "volume", 50}));
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    // The caller gets the unwrapped "data" value, not the whole reply object.
    EXPECT_EQ(*reply, Json(50));
    ASSERT_EQ(ipc.received().size(), 1u);
    EXPECT_EQ(ipc.received()[0], R"({"command":["set_property","volume",50],"request_id":1})");
    // Sent after the received lines were checked, so a second request cannot upset the count of
    // one.
    EXPECT_TRUE(send_mpv_command(*state, Json::array({"stop"})).ok());
}

TEST(MpvIpc, SingleCommandReplies) {
    struct Row {
        const char* name;
        std::string lines;
        bool ok;
        Json data;            // when ok
        std::string message;  // when not ok; "*" means any JSON reader text
    };
    // A line ends the wait unless it is an event without "error" or carries the id of another
    // request. With ids 0 and then 1, the 7 is dropped and the 8 returned; a reply with no id at
    // all is accepted. In the last row the depth limit is reported rather than the missing
    // brackets, so it takes effect before the end of the text is noticed.
    const Row rows[] = {
        {"data", "{\"data\":[1,2],\"error\":\"success\"}\n", true, Json::array({1, 2}), ""},
        {"success without data is null", "{\"error\":\"success\"}\n", true, nullptr, ""},
        {"event before the reply is passed over",
         "{\"event\":\"playback-restart\"}\n{\"event\":\"seek\"}\n{\"data\":true,\"error\":\"success\"}\n", true, true,
         ""},
        {"reply to another request is passed over",
         "{\"data\":7,\"error\":\"success\",\"request_id\":0}\n{\"data\":8,\"error\":\"success\",\"request_id\":1}\n",
         true, 8, ""},
        {"mpv's error text", "{\"error\":\"property unavailable\"}\n", false, nullptr,
         "mpv IPC error: property unavailable"},
        {"reply without error text", "{\"data\":1}\n", false, nullptr, "mpv IPC error: "},
        {"event that also carries an error is a reply", "{\"event\":\"x\",\"error\":\"invalid parameter\"}\n", false,
         nullptr, "mpv IPC error: invalid parameter"},
        {"hang-up without a reply is null", "", true, nullptr, ""},
        {"blank line is null", "   \n", true, nullptr, ""},
        {"malformed line", "{\"error\":\n", false, nullptr, "*"},
        {"data nested without end", "{\"error\":\"success\",\"data\":" + std::string(100000, '[') + "\n", false,
         nullptr, "JSON nested deeper than 512 levels"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs its own peer, because the script writes one answer and then hangs up. For
        // the row with no lines the hang-up is the whole answer.
        FakeIpc ipc(answer(1, row.lines));
        auto state = state_on(ipc.path());
        auto reply = send_mpv_command_with_response(*state, Json::array({"get_property", "pause"}));
        // This must be an assertion: the code below reads either the value or the error, and only
        // the one matching row.ok exists.
        ASSERT_EQ(reply.ok(), row.ok) << (reply.ok() ? dump_json(*reply) : reply.error().message());
        if (row.ok) {
            EXPECT_EQ(*reply, row.data);
        } else if (std::string(row.message) == "*") {
            // Only the fixed part of the JSON reader's text is compared; the rest of its wording
            // may change.
            EXPECT_NE(reply.error().message().find("parse error"), std::string::npos) << reply.error().message();
        } else {
            EXPECT_EQ(reply.error().message(), row.message);
        }
    }
}

// Valid replies arrive as 2, 3, 1, so matching by position would mix them up. The ids 0, 4, -1,
// 2.5 and the string "1" belong to none of the three requests and must be dropped. The blank line
// is skipped as well, unlike for a single command, where it ends the wait with null.
TEST(MpvIpc, BatchWritesEveryRequestBeforeReadingAndMatchesRepliesById) {
    // The peer reads all three requests before answering: a client that
    // waited for a reply between requests would stall here.
    FakeIpc ipc(answer(3,
                       "{\"event\":\"file-loaded\"}\n"
                       "{\"data\":60,\"error\":\"success\",\"request_id\":2}\n"
                       "{\"data\":\"junk\",\"error\":\"success\",\"request_id\":0}\n"
                       "{\"data\":\"junk\",\"error\":\"success\",\"request_id\":4}\n"
                       "{\"data\":\"junk\",\"error\":\"success\",\"request_id\":-1}\n"
                       "{\"data\":\"junk\",\"error\":\"success\",\"request_id\":2.5}\n"
                       "{\"data\":\"junk\",\"error\":\"success\",\"request_id\":\"1\"}\n"
                       "\n"
                       "{\"error\":\"property unavailable\",\"request_id\":3}\n"
                       "{\"error\":\"success\",\"request_id\":1}\n"));
    auto state = state_on(ipc.path());
    auto map = send_mpv_property_batch(*state, kThree);
    ASSERT_TRUE(map.ok()) << map.error().message();
    ASSERT_EQ(ipc.received().size(), 3u);
    EXPECT_EQ(ipc.received()[0], R"({"command":["get_property","pause"],"request_id":1})");
    EXPECT_EQ(ipc.received()[2], R"({"command":["get_property","track-list"],"request_id":3})");
    // Three requests give two entries: "volume" from id 2 and "pause" from id 1. Any junk that was
    // let in would show here or in the values below.
    EXPECT_EQ(map->size(), 2u);
    EXPECT_EQ(map->at("volume"), Json(60));
    EXPECT_EQ(map->at("pause"), Json(nullptr));  // success without data
    EXPECT_FALSE(map->count("track-list"));      // mpv's error leaves it out
}

// A hang-up after one of three replies is no error. Callers must therefore expect names to be
// absent from a successful map.
TEST(MpvIpc, BatchEndsWithWhatItHasWhenMpvHangsUp) {
    FakeIpc ipc(answer(3, "{\"data\":false,\"error\":\"success\",\"request_id\":1}\n"));
    auto state = state_on(ipc.path());
    auto map = send_mpv_property_batch(*state, kThree);
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map->size(), 1u);
    EXPECT_EQ(map->at("pause"), Json(false));
}

// The good reply for "pause" came first, yet it is thrown away: a line that cannot be parsed fails
// the batch instead of giving a partial map.
TEST(MpvIpc, MalformedLineFailsTheWholeBatch) {
    FakeIpc ipc(answer(3, "{\"data\":false,\"error\":\"success\",\"request_id\":1}\nnot json\n"));
    auto state = state_on(ipc.path());
    auto map = send_mpv_property_batch(*state, kThree);
    ASSERT_FALSE(map.ok());
    EXPECT_NE(map.error().message().find("parse error"), std::string::npos);
}

// By default a write to a closed socket raises SIGPIPE, which would end the whole test program.
// Getting an error value back shows that the client turns this into an ordinary failure.
TEST(MpvIpc, WritingToAPeerThatHungUpIsAnErrorNotASignal) {
    FakeIpc ipc([](platform::LocalStream& s, FakeIpc&) { s.close(); });
    auto state = state_on(ipc.path());
    // More than the socket buffers hold, so the write meets the closed end.
    std::vector<std::string> names(20000, "time-pos");
    // Each request line is about 55 bytes, so 20000 of them come to over a megabyte.
    auto map = send_mpv_property_batch(*state, names);
    ASSERT_FALSE(map.ok());
    const auto& text = map.error().message();
    // The system may report a closed peer in either way, so both texts pass.
    EXPECT_TRUE(text == "Broken pipe" || text == "Connection reset by peer") << text;
}

TEST(MpvIpc, EmptyBatchSendsNothing) {
    // The peer expects no request and writes nothing, so the client must finish without waiting
    // for an answer.
    FakeIpc ipc(answer(0, ""));
    auto state = state_on(ipc.path());
    auto map = send_mpv_property_batch(*state, {});
    ASSERT_TRUE(map.ok());
    EXPECT_TRUE(map->empty());
    EXPECT_TRUE(ipc.received().empty());
}

// An mpv error, data of the wrong type, a malformed line and a hang-up all come back as an empty
// list, so the size is enough to judge each row.
TEST(MpvIpc, TrackListRead) {
    struct Row {
        const char* name;
        std::string lines;
        size_t tracks;
    };
    const Row rows[] = {
        {"list", "{\"data\":[{\"id\":1},{\"id\":2}],\"error\":\"success\"}\n", 2},
        {"event first", "{\"event\":\"tracks-changed\"}\n{\"data\":[{\"id\":1}],\"error\":\"success\"}\n", 1},
        {"mpv's error", "{\"error\":\"property unavailable\"}\n", 0},
        {"data not a list", "{\"data\":{},\"error\":\"success\"}\n", 0},
        {"malformed", "[[\n", 0},
        {"hang-up", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeIpc ipc(answer(1, row.lines));
        EXPECT_EQ(mpv_track_list_from_pipe(ipc.path()).size(), row.tracks);
        // Exactly one request per row, also for the failing ones: a bad answer does not make the
        // reader ask again.
        EXPECT_EQ(ipc.received(),
                  std::vector<std::string>{R"({"command":["get_property","track-list"],"request_id":1})"});
    }
}

}  // namespace
}  // namespace tavrin
