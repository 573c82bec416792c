#pragma once

// The client side of mpv's JSON IPC. Every call opens its own connection to
// the socket recorded in the mpv slot, writes, reads and closes again. The
// one long-lived connection, which observes the state snapshot's
// properties, is mpv_observer.h's.
//
// Opening retries cover the time between mpv's start and the moment it
// listens; each operation has its own retry table. mpv writes event lines
// on every connection, so replies are told apart from events: every command
// goes out with a request id, numbered from 1 on its connection, and a reply
// counts by the id mpv echoes (a peer that echoes none can answer only an
// exchange of one command); lines that carry "event" and no "error" are
// events.
//
// Threads: blocking; call from runtime workers. The mpv slot's lock is held
// only to copy the socket path, never during an exchange.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json_util.h"
#include "platform/local_socket.h"
#include "platform/result.h"
#include "player/player_state.h"

namespace tavrin {

using MpvPropertyMap = std::unordered_map<std::string, Json>;

struct IpcRetry {
    int attempts;
    std::chrono::milliseconds delay;  // slept after every failed attempt
};

inline constexpr IpcRetry kCommandRetry{30, std::chrono::milliseconds(100)};
inline constexpr IpcRetry kBatchRetry{12, std::chrono::milliseconds(40)};
inline constexpr IpcRetry kTrackListRetry{10, std::chrono::milliseconds(50)};

// How long one reply may take once mpv accepted the connection. mpv answers
// at once as a rule; a subtitle fetched over the network is the slow case.
inline constexpr std::chrono::milliseconds kReplyTimeout{20000};

// One line read back on a connection, sorted. Replies to requests that are
// not this connection's never come out: mpv echoes each request's id, and
// events carry none.
struct MpvLine {
    enum class Kind {
        Reply,  // request: which command sent on the connection it answers
        Event,
        Blank,
        Unreadable,  // error: the JSON reader's text
        End,         // mpv closed the connection
        Failed,      // error: the read's own failure, or its time-out
    };
    Kind kind;
    Json message;  // Reply, Event
    size_t request = 0;
    Error error;
};

// One connection to mpv and its one reply reader. Commands go out on one
// write, numbered 1..n, before anything is read, so that mpv never waits on
// us between them; every exchange and the property observer read through
// next().
class MpvConnection {
public:
    // One attempt; the failure is the system's text.
    static Result<MpvConnection> connect(const std::string& pipe);
    // Attempts under the retry table; the failure is "mpv IPC is not ready: "
    // and the system's last text.
    static Result<MpvConnection> open(const std::string& pipe, const IpcRetry& retry);

    Result<void> send(const std::vector<Json>& commands);

    // timeout bounds the wait for the line (nullopt: as long as mpv runs).
    MpvLine next(std::optional<std::chrono::milliseconds> timeout);

    int fd() const { return m_stream.fd(); }
    void close() { m_stream.close(); }

private:
    explicit MpvConnection(platform::LocalStream stream) : m_stream(std::move(stream)) {}
    std::optional<size_t> request_of(const Json& reply) const;

    platform::LocalStream m_stream;
    size_t m_sent = 0;
};

// One line from mpv, parsed: the JSON reader's own message for text that
// does not parse or nests too deeply to be walked safely. Every line read
// from mpv goes through here.
Result<Json> parse_mpv_line(std::string_view text);

// The recorded socket path, or "mpv IPC is not ready".
Result<std::string> mpv_ipc_path(PlayerState& state);

// One command; the reply's "data" (null when it has none).
Result<Json> send_mpv_command_with_response(PlayerState& state, const Json& command);
Result<void> send_mpv_command(PlayerState& state, const Json& command);

// One get_property per name on a single connection, request ids 1..n. The
// map holds the properties mpv answered with success.
Result<MpvPropertyMap> send_mpv_property_batch(PlayerState& state, const std::vector<std::string>& names);

// mpv's "track-list" entries; empty on any failure.
std::vector<Json> mpv_track_list_from_pipe(const std::string& pipe);

// How a handed-over file ended up: mpv opened it, or gave up on it.
enum class MpvLoadOutcome { Loaded, Failed };

// On one connection (opened under retry): sends each command of before,
// each of which must succeed, then loadfile, and waits until mpv reports
// the file opened ("file-loaded") or given up ("end-file"): for at most
// loaded_limit after the reply when one is given, else for as long as mpv
// runs (an mpv that ends after taking the address counts as given up).
Result<MpvLoadOutcome> mpv_load_file_on_pipe(const std::string& pipe, const std::vector<Json>& before,
                                             const Json& loadfile, const IpcRetry& retry,
                                             std::optional<std::chrono::milliseconds> loaded_limit);

// The same exchanges on a given socket path.
Result<Json> mpv_command_on_pipe(const std::string& pipe, const Json& command);
Result<MpvPropertyMap> mpv_property_batch_on_pipe(const std::string& pipe, const std::vector<std::string>& names);

}  // namespace tavrin
