/*
 * Reads a file through one descriptor into a growing string, in steps of up to 64 KiB. The size
 * cap is checked against the reported size before the first read and against the bytes held after
 * each read.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace tavrin::platform {

Result<std::optional<std::string>> read_file(const std::filesystem::path& path, size_t max_bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::optional<std::string>();
        return Error(errno_text(errno));
    }
    const Error too_large(ErrorKind::TooLarge, "the file is larger than " + std::to_string(max_bytes) + " bytes");
    struct stat st {};
    // Only a regular file's size is relied on; for a pipe or a device, the check in the loop alone
    // keeps the cap.
    if (max_bytes > 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > max_bytes)
        return too_large;
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(errno_text(errno));
        }
        bytes.append(buf, static_cast<size_t>(n));
        // The cap itself still passes: with max_bytes 10, ten bytes are returned and an eleventh
        // fails.
        if (max_bytes > 0 && bytes.size() > max_bytes) return too_large;
    }
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace tavrin::platform
