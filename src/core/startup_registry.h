#pragma once

// A value the levels above add to from their namespace-scope initialisers
// and any thread reads afterwards. Keep one in a function-local static made
// with new and never destroyed: it is made on first use, whichever file's
// initialiser runs first, and outlives the static destructors for threads
// that still mask a log line while the program exits.

#include <mutex>
#include <utility>

namespace tavrin {

template <typename T>
class StartupRegistry {
public:
    explicit StartupRegistry(T initial = T()) : m_value(std::move(initial)) {}

    // Runs change on the value under the lock.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard lock(m_mutex);
        change(m_value);
    }

    T copy() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value;
};

}  // namespace tavrin
