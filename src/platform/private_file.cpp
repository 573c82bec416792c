#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <random>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace tavrin::platform {

namespace {

std::string temp_name(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
}

}  // namespace

Result<void> write_private_file(const std::filesystem::path& path, std::string_view data) {
    const std::string temp = temp_name(path);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return Error(errno_text(errno));
    // Any failure before the rename leaves the old file as it was and takes
    // the temporary away.
    auto fail = [&](int err) -> Error {
        fd.reset();
        ::unlink(temp.c_str());
        return Error(errno_text(err));
    };
    while (!data.empty()) {
        ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    // On disk before the rename, so that the name never points at a file
    // whose content a crash could still lose.
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    // The rename itself lasts through a crash once the folder is on disk.
    // The new content is in place either way, so a folder that cannot be
    // synced (some file systems refuse) does not fail the write.
    auto folder = path.parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) (void)::fsync(dir.get());
    return {};
}

Result<void> make_private_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Error(errno_text(errno));
    if (::fchmod(fd.get(), 0600) != 0) return Error(errno_text(errno));
    return {};
}

}  // namespace tavrin::platform
