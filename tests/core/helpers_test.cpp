/*
 * Pins down the small shared helpers: lenient reads from JSON records, text and number helpers,
 * the ok/fail envelope, error passing with TRY, and task spawning. Most checks are direct calls
 * with edge-case input and hold no state between them. The record readers answer a wrong type with
 * an empty default, whereas json_i64 and finite_f64 answer with no value. The runtime test is the
 * one that depends on timing, and it orders its threads with promises.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include "core/envelope.h"
#include "core/json_util.h"
#include "core/runtime.h"

namespace tavrin {
namespace {

TEST(ValueReads, EmptyDefaultsForMissingOrMistypedValues) {
    Json record = {{"s", "text"}, {"n", 42},       {"t", true},        {"ts", "true"},
                   {"one", 1},    {"arr", {1, 2}}, {"obj", {{"a", 1}}}};
    EXPECT_EQ(value_str(record, "s"), "text");
    EXPECT_EQ(value_str(record, "n"), "");
    // The array contains the text \"s\" but has no keys, so a lookup by key finds nothing. Null is
    // treated the same way, and callers need not check for an object first.
    EXPECT_EQ(value_str(Json::array({"s"}), "s"), "");
    EXPECT_EQ(value_str(nullptr, "s"), "");
    EXPECT_TRUE(value_bool(record, "t"));
    EXPECT_FALSE(value_bool(record, "ts"));
    EXPECT_FALSE(value_bool(record, "one"));
    EXPECT_EQ(value_array(record, "arr").size(), 2u);
    EXPECT_TRUE(value_array(record, "obj").empty());
    EXPECT_TRUE(value_array(record, "missing").empty());
}

TEST(ValueReads, IntegersAreStrictSignedSixtyFourBit) {
    // The number's written form matters: 5.0 and 5e2 are whole in value but parse as floating
    // point, so they are refused. One past INT64_MAX is refused too instead of wrapping to a
    // negative number.
    struct Row {
        const char* json;
        std::optional<int64_t> expected;
    } rows[] = {
        {"5", 5},
        {"-3", -3},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},  // beyond int64: absent
        {"5.0", std::nullopt},
        {"5e2", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(json_i64(*parse_json(row.json)), row.expected) << row.json;
}

TEST(TextHelpers, TrimUsesUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\u3000\u00A0 abc\t\n\u2029"), "abc");
    EXPECT_EQ(trim(" \u200B "), "\u200B");  // zero-width space is not white space
    // first_string trims before it tests for emptiness and returns the trimmed text, so the blank
    // first entry is skipped. if_empty below does not trim: a single space counts as content and
    // stays.
    EXPECT_EQ(first_string({"  ", "\tabc \n", "x"}), std::optional<std::string>("abc"));
    EXPECT_EQ(first_string({"", " "}), std::nullopt);
    EXPECT_EQ(EmptyStringExt::if_empty(" ", "x"), " ");
    EXPECT_EQ(EmptyStringExt::if_empty("", "x"), "x");
    EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
    // Counting is by code point, not by byte: these three characters take nine bytes in UTF-8, and
    // a cut at byte three would keep just one.
    EXPECT_EQ(take_chars("日本語テキスト", 3), "日本語");
    EXPECT_EQ(count_chars("é日x"), 3u);
}

TEST(TextHelpers, FiniteF64) {
    EXPECT_EQ(finite_f64(std::nan("")), std::nullopt);
    EXPECT_EQ(finite_f64(std::numeric_limits<double>::infinity()), std::nullopt);
    EXPECT_EQ(finite_f64(std::nullopt), std::nullopt);
    auto zero = finite_f64(-0.0);
    ASSERT_TRUE(zero);
    // Negative zero compares equal to zero, so the sign bit is the way to tell that the value came
    // through untouched.
    EXPECT_TRUE(std::signbit(*zero));
}

TEST(TextHelpers, UrlEncodeKeepsOnlyUnreservedBytes) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"a b/c~", "a%20b%2Fc~"},     {"é", "%C3%A9"}, {"", ""}, {"+?&=%\n", "%2B%3F%26%3D%25%0A"},
        {"A-Z.a_z0~9", "A-Z.a_z0~9"},
    };
    // Encoding works byte by byte, which is why é, two bytes in UTF-8, becomes two escapes. A
    // space becomes %20, not a plus sign.
    for (const auto& row : rows) EXPECT_EQ(url_encode(row.in), row.out) << row.in;
}

TEST(TextHelpers, IsoNowIsMillisecondsSinceEpoch) {
    std::string now = iso_now();
    // Milliseconds since 1970 have thirteen digits from 2001 until 2286.
    EXPECT_EQ(now.size(), 13u);
    EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Json, ParseIsStrictAndDumpNeverThrows) {
    EXPECT_FALSE(parse_json("{\"a\":1,}"));
    EXPECT_FALSE(parse_json("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(parse_json("// c\n{}"));
    EXPECT_TRUE(parse_json("{}"));
    // FF cannot occur in UTF-8. Dumping replaces it with U+FFFD, the bytes EF BF BD, where a
    // strict dump would throw.
    Json bad = std::string("a\xFF");
    EXPECT_EQ(dump_json(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Envelope, OkAlwaysCarriesDataAndFailNever) {
    EXPECT_EQ(ok("done", nullptr), Json::parse(R"({"ok":true,"message":"done","data":null})"));
    EXPECT_EQ(ok("done", {{"a", 1}}), Json::parse(R"({"ok":true,"message":"done","data":{"a":1}})"));
    EXPECT_EQ(fail("bad"), Json::parse(R"({"ok":false,"message":"bad"})"));
    EXPECT_EQ(fail(std::string("bad")), fail("bad"));
    Error wrapped("outer", Error("inner"));
    // An envelope shows the outer message alone; the cause is kept for chain(), which joins both.
    EXPECT_EQ(fail(wrapped), fail("outer"));
    EXPECT_EQ(wrapped.chain(), "outer: inner");
}

// TRY hands a value on and returns an error, its kind kept, before the
// rest of the function runs; a Result<void> works the same.
TEST(Result, TryPassesTheValueOnOrReturnsTheErrorAtOnce) {
    // Counts how often `twice` got past its first two TRYs, which shows where a failing call left
    // the function.
    int reached = 0;
    auto halve = [](int n) -> Result<int> {
        if (n % 2) return Error(ErrorKind::TooLarge, "odd");
        return n / 2;
    };
    auto check = [](bool fine) -> Result<void> {
        if (!fine) return Error("refused");
        return {};
    };
    auto twice = [&](int n, bool fine) -> Result<int> {
        int half = TRY(halve(n));
        TRY(check(fine));
        ++reached;
        return TRY(halve(half));
    };
    // 8 halves to 4, the check passes, the counter goes to 1, and 4 halves to 2. With 6 the second
    // halving meets the odd 3, after the counter was raised. With 4 and a refusal, the function
    // leaves before the counter, so it stays at 2.
    EXPECT_EQ(*twice(8, true), 2);
    EXPECT_EQ(reached, 1);
    auto odd = twice(6, true);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().kind(), ErrorKind::TooLarge);
    EXPECT_EQ(reached, 2);
    auto refused = twice(4, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "refused");
    EXPECT_EQ(refused.error().kind(), ErrorKind::Other);
    EXPECT_EQ(reached, 2);
}

}  // namespace
// A task's captured state dies outside the pool's lock, so a destructor
// that spawns (a reply that schedules its own clean-up) cannot deadlock.
TEST(Runtime, CapturedStateMaySpawnWhenItIsDestroyed) {
    struct SpawnsWhenDestroyed {
        std::shared_ptr<std::promise<void>> done;
        ~SpawnsWhenDestroyed() {
            // The new task may run after this object is gone, so it captures a copy of the pointer
            // and not `this`.
            auto d = done;
            spawn([d] { d->set_value(); });
        }
    };
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto state = std::make_shared<SpawnsWhenDestroyed>();
    state->done = done;
    std::promise<void> released;
    std::shared_future<void> released_future = released.get_future().share();
    // The task is held here until `released` is set. Otherwise it might finish before the reset
    // below, and the destructor would run on the test's thread, where it proves nothing about the
    // pool.
    spawn([state, released_future] { released_future.wait(); });
    state.reset();  // the task holds the last reference
    released.set_value();
    // The bounded wait turns a deadlock into a reported failure.
    EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace tavrin
