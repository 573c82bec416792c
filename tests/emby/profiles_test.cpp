#include <gtest/gtest.h>

#include "emby/profiles.h"
#include "emby_fixture.h"

namespace tavrin::test {
namespace {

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

TEST(ServerConfigFromServer, TakesTheActiveLineAndKeepsEveryOtherKey) {
    Json settings = {{"bufferSizeMb", 999}, {"activeServerId", "other"}, {"embyServerUrl", "http://active"}};
    auto config = server_config_from_server(settings, profile("s1", "http://x"));
    ASSERT_TRUE(config);
    EXPECT_EQ((*config)["activeServerId"], "s1");
    EXPECT_EQ((*config)["embyServerUrl"], "http://x");
    EXPECT_EQ((*config)["embyUsername"], "bob");
    EXPECT_EQ((*config)["embyUserId"], "uid");
    EXPECT_EQ((*config)["embyAccessToken"], "tok");
    EXPECT_EQ((*config)["lastLoginAt"], "17");
    EXPECT_EQ((*config)["bufferSizeMb"], 999);

    Json first_line = profile("s1", "http://x");
    first_line["activeLineId"] = "gone";
    EXPECT_EQ((*server_config_from_server(settings, first_line))["embyServerUrl"], "http://x/one");
}

TEST(ServerConfigFromServer, IsAbsentForProfilesThatAreNotLoggedIn) {
    Json no_lines = profile("s", "http://x");
    no_lines.erase("lines");
    Json empty_url = profile("s", "");
    Json no_token = profile("s", "http://x", "");
    Json token_not_text = profile("s", "http://x");
    token_not_text["accessToken"] = 5;
    Json no_user = profile("s", "http://x", "tok", "");
    for (const Json& p : {no_lines, empty_url, no_token, token_not_text, no_user})
        EXPECT_FALSE(server_config_from_server(Json::object(), p)) << p.dump();
}

class MediaPayloadConfig : public EmbyTest {};

TEST_F(MediaPayloadConfig, PicksTheNamedServerElseTheActiveOne) {
    Json stale = profile("stale", "http://stale", "");
    Json other = profile("other", "http://other");
    Json twin = profile("other", "http://twin");
    store(Json{{"activeServerId", "server-a"},
               {"servers", Json::array({emby.profile("server-a"), stale, other, twin})}});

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
        auto config = config_for_media_payload(c.payload);
        std::string got = config ? value_str(*config, "embyServerUrl") : config.error().message();
        EXPECT_EQ(got, c.url) << c.payload.dump();
    }
}

TEST_F(MediaPayloadConfig, FallsBackToTheLoginCheckOfTheActiveServer) {
    store(Json{{"servers", Json::array({profile("other", "http://other")})}});
    auto config = config_for_media_payload(Json{{"sourceServerId", "nobody"}});
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message(), "Emby is not logged in.");
}

}  // namespace
}  // namespace tavrin::test
