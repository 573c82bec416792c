#include "velt/rendering.h"

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tavrin::velt {

namespace {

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

RenderingChoice choose() {
    RenderingChoice choice;
    choice.software_gl = software_gl_display();
    if (auto wanted = platform::env("VELT_RENDERING"); wanted && !wanted->empty()) {
        if (*wanted == "accelerated") choice.path = RenderingPath::Accelerated;
        else if (*wanted == "skia-cpu") choice.path = RenderingPath::SkiaCpu;
        else if (*wanted == "no-compositing") choice.path = RenderingPath::NoCompositing;
        return choice;
    }
    choice.path = choice.software_gl ? RenderingPath::NoCompositing : RenderingPath::Accelerated;
    return choice;
}

}  // namespace

bool software_gl_display() {
    if (truthy(platform::env("LIBGL_ALWAYS_SOFTWARE"))) return true;
    if (software_driver_named(platform::env("GALLIUM_DRIVER"))) return true;
    if (software_driver_named(platform::env("MESA_LOADER_DRIVER_OVERRIDE"))) return true;
    return !drm_device_present();
}

const RenderingChoice& rendering_choice() {
    static const RenderingChoice choice = choose();
    return choice;
}

}  // namespace tavrin::velt
