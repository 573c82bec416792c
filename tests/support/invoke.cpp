/*
 * Runs the driver through the shell with its output redirected to temporary files, then reads
 * those back and parses lines as JSON. invoke() makes one call with an empty stdin and keeps the
 * exit code and both streams; the line-based helpers share invoke_with(), which writes the whole
 * input to a file before the driver starts.
 */
#include "support/invoke.h"

#include <sys/wait.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "support/process.h"
#include "support/sandbox.h"

namespace tavrin::test {
namespace {

// Only makes up a name; the file appears when the shell or write_file() opens it.
std::filesystem::path temp_file(const char* tag) {
    std::random_device rd;
    return std::filesystem::temp_directory_path() /
           ("tavrin-invoke-" + std::string(tag) + std::to_string(rd()) + std::to_string(rd()));
}

int run_driver(const std::string& cmd) {
    int status = run_shell(cmd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string invoke_path() { return std::string(TAVRIN_BIN_DIR) + "/tavrin-invoke"; }

InvokeResult invoke(const std::string& command, const std::string& args_json) {
    auto out = temp_file("out"), err = temp_file("err");
    std::string cmd = shell_quote(invoke_path()) + " " + shell_quote(command);
    // With empty args_json the driver gets no second argument at all, rather than an empty one.
    if (!args_json.empty()) cmd += " " + shell_quote(args_json);
    cmd += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string()) + " </dev/null";
    InvokeResult r;
    r.exit_code = run_driver(cmd);
    r.out = read_file(out);
    r.err = read_file(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty()) last = line;
    // Only the last non-empty line counts, so earlier output does no harm; if it does not parse,
    // answer keeps its initial value.
    if (auto parsed = parse_json(last)) r.answer = *parsed;
    return r;
}

namespace {

// Lines that do not parse are dropped, so the result can be shorter than the input. The output
// file is removed at the end even when the caller named it, so a test must watch it during the
// call.
std::vector<Json> invoke_with(const char* mode, const std::vector<std::string>& input,
                              std::filesystem::path out = temp_file("out")) {
    auto in = temp_file("in");
    std::string text;
    for (const auto& l : input) text += l + "\n";
    write_file(in, text);
    run_driver(shell_quote(invoke_path()) + " " + mode + " <" + shell_quote(in.string()) + " >" +
               shell_quote(out.string()));
    std::vector<Json> result;
    std::istringstream lines(read_file(out));
    std::string line;
    while (std::getline(lines, line))
        if (auto parsed = parse_json(line)) result.push_back(*parsed);
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return result;
}

}  // namespace

std::vector<Json> invoke_lines(const std::vector<std::string>& input) { return invoke_with("--line", input); }

std::vector<Json> invoke_parallel(const std::vector<std::string>& input) { return invoke_with("--parallel", input); }

std::vector<Json> invoke_parallel(const std::vector<std::string>& input, const std::filesystem::path& answers) {
    return invoke_with("--parallel", input, answers);
}

}  // namespace tavrin::test
