#pragma once

// "Do these at the same time and wait for all" for blocking requests.
//
// The runtime's pool grows whenever every worker is busy, so a task that
// waits here for work it spawned can never starve that work, however deeply
// such waits nest. What the pool does not do is limit how many requests one
// command puts on the network at once; map_bounded does, by running the
// items on at most `limit` lanes, each lane taking the next unstarted item.
// The results keep the input order, so the limit never changes an answer.
//
// The calling thread is one of the lanes: it works instead of only waiting.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime.h"

namespace tavrin {

// The default number of lanes for one command's per-item requests.
inline constexpr size_t kMaxRequestsInFlight = 8;

// fn(const T& input, size_t index) -> R for every input, results in order.
template <typename T, typename F>
auto map_bounded(const std::vector<T>& inputs, size_t limit, F fn)
    -> std::vector<std::invoke_result_t<F&, const T&, size_t>> {
    using R = std::invoke_result_t<F&, const T&, size_t>;
    const size_t count = inputs.size();
    std::vector<std::optional<R>> slots(count);
    std::atomic<size_t> next{0};
    // Every lane must finish before the locals it shares go away, so an
    // exception is held until all lanes are joined.
    std::vector<std::exception_ptr> failures(count);
    auto lane = [&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                slots[i].emplace(fn(inputs[i], i));
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    size_t lanes = std::min(count, limit == 0 ? size_t{1} : limit);
    std::vector<std::future<void>> helpers;
    for (size_t k = 1; k < lanes; ++k) helpers.push_back(spawn_task(lane));
    lane();
    for (auto& helper : helpers) helper.get();
    for (auto& failure : failures)
        if (failure) std::rethrow_exception(failure);

    std::vector<R> out;
    out.reserve(count);
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
}

// Runs a and b at the same time (b on a worker, a here) and returns both.
template <typename A, typename B>
auto run_both(A a, B b) -> std::pair<std::invoke_result_t<A&>, std::invoke_result_t<B&>> {
    auto other = spawn_task(std::move(b));
    auto first = a();
    return {std::move(first), other.get()};
}

}  // namespace tavrin
