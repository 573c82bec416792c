/*
 * Runs request and reply exchanges with mpv over a local socket. An exchange opens a connection,
 * sends its commands as one block of JSON lines and then calls next() until it has its answer.
 * next() does the sorting of lines and the matching of ids, while each exchange decides for itself
 * what a blank line, an event or a closed connection means. Ids are checked against the count of
 * the last send, so send() has to come before next() for replies to be recognised.
 */
#include "player/mpv_ipc.h"

#include <thread>

#include "platform/local_socket.h"

namespace tavrin {

namespace {

using platform::LineRead;
using platform::LocalStream;

// A line with both "event" and "error" is not taken for an event and goes on to the id check as a
// possible reply.
bool is_event_line(const Json& reply) {
    return reply.is_object() && reply.contains("event") && !reply.contains("error");
}

// A reply without "data" and one whose "data" is null look the same to the caller.
Json reply_data(const Json& reply) {
    const Json* data = member(reply, "data");
    return data ? *data : Json(nullptr);
}

}  // namespace

Result<Json> parse_mpv_line(std::string_view text) { return parse_json_checked(text); }

Result<MpvConnection> MpvConnection::connect(const std::string& pipe) {
    return MpvConnection(TRY(LocalStream::connect(pipe)));
}

Result<MpvConnection> MpvConnection::open(const std::string& pipe, const IpcRetry& retry) {
    std::string last_error;
    // The delays add up to the time mpv has to start listening: 30 attempts with 100 ms each give
    // about 3 seconds, 12 with 40 ms about half a second.
    for (int attempt = 0; attempt < retry.attempts; ++attempt) {
        auto connection = connect(pipe);
        if (connection) return connection;
        last_error = connection.error().message();
        std::this_thread::sleep_for(retry.delay);
    }
    return Error("mpv IPC is not ready: " + last_error);
}

Result<void> MpvConnection::send(const std::vector<Json>& commands) {
    std::string requests;
    // The newline ends each request. Ids restart at 1 with each send, so the replies to one batch
    // should be read before another is sent on the same connection.
    for (size_t i = 0; i < commands.size(); ++i)
        requests += dump_json(Json{{"command", commands[i]}, {"request_id", i + 1}}) + "\n";
    m_sent = commands.size();
    return m_stream.write_all(requests);
}

// The timeout applies to each read, not to the whole call: a reply with a foreign id is dropped
// and the next read starts with the full time again.
MpvLine MpvConnection::next(std::optional<std::chrono::milliseconds> timeout) {
    for (;;) {
        auto read = m_stream.read_line(timeout);
        if (!read) return {MpvLine::Kind::Failed, {}, 0, std::move(read).error()};
        if (read->kind == LineRead::Kind::End) return {MpvLine::Kind::End, {}, 0, {}};
        if (read->kind == LineRead::Kind::TimedOut) return {MpvLine::Kind::Failed, {}, 0, Error("mpv IPC timed out")};
        auto text = trim(read->text);
        if (text.empty()) return {MpvLine::Kind::Blank, {}, 0, {}};
        auto parsed = parse_mpv_line(text);
        if (!parsed) return {MpvLine::Kind::Unreadable, {}, 0, std::move(parsed).error()};
        // This test must come before request_of: after a single command, a line without an id
        // counts as its reply, and an event would be taken for one.
        if (is_event_line(*parsed)) return {MpvLine::Kind::Event, std::move(*parsed), 0, {}};
        if (auto request = request_of(*parsed)) return {MpvLine::Kind::Reply, std::move(*parsed), *request, {}};
    }
}

// A peer that echoes no id can still be answering the one command it was
// sent; among several it cannot be placed.
std::optional<size_t> MpvConnection::request_of(const Json& reply) const {
    if (m_sent == 1 && !(reply.is_object() && reply.contains("request_id"))) return 1;
    auto id = value_i64(reply, "request_id");
    // After three commands the ids 1 to 3 pass, while 0 and 4 are dropped. Callers use the id
    // minus 1 as an index, so 0 must never get through.
    if (!id || *id < 1 || static_cast<uint64_t>(*id) > m_sent) return std::nullopt;
    return static_cast<size_t>(*id);
}

Result<std::string> mpv_ipc_path(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    if (!state.mpv->value.ipc_path) return Error("mpv IPC is not ready");
    return *state.mpv->value.ipc_path;
}

// Waits for the reply to a single command. A blank line or a closed connection before it yields
// null, not an error, so null does not prove that mpv answered.
Result<Json> mpv_command_on_pipe(const std::string& pipe, const Json& command) {
    auto exchange = TRY(MpvConnection::open(pipe, kCommandRetry));
    TRY(exchange.send({command}));
    for (;;) {
        auto line = exchange.next(kReplyTimeout);
        switch (line.kind) {
            case MpvLine::Kind::End:
            case MpvLine::Kind::Blank: return Json(nullptr);
            case MpvLine::Kind::Unreadable:
            case MpvLine::Kind::Failed: return std::move(line.error);
            // An event that mpv happened to send before the reply is not the
            // reply; taking it as one would fail a command that mpv ran.
            case MpvLine::Kind::Event: continue;
            case MpvLine::Kind::Reply: {
                std::string mpv_error = value_str(line.message, "error");
                if (mpv_error == "success") return reply_data(line.message);
                return Error("mpv IPC error: " + mpv_error);
            }
        }
    }
}

Result<Json> send_mpv_command_with_response(PlayerState& state, const Json& command) {
    auto pipe = mpv_ipc_path(state);
    if (!pipe) return std::move(pipe).error();
    return mpv_command_on_pipe(*pipe, command);
}

Result<void> send_mpv_command(PlayerState& state, const Json& command) {
    auto reply = send_mpv_command_with_response(state, command);
    if (!reply) return std::move(reply).error();
    return {};
}

Result<MpvPropertyMap> mpv_property_batch_on_pipe(const std::string& pipe, const std::vector<std::string>& names) {
    auto exchange = TRY(MpvConnection::open(pipe, kBatchRetry));
    MpvPropertyMap map;
    // Tested only after the connection is open, so an mpv that does not listen is an error even
    // when no names are asked for.
    if (names.empty()) return map;
    std::vector<Json> commands;
    for (const auto& name : names) commands.push_back(Json::array({"get_property", name}));
    TRY(exchange.send(commands));

    // Counts replies, not successes: a property mpv refuses still brings the loop nearer its end
    // and is merely absent from the map. Replies may come in any order, since the id leads back to
    // the name: id 2 belongs to names[1].
    size_t outstanding = names.size();
    while (outstanding > 0) {
        auto line = exchange.next(kReplyTimeout);
        switch (line.kind) {
            // mpv closed early; the properties answered so far are still returned as a success.
            case MpvLine::Kind::End: return map;
            case MpvLine::Kind::Unreadable:
            case MpvLine::Kind::Failed: return std::move(line.error);
            case MpvLine::Kind::Blank:
            case MpvLine::Kind::Event: continue;
            case MpvLine::Kind::Reply:
                --outstanding;
                if (value_str(line.message, "error") == "success")
                    map[names[line.request - 1]] = reply_data(line.message);
                continue;
        }
    }
    return map;
}

Result<MpvPropertyMap> send_mpv_property_batch(PlayerState& state, const std::vector<std::string>& names) {
    auto pipe = mpv_ipc_path(state);
    if (!pipe) return std::move(pipe).error();
    return mpv_property_batch_on_pipe(*pipe, names);
}

Result<MpvLoadOutcome> mpv_load_file_on_pipe(const std::string& pipe, const std::vector<Json>& before,
                                             const Json& loadfile, const IpcRetry& retry,
                                             std::optional<std::chrono::milliseconds> loaded_limit) {
    auto exchange = TRY(MpvConnection::open(pipe, retry));
    // loadfile goes last, after every command of before.
    std::vector<Json> commands = before;
    commands.push_back(loadfile);
    // Ids start at 1, so the last command's id equals the number of commands: with two in before,
    // loadfile is 3.
    const size_t load_id = commands.size();
    TRY(exchange.send(commands));
    bool answered = false;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
        std::optional<std::chrono::milliseconds> timeout = kReplyTimeout;
        // Until loadfile is answered, each line may take kReplyTimeout. After that the wait is
        // what remains of loaded_limit, worked out anew for each line so that a stream of events
        // cannot prolong it, or has no bound when no limit was given.
        if (answered && loaded_limit) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Error("mpv IPC timed out");
            timeout = left;
        } else if (answered) {
            timeout = std::nullopt;
        }
        auto line = exchange.next(timeout);
        switch (line.kind) {
            // Once mpv has taken the address, its end (stopped, or gone by
            // itself) ends the open too.
            case MpvLine::Kind::End:
                if (answered) return MpvLoadOutcome::Failed;
                return Error("mpv closed the IPC connection");
            case MpvLine::Kind::Failed: return std::move(line.error);
            case MpvLine::Kind::Blank:
            case MpvLine::Kind::Unreadable: continue;
            case MpvLine::Kind::Event: {
                // Events that arrive before loadfile is answered may concern what mpv did earlier,
                // so they say nothing about this file.
                if (!answered) continue;
                std::string event = value_str(line.message, "event");
                if (event == "file-loaded") return MpvLoadOutcome::Loaded;
                if (event == "end-file") return MpvLoadOutcome::Failed;
                continue;
            }
            case MpvLine::Kind::Reply: {
                std::string mpv_error = value_str(line.message, "error");
                // Checked before the id, so that a refused command of before ends the exchange as
                // a refused loadfile does.
                if (mpv_error != "success") return Error("mpv IPC error: " + mpv_error);
                if (line.request != load_id) continue;
                answered = true;
                // The limit runs from mpv's acceptance of loadfile, so time spent connecting or on
                // earlier commands does not count against it.
                if (loaded_limit) deadline = std::chrono::steady_clock::now() + *loaded_limit;
                continue;
            }
        }
    }
}

std::vector<Json> mpv_track_list_from_pipe(const std::string& pipe) {
    // Without a path there is nothing to retry; this saves the half second that ten attempts with
    // 50 ms each would take.
    if (pipe.empty()) return {};
    auto exchange = MpvConnection::open(pipe, kTrackListRetry);
    if (!exchange) return {};
    if (!exchange->send({Json::array({"get_property", "track-list"})})) return {};
    for (;;) {
        auto line = exchange->next(kReplyTimeout);
        if (line.kind == MpvLine::Kind::Event) continue;
        // Unlike the property batch, a blank or unreadable line ends the wait here, with an empty
        // list.
        if (line.kind != MpvLine::Kind::Reply) return {};
        const Json* data = member(line.message, "data");
        if (value_str(line.message, "error") != "success" || !data || !data->is_array()) return {};
        return std::vector<Json>(data->begin(), data->end());
    }
}

}  // namespace tavrin
