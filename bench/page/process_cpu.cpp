/*
 * Measures how much CPU a process and its descendants use, working from text files under /proc.
 * program_pid finds the process to start from, and tree turns the pid-to-parent map into a list of
 * that process and its descendants. cpu_over reads the tick counters of the tree before and after
 * a sleep, so it blocks its caller for the whole window. cpu_sum then adds up the resulting
 * percentages by name.
 */
#include "process_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavrin::bench {
namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::string stat = read_all(entry.path() / "stat");
        // The command name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' marks its end; the state field begins two characters later.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        out[pid] = ppid;
    }
    return out;
}

// User and system time of one process, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    // The text after the name starts at field 3, the state; fields 14 and 15 are utime and stime.
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return ticks;
}

}  // namespace

pid_t program_pid(const std::filesystem::path& local_app_data) {
    std::string wanted = "LOCALAPPDATA=" + local_app_data.string();
    for (const auto& [pid, ppid] : parents()) {
        auto dir = std::filesystem::path("/proc") / std::to_string(pid);
        // The kernel cuts comm to 15 characters, so the name compared here is cut as well.
        if (read_all(dir / "comm").rfind("tavrin-automati", 0) != 0) continue;
        std::string env = read_all(dir / "environ");
        std::istringstream entries(env);
        for (std::string entry; std::getline(entries, entry, '\0');)
            if (entry == wanted) return pid;
    }
    return -1;
}

std::vector<pid_t> tree(pid_t root) {
    auto all = parents();
    std::vector<pid_t> out{root};
    // out grows while it is scanned, so the children added here get their own children looked up
    // later.
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == out[i]) out.push_back(pid);
    return out;
}

std::map<std::string, double> cpu_over(pid_t root, std::chrono::seconds window) {
    std::map<pid_t, long> before;
    for (pid_t pid : tree(root)) before[pid] = cpu_ticks(pid);
    std::this_thread::sleep_for(window);
    std::map<std::string, double> out;
    double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // The tree is read again: a process started during the window counts from zero, and one that
    // has ended is left out.
    for (pid_t pid : tree(root)) {
        std::string name = read_all("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.rfind("tavrin", 0) == 0) name = "program";
        else if (name.rfind("WebKitWebProces", 0) == 0) name = "web process";
        else if (name.rfind("WebKitNetworkPr", 0) == 0) name = "network process";
        long used = cpu_ticks(pid) - (before.count(pid) ? before[pid] : 0);
        // At 100 ticks per second, 150 ticks over 3 s make 50 percent; processes of one name add
        // up.
        out[name] += static_cast<double>(used) / hz / static_cast<double>(window.count()) * 100.0;
    }
    return out;
}

double cpu_sum(const std::map<std::string, double>& kinds, const std::vector<std::string>& without) {
    double sum = 0;
    for (const auto& [name, percent] : kinds)
        if (std::find(without.begin(), without.end(), name) == without.end()) sum += percent;
    return sum;
}

}  // namespace tavrin::bench
