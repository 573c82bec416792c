// server_profile_fields and the annotations.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/annotations.h"

namespace tavrin {
namespace {

// The icon keeps its outer blanks, unlike the name.
TEST(ServerProfileFields, TrimsOnlyTheName) {
    auto [id, name, icon] = server_profile_fields(test::load_fixture("server_profile.json"));
    EXPECT_EQ(id, "srv-home");
    EXPECT_EQ(name, "Home server");
    EXPECT_EQ(icon, " tv ");
}

TEST(ServerProfileFields, Defaults) {
    struct Case {
        const char* profile;
        const char* id;
        const char* name;
        const char* icon;
    };
    // A profile that is no object, and a field that is missing or not a string, both give the
    // default: "Emby" for the name, empty text for id and icon. The name is trimmed before that
    // choice, so three blanks also become "Emby", while the id " s1 " keeps its blanks. Trimming
    // covers Unicode blanks such as U+3000 and U+00A0.
    const Case cases[] = {
        {"null", "", "Emby", ""},
        {"[]", "", "Emby", ""},
        {"\"s1\"", "", "Emby", ""},
        {"{}", "", "Emby", ""},
        {R"({"id": " s1 ", "name": "   "})", " s1 ", "Emby", ""},
        {R"({"id": 1, "name": 5, "icon": 7})", "", "Emby", ""},
        {R"({"name": "\u3000Tokyo\u00a0"})", "", "Tokyo", ""},
        {R"({"name": "N", "icon": ""})", "", "N", ""},
        {R"({"name": "N", "icon": "https://icons/x.png"})", "", "N", "https://icons/x.png"},
    };
    for (const auto& c : cases) {
        ServerProfileFields fields = server_profile_fields(*parse_json(c.profile));
        EXPECT_EQ(fields.id, c.id) << c.profile;
        EXPECT_EQ(fields.name, c.name) << c.profile;
        EXPECT_EQ(fields.icon, c.icon) << c.profile;
    }
}

TEST(Annotate, MediaGetsThreeKeys) {
    Json record = {{"id", "1"}, {"title", "T"}};
    annotate_media_with_server(record, test::load_fixture("server_profile.json"));
    EXPECT_EQ(test::canonical(record), test::canonical(*parse_json(R"({
        "id": "1", "title": "T",
        "sourceServerId": "srv-home", "sourceServerName": "Home server", "sourceServerIcon": " tv "})")));
    // The media form leaves serverName alone; the resource form, tested below, sets it too.
    EXPECT_FALSE(record.contains("serverName"));
}

TEST(Annotate, ReplacesAnEarlierAnnotation) {
    Json record = {
        {"sourceServerId", "old"}, {"sourceServerName", "Old"}, {"sourceServerIcon", "o"}, {"serverName", "Emby"}};
    // This profile has no icon, so the old "o" must be replaced by empty text, not left behind.
    // The size of 4 shows that the keys are overwritten and none is added.
    annotate_resource_with_server(record, Json{{"id", "s2"}, {"name", "Office"}});
    EXPECT_EQ(record["sourceServerId"], "s2");
    EXPECT_EQ(record["sourceServerName"], "Office");
    EXPECT_EQ(record["sourceServerIcon"], "");
    EXPECT_EQ(record["serverName"], "Office");
    EXPECT_EQ(record.size(), 4u);

    Json media = {{"sourceServerId", "old"}, {"serverName", "keep"}};
    // A null profile still annotates, with the defaults, so the old server id does not survive.
    annotate_media_with_server(media, Json());
    EXPECT_EQ(media["sourceServerId"], "");
    EXPECT_EQ(media["sourceServerName"], "Emby");
    EXPECT_EQ(media["sourceServerIcon"], "");
    EXPECT_EQ(media["serverName"], "keep");
}

TEST(Annotate, NonObjectsAreLeftAlone) {
    Json profile = test::load_fixture("server_profile.json");
    // record is a fresh copy on each round. The null case matters because writing a key into a
    // null Json would turn it into an object.
    for (Json record : {Json(), Json::array({1}), Json("s"), Json(3)}) {
        Json before = record;
        annotate_media_with_server(record, profile);
        EXPECT_EQ(record, before);
        annotate_resource_with_server(record, profile);
        EXPECT_EQ(record, before);
    }
}

TEST(Annotate, ListForm) {
    Json profile = {{"id", "s1"}, {"name", "N"}, {"icon", "i"}};
    // The string in the middle is skipped but keeps its place, so the indexes of the other records
    // do not shift.
    std::vector<Json> records = {{{"id", "a"}}, Json("skip"), {{"id", "b"}}};
    annotate_media_list_with_server(records, profile);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["sourceServerId"], "s1");
    EXPECT_EQ(records[1], "skip");
    EXPECT_EQ(records[2]["sourceServerIcon"], "i");

    Json array = Json::array({{{"id", "a"}}});
    annotate_media_list_with_server(array, profile);
    EXPECT_EQ(array[0]["sourceServerName"], "N");
    // A single object is not taken for a list of one; it stays without annotation.
    Json not_list = {{"id", "a"}};
    annotate_media_list_with_server(not_list, profile);
    EXPECT_FALSE(not_list.contains("sourceServerId"));
}

}  // namespace
}  // namespace tavrin
