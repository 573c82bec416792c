#pragma once

// Runs build/bin/tavrin-invoke as a child process, for end-to-end tests of
// commands through the real dispatch. The environment is the test's own,
// overrides included (set up a Sandbox first).

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_util.h"

namespace tavrin::test {

struct InvokeResult {
    int exit_code = -1;
    std::string out;
    std::string err;
    // The resolved answer parsed from stdout (last line), null if none.
    Json answer;
};

// tavrin-invoke COMMAND [ARGS_JSON]
InvokeResult invoke(const std::string& command, const std::string& args_json = "");

// tavrin-invoke --line fed with these lines; returns the output lines parsed.
std::vector<Json> invoke_lines(const std::vector<std::string>& lines);

// tavrin-invoke --parallel fed with these lines (all written before the
// driver starts, so every call is in flight together).
std::vector<Json> invoke_parallel(const std::vector<std::string>& lines);
// The same, the driver's answers going to the file answers as they come (a
// test can watch it while the calls run).
std::vector<Json> invoke_parallel(const std::vector<std::string>& lines, const std::filesystem::path& answers);

std::string invoke_path();

}  // namespace tavrin::test
