/*
 * Runs oauth_return_addresses and on_second_instance against a fake app and a fake main window, to
 * pin down what the running program does when it is launched a second time. RecordingApp and its
 * RecordingWindow write into one shared Recorder, so a single list shows the order of the emit
 * relative to the window calls. Each test builds the Recorder first, then the app that refers to
 * it, makes one callback and compares the whole list, so an extra, missing or swapped call fails.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "main/shell_wiring.h"

using namespace tavrin;

namespace {

// A shell that records what the callback asks of it, in order.
struct Recorder {
    // Guards calls while add appends; the tests read calls directly, once on_second_instance has
    // returned.
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

class RecordingWindow final : public Window {
public:
    RecordingWindow(Recorder& r, bool failing) : m_r(r), m_failing(failing) {}
    std::string label() const override { return "main"; }
    Result<void> show() override { return note("show"); }
    Result<void> focus() override { return note("focus"); }
    Result<void> request_close() override { return note("close"); }
    Result<void> destroy() override { return note("destroy"); }
    Result<void> minimize() override { return note("minimize"); }
    Result<void> maximize() override { return note("maximize"); }
    Result<void> unmaximize() override { return note("unmaximize"); }
    // The three state queries answer a fixed false and leave no entry, so the expected lists hold
    // commands only.
    Result<bool> is_maximized() override { return false; }
    Result<void> set_fullscreen(bool) override { return note("fullscreen"); }
    Result<bool> is_fullscreen() override { return false; }
    Result<void> set_always_on_top(bool) override { return note("on top"); }
    Result<bool> is_always_on_top() override { return false; }
    Result<std::optional<uint64_t>> native_handle() override { return std::optional<uint64_t>(); }

private:
    // Records before it decides on failure, so a failing window still shows that the call was
    // attempted.
    Result<void> note(const char* what) {
        m_r.add(what);
        if (m_failing) return Error("window gone");
        return {};
    }
    // A plain reference: the Recorder has to outlive the window and the app.
    Recorder& m_r;
    bool m_failing;
};

class RecordingApp final : public AppHandle {
public:
    // Without has_main, m_main stays null and get_window("main") finds nothing. failing is handed
    // on, so emit and the window commands fail together.
    RecordingApp(Recorder& r, bool has_main, bool failing) : m_r(r), m_failing(failing) {
        if (has_main) m_main = std::make_shared<RecordingWindow>(r, failing);
    }
    std::shared_ptr<Window> get_window(const std::string& label) override { return label == "main" ? m_main : nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override { return Error("no"); }
    Result<void> emit(const std::string& event, const Json& payload) override {
        m_r.add("emit " + event + " " + payload.dump());
        if (m_failing) return Error("emit failed");
        return {};
    }
    std::filesystem::path resource_dir() const override { return "/"; }
    Result<void> open_url(const std::string&) override { return {}; }

private:
    Recorder& m_r;
    bool m_failing;
    std::shared_ptr<Window> m_main;
};

}  // namespace

TEST(SecondInstance, KeepsOnlyOAuthReturnAddressesInOrder) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> kept;
    } rows[] = {
        {"address and an option",
         {"/usr/bin/tavrin", "tavrin://oauth/trakt?code=abc", "--minimized"},
         {"tavrin://oauth/trakt?code=abc"}},
        {"several, in order",
         {"tavrin", "tavrin://oauth/trakt?code=1", "x", "tavrin://oauth/trakt"},
         {"tavrin://oauth/trakt?code=1", "tavrin://oauth/trakt"}},
        {"capital letters", {"tavrin", "TAVRIN://oauth/trakt?code=1", "Tavrin://oauth/trakt"}, {}},
        {"prefix cut short", {"tavrin", "tavrin://oauth", "tavrin://oauth/trak"}, {}},
        {"other addresses of the scheme", {"tavrin", "tavrin://other?code=1", " tavrin://oauth/trakt"}, {}},
        {"nothing at all", {}, {}},
    };
    for (const Row& row : rows) EXPECT_EQ(oauth_return_addresses(row.args), row.kept) << row.name;
}

TEST(SecondInstance, EmitsTheAddressesThenShowsAndFocusesTheMainWindow) {
    Recorder recorder;
    RecordingApp app(recorder, true, false);
    on_second_instance(app, {"tavrin", "tavrin://oauth/trakt?code=x", "--flag"}, "/somewhere");
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"emit deep-link [\"tavrin://oauth/trakt?code=x\"]", "show", "focus"}));
}

TEST(SecondInstance, WithoutAddressesOnlyBringsTheWindowForward) {
    Recorder recorder;
    RecordingApp app(recorder, true, false);
    // With no address there is no emit at all, not one with an empty list.
    on_second_instance(app, {"tavrin", "--flag"}, "/");
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"show", "focus"}));
}

TEST(SecondInstance, FailuresAndAMissingWindowAreIgnored) {
    Recorder failing;
    RecordingApp broken(failing, true, true);
    // Each step fails here, yet the next one still runs: the failed emit does not stop show, and
    // the failed show does not stop focus.
    on_second_instance(broken, {"tavrin", "tavrin://oauth/trakt?code=x"}, "/");
    EXPECT_EQ(failing.calls,
              (std::vector<std::string>{"emit deep-link [\"tavrin://oauth/trakt?code=x\"]", "show", "focus"}));

    // Without a main window the addresses are still emitted, and no window call follows.
    Recorder lonely;
    RecordingApp windowless(lonely, false, false);
    on_second_instance(windowless, {"tavrin", "tavrin://oauth/trakt?code=x"}, "/");
    EXPECT_EQ(lonely.calls, (std::vector<std::string>{"emit deep-link [\"tavrin://oauth/trakt?code=x\"]"}));
}
