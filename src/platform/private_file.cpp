#include "platform/private_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace tavrin::platform {

namespace {

std::string errno_text() { return std::strerror(errno); }

std::string temp_name(const std::filesystem::path& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng());
}

}  // namespace

std::optional<std::string> write_private_file(const std::filesystem::path& path, std::string_view data) {
    auto temp = temp_name(path);
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return errno_text();
    auto fail = [&]() -> std::optional<std::string> {
        auto text = errno_text();
        fd.reset();
        ::unlink(temp.c_str());
        return text;
    };
    while (!data.empty()) {
        ssize_t n = ::write(fd.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail();
    if (::close(fd.release()) != 0) {
        auto text = errno_text();
        ::unlink(temp.c_str());
        return text;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto text = errno_text();
        ::unlink(temp.c_str());
        return text;
    }
    return std::nullopt;
}

std::optional<std::string> make_private_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return errno_text();
    if (::fchmod(fd.get(), 0600) != 0) return errno_text();
    return std::nullopt;
}

}  // namespace tavrin::platform
