#pragma once

// The application context: the one static description of the program that
// the shell needs before it opens a window — identity, the statically
// defined windows, the page permissions, the window icon and the embedded
// front end. Pure data, built once at start-up and never changed.

#include <cstdint>
#include <string>
#include <vector>

#include "context/assets.h"
#include "context/permissions.h"
#include "core/app_handle.h"
#include "platform/result.h"

namespace tavrin::context {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    std::string text() const;
};

// "1.2.3", "1.2.3-rc.1", "1.2.3+build.5": numeric parts without leading
// zeros; anything else is an error.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
    std::string product_name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string identifier;  // bundle identifier, names per-user files
    std::string package_name;
};

struct AppContext {
    Identity identity;
    std::vector<WindowSpec> windows;  // created at start-up, in order
    PermissionTable permissions = default_permissions();
    AssetTable assets;
    // The window icon, straight RGBA, icon_size × icon_size pixels.
    int icon_size = 0;
    std::vector<uint8_t> icon_rgba;
};

// The definition of the main window.
WindowSpec main_window_spec();

// The 256 × 256 RGBA application icon.
std::vector<uint8_t> application_icon_rgba(int size);

// Builds the context around an asset table.
Result<AppContext> make_context(AssetTable assets);

// The context of this build, around the generated asset table (linked from
// tavrin::assets).
Result<AppContext> generate_context();

}  // namespace tavrin::context
