#pragma once

// The danmaku engine in a page of the real program. The engine's own
// sources (web/src/player/danmaku/DanmakuOverlay.js and clock.js, their
// `export` words removed) and the scenarios of danmaku_engine_scenario.js
// run as one plain script in the page, beside the page's style sheet; the
// scenario runs on by itself and leaves its figures in the page, which the
// caller polls. Used by the engine's tests and by the page benchmark.
//
// Needs TAVRIN_SOURCE_DIR (the source tree) defined by the target.

#include <chrono>
#include <string>
#include <thread>

#include "page_harness.h"

namespace tavrin::test {

inline std::string danmaku_engine_script() {
    const std::filesystem::path root = TAVRIN_SOURCE_DIR;
    std::string out;
    for (const char* file : {"web/src/player/danmaku/DanmakuOverlay.js", "web/src/player/danmaku/clock.js",
                             "tests/main/danmaku_engine_scenario.js"}) {
        std::string text = "\n" + read_file(root / file);
        for (size_t at = text.find("\nexport "); at != std::string::npos; at = text.find("\nexport ", at))
            text.erase(at + 1, 7);
        out += text + "\n";
    }
    return out;
}

// Runs a scenario ("invariants", "load") in the current window's page:
// {"done": true, "result": ...} or {"error": ...}. A failure carries the
// phase the scenario was in and what it last saw there ("phase", "seen",
// and the milliseconds of the phases before it in "phases").
inline Json run_danmaku_scenario(PageHarness& page, const std::string& name, const Json& config,
                                 std::chrono::seconds limit) {
    Json started = page.run(danmaku_engine_script() + "\nreturn startDanmakuScenario(arguments[0], arguments[1]);",
                            Json::array({name, config}));
    if (started != Json(true)) return Json{{"error", started}};
    // Polled slowly, and not before a timed run is over: every script the
    // driver runs holds the page's thread, and the figures are about that
    // thread.
    auto deadline = std::chrono::steady_clock::now() + limit;
    if (config.contains("seconds")) std::this_thread::sleep_for(std::chrono::seconds(config["seconds"].get<int>()));
    Json last = nullptr;
    Json unreadable = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        Json state = page.run("return window.__danmakuScenario || null;");
        if (!state.is_object()) {
            unreadable = state;
            continue;
        }
        last = state;
        if (!state.value("done", false)) continue;
        return state;
    }
    Json out = {{"error", "no figures in " + std::to_string(limit.count()) + " s"}, {"lastPoll", unreadable}};
    if (last.is_object())
        for (const char* key : {"phase", "seen", "phases"})
            if (last.contains(key)) out[key] = last[key];
    return out;
}

}  // namespace tavrin::test
