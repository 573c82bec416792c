/*
 * Checks the library page, search and category commands from both sides: the exact request sent to
 * the server and the answer shaped from its reply. The fixture stores a finished login before each
 * test, so the recorded requests come from the commands under test and not from a login. Most
 * tests follow one pattern: prepare the fake's items or a fixed reply, make a call, then compare
 * the latest request or the answer. A call must therefore come before the request is inspected.
 */
#include <gtest/gtest.h>

#include "core/time_limits.h"
#include "emby/request.h"
#include "emby_fixture.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

class LibraryTest : public EmbyTest {
protected:
    void SetUp() override { log_in(); }
    // Returns a copy of the latest recorded request. At least one request must have been sent,
    // since taking the back of an empty list is undefined.
    RecordedRequest last() const { return emby.requests().back(); }
};

TEST_F(LibraryTest, LibraryPageRequestIsExact) {
    emby.add_items({emby_items::movie("m1", "One", 2001), emby_items::series("s1", "Show", 2002)});
    Json answer = call("get_emby_library_items", Json::object());
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["message"], "Library loaded.");
    // With an empty payload each value here is a default: start 0, limit 120, newest first, movies
    // and series. The comma between the types is sent encoded as %2C.
    EXPECT_EQ(last().target,
              "/Users/user-1/Items?Recursive=true&StartIndex=0&Limit=120&SortBy=DateCreated&SortOrder=Descending"
              "&IncludeItemTypes=Movie%2CSeries&Fields=" +
                  std::string(item_fields));
    EXPECT_EQ(answer["data"]["total"], 2);
    ASSERT_EQ(answer["data"]["items"].size(), 2u);
    EXPECT_EQ(answer["data"]["items"][0]["id"], "s1");  // newest first
    EXPECT_FALSE(answer["data"]["items"][0].contains("sourceServerId"));
}

// The library limit is held between 12 and 240, the search limit between 24 and 160. A limit of 5
// thus becomes 12 and 24, and 1000 becomes 240 and 160. A limit that is not an integer, such as
// 24.5 or the string "24", is not rounded or parsed but replaced by 120. A negative or non-integer
// start becomes 0, while the largest 64-bit start passes through unchanged.
TEST_F(LibraryTest, PageWindowsAreClampedPerCommand) {
    struct Case {
        Json start, limit;
        const char *library_start, *library_limit, *search_limit;
    } cases[] = {
        {nullptr, 5, "0", "12", "24"},
        {-5, 1000, "0", "240", "160"},
        {3, -3, "3", "12", "24"},
        {0, 24.5, "0", "120", "120"},
        {1.0, "24", "0", "120", "120"},
        {"7", 60, "0", "60", "60"},
        {Json(9223372036854775807LL), 100, "9223372036854775807", "100", "100"},
    };
    for (const auto& c : cases) {
        Json payload = {{"query", "x"}};
        // A null in the table means that the key is left out of the payload, not that null is
        // sent.
        if (!c.start.is_null()) payload["startIndex"] = c.start;
        payload["limit"] = c.limit;
        call("get_emby_library_items", payload);
        EXPECT_EQ(last().param("StartIndex"), c.library_start) << payload.dump();
        EXPECT_EQ(last().param("Limit"), c.library_limit) << payload.dump();
        call("search_emby", payload);
        EXPECT_EQ(last().param("StartIndex"), c.library_start) << payload.dump();
        EXPECT_EQ(last().param("Limit"), c.search_limit) << payload.dump();
    }
}

// The type list is trimmed, but the parent id is passed on with its blanks, so " 12 " becomes
// %2012%20. A blank type list or a number falls back to both types, and an empty or numeric parent
// adds no ParentId.
TEST_F(LibraryTest, TypesAndParentFilterAndTheLogLine) {
    struct Case {
        Json payload;
        std::string types_and_parent;  // the target's tail after IncludeItemTypes=
        std::string logged_parent;
    } cases[] = {
        {Json{{"includeItemTypes", "  Movie "}, {"parentId", " 12 "}},
         "Movie&Fields=" + std::string(item_fields) + "&ParentId=%2012%20", " 12 "},
        {Json{{"includeItemTypes", "   "}, {"parentId", ""}}, "Movie%2CSeries&Fields=" + std::string(item_fields), ""},
        {Json{{"includeItemTypes", 3}, {"parentId", 12}}, "Movie%2CSeries&Fields=" + std::string(item_fields), ""},
    };
    for (const auto& c : cases) {
        call("get_emby_library_items", c.payload);
        std::string target = last().target;
        // 17 is the length of "IncludeItemTypes=", so the comparison starts right after the equals
        // sign and also catches unexpected parameters at the end.
        EXPECT_EQ(target.substr(target.find("IncludeItemTypes=") + 17), c.types_and_parent) << c.payload.dump();
        // The parent is logged as it was sent, blanks included. The fake holds no items here,
        // hence the zero counts.
        EXPECT_NE(log_lines().back().find("[INFO] Library page loaded: parent=" + c.logged_parent +
                                          " start=0 limit=120 returned=0 total=0"),
                  std::string::npos)
            << log_lines().back();
    }
}

TEST_F(LibraryTest, TotalComesFromTheServerElseFromTheItems) {
    Json seven = Json::array();
    for (int i = 0; i < 7; ++i) seven.push_back(emby_items::movie("m" + std::to_string(i), "M"));
    // Each later reply for the same path and query replaces the one before, so every call has to
    // follow its own setup directly.
    emby.on("GET", "/Users/user-1/Items", {"StartIndex=0"}, Reply::json({{"Items", seven}}));
    EXPECT_EQ(call("get_emby_library_items", Json::object())["data"]["total"], 7);
    // The server's total wins even when it is far above the seven items returned, since it counts
    // matches beyond this page.
    emby.on("GET", "/Users/user-1/Items", {"StartIndex=0"}, Reply::json({{"Items", seven}, {"TotalRecordCount", 500}}));
    EXPECT_EQ(call("search_emby", Json{{"query", "m"}})["data"]["total"], 500);
    // A success without a body is an empty library, not a failure.
    emby.on("GET", "/Users/user-1/Items", {"StartIndex=0"}, Reply::no_content());
    EXPECT_EQ(call("get_emby_library_items", Json::object())["data"], Json({{"items", Json::array()}, {"total", 0}}));
}

// The status and body text come through unchanged, and each command only puts its own prefix in
// front.
TEST_F(LibraryTest, FailuresCarryTheRequestLayerText) {
    emby.on("GET", "/Users/user-1/Items", Reply::text(500, "boom"));
    emby.on("GET", "/Users/user-1/Views", Reply::text(502, "bad gateway"));
    EXPECT_EQ(failure_message(call("get_emby_library_items", Json::object())), "Library failed: HTTP 500 boom");
    EXPECT_EQ(failure_message(call("search_emby", Json{{"query", "q"}})), "Search failed: HTTP 500 boom");
    EXPECT_EQ(failure_message(call("get_emby_categories")), "Emby categories failed: HTTP 502 bad gateway");
}

TEST_F(LibraryTest, SearchSendsTheTrimmedTermEncodedAndSkipsBlankQueries) {
    emby.add_item(emby_items::movie("m1", "Tom & Jerry 猫"));
    Json answer = call("search_emby", Json{{"query", "  Tom & Jerry 猫 "}, {"limit", 30}});
    EXPECT_EQ(answer["message"], "Search completed.");
    // The outer blanks are gone while the inner ones become %20, the ampersand %26 and the Chinese
    // character its three UTF-8 bytes. Unlike in the library request, the comma between the types
    // stays unencoded.
    EXPECT_EQ(last().target,
              "/Users/user-1/Items?Recursive=true&StartIndex=0&Limit=30&SearchTerm=Tom%20%26%20Jerry%20%E7%8C%AB"
              "&IncludeItemTypes=Movie,Series&Fields=" +
                  std::string(item_fields));
    EXPECT_EQ(answer["data"]["items"].size(), 1u);

    // A query of blanks succeeds with an empty result without asking the server; the unchanged
    // request count proves it.
    size_t before = emby.request_count();
    EXPECT_EQ(call("search_emby", Json{{"query", " \n"}}),
              Json({{"ok", true}, {"message", "Search skipped."}, {"data", {{"items", Json::array()}, {"total", 0}}}}));
    EXPECT_EQ(emby.request_count(), before);

    // With no active server, the blank query that was skipped a moment ago now fails, so the login
    // check comes before the query check. The count is still the one taken earlier, so none of
    // these calls sent anything.
    store(Json{{"activeServerId", ""}});
    EXPECT_EQ(failure_message(call("search_emby", Json{{"query", " "}})), "Emby is not logged in.");
    EXPECT_EQ(failure_message(call("get_emby_library_items", Json::object())), "Emby is not logged in.");
    EXPECT_EQ(failure_message(call("get_emby_categories")), "Emby is not logged in.");
    EXPECT_EQ(emby.request_count(), before);
}

TEST_F(LibraryTest, CategoriesAreTheViewsInServerOrder) {
    // This view has an empty third argument and no primary image, so its type must come from the
    // trimmed "Type" field and its picture from the backdrop.
    Json backdrop_only = emby_items::view(
        "v2", "Shows", "",
        {{"Type", " CollectionFolder "}, {"ImageTags", Json::object()}, {"BackdropImageTags", {"bt"}}});
    Json bare = {{"Id", "v3"}, {"Name", "Bare"}};
    emby.set_views({emby_items::view("v1", "Movies", " movies "), backdrop_only, bare});
    Json answer = call("get_emby_categories");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["message"], "Emby categories loaded.");
    EXPECT_EQ(last().target, "/Users/user-1/Views");
    const Json& data = answer["data"];
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]["type"], "movies");
    EXPECT_NE(value_str(data[0], "image").find("/Items/v1/Images/Primary?"), std::string::npos) << data[0].dump();
    EXPECT_EQ(data[1]["type"], "CollectionFolder");
    EXPECT_NE(value_str(data[1], "image").find("/Items/v2/Images/Backdrop"), std::string::npos) << data[1].dump();
    // With neither a type nor an image, both keys are still present as empty strings.
    EXPECT_EQ(data[2], Json({{"id", "v3"}, {"name", "Bare"}, {"type", ""}, {"image", ""}}));
}

// The 10 s limit scaled down, so the test does not wait it out: the views
// are given up no earlier than the scaled limit, well before the (equally
// scaled) stall limit of the connection.
TEST_F(LibraryTest, CategoriesGiveUpAfterTenSeconds) {
    // The scale is global to the process and must be set before the call. At 0.02 the ten seconds
    // become 200 ms, the lower bound checked below.
    scale_time_limits_for_testing(0.02);
    SilentListener silent;
    Json profile = emby.profile("server-a");
    // Only the address is swapped, so the profile still counts as logged in and the request really
    // goes out to the silent listener.
    profile["lines"][0]["url"] = silent.url();
    store(Json{{"servers", Json::array({profile})}});
    auto begin = std::chrono::steady_clock::now();
    Json answer = call("get_emby_categories");
    auto waited = std::chrono::steady_clock::now() - begin;
    // Restored before the checks, so that a failing one cannot leave later tests with shortened
    // limits.
    scale_time_limits_for_testing(1.0);
    EXPECT_EQ(failure_message(answer), "Emby categories timed out.");
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 10s) << "the categories limit follows the test scale";
    // Giving up must also close the connection, not just return an answer while it stays open.
    EXPECT_TRUE(silent.wait_closed(1));
}

}  // namespace
}  // namespace tavrin::test
