#pragma once

// The one place where a GUI test gives up for want of a GUI (no Xvfb,
// openbox, WebKitWebDriver, XTest or mpv on this machine): it skips with the
// reason, unless TAVRIN_REQUIRE_GUI_TESTS is set (CI sets it), where the
// skip is a failure, so a CI run can never pass with its GUI tests left out.
//
//   if (!session) TAVRIN_GUI_SKIP("no X server: " + why);

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tavrin::test {

inline bool gui_tests_required() {
    const char* value = std::getenv("TAVRIN_REQUIRE_GUI_TESTS");
    return value && *value && std::string_view(value) != "0";
}

}  // namespace tavrin::test

#define TAVRIN_GUI_SKIP(why)                                                                            \
    return ::testing::internal::AssertHelper(::tavrin::test::gui_tests_required()                       \
                                                 ? ::testing::TestPartResult::kFatalFailure             \
                                                 : ::testing::TestPartResult::kSkip,                    \
                                             __FILE__, __LINE__, "no GUI for this test") =              \
               ::testing::Message() << (::tavrin::test::gui_tests_required()                            \
                                            ? "TAVRIN_REQUIRE_GUI_TESTS is set, so this is a failure: " \
                                            : "")                                                       \
                                    << (why)
