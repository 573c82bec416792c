/*
 * Checks how stored server profiles become the configuration that requests use. A profile yields
 * one only with a line URL, a token and a user id; the line is the active one, or the first if the
 * active id is unknown. The projection then copies the active profile into six flat session keys,
 * and the media lookup picks a server from the ids in a page's payload before falling back to the
 * active one. The first two work on plain JSON, while the media lookup reads the settings stored
 * by the fixture.
 */
#include <gtest/gtest.h>

#include "emby/profiles.h"
#include "emby_fixture.h"

namespace tavrin::test {
namespace {

// The active line is the second one and carries the bare URL, while the first ends in "/one", so a
// result shows which line was chosen.
Json profile(const std::string& id, const std::string& url, const std::string& token = "tok",
             const std::string& user = "uid") {
    return Json{{"id", id},
                {"username", "bob"},
                {"userId", user},
                {"accessToken", token},
                {"activeLineId", "l2"},
                {"lastLoginAt", "17"},
                {"lines", Json::array({Json{{"id", "l1"}, {"url", url + "/one"}}, Json{{"id", "l2"}, {"url", url}}})}};
}

TEST(ServerConfigFromServer, TakesTheActiveLine) {
    auto config = server_config_from_server(profile("s1", "http://x"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->server_id, "s1");
    EXPECT_EQ(config->url, "http://x");
    EXPECT_EQ(config->username, "bob");
    EXPECT_EQ(config->user_id, "uid");
    EXPECT_EQ(config->token, "tok");
    EXPECT_EQ(config->last_login_at, "17");

    Json first_line = profile("s1", "http://x");
    // An active id that matches no line falls back to the first line and does not make the profile
    // unusable.
    first_line["activeLineId"] = "gone";
    EXPECT_EQ(server_config_from_server(first_line)->url, "http://x/one");
}

// Every profile here breaks one condition and keeps the others intact.
TEST(ServerConfigFromServer, IsAbsentForProfilesThatAreNotLoggedIn) {
    Json no_lines = profile("s", "http://x");
    no_lines.erase("lines");
    // Only the active line's URL is empty; the first line still reads "/one". The absent result
    // shows that the choice of line does not move on in search of a filled URL.
    Json empty_url = profile("s", "");
    Json no_token = profile("s", "http://x", "");
    Json token_not_text = profile("s", "http://x");
    // A token of the wrong type counts as no token; the number is not turned into text.
    token_not_text["accessToken"] = 5;
    Json no_user = profile("s", "http://x", "tok", "");
    for (const Json& p : {no_lines, empty_url, no_token, token_not_text, no_user})
        EXPECT_FALSE(server_config_from_server(p)) << p.dump();
}

Json line_profile(const char* id, Json lines, const char* active_line = nullptr) {
    Json p = {{"id", id},           {"username", "u"}, {"userId", "uid"}, {"accessToken", "tok"},
              {"lastLoginAt", "1"}, {"lines", lines}};
    // A null leaves the key out altogether, which is different input from an id that matches no
    // line.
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
         Json{{"activeServerId", ""},
              {"embyServerUrl", ""},
              {"embyUsername", ""},
              {"embyUserId", ""},
              {"embyAccessToken", ""},
              {"lastLoginAt", ""}}},
        {"second line active", Json{{"activeServerId", "s"}, {"servers", {line_profile("s", two_lines, "l2")}}},
         Json{{"activeServerId", "s"},
              {"embyServerUrl", "http://two/"},
              {"embyUsername", "u"},
              {"embyUserId", "uid"},
              {"embyAccessToken", "tok"},
              {"lastLoginAt", "1"}}},
        {"deleted line falls back to the first",
         Json{{"activeServerId", "s"}, {"servers", {line_profile("s", two_lines, "gone")}}},
         Json{{"activeServerId", "s"},
              {"embyServerUrl", "http://one"},
              {"embyUsername", "u"},
              {"embyUserId", "uid"},
              {"embyAccessToken", "tok"},
              {"lastLoginAt", "1"}}},
        {"unknown server keeps stored keys",
         Json{{"activeServerId", "gone"},
              {"servers", Json::array()},
              {"embyServerUrl", "http://old"},
              {"embyUsername", "o"},
              {"embyUserId", "i"},
              {"embyAccessToken", "t"},
              {"lastLoginAt", "9"}},
         Json{{"activeServerId", "gone"},
              {"embyServerUrl", "http://old"},
              {"embyUsername", "o"},
              {"embyUserId", "i"},
              {"embyAccessToken", "t"},
              {"lastLoginAt", "9"}}},
    };
    for (auto& row : rows) {
        // The result is not const, so looking up a missing key below gives null and a readable
        // mismatch. Keys beyond the expected ones are not compared.
        Json projected = current_server_config(row.document);
        for (auto it = row.expected.begin(); it != row.expected.end(); ++it)
            EXPECT_EQ(projected[it.key()], it.value()) << row.name << " " << it.key();
    }
    // Mistyped profile fields become empty strings, never null.
    Json odd = line_profile("s", two_lines);
    // One field has the wrong type and one is missing; both must come out as "".
    odd["lastLoginAt"] = 5;
    odd.erase("accessToken");
    Json projected = current_server_config(Json{{"activeServerId", "s"}, {"servers", {odd}}});
    EXPECT_EQ(projected["lastLoginAt"], "");
    EXPECT_EQ(projected["embyAccessToken"], "");
    // Duplicate line ids: the first wins.
    Json dup = Json::array({{{"id", "a"}, {"url", "first"}}, {{"id", "a"}, {"url", "second"}}});
    EXPECT_EQ(line_profile("s", dup, "a").get<ServerProfile>().active_line()->url, "first");
}

class MediaPayloadConfig : public EmbyTest {};

TEST_F(MediaPayloadConfig, PicksTheNamedServerElseTheActiveOne) {
    // An empty token makes this a known server that is not logged in, a different case from an id
    // nobody has.
    Json stale = profile("stale", "http://stale", "");
    Json other = profile("other", "http://other");
    Json twin = profile("other", "http://twin");
    store(
        Json{{"activeServerId", "server-a"}, {"servers", Json::array({emby.profile("server-a"), stale, other, twin})}});

    struct Case {
        Json payload;
        std::string url;  // or the error
    } cases[] = {
        {Json{{"sourceServerId", "  other "}}, "http://other"},
        {Json{{"media", {{"sourceServerId", "other"}}}}, "http://other"},
        {Json{{"sourceServerId", " "}, {"media", {{"sourceServerId", "other"}}}}, "http://other"},
        {Json{{"sourceServerId", "server-a"}}, emby.url()},
        {Json{{"sourceServerId", "gone"}}, emby.url()},
        {Json::object(), emby.url()},
        {Json{{"sourceServerId", 7}}, emby.url()},
        {Json{{"sourceServerId", "stale"}}, "Selected server is not logged in."},
    };
    for (const auto& c : cases) {
        // The payload's own id is tried first and the media record's next; a blank one is passed
        // over. An unknown or mistyped id gives the active server, but "stale" is found and gives
        // an error instead of quietly switching servers.
        auto config = config_for_media_payload(c.payload);
        // Folds the URL or the error message into one string so that both outcomes fit the same
        // table.
        std::string got = config ? config->server.url : config.error().message();
        EXPECT_EQ(got, c.url) << c.payload.dump();
    }
}

// The stored "other" profile is complete, yet it is not used as a substitute: an unmatched id
// leads to the active server, and the error is the one for that server's login.
TEST_F(MediaPayloadConfig, FallsBackToTheLoginCheckOfTheActiveServer) {
    store(Json{{"servers", Json::array({profile("other", "http://other")})}});
    auto config = config_for_media_payload(Json{{"sourceServerId", "nobody"}});
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Emby is not logged in.");
}

}  // namespace
}  // namespace tavrin::test
