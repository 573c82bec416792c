#pragma once

// CPU of the program's process tree, read from /proc: the program of one
// page harness (found by its private data folder) and its children (web
// and network processes, mpv).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tavrin::bench {

// The program of a harness: the test build whose LOCALAPPDATA is this
// folder (other programs may run on the same machine); -1 when none.
pid_t program_pid(const std::filesystem::path& local_app_data);

// root and every process below it.
std::vector<pid_t> tree(pid_t root);

// CPU per kind of process ("program", "web process", "network process",
// "mpv", ...), in percent of one core over the window.
std::map<std::string, double> cpu_over(pid_t root, std::chrono::seconds window);

// The sum over every kind but those named.
double cpu_sum(const std::map<std::string, double>& kinds, const std::vector<std::string>& without = {});

}  // namespace tavrin::bench
