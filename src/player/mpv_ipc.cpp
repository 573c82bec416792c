#include "player/mpv_ipc.h"

#include <thread>

#include "platform/local_socket.h"

namespace tavrin {

namespace {

using platform::LocalStream;
using platform::ReadStatus;

// Opens the socket under the retry table; the failure names the system's
// last text.
Result<LocalStream> open_pipe(const std::string& pipe, const IpcRetry& retry) {
    std::string last_error;
    for (int attempt = 0; attempt < retry.attempts; ++attempt) {
        auto stream = LocalStream::connect(pipe, last_error);
        if (stream.valid()) return stream;
        std::this_thread::sleep_for(retry.delay);
    }
    return Error("mpv IPC is not ready: " + last_error);
}

std::string request_line(const Json& command, std::optional<size_t> request_id = std::nullopt) {
    Json request = {{"command", command}};
    if (request_id) request["request_id"] = *request_id;
    return dump_json(request) + "\n";
}

bool is_event_line(const Json& reply) {
    return reply.is_object() && reply.contains("event") && !reply.contains("error");
}

Error read_error(ReadStatus status, const std::string& error) {
    if (status == ReadStatus::TimedOut) return Error("mpv IPC timed out");
    return Error(error);
}

}  // namespace

Result<Json> parse_mpv_line(std::string_view text) { return parse_json_checked(text); }

Result<std::string> mpv_ipc_path(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    if (!state.mpv->value.ipc_path) return Error("mpv IPC is not ready");
    return *state.mpv->value.ipc_path;
}

Result<Json> mpv_command_on_pipe(const std::string& pipe, const Json& command) {
    auto stream = TRY(open_pipe(pipe, kCommandRetry));
    std::string error;
    if (auto failed = stream.write_all(request_line(command))) return Error(*failed);

    for (;;) {
        std::string line;
        auto status = stream.read_line(line, error, kReplyTimeout);
        if (status == ReadStatus::End) return Json(nullptr);
        if (status != ReadStatus::Line) return read_error(status, error);
        auto text = trim(line);
        if (text.empty()) return Json(nullptr);
        auto reply = parse_mpv_line(text);
        if (!reply) return std::move(reply).error();
        // An event that mpv happened to send before the reply is not the
        // reply; taking it as one would fail a command that mpv ran.
        if (is_event_line(*reply)) continue;
        std::string mpv_error = value_str(*reply, "error");
        if (mpv_error == "success") {
            const Json* data = member(*reply, "data");
            return data ? *data : Json(nullptr);
        }
        return Error("mpv IPC error: " + mpv_error);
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
    auto stream = TRY(open_pipe(pipe, kBatchRetry));
    std::string error;

    MpvPropertyMap map;
    if (names.empty()) return map;
    std::string requests;
    for (size_t i = 0; i < names.size(); ++i) requests += request_line(Json::array({"get_property", names[i]}), i + 1);
    if (auto failed = stream.write_all(requests)) return Error(*failed);

    size_t outstanding = names.size();
    while (outstanding > 0) {
        std::string line;
        auto status = stream.read_line(line, error, kReplyTimeout);
        if (status == ReadStatus::End) break;
        if (status != ReadStatus::Line) return read_error(status, error);
        auto text = trim(line);
        if (text.empty()) continue;
        auto reply = parse_mpv_line(text);
        if (!reply) return std::move(reply).error();
        // Events, and replies that are not ours, carry no usable id.
        auto id = value_i64(*reply, "request_id");
        if (!id || *id < 1 || static_cast<uint64_t>(*id) > names.size()) continue;
        --outstanding;
        if (value_str(*reply, "error") == "success") {
            const Json* data = member(*reply, "data");
            map[names[static_cast<size_t>(*id - 1)]] = data ? *data : Json(nullptr);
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
    auto stream = TRY(open_pipe(pipe, retry));
    std::string error;
    // Request ids tell the replies apart: 1..n for before, n+1 for loadfile.
    std::string requests;
    for (size_t i = 0; i < before.size(); ++i) requests += request_line(before[i], i + 1);
    const size_t load_id = before.size() + 1;
    requests += request_line(loadfile, load_id);
    if (auto failed = stream.write_all(requests)) return Error(*failed);
    bool answered = false;
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
        std::string line;
        ReadStatus status;
        if (!answered) {
            status = stream.read_line(line, error, kReplyTimeout);
        } else if (loaded_limit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Error("mpv IPC timed out");
            status = stream.read_line(line, error, left);
        } else {
            status = stream.read_line(line, error);
        }
        // Once mpv has taken the address, its end (stopped, or gone by
        // itself) ends the open too.
        if (status == ReadStatus::End) {
            if (answered) return MpvLoadOutcome::Failed;
            return Error("mpv closed the IPC connection");
        }
        if (status != ReadStatus::Line) return read_error(status, error);
        auto reply = parse_json(trim(line));
        if (!reply) continue;
        if (is_event_line(*reply)) {
            if (!answered) continue;
            std::string event = value_str(*reply, "event");
            if (event == "file-loaded") return MpvLoadOutcome::Loaded;
            if (event == "end-file") return MpvLoadOutcome::Failed;
            continue;
        }
        auto id = value_i64(*reply, "request_id");
        if (!id || *id < 1 || static_cast<size_t>(*id) > load_id) continue;
        std::string mpv_error = value_str(*reply, "error");
        if (mpv_error != "success") return Error("mpv IPC error: " + mpv_error);
        if (static_cast<size_t>(*id) != load_id) continue;
        answered = true;
        if (loaded_limit) deadline = std::chrono::steady_clock::now() + *loaded_limit;
    }
}

std::vector<Json> mpv_track_list_from_pipe(const std::string& pipe) {
    if (pipe.empty()) return {};
    auto opened = open_pipe(pipe, kTrackListRetry);
    if (!opened) return {};
    LocalStream stream = std::move(opened).value();
    std::string error;
    if (stream.write_all(request_line(Json::array({"get_property", "track-list"})))) return {};
    for (;;) {
        std::string line;
        if (stream.read_line(line, error, kReplyTimeout) != ReadStatus::Line) return {};
        auto reply = parse_json(trim(line));
        if (!reply) return {};
        if (is_event_line(*reply)) continue;
        const Json* data = member(*reply, "data");
        if (value_str(*reply, "error") != "success" || !data || !data->is_array()) return {};
        return std::vector<Json>(data->begin(), data->end());
    }
}

}  // namespace tavrin
