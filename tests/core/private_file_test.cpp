#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include "platform/private_file.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using platform::write_private_file;

// A folder of its own, so that a temporary left behind shows as a second
// entry.
struct PrivateFile : ::testing::Test {
    test::Sandbox sandbox;
    fs::path dir = sandbox.root() / "files";
    fs::path path = dir / "state.json";

    void SetUp() override { fs::create_directories(dir); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

TEST_F(PrivateFile, ReplacesAReadableFileWithAnOwnerOnlyOne) {
    test::write_file(path, "old");
    ::chmod(path.c_str(), 0644);
    EXPECT_TRUE(write_private_file(path, "new"));
    EXPECT_EQ(test::read_file(path), "new");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);
}

// The write runs out of room half way (a file size limit, which holds for
// root as well): the old file is untouched and no temporary stays behind.
TEST_F(PrivateFile, AFailedWriteLeavesTheOldFileWhole) {
    test::write_file(path, "old and whole");

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_private_file(path, std::string(64 * 1024, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().message().empty());
    EXPECT_EQ(test::read_file(path), "old and whole");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(PrivateFile, ARefusedRenameLeavesNoTemporary) {
    fs::create_directories(path / "inside");
    EXPECT_FALSE(write_private_file(path, "text"));
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace tavrin
