/*
 * Reads Linux's /proc to find the processes under a program and to measure the memory a process
 * holds for itself. One scan of the stat files yields pid, parent and name, and both the tree walk
 * and the web process lookup filter that list by parent. The memory readers take a pid and return
 * bytes, or -1 if nothing could be read. No state is kept between calls, so a listed pid may
 * already have exited.
 */
#include "process_memory.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin::test {

std::vector<ProcessEntry> processes() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string base = entry.path().filename();
        if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        // Skips ") ": from "7 (a b) S 1" this leaves "S 1", state then parent.
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        out.push_back({static_cast<pid_t>(std::stol(base)), parent, line.substr(open + 1, close - open - 1)});
    }
    return out;
}

std::vector<ProcessEntry> below(pid_t root) {
    auto all = processes();
    std::vector<pid_t> roots{root};
    std::vector<ProcessEntry> found;
    // Indexed because roots grows during the walk, which would invalidate iterators; the root
    // itself is not returned.
    for (size_t i = 0; i < roots.size(); ++i)
        for (const auto& p : all)
            if (p.parent == roots[i]) {
                roots.push_back(p.pid);
                found.push_back(p);
            }
    return found;
}

std::vector<pid_t> web_processes(pid_t program) {
    std::vector<pid_t> out;
    // The kernel cuts comm to 15 characters, hence the missing last "s".
    for (const auto& p : processes())
        if (p.parent == program && p.name.rfind("WebKitWebProces", 0) == 0) out.push_back(p.pid);
    return out;
}

long long private_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    if (!in) return -1;
    long long total = 0;
    bool seen = false;
    std::string key;
    long long kib = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kib)) continue;
        // Dirty pages that are swapped out leave Private_Dirty, so Swap keeps them counted.
        if (key == "Private_Dirty:" || key == "Swap:") {
            total += kib * 1024;
            seen = true;
        }
    }
    return seen ? total : -1;
}

long long settled_private_bytes(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    long long last = private_bytes(pid);
    while (last >= 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        long long now = private_bytes(pid);
        if (now < 0) return -1;
        // Settled means a change of at most 1%: from 200 MB, up to 2 MB either way. At the
        // deadline the latest reading is returned regardless.
        bool still = (now > last ? now - last : last - now) * 100 <= last;
        last = now;
        if (still) break;
    }
    return last;
}

}  // namespace tavrin::test
