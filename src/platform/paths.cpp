/*
 * Finds the program's own folder and a private folder for runtime files. Both answer failure with
 * a fallback or an empty path, which callers must check for.
 */
#include "platform/paths.h"

#include "platform/environment.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::platform {

std::filesystem::path executable_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

namespace {

bool private_dir_ok(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path runtime_dir() {
    // A folder that fails the check is passed over, not repaired.
    if (auto xdg = env("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && private_dir_ok(*xdg)) return *xdg;
    std::filesystem::path base = env("TMPDIR").value_or("/tmp");
    if (base.empty()) base = "/tmp";
    auto dir = base / ("tavrin-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    // Also covers a failed mkdir: an existing folder passes if it is private and ours.
    if (!private_dir_ok(dir)) return {};
    return dir;
}

}  // namespace tavrin::platform
