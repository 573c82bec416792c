// The rendering path per display: Mesa's switches name a software GL
// renderer, where Skia paints on the CPU; VELT_RENDERING overrides the
// path, and a value it does not know leaves the display's own. On a
// software renderer llvmpipe draws without worker threads unless the user
// chose their number.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "velt/rendering.h"

namespace tavrin::velt {
namespace {

// One row of the table: the variables to set and the choice expected from them. Rows are filled by
// position, so one that changes on_drawing_thread has to spell out damage as well.
struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool software;
    std::optional<RenderingPath> path;  // nullopt: whatever the display gives
    bool damage = true;
    bool on_drawing_thread = true;
};

class RenderingChoiceTest : public ::testing::Test {
protected:
    const std::vector<std::string> names = {"LIBGL_ALWAYS_SOFTWARE",       "GALLIUM_DRIVER",
                                            "MESA_LOADER_DRIVER_OVERRIDE", "VELT_RENDERING",
                                            "VELT_DAMAGE_COMPOSITING",     "LP_NUM_THREADS"};
    void SetUp() override {
        // Every variable the rows use gets an override without a value, so settings of the machine
        // running the test do not decide the outcome. TearDown removes the overrides again.
        for (const auto& name : names) platform::set_env_override(name, std::nullopt);
    }
    void TearDown() override {
        for (const auto& name : names) platform::clear_env_override(name);
    }
};

TEST_F(RenderingChoiceTest, FollowsTheDisplayAndTheOverride) {
    const std::vector<Case> cases = {
        {"LIBGL_ALWAYS_SOFTWARE", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, RenderingPath::SkiaCpu},
        {"llvmpipe named", {{"GALLIUM_DRIVER", "llvmpipe"}}, true, std::nullopt},
        {"softpipe named", {{"GALLIUM_DRIVER", "softpipe"}}, true, std::nullopt},
        {"swrast loader", {{"MESA_LOADER_DRIVER_OVERRIDE", "swrast"}}, true, std::nullopt},
        {"override to accelerated",
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"VELT_RENDERING", "accelerated"}},
         true,
         RenderingPath::Accelerated},
        {"override to no compositing",
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"VELT_RENDERING", "no-compositing"}},
         true,
         RenderingPath::NoCompositing,
         false},
        {"unknown override",
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"VELT_RENDERING", "fast"}},
         true,
         RenderingPath::SkiaCpu},
        {"whole frames asked for",
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"VELT_DAMAGE_COMPOSITING", "0"}},
         true,
         RenderingPath::SkiaCpu,
         false},
        {"the user's own rasteriser threads",
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"LP_NUM_THREADS", "4"}},
         true,
         RenderingPath::SkiaCpu,
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per row, so it is repeated here. Without it
        // the LIBGL_ALWAYS_SOFTWARE=1 of the first row would still be set in the llvmpipe row,
        // which would then pass whatever GALLIUM_DRIVER did.
        SetUp();
        for (const auto& [name, value] : c.env) platform::set_env_override(name, value);
        RenderingChoice choice = choose_rendering();
        EXPECT_EQ(choice.software_gl, c.software);
        // The three rows that only name a driver leave the path open and check just the software
        // flag and the two booleans.
        if (c.path) {
            EXPECT_EQ(choice.path, *c.path);
        }
        // Whole frames are expected in two rows: with the no-compositing path, and with
        // VELT_DAMAGE_COMPOSITING set to 0 while the path stays SkiaCpu.
        EXPECT_EQ(choice.damage_compositing, c.damage);
        EXPECT_EQ(choice.rasterise_on_drawing_thread, c.on_drawing_thread);
    }
}

}  // namespace
}  // namespace tavrin::velt
