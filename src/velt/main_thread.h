#pragma once

// The GTK main thread owns every window and web view. Other threads hand it
// work through the GLib main loop (g_idle_add_full) and, for queries, wait
// for the answer; the main thread itself never waits for another thread.
// Calls made on the main thread run at once, so a handler there can use the
// same functions without deadlocking.

#include <functional>
#include <future>
#include <memory>

#include "platform/result.h"

namespace tavrin::velt {

// Called once by the shell on the thread that will run the GTK loop.
void mark_main_thread();
bool on_main_thread();

// After the loop has ended: queued work is dropped and callers are told.
void mark_main_loop_stopped();
bool main_loop_stopped();

// Queues fn for the main loop. Returns false (and drops fn) when the loop
// has stopped; on_drop runs instead of fn when queued work is discarded.
bool post_to_main(std::function<void()> fn, std::function<void()> on_drop = {});

// Runs release now on the main thread, else queues it there (dropped once
// the loop has stopped).
void release_on_main(std::function<void()> release);

// Shares an object that must die on the main thread (it holds GTK or WebKit
// references): whichever thread drops the last reference, the object is
// destroyed on the main thread.
template <typename T>
std::shared_ptr<T> main_thread_owned(T* object) {
    return std::shared_ptr<T>(object, [](T* p) { release_on_main([p] { delete p; }); });
}

// Runs fn on the main thread and returns its result, blocking the caller.
template <typename T>
Result<T> call_on_main(std::function<Result<T>()> fn) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    auto settled = std::make_shared<bool>(false);
    bool queued = post_to_main(
        [fn = std::move(fn), promise, settled] {
            *settled = true;
            try {
                promise->set_value(fn());
            } catch (...) {
                promise->set_value(Result<T>(Error("the shell's task failed")));
            }
        },
        [promise, settled] {
            if (!*settled) promise->set_value(Result<T>(Error("the shell has stopped")));
        });
    if (!queued) return Error("the shell has stopped");
    return future.get();
}

}  // namespace tavrin::velt
