#pragma once

// The program's processes as /proc shows them, for tests and benchmarks
// that look at what runs under the program: its web processes, mpv, and
// the private memory each holds.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::test {

struct ProcessEntry {
    pid_t pid;
    pid_t parent;
    std::string name;
};

std::vector<ProcessEntry> processes();

// Processes below root (root's children, theirs, ...).
std::vector<ProcessEntry> below(pid_t root);

// The program's web processes: its own children (WebKit names them
// "WebKitWebProcess", cut to 15 characters by the kernel).
std::vector<pid_t> web_processes(pid_t program);

// The memory a process holds of its own, in bytes: the pages it has
// written, in RAM (Private_Dirty of /proc/<pid>/smaps_rollup) or swapped
// out (Swap); -1 when it cannot be read (the process ended). Clean pages of
// mapped files (the libraries' code) are left out: they count as private
// only while no other process maps the same file, so a web process's
// reading moved by 65 MB from one look to the next as other WebKit
// programs on the machine started and ended, and the system takes them
// back at no cost.
long long private_bytes(pid_t pid);

// Private memory once it has come to rest: read every 500 ms until two
// readings in a row are within 1 % of each other (a garbage collection or
// a freed cache may still be under way right after a burst of work), at
// most `limit`; the last reading then. -1 when the process has gone.
long long settled_private_bytes(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace tavrin::test
