// Prints the page's figures as one table: each row's value, its limit (a
// budget or goal) when it has one, the ratio to it and whether it is
// within. Asserts nothing; the exit code is 0 unless a section cannot run.
//
//   page_bench            every section
//   page_bench bundle     only the named sections
//   page_bench --tab ...  the bench line form for bench/run instead: a
//                         heading line "# ..." per section, then one line per
//                         figure: name TAB value TAB unit TAB goal TAB
//                         baseline TAB note (goal "<= limit unit" or "-",
//                         baseline "-" when there is none)
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "page_bench.h"
#include "support/sandbox.h"

namespace {

struct Section {
    const char* name;
    const char* heading;
    std::function<std::vector<tavrin::bench::BenchRow>()> rows;
};

const std::vector<Section> kSections = {
    {"bundle", "page bundle: the embedded script and style sheet against their budgets", tavrin::bench::bundle_rows},
    {"home", "home page in the program: answer to every row painted", tavrin::bench::home_rows},
    {"player", "player page in the program: poll cycle and CPU", tavrin::bench::player_rows},
    {"danmaku", "danmaku engine in the program's web view (baseline: the same page without comments)",
     tavrin::bench::danmaku_rows},
    {"idle", "idle main window in the program: CPU and React commits while nothing is touched",
     tavrin::bench::idle_rows},
    {"memory", "web process memory over long runs: the end against the first stretch (goal: at most 15 % more)",
     tavrin::bench::memory_rows},
};

// A field of the line form holds no tab or line break.
std::string field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n') c = ' ';
    return text;
}

std::string plain(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

void print_tab(const Section& section) {
    std::printf("# %s\n", section.heading);
    std::fflush(stdout);
    for (const auto& row : section.rows()) {
        std::string goal = row.limit ? "<= " + plain(*row.limit) + (row.unit.empty() ? "" : " " + row.unit) : "-";
        std::string baseline = row.baseline ? plain(*row.baseline) : "-";
        std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", field(row.figure).c_str(), plain(row.value).c_str(),
                    field(row.unit).c_str(), goal.c_str(), baseline.c_str(), field(row.note).c_str());
    }
    std::fflush(stdout);
}

std::string number(double value, const std::string& unit) {
    char text[64];
    if (unit == "B") {
        // Thousands separated, as the budgets are written.
        std::string digits = std::to_string(static_cast<long long>(value));
        std::string out;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return out + " B";
    }
    std::snprintf(text, sizeof text, "%.2f %s", value, unit.c_str());
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    tavrin::test::prepare_process_environment();
    std::vector<std::string> wanted(argv + 1, argv + argc);
    bool tab = !wanted.empty() && wanted.front() == "--tab";
    if (tab) wanted.erase(wanted.begin());
    if (tab) {
        for (const auto& section : kSections)
            if (wanted.empty() || std::find(wanted.begin(), wanted.end(), section.name) != wanted.end())
                print_tab(section);
        return 0;
    }
    std::printf("%-10s %-32s %16s %16s %8s %-7s %s\n", "section", "figure", "value", "limit", "ratio", "", "note");
    for (const auto& section : kSections) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), section.name) == wanted.end()) continue;
        for (const auto& row : section.rows()) {
            std::string limit = row.limit ? number(*row.limit, row.unit) : "-";
            std::string ratio = "-", verdict = "";
            if (row.limit && *row.limit > 0) {
                char text[32];
                std::snprintf(text, sizeof text, "%.3f", row.value / *row.limit);
                ratio = text;
                verdict = row.value <= *row.limit ? "within" : "OVER";
            }
            std::printf("%-10s %-32s %16s %16s %8s %-7s %s\n", section.name, row.figure.c_str(),
                        number(row.value, row.unit).c_str(), limit.c_str(), ratio.c_str(), verdict.c_str(),
                        row.note.c_str());
        }
    }
    return 0;
}
