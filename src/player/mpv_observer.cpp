#include "player/mpv_observer.h"

#include <sys/socket.h>

#include <algorithm>

#include "player/player_control.h"

namespace tavrin {

namespace {

// Between connection attempts: short while mpv is starting, growing to a
// second for an mpv that went away and has not been stopped yet.
constexpr std::chrono::milliseconds kFirstRetry{20};
constexpr std::chrono::milliseconds kLongestRetry{1000};

}  // namespace

MpvObserver::MpvObserver(uint64_t generation, std::string pipe, std::vector<std::string> names)
    : m_generation(generation), m_pipe(std::move(pipe)), m_names(std::move(names)), m_reported(m_names.size()) {
    m_thread = std::thread([this] { run(); });
}

MpvObserver::~MpvObserver() { stop(); }

void MpvObserver::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Wakes a read or write in progress; the descriptor stays open (and
        // its number taken) until the reader has let go of it.
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
    }
    m_wake.notify_all();
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
    else m_thread.detach();  // the reader cannot wait for itself; it returns next
}

std::optional<MpvPropertyMap> MpvObserver::snapshot() const {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || m_refused || m_reported_count < m_names.size()) return std::nullopt;
    return m_values;
}

bool MpvObserver::ready() const {
    std::lock_guard lock(m_mutex);
    return m_fd >= 0 && !m_refused && m_reported_count == m_names.size();
}

void MpvObserver::forget_locked() {
    m_fd = -1;
    m_values.clear();
    std::fill(m_reported.begin(), m_reported.end(), false);
    m_reported_count = 0;
    m_refused = false;
}

bool MpvObserver::wait_stop(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, delay, [this] { return m_stopping; });
}

void MpvObserver::run() noexcept {
    try {
        auto delay = kFirstRetry;
        for (;;) {
            auto connection = MpvConnection::connect(m_pipe);
            if (connection) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stopping) return;
                    forget_locked();
                    m_fd = connection->fd();
                }
                try {
                    observe(*connection);
                } catch (...) {
                    // Dropped like a lost connection: the next one starts over.
                }
                // Forgotten before the descriptor closes, so that stop()
                // never shuts a number that has been handed out again.
                {
                    std::lock_guard lock(m_mutex);
                    forget_locked();
                }
                connection->close();
                delay = kFirstRetry;
            }
            if (wait_stop(delay)) return;
            delay = std::min(delay * 2, kLongestRetry);
        }
    } catch (...) {
        // Nothing may leave a thread's entry. Without the observer every
        // state poll takes the batch.
        std::lock_guard lock(m_mutex);
        forget_locked();
    }
}

void MpvObserver::observe(MpvConnection& connection) {
    std::vector<Json> observations;
    for (size_t i = 0; i < m_names.size(); ++i)
        observations.push_back(Json::array({"observe_property", i + 1, m_names[i]}));
    if (!connection.send(observations)) return;
    for (;;) {
        // No time-out: a paused mpv may report nothing for hours; stop()
        // wakes the read by shutting the connection.
        auto line = connection.next(std::nullopt);
        if (line.kind == MpvLine::Kind::Blank) continue;
        // A line that cannot be read may have been a change: the copy can
        // no longer be trusted, and a new connection brings every value.
        if (line.kind != MpvLine::Kind::Reply && line.kind != MpvLine::Kind::Event) return;
        const Json& message = line.message;

        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        if (line.kind == MpvLine::Kind::Reply) {
            if (value_str(message, "error") != "success") m_refused = true;
            continue;
        }
        if (value_str(message, "event") != "property-change") continue;
        auto id = value_i64(message, "id");
        if (!id || *id < 1 || static_cast<uint64_t>(*id) > m_names.size()) continue;
        size_t index = static_cast<size_t>(*id - 1);
        const std::string& name = m_names[index];
        if (value_str(message, "name") != name) continue;
        // mpv leaves "data" out while a property is unavailable, which the
        // batch sees as an error reply: absent from the map either way.
        if (const Json* data = member(message, "data")) m_values[name] = *data;
        else m_values.erase(name);
        if (!m_reported[index]) {
            m_reported[index] = true;
            ++m_reported_count;
        }
    }
}

void start_mpv_observer(PlayerState::MpvSlot& slot, uint64_t generation, const std::string& pipe) {
    std::shared_ptr<MpvObserver> observer;
    try {
        observer = std::make_shared<MpvObserver>(generation, pipe, playback_status_properties());
    } catch (const std::system_error&) {
        // No thread to be had: state polls take the batch.
    }
    std::shared_ptr<MpvObserver> previous;
    {
        std::lock_guard lock(slot.observer_mutex);
        previous = std::exchange(slot.observer, observer);
    }
    if (previous) previous->stop();
    if (!observer) return;
    // A stop of this mpv that ran before the observer was installed found
    // nothing to end; this check, made after installing, sees that stop.
    bool current;
    {
        std::lock_guard lock(slot.mutex);
        current = slot.value.generation == generation && slot.value.ipc_path == pipe;
    }
    if (!current) end_mpv_observer(slot, generation);
}

void end_mpv_observer(PlayerState::MpvSlot& slot, uint64_t generation) {
    std::shared_ptr<MpvObserver> ended;
    {
        std::lock_guard lock(slot.observer_mutex);
        if (!slot.observer || slot.observer->generation() != generation) return;
        ended = std::move(slot.observer);
        slot.observer.reset();
    }
    ended->stop();
}

std::shared_ptr<MpvObserver> mpv_observer(PlayerState& state) {
    std::lock_guard lock(state.mpv->observer_mutex);
    return state.mpv->observer;
}

std::optional<MpvPropertyMap> observed_properties(PlayerState& state, const std::string& pipe) {
    auto observer = mpv_observer(state);
    if (!observer || observer->pipe() != pipe) return std::nullopt;
    return observer->snapshot();
}

}  // namespace tavrin
