/*
 * Assembles the start-up description of the program: identity, the main window, permissions,
 * assets and an icon drawn in code. make_context drives the rest and returns an error instead of a
 * partial context when the version does not parse or the start page is absent. The version parser
 * works from the right, peeling off build metadata, then the pre-release, and leaving exactly
 * three numbers.
 */
#include "context/app_context.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tavrin::context {

namespace {

bool parse_number(std::string_view text, uint64_t& out) {
    // "0" passes but "01" does not.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first non-digit and reports overflow, so both tests are needed:
    // "12a" fails on the end pointer, a number beyond 64 bits on the error code.
    return ec == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
    if (text.empty()) return false;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        // Without a further dot the length is npos, which takes the remainder. "rc.1" is checked
        // as "rc" and "1", while "rc." ends in an empty part and is refused.
        std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::string SemanticVersion::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build.empty()) out += "+" + build;
    return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view rest = text;
    // Build metadata must come off first because it may hold dashes: in "1.2.3+a-b" the dash would
    // otherwise be taken for the start of a pre-release.
    if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(version.build)) return Error("invalid version build metadata: " + std::string(text));
        rest = rest.substr(0, plus);
    }
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        // Cut at the first dash only, so "1.2.3-rc-1" keeps "rc-1" as its pre-release.
        version.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(version.pre_release)) return Error("invalid version pre-release: " + std::string(text));
        rest = rest.substr(0, dash);
    }
    uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        if ((i < 2) != (dot != std::string_view::npos)) return Error("invalid version: " + std::string(text));
        std::string_view part = rest.substr(0, dot);
        if (!parse_number(part, *parts[i])) return Error("invalid version: " + std::string(text));
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

WindowSpec main_window_spec() {
    WindowSpec spec;
    // default_permissions grants its commands by this label, so renaming the window here alone
    // would leave it with no permissions.
    spec.label = "main";
    spec.url = "index.html";
    spec.title = "Tavrin";
    spec.width = 1440;
    spec.height = 920;
    spec.min_width = 1100;
    spec.min_height = 720;
    spec.resizable = true;
    spec.visible = true;
    spec.decorations = false;
    spec.transparent = false;
    spec.center = true;
    return spec;
}

// Pixels are stored row by row, four bytes each. The buffer starts at zero, so whatever the loop
// skips stays fully transparent.
std::vector<uint8_t> application_icon_rgba(int size) {
    // A rounded square in the product's dark tone with a light play mark:
    // drawn here so the build needs no image tool.
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4, 0);
    const double radius = size * 0.22;
    // Clamping finds the nearest point of the inner rectangle, so the distance test only bites
    // near the corners. At size 256 the radius is 56.32; the pixel centre (0.5, 0.5) lies about 79
    // from its corner centre and is left out.
    auto inside_rounded = [&](double x, double y) {
        double cx = std::clamp(x, radius, size - radius);
        double cy = std::clamp(y, radius, size - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
    // Triangle of the play mark.
    const double ax = size * 0.38, ay = size * 0.28, bx = size * 0.38, by = size * 0.72, tx = size * 0.74,
                 ty = size * 0.5;
    // The sign of this cross product tells on which side of the line from the first point to the
    // second the pixel lies.
    auto edge = [](double x0, double y0, double x1, double y1, double x, double y) {
        return (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Sampling at pixel centres keeps the shape symmetric within the grid.
            double px = x + 0.5, py = y + 0.5;
            if (!inside_rounded(px, py)) continue;
            uint8_t* p = &pixels[(static_cast<size_t>(y) * size + x) * 4];
            // Falls from about 1 at the top to about 0.5 at the bottom, so red runs from 54 down
            // to 39 and no channel can overflow its byte.
            double shade = 0.5 + 0.5 * (1.0 - py / size);
            p[0] = static_cast<uint8_t>(24 + 30 * shade);
            p[1] = static_cast<uint8_t>(26 + 34 * shade);
            p[2] = static_cast<uint8_t>(34 + 60 * shade);
            p[3] = 255;
            double e1 = edge(ax, ay, bx, by, px, py), e2 = edge(bx, by, tx, ty, px, py),
                   e3 = edge(tx, ty, ax, ay, px, py);
            // Inside means on the same side of all three edges. Accepting either sign makes the
            // result independent of the order of the corners, and zero includes the edges
            // themselves.
            bool in_triangle = (e1 <= 0 && e2 <= 0 && e3 <= 0) || (e1 >= 0 && e2 >= 0 && e3 >= 0);
            if (in_triangle) p[0] = p[1] = p[2] = 245;
        }
    }
    return pixels;
}

Result<AppContext> make_context(AssetTable assets) {
    auto version = parse_semantic_version("0.1.4");
    if (!version) return Error("failed to parse the package version", version.error());
    AppContext context;
    context.identity = Identity{"Tavrin", *version, "Pellick", "Tavrin desktop shell", "com.pellick.tavrin", "tavrin"};
    context.windows = {main_window_spec()};
    context.permissions = default_permissions();
    context.assets = assets;
    context.icon_size = 256;
    context.icon_rgba = application_icon_rgba(context.icon_size);
    // A build without its start page fails here, before a window asks for it.
    if (!find_asset(assets, "/index.html")) return Error("the embedded assets have no /index.html");
    return context;
}

}  // namespace tavrin::context
