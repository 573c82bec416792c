/*
 * Checks the text of a desktop entry, the merging of mimeapps.list and the registration that
 * writes both. The first three tests compare strings in memory, two of them through tables that
 * print the failing row's input or name. The last two need real paths, so each sets up a Sandbox
 * and points the XDG variables where it wants them before calling xdg_dirs().
 */
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "velt/desktop_entry.h"

using namespace tavrin::velt;

TEST(DesktopEntry, ExecArgumentsAreQuotedAndEscapedTwice) {
    // One backslash ends up as four: quoting makes it two, and the value's escaping doubles both.
    // A newline gets only the value's escaping, so it shows as a single backslash and n. The
    // percent sign is doubled because a lone one starts a field code such as %u, and the empty
    // argument needs quotes to remain an argument.
    struct Row {
        const char* argument;
        const char* expected;
    } rows[] = {
        {"/usr/bin/tavrin", "/usr/bin/tavrin"},
        {"/opt/My Apps/tavrin", "\"/opt/My Apps/tavrin\""},
        // Inside quotes " ` $ \ get a backslash; the value's own escaping
        // then doubles every backslash.
        {"/tmp/a\"b", "\"/tmp/a\\\\\"b\""},
        {"/tmp/$HOME", "\"/tmp/\\\\$HOME\""},
        {"/tmp/back\\slash", "\"/tmp/back\\\\\\\\slash\""},
        {"/tmp/100%", "/tmp/100%%"},
        {"/tmp/it's", "\"/tmp/it's\""},
        {"/tmp/new\nline", "\"/tmp/new\\nline\""},
        {"", "\"\""},
    };
    for (const Row& row : rows) EXPECT_EQ(desktop_exec_argument(row.argument), row.expected) << row.argument;
}

TEST(DesktopEntry, EntryNamesTheSchemeAndPassesTheAddress) {
    // The space in the path forces quotes around the program, while %u has to stay outside them to
    // work as a field code.
    std::string text = desktop_entry_text({"tavrin", "tavrin-handler.desktop", "Tavrin", "/opt/tavrin app/tavrin"});
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    // The newlines on both sides make this match a whole line, not part of a longer one.
    EXPECT_NE(text.find("\nExec=\"/opt/tavrin app/tavrin\" %u\n"), std::string::npos);
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/tavrin;\n"), std::string::npos);
    EXPECT_NE(text.find("\nNoDisplay=true\n"), std::string::npos);
}

TEST(DesktopEntry, MimeappsDefaultIsSetAndOtherLinesKept) {
    const std::string mime = "x-scheme-handler/tavrin";
    const std::string id = "tavrin-handler.desktop";
    // The two sections follow different rules: the default is replaced, while the association list
    // keeps old.desktop and moves our id to the front without repeating it. Sections stay in the
    // order found, and a missing one is added at the end.
    struct Row {
        const char* name;
        std::string before;
        std::string after;
    } rows[] = {
        {"empty file", "",
         "[Default Applications]\nx-scheme-handler/tavrin=tavrin-handler.desktop;\n\n"
         "[Added Associations]\nx-scheme-handler/tavrin=tavrin-handler.desktop;\n"},
        {"other defaults kept, old handler replaced",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tavrin=old.desktop;\n",
         "# mine\n[Default "
         "Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tavrin=tavrin-handler.desktop;\n\n"
         "[Added Associations]\nx-scheme-handler/tavrin=tavrin-handler.desktop;\n"},
        {"added associations keep the others, ours first",
         "[Added Associations]\nx-scheme-handler/tavrin=old.desktop;tavrin-handler.desktop;\n\n[Default Applications]\n"
         "image/png=eog.desktop\n",
         "[Added Associations]\nx-scheme-handler/tavrin=tavrin-handler.desktop;old.desktop;\n\n[Default Applications]\n"
         "image/png=eog.desktop\nx-scheme-handler/tavrin=tavrin-handler.desktop;\n"},
    };
    for (const Row& row : rows) EXPECT_EQ(mimeapps_with_default(row.before, mime, id), row.after) << row.name;
    // Registering twice changes nothing more.
    std::string once = mimeapps_with_default("", mime, id);
    EXPECT_EQ(mimeapps_with_default(once, mime, id), once);
}

TEST(DesktopEntry, RegistrationWritesBothFilesUnderTheXdgFolders) {
    tavrin::test::Sandbox sandbox;
    // Neither folder exists yet, as the sandbox creates only "local" and "home", so the reads
    // below also show that registration works from nothing.
    sandbox.set_env("XDG_DATA_HOME", (sandbox.root() / "data").string());
    sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config").string());
    auto dirs = xdg_dirs();
    // ASSERT rather than EXPECT, because *dirs is dereferenced next.
    ASSERT_TRUE(dirs.ok());
    auto entry = register_scheme_handler({"tavrin", "tavrin-handler.desktop", "Tavrin", "/usr/bin/tavrin"}, *dirs);
    ASSERT_TRUE(entry.ok()) << entry.error().message();
    EXPECT_EQ(*entry, sandbox.root() / "data" / "applications" / "tavrin-handler.desktop");
    EXPECT_NE(tavrin::test::read_file(*entry).find("Exec=/usr/bin/tavrin %u"), std::string::npos);
    EXPECT_NE(tavrin::test::read_file(sandbox.root() / "config" / "mimeapps.list")
                  .find("x-scheme-handler/tavrin=tavrin-handler.desktop;"),
              std::string::npos);
}

TEST(DesktopEntry, RelativeXdgFoldersAreIgnored) {
    tavrin::test::Sandbox sandbox;
    // A relative value counts as unset, so data_home falls back to .local/share under HOME. The
    // config variable is really unset, which covers the plain fallback beside it.
    sandbox.set_env("XDG_DATA_HOME", "relative/data");
    sandbox.set_env("XDG_CONFIG_HOME", std::nullopt);
    sandbox.set_env("HOME", (sandbox.root() / "home").string());
    auto dirs = xdg_dirs();
    ASSERT_TRUE(dirs.ok());
    EXPECT_EQ(dirs->data_home, sandbox.root() / "home" / ".local" / "share");
    EXPECT_EQ(dirs->config_home, sandbox.root() / "home" / ".config");
}
