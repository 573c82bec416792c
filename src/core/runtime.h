#pragma once

// The asynchronous runtime: an elastic pool of worker threads. A task never
// waits for a free worker: when every worker is busy a new one starts, and
// idle workers retire after a while. Long-transfer requests have no time-out,
// so a fixed pool could be filled by one dead peer; and a task that waits
// for sub-tasks it spawned can never starve them.
//
// Any thread may spawn. An exception escaping a detached task is caught and
// logged; it never ends the process.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <vector>

namespace tavrin {

// Runs task on a worker thread, detached. The task runs under the
// spawning thread's current ServerHealth (core/server_health.h).
void spawn(std::function<void()> task);

// Runs fn on a worker thread; the future carries its value or exception.
template <typename F>
auto spawn_task(F fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    std::future<R> future = task->get_future();
    spawn([task] { (*task)(); });
    return future;
}

// Waits for every future, in order, and returns their values in order.
template <typename T>
std::vector<T> wait_all(std::vector<std::future<T>>& futures) {
    std::vector<T> out;
    out.reserve(futures.size());
    for (auto& f : futures) out.push_back(f.get());
    return out;
}

// The value when the future is ready within the limit, else nullopt (the
// task goes on; its result is dropped). A future that is ready when the
// limit is checked wins.
template <typename T, typename Rep, typename Period>
std::optional<T> wait_with_limit(std::future<T>& future, std::chrono::duration<Rep, Period> limit) {
    if (future.wait_for(limit) == std::future_status::ready) return future.get();
    return std::nullopt;
}

// Threads currently owned by the pool (busy or idle); for tests and benches.
size_t runtime_thread_count();

}  // namespace tavrin
