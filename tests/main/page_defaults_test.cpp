// The page starts from its own copy of the settings defaults before the
// native answer arrives; that copy must be the native defaults exactly, less
// the search history (which the page reads from the stored document only).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/json_util.h"
#include "support/invoke.h"
#include "support/sandbox.h"

using tavrin::Json;

namespace {

// The page's defaultUiSettings, as node reads the module the bundle is
// built from.
Json page_defaults() {
    std::string command = std::string("'") + TAVRIN_NODE +
                          "' --input-type=module -e \"import { defaultUiSettings } from '" + TAVRIN_WEB_DIR +
                          "/src/texts.js'; process.stdout.write(JSON.stringify(defaultUiSettings));\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return nullptr;
    std::string out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return tavrin::parse_json(out).value_or(Json());
}

}  // namespace

TEST(PageDefaults, EqualTheNativeDefaultsWithoutTheSearchHistory) {
    tavrin::test::Sandbox sandbox;  // an empty data folder
    auto answer = tavrin::test::invoke("get_settings");
    ASSERT_EQ(answer.exit_code, 0) << answer.err;
    Json native = answer.answer;
    ASSERT_TRUE(native.is_object()) << answer.out;
    ASSERT_TRUE(native.contains("searchHistory")) << answer.out;
    native.erase("searchHistory");

    Json page = page_defaults();
    ASSERT_TRUE(page.is_object()) << "node could not read web/src/texts.js";
    for (auto it = native.begin(); it != native.end(); ++it) {
        if (!page.contains(it.key())) ADD_FAILURE() << "the page lacks " << it.key() << " = " << it.value().dump();
        else EXPECT_EQ(page[it.key()], it.value()) << "key " << it.key();
    }
    for (auto it = page.begin(); it != page.end(); ++it)
        if (!native.contains(it.key())) ADD_FAILURE() << "the native side lacks " << it.key();
}
