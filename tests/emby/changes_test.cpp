/*
 * Runs the commands that change something: favourites, played state, resume points and playlists
 * on a media server, and the watch list in the settings file. Each test sends payloads through
 * call() and compares the answer with the requests the fake server recorded or with the stored
 * settings. The server commands need log_in() first, while the watch list works without it.
 * Recorded requests pile up on a fake server, so tests clear them where a count must belong to one
 * call. The rows of a table run in order on shared state, so moving one can change what later rows
 * should expect.
 */
#include <gtest/gtest.h>

#include <future>

#include "emby_fixture.h"

namespace tavrin::test {
namespace {

// Adds the items but does not log in, because one test needs the state before a login. The id "m
// 1" has a space so that it shows up as m%201 wherever an id is put into a path.
class ChangesTest : public EmbyTest {
protected:
    void SetUp() override {
        emby.add_items(
            {emby_items::movie("m 1", "One"), emby_items::movie("m2", "Two"), emby_items::playlist("p1", "Mine")});
    }
};

TEST_F(ChangesTest, ServerChangesSendExactRequests) {
    log_in();
    // Several rows pin down how loose input is read. A favorite of "true" is a string, not a
    // boolean, and so removes the favourite. A blank playedToItemId gives way to itemId, which is
    // trimmed. The itemIds "a b", "c", 5 and "" become a%20b,c, because the number is dropped
    // while the empty string stays and leaves the last comma. Without an id, set_favorite and
    // clear_resume still send a request and report the 404, but set_played_state refuses on its
    // own.
    struct Case {
        const char* command;
        Json payload;
        std::string request;  // "METHOD target", "" when nothing is sent
        std::string body;
        Json answer;
    } cases[] = {
        {"set_favorite", Json{{"itemId", "m 1"}, {"favorite", true}}, "POST /Users/user-1/FavoriteItems/m%201", "",
         Json{{"ok", true}, {"message", "Favorite updated."}, {"data", nullptr}}},
        {"set_favorite", Json{{"itemId", "m2"}, {"favorite", "true"}}, "DELETE /Users/user-1/FavoriteItems/m2", "",
         Json{{"ok", true}, {"message", "Favorite updated."}, {"data", nullptr}}},
        {"set_favorite", Json::object(), "DELETE /Users/user-1/FavoriteItems/", "",
         Json{{"ok", false}, {"message", "Favorite failed: HTTP 404 Not found."}}},
        {"set_played_state", Json{{"playedToItemId", "  "}, {"itemId", " m2 "}, {"played", true}},
         "POST /Users/user-1/PlayedItems/m2", "",
         Json{{"ok", true}, {"message", "Played state updated."}, {"data", nullptr}}},
        {"set_played_state", Json{{"playedToItemId", "m 1"}, {"itemId", "m2"}},
         "DELETE /Users/user-1/PlayedItems/m%201", "",
         Json{{"ok", true}, {"message", "Played state cleared."}, {"data", nullptr}}},
        {"set_played_state", Json{{"itemId", 5}, {"played", true}}, "", "",
         Json{{"ok", false}, {"message", "Missing media id."}}},
        {"clear_resume", Json{{"itemId", "m2"}}, "POST /Users/user-1/Items/m2/UserData",
         R"({"PlaybackPositionTicks":0})", Json{{"ok", true}, {"message", "Resume cleared."}, {"data", nullptr}}},
        {"clear_resume", Json::object(), "POST /Users/user-1/Items//UserData", R"({"PlaybackPositionTicks":0})",
         Json{{"ok", false}, {"message", "Clear resume failed: HTTP 404 Not found."}}},
        {"create_playlist", Json{{"name", " \t "}}, "POST /Playlists?Name=New%20Playlist&UserId=user-1", "",
         Json{{"ok", true}, {"message", "Playlist created."}, {"data", {{"Id", "playlist-1"}}}}},
        {"create_playlist", Json{{"name", " 周末 & more "}},
         "POST /Playlists?Name=%E5%91%A8%E6%9C%AB%20%26%20more&UserId=user-1", "",
         Json{{"ok", true}, {"message", "Playlist created."}, {"data", {{"Id", "playlist-2"}}}}},
        {"add_to_playlist", Json{{"playlistId", "p1"}, {"itemIds", {"a b", "c", 5, ""}}},
         "POST /Playlists/p1/Items?Ids=a%20b,c,&UserId=user-1", "",
         Json{{"ok", true}, {"message", "Playlist updated."}, {"data", nullptr}}},
        {"add_to_playlist", Json{{"playlistId", "p1"}, {"itemIds", "m2"}},
         "POST /Playlists/p1/Items?Ids=&UserId=user-1", "",
         Json{{"ok", true}, {"message", "Playlist updated."}, {"data", nullptr}}},
    };
    for (const auto& c : cases) {
        // Leaves just this row's requests in the record, so the size check below also catches an
        // extra one.
        emby.clear_requests();
        Json answer = call(c.command, c.payload);
        EXPECT_EQ(answer, c.answer) << c.command << " " << c.payload.dump();
        auto rs = emby.requests();
        // A row without a request must not reach the server at all, and there is no rs[0] to look
        // at.
        if (c.request.empty()) {
            EXPECT_TRUE(rs.empty()) << c.command;
            continue;
        }
        ASSERT_EQ(rs.size(), 1u) << c.command;
        EXPECT_EQ(rs[0].method + " " + rs[0].target, c.request) << c.command;
        EXPECT_EQ(rs[0].body, c.body) << c.command;
        // Holds for DELETE and for requests with an empty body as well.
        EXPECT_EQ(rs[0].header("Content-Type"), "application/json");
    }
    // The server saw the changes.
    EXPECT_EQ(emby.item("m 1")->at("UserData")["IsFavorite"], true);
    // Set by the first row that names m2 as played. The row after it carries m2 as itemId too, but
    // its playedToItemId wins, so the unmarking goes to "m 1".
    EXPECT_EQ(emby.item("m2")->at("UserData")["Played"], true);
}

// The payload is empty on purpose: set_played_state would answer "Missing media id." if it looked
// at the payload before the login.
TEST_F(ChangesTest, ServerChangesNeedALoginBeforeAnything) {
    for (const char* command :
         {"set_favorite", "set_played_state", "clear_resume", "create_playlist", "add_to_playlist"})
        EXPECT_EQ(failure_message(call(command, Json::object())), "Emby is not logged in.") << command;
    EXPECT_EQ(emby.request_count(), 0u);
}

// Each row starts from the list the row before it left. An id in the list is taken out, another is
// added at the end, and ids are compared as they stand: "  " is an id of its own and "B" is not
// "b".
TEST_F(ChangesTest, WatchListTogglesIdsWithoutAnyServer) {
    // The number and the second "a" are there for the first toggle: it removes both copies of "a"
    // and drops the 5, which leaves just "b".
    store(Json{{"watchlistIds", {"a", 5, "b", "a"}}});
    struct Case {
        Json payload;
        std::optional<Json> ids;  // nullopt: refused
    } cases[] = {
        {Json{{"itemId", "a"}}, Json::array({"b"})},
        {Json{{"itemId", "c"}}, Json::array({"b", "c"})},
        {Json{{"itemId", "  "}}, Json::array({"b", "c", "  "})},
        {Json{{"itemId", "B"}}, Json::array({"b", "c", "  ", "B"})},
        {Json{{"itemId", "c"}}, Json::array({"b", "  ", "B"})},
        {Json{{"itemId", ""}}, std::nullopt},
        {Json{{"itemId", 7}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        Json answer = call("add_to_watchlist", c.payload);
        if (c.ids) {
            EXPECT_EQ(answer, Json({{"ok", true}, {"message", "Watchlist updated."}, {"data", nullptr}}))
                << c.payload.dump();
        } else {
            EXPECT_EQ(failure_message(answer), "Missing media id.") << c.payload.dump();
        }
        // A refused payload must leave the file as it was. The fallback is the list after the
        // fifth row, so it fits only while the refused rows come last.
        EXPECT_EQ(stored_settings()["watchlistIds"], c.ids.value_or(Json::array({"b", "  ", "B"}))) << c.payload.dump();
    }
    EXPECT_EQ(emby.request_count(), 0u);
}

// Each toggle reads the list, changes it and writes it back. If two calls could overlap between
// read and write, one would overwrite the other's id and fewer than 24 would remain.
TEST_F(ChangesTest, ConcurrentWatchListTogglesAreAllKept) {
    std::vector<std::future<Json>> calls;
    for (int i = 0; i < 24; ++i)
        calls.push_back(std::async(std::launch::async, [this, i] {
            return call("add_to_watchlist", Json{{"itemId", "id" + std::to_string(i)}});
        }));
    // Waiting for the results first makes sure that the last write is done before the file is
    // read.
    for (auto& f : calls) EXPECT_EQ(f.get()["ok"], true);
    Json ids = stored_settings()["watchlistIds"];
    EXPECT_EQ(ids.size(), 24u);
    // Together with the size of 24, finding each of the 24 different ids rules out duplicates and
    // strangers in the list.
    for (int i = 0; i < 24; ++i)
        EXPECT_NE(std::find(ids.begin(), ids.end(), Json("id" + std::to_string(i))), ids.end()) << i;
}

TEST_F(ChangesTest, ItemChangesGoToTheServerTheItemCameFrom) {
    log_in();
    FakeEmby other;
    other.add_items({emby_items::movie("o1", "Other")});
    // This profile has the address of the other server but no user id, which is enough to count as
    // not logged in.
    Json stale = other.profile("server-c");
    stale["userId"] = "";
    store(Json{{"servers", Json::array({emby.profile("server-a"), other.profile("server-b"), stale})}});

    struct Case {
        const char* command;
        Json payload;
        std::string request;
    } cases[] = {
        {"set_favorite", Json{{"itemId", "o1"}, {"favorite", true}, {"sourceServerId", " server-b "}},
         "POST /Users/user-1/FavoriteItems/o1"},
        {"set_played_state", Json{{"itemId", "o1"}, {"played", true}, {"sourceServerId", "server-b"}},
         "POST /Users/user-1/PlayedItems/o1"},
        {"clear_resume", Json{{"itemId", "o1"}, {"sourceServerId", "server-b"}},
         "POST /Users/user-1/Items/o1/UserData"},
    };
    for (const auto& c : cases) {
        other.clear_requests();
        EXPECT_EQ(call(c.command, c.payload)["ok"], true) << c.command;
        auto rs = other.requests();
        ASSERT_EQ(rs.size(), 1u) << c.command;
        EXPECT_EQ(rs[0].method + " " + rs[0].target, c.request);
        EXPECT_EQ(rs[0].header("X-Emby-Token"), "token-1");
    }
    // The active server must not see a request meant for another one.
    EXPECT_EQ(emby.request_count(), 0u);
    EXPECT_EQ(other.item("o1")->at("UserData")["IsFavorite"], true);

    // The active server's id, an unknown id, or none: the active server.
    for (Json source : {Json("server-a"), Json("gone"), Json(nullptr)})
        for (const char* command : {"set_favorite", "set_played_state", "clear_resume"}) {
            Json payload{{"itemId", "m2"}};
            // Null stands for a payload without the key, so it is left out and not sent as a null
            // value.
            if (!source.is_null()) payload["sourceServerId"] = source;
            EXPECT_EQ(call(command, payload)["ok"], true) << command << " " << payload.dump();
        }
    // Three sources times three commands, counted up from the 0 checked above.
    EXPECT_EQ(emby.request_count(), 9u);

    other.clear_requests();
    for (const char* command : {"set_favorite", "set_played_state", "clear_resume"})
        EXPECT_EQ(failure_message(call(command, Json{{"itemId", "o1"}, {"sourceServerId", "server-c"}})),
                  "Selected server is not logged in.")
            << command;
    // The profile server-c points at this server, so a count of 0 shows that the refusal comes
    // before a request is sent.
    EXPECT_EQ(other.request_count(), 0u);
}

}  // namespace
}  // namespace tavrin::test
