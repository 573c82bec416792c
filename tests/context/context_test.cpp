/*
 * Checks the program's built-in context: which windows may call which shell commands and open
 * which addresses, how content types and versions are read, and whether the embedded web files
 * match the built ones. Tests with many inputs walk a table and print the input on failure, so a
 * broken row can be found at once. The expected counts and sizes are written out here, so a
 * deliberate change to permissions, window or icon has to be made here as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "context/app_context.h"

using namespace tavrin::context;

namespace {

// Binary mode keeps each byte as it is on disk. A file that cannot be opened gives empty text, not
// an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(Permissions, OneCapabilityGrantsBothWindowsTheSameNinetyFiveCommands) {
    PermissionTable table = default_permissions();
    // Stops the test here if the count is wrong, since the next lines index the first capability.
    ASSERT_EQ(table.capabilities().size(), 1u);
    std::map<std::string, size_t> per_group;
    for (const auto& group : table.capabilities()[0].groups) per_group[group.name] = group.commands.size();
    // Comparing whole maps also catches a group that is missing or new. The sizes add up to the
    // total below: 8 + 4 + 28 + 4 + 5 + 22 + 8 + 1 + 12 + 1 + 2 = 95.
    EXPECT_EQ(per_group, (std::map<std::string, size_t>{{"app", 8},
                                                        {"event", 4},
                                                        {"window", 28},
                                                        {"webview", 4},
                                                        {"image", 5},
                                                        {"menu", 22},
                                                        {"path", 8},
                                                        {"resources", 1},
                                                        {"tray", 12},
                                                        {"deep_link", 1},
                                                        {"opener", 2}}));
    EXPECT_EQ(table.granted("main").size(), 95u);
    EXPECT_EQ(table.granted("main"), table.granted("player"));
    // A label without a grant gets an empty set, not an error.
    EXPECT_TRUE(table.granted("settings").empty());
}

// Reading state is allowed and changing it is refused, with a narrow exception:
// internal_toggle_maximize passes while maximize itself does not. The last row has no group before
// a bar and is refused too.
TEST(Permissions, PagesMayQueryButNotMoveResizeShowDragOrCloseWindows) {
    PermissionTable table = default_permissions();
    struct Row {
        const char* command;
        bool allowed;
    } rows[] = {
        {"window|is_always_on_top", true},
        {"window|is_maximized", true},
        {"window|inner_size", true},
        {"window|internal_toggle_maximize", true},
        {"event|listen", true},
        {"event|unlisten", true},
        {"deep_link|get_current", true},
        {"opener|open_url", true},
        {"webview|internal_toggle_devtools", true},
        {"window|start_dragging", false},
        {"window|set_size", false},
        {"window|close", false},
        {"window|destroy", false},
        {"window|show", false},
        {"window|hide", false},
        {"window|set_position", false},
        {"window|maximize", false},
        {"window|set_always_on_top", false},
        {"deep_link|register", false},
        {"get_settings", false},
    };
    // The 20 rows are tried for both labels, which makes 40 checks.
    for (const Row& row : rows)
        for (const char* window : {"main", "player"})
            EXPECT_EQ(table.allows(window, row.command), row.allowed) << window << " " << row.command;
    // A command allowed for the known windows is still refused for another label.
    EXPECT_FALSE(table.allows("other", "window|is_maximized"));
}

TEST(Permissions, OpenerTakesOnlyMailTelephoneAndWebAddresses) {
    PermissionTable table = default_permissions();
    struct Row {
        const char* url;
        bool allowed;
    } rows[] = {
        {"https://trakt.tv/oauth/authorize?x=1", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+4912345", true},
        {"file:///etc/passwd", false},
        {"HTTPS://example.com", false},
        {"javascript:alert(1)", false},
        {"tavrin://oauth/trakt?code=x", false},
        {"velt://localhost/index.html", false},
        {" https://example.com", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(table.allows_open_url("main", row.url), row.allowed) << row.url;
    // The address alone would pass in the rows above; here the unknown window label makes it fail.
    EXPECT_FALSE(table.allows_open_url("nobody", "https://example.com"));
}

// A star may stand for nothing, so "a*" matches "a". In "*b*d" against "abcd" the stars take "a"
// and "c". The pattern has to cover the whole text: "a*c" fails on "abcd" because "d" is left
// over.
TEST(Permissions, GlobMatchesStarsAnywhere) {
    EXPECT_TRUE(glob_match("a*", "a"));
    EXPECT_TRUE(glob_match("*b*d", "abcd"));
    EXPECT_TRUE(glob_match("**", ""));
    EXPECT_FALSE(glob_match("a*c", "abcd"));
    EXPECT_FALSE(glob_match("", "a"));
    EXPECT_TRUE(is_shell_command("window|title"));
    EXPECT_FALSE(is_shell_command("get_settings"));
}

// Only a dot inside the last path part, and not at its start, begins an extension. "/.hidden" and
// "/dir.v2/file" therefore get the fallback type, as does an extension the table does not know.
TEST(ContentTypes, ByExtensionIgnoringCase) {
    struct Row {
        const char* path;
        const char* type;
    } rows[] = {
        {"/index.html", "text/html"},
        {"/assets/index-DzWidMFi.js", "text/javascript"},
        {"/assets/index-Kvwn8XDT.CSS", "text/css"},
        {"/assets/avatar-placeholder-pnKq6zBT.png", "image/png"},
        {"/logo.svg", "image/svg+xml"},
        {"/font.woff2", "font/woff2"},
        {"/data.json", "application/json"},
        {"/noext", "application/octet-stream"},
        {"/.hidden", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
        {"/x.unknown", "application/octet-stream"},
    };
    for (const Row& row : rows) EXPECT_EQ(content_type_for(row.path), row.type) << row.path;
}

TEST(Identity, VersionParsesAndBadVersionsAreRefused) {
    auto version = parse_semantic_version("0.1.4");
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version->text(), "0.1.4");
    // The pre-release and build parts must come back unchanged in the text.
    EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+b.7")->text(), "1.2.3-rc.1+b.7");
    // Covers too few and too many numbers, a leading zero, a letter, an empty suffix after '-' or
    // '+', an empty middle number and a sign.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1..3", "-1.2.3"})
        EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
}

TEST(Identity, ContextHoldsTheProgramAndItsFramelessMainWindow) {
    auto context = generate_context();
    ASSERT_TRUE(context.ok()) << context.error().message();
    EXPECT_EQ(context->identity.product_name, "Tavrin");
    EXPECT_EQ(context->identity.version.text(), "0.1.4");
    EXPECT_EQ(context->identity.identifier, "com.pellick.tavrin");
    // Only the main window is part of the context, although the permissions also name "player".
    ASSERT_EQ(context->windows.size(), 1u);
    const auto& main = context->windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Tavrin");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1440, 920));
    EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(1100, 720));
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.center && main.visible && main.resizable);
    // 256 × 256 pixels of 4 bytes each, the square RGBA layout the window code checks before it
    // sets the icon.
    EXPECT_EQ(context->icon_rgba.size(), 262144u);
}

// An empty table has no root page to load, so building the context must give an error.
TEST(Identity, ContextWithoutARootPageFails) { EXPECT_FALSE(make_context(AssetTable()).ok()); }

// Works in two directions: each file on disk must be found in the table and unpack to the same
// bytes, and the equal counts at the end show that the table holds nothing more.
TEST(EmbeddedAssets, EveryBuiltFileIsServedWholeAndNothingElse) {
    const std::filesystem::path dist = TAVRIN_WEB_DIST;
    AssetTable table = embedded_assets();
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        // Keys begin with a slash and use forward slashes on every platform: "assets/a.js" under
        // the build folder becomes "/assets/a.js".
        std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
        const AssetEntry* asset = find_asset(table, key);
        // Ends the test before the null pointer would be used below.
        ASSERT_NE(asset, nullptr) << key;
        auto bytes = decompress_asset(*asset);
        ASSERT_TRUE(bytes.ok()) << key;
        EXPECT_EQ(*bytes, read_file(entry.path())) << key;
        // Packing may add at most 15 bytes, which leaves room for files that do not shrink: one of
        // 100 bytes may take up to 115.
        EXPECT_LT(asset->size, asset->original_size + 16) << key;
    }
    EXPECT_EQ(files, table.size());
    // Compares pointers, so "/" must lead to the very same entry and not to a copy.
    EXPECT_EQ(find_asset(table, "/"), find_asset(table, "/index.html"));
    EXPECT_EQ(find_asset(table, "/missing.js"), nullptr);
    // A path with ".." is not resolved to the page it would point at; it is simply not found.
    EXPECT_EQ(find_asset(table, "/../index.html"), nullptr);
}

TEST(EmbeddedAssets, RootPageReferencesResolveToTableKeys) {
    AssetTable table = embedded_assets();
    const AssetEntry* index = find_asset(table, "/index.html");
    ASSERT_NE(index, nullptr);
    std::string html = *decompress_asset(*index);
    EXPECT_NE(html.find("<title>Corvessa</title>"), std::string::npos);
    EXPECT_NE(html.find("lang=\"zh-CN\""), std::string::npos);
    // Picks up only references written as "./assets/…" in src or href. The group leaves out the
    // "./", so that adding a slash gives the table key.
    std::regex reference(R"((?:src|href)="\./(assets/[^"]+)\")");
    size_t references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        ++references;
        EXPECT_NE(find_asset(table, "/" + (*it)[1].str()), nullptr) << (*it)[1].str();
    }
    // Without a minimum the test would pass when the pattern matched nothing at all.
    EXPECT_GE(references, 2u);  // the script and the style sheet
}

// Five bytes that are no packed stream, with a claimed original size of 10, must come back as an
// error and not as short or made-up content.
TEST(EmbeddedAssets, DamagedStreamIsAnError) {
    const uint8_t junk[] = {1, 2, 3, 4, 5};
    AssetEntry entry{"/x.js", junk, sizeof junk, 10};
    EXPECT_FALSE(decompress_asset(entry).ok());
}
