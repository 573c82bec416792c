// image_url, image_params and the backdrop list.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/image_urls.h"

namespace tavrin {
namespace {

// The tests feed Emby item objects and the fixture configuration to the URL builders and compare
// whole strings, so parameter order, separators and percent-encoding all count. The query string
// is tested first, then the address for one image kind, then the backdrop list, which builds the
// same sort of address for several positions. The expected texts are put together from the two
// constants here, which have to agree with the server address and token that fixture_config()
// returns.
const char* const kBase = "http://emby.local:8096/Items/";
// The token appears in its encoded form, with the plus sign as %2B and the slash as %2F, so
// inserting it raw would break the comparisons.
const char* const kKey = "api_key=Tok%2Ben%2F1";

Json cfg() { return test::fixture_config(); }

Json full_item() {
    return *parse_json(R"({
        "Id": "i/1",
        "ImageTags": {"Primary": "p", "Thumb": "t", "Logo": "l", "Banner": "b"},
        "BackdropImageTags": ["b0", "b1"]
    })");
}

TEST(ImageParams, ParameterOrderAndConditions) {
    EXPECT_EQ(image_params(cfg(), "", std::nullopt, std::nullopt, std::nullopt), kKey);
    EXPECT_EQ(image_params(cfg(), "a+b/c", 360, 540, 82),
              std::string("tag=a%2Bb%2Fc&maxWidth=360&maxHeight=540&quality=82&") + kKey);
    EXPECT_EQ(image_params(cfg(), "", 220, 330, 82), std::string("maxWidth=220&maxHeight=330&quality=82&") + kKey);
    EXPECT_EQ(image_params(cfg(), "x", 1920, std::nullopt, 86), std::string("tag=x&maxWidth=1920&quality=86&") + kKey);
    // A height of 0 is still written. Size and quality are left out when they are nullopt, not
    // when they are zero, while the tag is left out when it is empty.
    EXPECT_EQ(image_params(cfg(), "x", std::nullopt, 0, std::nullopt), std::string("tag=x&maxHeight=0&") + kKey);
    EXPECT_EQ(image_params(cfg(), "", std::nullopt, std::nullopt, 4294967295u),
              std::string("quality=4294967295&") + kKey);
    // The api_key parameter is written even without a usable token. A null configuration and a
    // token that is a number both end in a bare "api_key=".
    EXPECT_EQ(image_params(Json(), "x", std::nullopt, std::nullopt, std::nullopt), "tag=x&api_key=");
    EXPECT_EQ(image_params(Json{{"embyAccessToken", 12}}, "", std::nullopt, std::nullopt, std::nullopt), "api_key=");
}

TEST(ImageUrl, KindTable) {
    Json item = full_item();
    struct Case {
        const char* kind;
        std::string url;
    };
    const std::string primary =
        std::string(kBase) + "i/1/Images/Primary?tag=p&maxWidth=360&maxHeight=540&quality=82&" + kKey;
    // Kinds match by exact case, and anything unknown falls back to the primary image. "Primary"
    // therefore works through the fallback, and "Logo" and "BACKDROP" give the primary address
    // too.
    const Case cases[] = {
        {"primary", primary},
        {"Primary", primary},
        {"poster", primary},
        {"", primary},
        {"Logo", primary},
        {"BACKDROP", primary},
        {"backdrop", std::string(kBase) + "i/1/Images/Backdrop/0?tag=b0&maxWidth=1920&quality=86&" + kKey},
        {"thumb", std::string(kBase) + "i/1/Images/Thumb?tag=t&maxWidth=1280&quality=84&" + kKey},
        {"logo", std::string(kBase) + "i/1/Images/Logo?tag=l&" + kKey},
    };
    for (const auto& c : cases) EXPECT_EQ(image_url(cfg(), item, c.kind), c.url) << c.kind;
}

TEST(ImageUrl, NoIdGivesNothing) {
    // The item keeps its image tags, so the missing, empty or numeric Id is the one reason for the
    // empty results.
    Json item = full_item();
    item.erase("Id");
    for (const char* kind : {"primary", "backdrop", "thumb", "logo"}) EXPECT_EQ(image_url(cfg(), item, kind), "");
    EXPECT_TRUE(image_backdrop_list(cfg(), item).empty());
    item["Id"] = "";
    EXPECT_EQ(image_url(cfg(), item, "primary"), "");
    item["Id"] = 5;
    EXPECT_EQ(image_url(cfg(), item, "backdrop"), "");
    EXPECT_EQ(image_url(cfg(), Json(), "primary"), "");
}

TEST(ImageUrl, WithoutImageTagsOnlyBackdropWorks) {
    Json item = {{"Id", "1"}, {"BackdropImageTags", {"b"}}};
    EXPECT_EQ(image_url(cfg(), item, "primary"), "");
    EXPECT_EQ(image_url(cfg(), item, "thumb"), "");
    EXPECT_EQ(image_url(cfg(), item, "logo"), "");
    EXPECT_EQ(image_url(cfg(), item, "backdrop"),
              std::string(kBase) + "1/Images/Backdrop/0?tag=b&maxWidth=1920&quality=86&" + kKey);
}

TEST(ImageUrl, EmptyOrMistypedTags) {
    Json item = *parse_json(R"({"Id": "1", "ImageTags": {"Primary": "", "Thumb": 5, "Logo": null}})");
    EXPECT_EQ(image_url(cfg(), item, "primary"), "");
    EXPECT_EQ(image_url(cfg(), item, "thumb"), "");
    EXPECT_EQ(image_url(cfg(), item, "logo"), "");
    EXPECT_EQ(image_url(cfg(), {{"Id", "1"}, {"ImageTags", "Primary"}}, "primary"), "");
}

TEST(ImageUrl, BackdropWithUnusableFirstTag) {
    // A list that has entries but no usable first tag still gives position 0, just without the tag
    // parameter.
    const std::string untagged = std::string(kBase) + "1/Images/Backdrop/0?maxWidth=1920&quality=86&" + kKey;
    // The last list shows that later entries are not searched: "b" at position 1 is ignored.
    for (const char* tags : {"[null]", "[\"\"]", "[7, \"b\"]"}) {
        Json item = {{"Id", "1"}, {"BackdropImageTags", *parse_json(tags)}};
        EXPECT_EQ(image_url(cfg(), item, "backdrop"), untagged) << tags;
    }
    // An empty array and values that are not arrays count as having no backdrop.
    for (const char* tags : {"[]", "{}", "\"b0\"", "null"}) {
        Json item = {{"Id", "1"}, {"BackdropImageTags", *parse_json(tags)}};
        EXPECT_EQ(image_url(cfg(), item, "backdrop"), "") << tags;
    }
    EXPECT_EQ(image_url(cfg(), {{"Id", "1"}}, "backdrop"), "");
}

TEST(ImageUrl, EncodingOfTagsAndNotOfId) {
    // The Id goes into the path as it is, slash included, while the tag is encoded for the query.
    // A space in a tag becomes %20, not a plus sign.
    Json item = {{"Id", "a+b/c"}, {"ImageTags", {{"Primary", "a+b/c"}, {"Logo", "x y"}}}};
    EXPECT_EQ(image_url(cfg(), item, "primary"),
              std::string(kBase) + "a+b/c/Images/Primary?tag=a%2Bb%2Fc&maxWidth=360&maxHeight=540&quality=82&" + kKey);
    EXPECT_EQ(image_url(cfg(), item, "logo"), std::string(kBase) + "a+b/c/Images/Logo?tag=x%20y&" + kKey);
}

TEST(ImageUrl, MissingConfigKeys) {
    Json item = full_item();
    EXPECT_EQ(image_url(Json::object(), item, "thumb"),
              "/Items/i/1/Images/Thumb?tag=t&maxWidth=1280&quality=84&api_key=");
    EXPECT_EQ(image_url(Json{{"embyServerUrl", "http://h"}}, item, "logo"),
              "http://h/Items/i/1/Images/Logo?tag=l&api_key=");
}

TEST(BackdropList, PositionsAndLimit) {
    Json seven = {{"Id", "1"}, {"BackdropImageTags", {"a", "b", "c", "d", "e", "f", "g"}}};
    std::vector<std::string> list = image_backdrop_list(cfg(), seven);
    ASSERT_EQ(list.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        // Position 0 expects tag "a", position 4 tag "e"; "f" and "g" lie beyond the limit of
        // five.
        std::string tag(1, static_cast<char>('a' + i));
        EXPECT_EQ(list[i], std::string(kBase) + "1/Images/Backdrop/" + std::to_string(i) + "?tag=" + tag +
                               "&maxWidth=1920&quality=86&" + kKey);
    }

    // The number in the path is the position in the source array, not in the result. After the
    // empty entry is dropped, "c" must still be addressed as 2.
    Json gap = {{"Id", "1"}, {"BackdropImageTags", {"a", "", "c"}}};
    list = image_backdrop_list(cfg(), gap);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0].find("/Backdrop/0?tag=a&"), std::string::npos);
    EXPECT_NE(list[1].find("/Backdrop/2?tag=c&"), std::string::npos);

    // Unusable entries use up one of the five places.
    Json used_up = *parse_json(R"({"Id": "1", "BackdropImageTags": [null, 5, "", "d", "", "f"]})");
    // The first five entries are null, 5, "", "d" and "", which leaves "d" at position 3. "f" at
    // position 5 is usable but out of reach.
    list = image_backdrop_list(cfg(), used_up);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find("/Backdrop/3?tag=d&"), std::string::npos);

    // Unlike the single backdrop address, the list drops an entry without a usable tag instead of
    // giving an untagged address.
    EXPECT_TRUE(image_backdrop_list(cfg(), *parse_json(R"({"Id": "1", "BackdropImageTags": [null]})")).empty());
    EXPECT_TRUE(image_backdrop_list(cfg(), *parse_json(R"({"Id": "1", "BackdropImageTags": [""]})")).empty());
    EXPECT_TRUE(image_backdrop_list(cfg(), {{"Id", "1"}, {"BackdropImageTags", "a"}}).empty());
    EXPECT_TRUE(image_backdrop_list(cfg(), {{"Id", "1"}}).empty());
}

}  // namespace
}  // namespace tavrin
