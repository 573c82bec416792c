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
//
// Work run here logs into the caller's log capture (core/log.h), as if the
// caller had done it. The *_in_order forms go further for steps that used
// to run one after another: each holds its own entries and they are written
// in input order once all are done, so the log reads as before.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/log.h"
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
    LogBuffer* log = LogCapture::current();
    auto lane = [&] {
        LogCapture capture(log);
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

// map_bounded, each item's log entries held and written in input order
// after the last item is done.
template <typename T, typename F>
auto map_bounded_in_order(const std::vector<T>& inputs, size_t limit, F fn)
    -> std::vector<std::invoke_result_t<F&, const T&, size_t>> {
    std::vector<LogBuffer> logs(inputs.size());
    auto out = map_bounded(inputs, limit, [&](const T& input, size_t i) {
        LogCapture capture(&logs[i]);
        return fn(input, i);
    });
    for (LogBuffer& log : logs) log.flush();
    return out;
}

// Runs a and b at the same time (b on a worker, a here) and returns both.
// b may use what the caller shares with it (its log capture too) until it
// ends, so b is waited for even when a throws.
template <typename A, typename B>
auto run_both(A a, B b) -> std::pair<std::invoke_result_t<A&>, std::invoke_result_t<B&>> {
    auto other = spawn_task([b = std::move(b), log = LogCapture::current()]() mutable {
        LogCapture capture(log);
        return b();
    });
    std::optional<std::invoke_result_t<A&>> first;
    try {
        first.emplace(a());
    } catch (...) {
        other.wait();
        throw;
    }
    return {std::move(*first), other.get()};
}

// A step started on a worker whose log entries are held until get(), which
// writes them where the caller logs and returns the step's value. A step
// never asked for is left to finish alone, its entries dropped.
template <typename R>
class HeldStep {
public:
    HeldStep(std::future<R> value, std::shared_ptr<LogBuffer> log) : m_value(std::move(value)), m_log(std::move(log)) {}

    R get() {
        R value = m_value.get();
        m_log->flush();
        return value;
    }

private:
    std::future<R> m_value;
    std::shared_ptr<LogBuffer> m_log;
};

template <typename F>
auto spawn_held(F fn) -> HeldStep<std::invoke_result_t<F&>> {
    auto log = std::make_shared<LogBuffer>();
    auto value = spawn_task([fn = std::move(fn), log]() mutable {
        LogCapture capture(log.get());
        return fn();
    });
    return {std::move(value), std::move(log)};
}

}  // namespace tavrin
