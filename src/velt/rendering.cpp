#include "velt/rendering.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tavrin::velt {

namespace {

// The path on a software GL display. Side by side in one run (15 s each,
// llvmpipe on the drawing thread): the turning home 83 / 84 % of a core
// (accelerated / Skia CPU), the player playing without mpv 0.27 / 0.30 of
// mpv, paused 1.2 / 1.4 %, danmaku at 50 a second 86 / 67 % of the web
// process, still pages 0.5 to 1.1 % on both. In page suites run over and
// over on a loaded machine, the accelerated path's web process died in
// llvmpipe once in 34 suites, Skia's CPU path never in 36; it has no GL
// context of its own for painting, which the race needs (rendering.h).
constexpr RenderingPath kSoftwarePath = RenderingPath::SkiaCpu;

bool truthy(const std::optional<std::string>& value) {
    return value && !value->empty() && *value != "0" && *value != "false";
}

bool software_driver_named(const std::optional<std::string>& value) {
    if (!value) return false;
    std::string_view name = *value;
    return name == "llvmpipe" || name == "softpipe" || name == "swrast" || name == "swr";
}

// A DRM device node: without one no hardware GL driver can be reached, and
// Mesa falls back to its software rasteriser.
bool drm_device_present() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) == 0 || name.rfind("card", 0) == 0) return true;
    }
    return false;
}

}  // namespace

RenderingChoice choose_rendering() {
    RenderingChoice choice;
    choice.software_gl = software_gl_display();
    choice.path = choice.software_gl ? kSoftwarePath : RenderingPath::Accelerated;
    if (auto wanted = platform::env("VELT_RENDERING")) {
        if (*wanted == "accelerated") choice.path = RenderingPath::Accelerated;
        else if (*wanted == "skia-cpu") choice.path = RenderingPath::SkiaCpu;
        else if (*wanted == "no-compositing") choice.path = RenderingPath::NoCompositing;
    }
    // Measured on llvmpipe: a page with one small animation (the carousel's
    // bar) cost about 120 % of a core with every frame composited whole,
    // about 75 % with only its damage composited.
    choice.damage_compositing = choice.software_gl && choice.path != RenderingPath::NoCompositing;
    if (auto damage = platform::env("VELT_DAMAGE_COMPOSITING")) choice.damage_compositing = truthy(damage);
    choice.rasterise_on_drawing_thread = choice.software_gl && !platform::env("LP_NUM_THREADS");
    return choice;
}

bool software_gl_display() {
    if (truthy(platform::env("LIBGL_ALWAYS_SOFTWARE"))) return true;
    if (software_driver_named(platform::env("GALLIUM_DRIVER"))) return true;
    if (software_driver_named(platform::env("MESA_LOADER_DRIVER_OVERRIDE"))) return true;
    return !drm_device_present();
}

const RenderingChoice& rendering_choice() {
    static const RenderingChoice choice = choose_rendering();
    return choice;
}

}  // namespace tavrin::velt
