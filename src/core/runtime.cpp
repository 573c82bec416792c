/*
 * Queues tasks in one deque that detached workers drain, starting a worker when the waiting ones
 * cannot cover the queue. One mutex guards the queue and both counters, and is released while a
 * task runs. A spawned task gets its spawner's server health reinstated on the worker first.
 */
#include "core/runtime.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/server_health.h"

namespace tavrin {
namespace {

constexpr auto kIdleRetire = std::chrono::seconds(30);

class ElasticPool {
public:
    void post(std::function<void()> task) {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(task));
        // m_idle still counts a notified worker until it wakes, so it is compared with the queue
        // length, not with zero: with one idle worker and two quick posts, the second sees 1 < 2
        // and starts a thread.
        if (m_idle >= m_queue.size()) {
            m_wake.notify_one();
            return;
        }
        ++m_threads;
        lock.unlock();
        std::thread([this] { run(); }).detach();
    }

    size_t threads() {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_queue.empty()) {
                ++m_idle;
                // The predicate is checked once more at the time-out, so a task posted just then
                // is taken, not left behind by a retiring worker.
                bool woke = m_wake.wait_for(lock, kIdleRetire, [this] { return !m_queue.empty(); });
                --m_idle;
                if (!woke) {
                    --m_threads;
                    return;
                }
            }
            auto task = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            execute(task);
            // The task's captured state dies here, outside the lock: its
            // destructors may spawn, or block on something that does.
            task = nullptr;
            lock.lock();
        }
    }

    static void execute(std::function<void()>& task) noexcept {
        try {
            task();
        } catch (const std::exception& e) {
            append_log("ERROR", std::string("task failed: ") + e.what());
        } catch (...) {
            append_log("ERROR", "task failed: unknown exception");
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    size_t m_idle = 0;
    size_t m_threads = 0;
};

ElasticPool& pool() {
    // Leaked on purpose: detached workers may still run while statics die.
    static ElasticPool* instance = new ElasticPool();
    return *instance;
}

}  // namespace

void spawn(std::function<void()> task) {
    // A task works for the command that spawned it (core/server_health.h).
    auto health = ServerHealthScope::current();
    if (!health) {
        pool().post(std::move(task));
        return;
    }
    // The scope ends even when task throws, so the reused worker does not carry this health into
    // its next task.
    pool().post([task = std::move(task), health = std::move(health)] {
        ServerHealthScope scope(health);
        task();
    });
}

size_t runtime_thread_count() { return pool().threads(); }

}  // namespace tavrin
