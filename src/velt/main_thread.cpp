/*
 * Carries closures from other threads to the GLib main loop and settles what becomes of them.
 * post_to_main wraps each in a heap Task, run_task executes it unless the loop is marked stopped,
 * and free_task then deletes it, calling on_drop if it never ran. Two atomic flags hold the shared
 * state.
 */
#include "velt/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

#include "core/log.h"

namespace tavrin::velt {

namespace {

std::atomic<bool> g_stopped{false};
std::thread::id g_main_thread;
std::atomic<bool> g_main_marked{false};

struct Task {
    std::function<void()> run;
    std::function<void()> on_drop;
    bool ran = false;
};

// Both run from GLib's C frames: nothing may unwind through them.
gboolean run_task(gpointer data) {
    auto* task = static_cast<Task*>(data);
    if (!g_stopped.load()) {
        // Set before the call, so a task that throws counts as run and its on_drop stays silent.
        task->ran = true;
        try {
            task->run();
        } catch (const std::exception& e) {
            append_log("ERROR", std::string("main-thread task failed: ") + e.what());
        } catch (...) {
            append_log("ERROR", "main-thread task failed: unknown exception");
        }
    }
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    auto* task = static_cast<Task*>(data);
    try {
        if (!task->ran && task->on_drop) task->on_drop();
    } catch (...) {
        append_log("ERROR", "main-thread task drop failed");
    }
    try {
        delete task;
    } catch (...) {
    }
}

}  // namespace

void mark_main_thread() {
    // The id is stored before the flag, so a thread that sees the flag set also sees the id.
    g_main_thread = std::this_thread::get_id();
    g_main_marked.store(true);
}

bool on_main_thread() { return g_main_marked.load() && std::this_thread::get_id() == g_main_thread; }

void mark_main_loop_stopped() { g_stopped.store(true); }
bool main_loop_stopped() { return g_stopped.load(); }

void release_on_main(std::function<void()> release) {
    if (on_main_thread()) {
        release();
        return;
    }
    // After the loop has stopped no GTK thread runs any more: the object is
    // left alone, which is safe while the program ends.
    (void)post_to_main(std::move(release));
}

bool post_to_main(std::function<void()> fn, std::function<void()> on_drop) {
    // On this refusal on_drop is not called; the false result is the caller's only notice.
    if (g_stopped.load()) return false;
    auto* task = new Task{std::move(fn), std::move(on_drop)};
    // GLib calls free_task when the source is removed, whether or not the task ran, so the task is
    // freed there.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, task, free_task);
    return true;
}

}  // namespace tavrin::velt
