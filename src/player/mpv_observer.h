#pragma once

// The state snapshot's properties kept observed. One long-lived IPC
// connection per mpv asks mpv to observe every property of the snapshot;
// mpv then sends the current value of each at once and a property-change
// event for every later change, and the observer keeps the latest value of
// each. A state poll answers from that copy instead of asking mpv for 15
// properties again, which costs several IPC round trips.
//
// The copy is offered only while it is complete and current: connected,
// every property has reported its first value on this connection, and mpv
// accepted every observation. Otherwise (still connecting, connection lost,
// a line that does not parse, a property mpv refused to observe) callers
// take the batch. A lost connection empties the copy at once, and the
// observer connects again: a fresh connection brings every value anew, so
// nothing older than mpv's last reported change is ever handed out.
//
// Threads: each observer owns one thread, which does nothing but read its
// connection; it takes no lock other than the observer's own and lets no
// exception leave it. The observer of the recorded mpv lives in the mpv
// slot; it is ended (its connection shut and its thread joined) by every
// stop of that mpv and by the start of the next one.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "player/mpv_ipc.h"
#include "player/player_state.h"

namespace tavrin {

class MpvObserver {
public:
    // Starts the thread, which connects to pipe (retrying while mpv starts)
    // and observes names (ids 1..n, in order).
    MpvObserver(uint64_t generation, std::string pipe, std::vector<std::string> names);
    ~MpvObserver();
    MpvObserver(const MpvObserver&) = delete;
    MpvObserver& operator=(const MpvObserver&) = delete;

    // Shuts the connection and joins the thread; later calls do nothing.
    void stop();

    // The properties mpv reported, as the batch would have answered them
    // (an unavailable property is absent); nullopt unless complete.
    std::optional<MpvPropertyMap> snapshot() const;
    bool ready() const;

    uint64_t generation() const { return m_generation; }
    const std::string& pipe() const { return m_pipe; }

private:
    void run() noexcept;
    // One connection's life; returns when it ends or stop was asked.
    void observe(MpvConnection& connection);
    void forget_locked();
    bool wait_stop(std::chrono::milliseconds delay);

    const uint64_t m_generation;
    const std::string m_pipe;
    const std::vector<std::string> m_names;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    int m_fd = -1;  // the live connection, shut by stop() to wake the reader
    MpvPropertyMap m_values;
    std::vector<bool> m_reported;
    size_t m_reported_count = 0;
    bool m_refused = false;  // mpv answered an observation with an error
    std::thread m_thread;
};

// Installs an observer of the snapshot's properties for the mpv of
// generation at pipe, ending the one before. Should that mpv already be
// stopped or replaced, the new observer is ended again at once.
void start_mpv_observer(PlayerState::MpvSlot& slot, uint64_t generation, const std::string& pipe);

// Ends the slot's observer when it belongs to generation. Never takes the
// slot's main lock, so it may be called with it held.
void end_mpv_observer(PlayerState::MpvSlot& slot, uint64_t generation);

// The slot's observer, if any.
std::shared_ptr<MpvObserver> mpv_observer(PlayerState& state);

// The observed properties of the mpv at pipe when its observer is ready.
std::optional<MpvPropertyMap> observed_properties(PlayerState& state, const std::string& pipe);

}  // namespace tavrin
