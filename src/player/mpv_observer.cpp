#include "player/mpv_observer.h"

#include <sys/socket.h>

#include <algorithm>

#include "platform/local_socket.h"
#include "player/player_control.h"

namespace tavrin {

namespace {

using platform::LocalStream;
using platform::ReadStatus;

// Between connection attempts: short while mpv is starting, growing to a
// second for an mpv that went away and has not been stopped yet.
constexpr std::chrono::milliseconds kFirstRetry{20};
constexpr std::chrono::milliseconds kLongestRetry{1000};

std::string observe_requests(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        size_t id = i + 1;
        text += dump_json(Json{{"command", Json::array({"observe_property", id, names[i]})}, {"request_id", id}});
        text += '\n';
    }
    return text;
}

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
            std::string error;
            auto stream = LocalStream::connect(m_pipe, error);
            if (stream.valid()) {
                {
                    std::lock_guard lock(m_mutex);
                    if (m_stopping) return;
                    forget_locked();
                    m_fd = stream.fd();
                }
                try {
                    observe(stream);
                } catch (...) {
                    // Dropped like a lost connection: the next one starts over.
                }
                // Forgotten before the descriptor closes, so that stop()
                // never shuts a number that has been handed out again.
                {
                    std::lock_guard lock(m_mutex);
                    forget_locked();
                }
                stream.close();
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

void MpvObserver::observe(LocalStream& stream) {
    if (stream.write_all(observe_requests(m_names))) return;
    for (;;) {
        std::string line, error;
        // No time-out: a paused mpv may report nothing for hours; stop()
        // wakes the read by shutting the connection.
        if (stream.read_line(line, error) != ReadStatus::Line) return;
        auto text = trim(line);
        if (text.empty()) continue;
        auto parsed = parse_mpv_line(text);
        // A line that cannot be read may have been a change: the copy can
        // no longer be trusted, and a new connection brings every value.
        if (!parsed) return;
        const Json& message = *parsed;
        if (!message.is_object()) continue;

        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        if (!message.contains("event")) {
            auto id = value_i64(message, "request_id");
            if (id && *id >= 1 && static_cast<uint64_t>(*id) <= m_names.size() &&
                value_str(message, "error") != "success")
                m_refused = true;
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
