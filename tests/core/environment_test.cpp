// The program's environment overrides: what a test sets is what the
// program and its children see, while the real environment stays as it was
// (setenv is unsafe once threads run).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "services/service_config.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

using test::Sandbox;

// Everything a child wrote to its standard output, then its exit.
std::string output_of(platform::ChildProcess& child) {
    auto out = child.take_stdout();
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    child.wait();
    return text;
}

TEST(Environment, OverridesAreSeenByTheProgramAndLeaveTheRealEnvironmentAlone) {
    ASSERT_EQ(std::getenv("TAVRIN_PROBE"), nullptr);
    const char* real_path = std::getenv("PATH");
    ASSERT_NE(real_path, nullptr);
    {
        Sandbox outer;
        outer.set_env("TAVRIN_PROBE", "outer");
        {
            Sandbox inner;
            inner.set_env("TAVRIN_PROBE", "inner");
            inner.set_env("PATH", std::nullopt);
            EXPECT_EQ(platform::env("TAVRIN_PROBE"), "inner");
            EXPECT_EQ(platform::env("PATH"), std::nullopt);
            EXPECT_EQ(platform::env("LOCALAPPDATA"), (inner.root() / "local").string());
            EXPECT_EQ(std::getenv("TAVRIN_PROBE"), nullptr);
            EXPECT_STREQ(std::getenv("PATH"), real_path);
        }
        // The inner sandbox gives back the outer one's values, not the real ones.
        EXPECT_EQ(platform::env("TAVRIN_PROBE"), "outer");
        EXPECT_EQ(platform::env("PATH"), real_path);
        EXPECT_EQ(platform::env("LOCALAPPDATA"), (outer.root() / "local").string());
    }
    EXPECT_EQ(platform::env("TAVRIN_PROBE"), std::nullopt);
    EXPECT_EQ(platform::env_override("LOCALAPPDATA"), std::nullopt);
    EXPECT_EQ(platform::env("PATH"), real_path);
}

// The children the program starts get the overrides; so does PATH's search
// for them, and a variable overridden as unset is gone from their
// environment even though the real one has it.
TEST(Environment, ChildrenGetTheOverrides) {
    Sandbox sandbox;
    ASSERT_NE(std::getenv("PATH"), nullptr);
    auto bin = sandbox.root() / "probe-bin";
    test::write_file(bin / "env-probe",
                     "#!/bin/sh\nprintf '%s|%s|%s' \"$TAVRIN_PROBE\" \"${TAVRIN_GONE-unset}\" \"$HOME\"\n");
    std::filesystem::permissions(bin / "env-probe", std::filesystem::perms::owner_all);
    sandbox.set_env("TAVRIN_PROBE", "for the child");
    sandbox.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    sandbox.set_env("TAVRIN_GONE", std::nullopt);
    const std::string expected = "for the child|unset|" + (sandbox.root() / "home").string();

    platform::SpawnOptions options;
    options.capture_stdout = true;
    options.lookup = platform::Lookup::SearchPath;
    auto child = platform::ChildProcess::spawn("env-probe", {}, options);
    ASSERT_TRUE(child) << child.error().message();
    EXPECT_EQ(output_of(*child), expected);

    // The tests' own shell runs (tavrin-invoke and the like) likewise.
    auto out = sandbox.root() / "shell.out";
    int status = test::run_shell("env-probe > '" + out.string() + "'");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(test::read_file(out), expected);

    EXPECT_EQ(std::getenv("TAVRIN_PROBE"), nullptr);
}

// The outside services' variables keep their rules: an empty address counts
// as unset, a set credential wins even when empty.
TEST(Environment, ServiceVariablesThroughTheOverrides) {
    Sandbox sandbox;
    sandbox.set_env("TAVRIN_TMDB_API_ROOT", "");
    sandbox.set_env("TAVRIN_TRAKT_API_ROOT", "http://127.0.0.1:9/trakt//");
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "");
    sandbox.set_env("TAVRIN_TRAKT_CLIENT_ID", "client-from-test");
    auto config = service_config();
    EXPECT_EQ(config.tmdb_api_root, "https://api.themoviedb.org/3");
    EXPECT_EQ(config.trakt_api_root, "http://127.0.0.1:9/trakt");
    EXPECT_EQ(config.tmdb_default_key, "");
    EXPECT_EQ(config.trakt_client_id, "client-from-test");
}

}  // namespace
}  // namespace tavrin
