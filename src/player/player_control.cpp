/*
 * Turns page requests into exchanges with mpv and the answers into JSON envelopes.
 * player_mpv_control builds a command from the payload's action, player_command takes one the page
 * composed; both pass it through check_mpv_command before it is sent. The "state" action goes
 * another way: it gathers a property map and a track list, from the observer or by asking mpv, and
 * hands them to playback_status, which does no IPC. The mpv slot is shared with other threads, so
 * the helpers lock it just long enough to copy the pipe path or to note how the process ended.
 */
#include "player/player_control.h"

#include <sys/wait.h>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/envelope.h"
#include "core/log.h"
#include "platform/display.h"
#include "player/mpv_observer.h"

namespace tavrin {

namespace {

// The pointer refers into the map and holds only while that entry stays. Null means the name is
// absent, which differs from a JSON null stored under it.
const Json* property(const MpvPropertyMap& map, const std::string& name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

// The fallback serves twice: for an absent property and for one in which json_number finds no
// number.
double number_or(const MpvPropertyMap& map, const std::string& name, double fallback) {
    const Json* v = property(map, name);
    if (!v) return fallback;
    return json_number(*v).value_or(fallback);
}

// Only absence brings the fallback; a reported value keeps its type, even when it is null or
// false.
Json copied_or(const MpvPropertyMap& map, const std::string& name, Json fallback) {
    const Json* v = property(map, name);
    return v ? *v : fallback;
}

// Copies the path out so that the caller can talk to mpv with the lock released. The slot may
// change right after, so the copy can name an mpv that has since been stopped.
std::optional<std::string> ipc_path_copy(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    return state.mpv->value.ipc_path;
}

// Why the recorded mpv is gone, when it has ended by itself: it quits on its
// own at the end of the title (exit status 0); a signal or another status
// is a failure. Reaps it (the slot keeps the status) so the answer stays.
std::optional<std::string> mpv_end_reason(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    auto& slot = state.mpv->value;
    // A kept status is used without touching the child, because a process can be reaped only once.
    // The zero timeout keeps a state read from waiting on a live mpv while the lock is held.
    if (!slot.exit_status && slot.child && slot.child->running()) {
        if (auto status = slot.child->wait(std::chrono::milliseconds(0))) slot.exit_status = *status;
    }
    // Nothing is also the answer when no mpv is recorded, so it does not prove that one is
    // running.
    if (!slot.exit_status) return std::nullopt;
    int status = *slot.exit_status;
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED comes first. On Linux exit
    // code 2 arrives as 512 and a kill by signal 15 as 15; both give "failed", and only 0 gives
    // "end-of-file".
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "end-of-file" : "failed";
}

Json text_or_empty(const Json& entry, const char* key) {
    const Json* v = member(entry, key);
    return v && v->is_string() ? *v : Json("");
}

// A stretch of the title in seconds, on the same scale as time-pos and duration.
struct Range {
    double start;
    double end;
};

// The audio filters the player page's enhancement modes set; any other
// filter graph could read or write files through lavfi.
constexpr const char* kAllowedAudioFilters[] = {
    "",
    "lavfi=[pan=stereo|FL=0.70*FL+0.95*FC+0.35*BL+0.35*SL+0.20*LFE|FR=0.70*FR+0.95*FC+0.35*BR+0.35*SR+0.20*LFE]",
    "lavfi=[acompressor=threshold=-18dB:ratio=3:attack=8:release=220]",
};

// mpv keeps the layout of the subtitle line on screen when only its margin
// changes, so a new margin would show only with the next line. Any change
// of libass's own settings has it lay out the line again; the justification
// flag is one that looks the same either way for mpv's own subtitle style
// (centred lines justify to the centre), and flipping it is always a change.
void lay_out_subtitles_again(PlayerState& state) {
    (void)send_mpv_command(state, Json::array({"cycle", "sub-ass-justify"}));
}

bool one_of(std::string_view text, std::initializer_list<std::string_view> allowed) {
    for (auto a : allowed)
        if (text == a) return true;
    return false;
}

}  // namespace

// Works as an allow list: each branch accepts one exact shape and whatever falls through is
// refused. Named-argument commands, which are JSON objects, fail the first test.
// lay_out_subtitles_again sends its own "cycle" without passing here, so the page cannot ask for
// that one itself.
Result<void> check_mpv_command(const Json& command) {
    if (!command.is_array() || command.empty() || !command[0].is_string())
        return Error("only a command word with its arguments is accepted");
    // get_ref throws on a type mismatch, so the string test above has to come first.
    const std::string& word = command[0].get_ref<const std::string&>();
    const size_t args = command.size() - 1;
    if (word == "cycle") {
        if (args == 1 && command[1] == "pause") return {};
        return Error("command \"cycle\" is allowed only for \"pause\"");
    }
    if (word == "seek") {
        // The count is tested before any element is indexed, since reading past the end of a const
        // JSON array is undefined. ["seek", 10] and ["seek", 50, "absolute-percent"] pass;
        // ["seek", "10"] is refused because its target is text.
        bool ok = args >= 1 && args <= 2 && command[1].is_number() &&
                  (args == 1 || (command[2].is_string() && one_of(command[2].get_ref<const std::string&>(),
                                                                  {"relative", "absolute", "absolute-percent"})));
        if (ok) return {};
        return Error("command \"seek\" takes a number and \"relative\", \"absolute\" or \"absolute-percent\"");
    }
    if (word == "stop" && args == 0) return {};
    if (word == "get_property" && args == 1 && command[1].is_string()) return {};
    if (word == "set_property" && args == 2 && command[1].is_string())
        return check_mpv_property(command[1].get_ref<const std::string&>(), command[2]);
    return Error("command \"" + word + "\" is not allowed");
}

// Outside "af" only the name decides; the type and range of the value are not looked at here.
Result<void> check_mpv_property(const std::string& name, const Json& value) {
    if (one_of(name, {"pause", "speed", "volume", "aid", "sid", "sub-scale", "sub-pos", "sub-delay", "sub-margin-y",
                      "audio-channels", "ad-lavc-downmix"}))
        return {};
    if (name == "af") {
        // The text must equal a listed filter character for character, so a changed threshold or
        // an added space is refused. Changing a mode on the page therefore needs the same change
        // in the list.
        if (value.is_string())
            for (const char* filter : kAllowedAudioFilters)
                if (value.get_ref<const std::string&>() == filter) return {};
        return Error("property \"af\" takes only the player's own audio filters");
    }
    return Error("property \"" + name + "\" cannot be set");
}

const std::vector<std::string>& playback_status_properties() {
    static const std::vector<std::string> names = {
        "pause",
        "time-pos",
        "duration",
        "volume",
        "speed",
        "sub-scale",
        "sub-pos",
        "sub-delay",
        "aid",
        "sid",
        "demuxer-cache-state",
        "track-list",
        "video-params",
        "video-out-params",
        // mpv holds playback until its cache refills; with a stalled
        // stream it stays so, which the page tells the user.
        "paused-for-cache",
    };
    return names;
}

// Keys are renamed for the page and stay present when mpv leaves them out: copied values become
// null and texts become "". The id is copied as sent, so a number stays a number.
Json normalize_mpv_track(const Json& entry) {
    auto copied = [&](const char* key) {
        const Json* v = member(entry, key);
        return v ? *v : Json(nullptr);
    };
    return Json{
        {"id", copied("id")},
        {"type", text_or_empty(entry, "type")},
        {"title", text_or_empty(entry, "title")},
        {"lang", text_or_empty(entry, "lang")},
        {"codec", text_or_empty(entry, "codec")},
        {"demuxChannelCount", copied("demux-channel-count")},
        {"demuxChannels", text_or_empty(entry, "demux-channels")},
        {"audioChannels", text_or_empty(entry, "audio-channels")},
        {"default", value_bool(entry, "default")},
        {"selected", value_bool(entry, "selected")},
        {"external", value_bool(entry, "external")},
    };
}

std::string download_rate_text(double rate) {
    char buffer[64];
    // The comparison is strict: exactly 1048576 bytes per second falls through and gives "1024
    // KB/s", while 1572864 gives "1.5 MB/s".
    if (rate > 1048576.0) {
        std::snprintf(buffer, sizeof buffer, "%.1f MB/s", rate / 1048576.0);
        return buffer;
    }
    // Rounds to the nearest whole KB: 512 bytes per second gives "1 KB/s" and 500 gives "0 KB/s".
    // Negative rates and NaN fail both comparisons and end at the last line.
    if (rate > 0) return std::to_string(std::llround(rate / 1024.0)) + " KB/s";
    return "0 KB/s";
}

// Depends on its arguments alone. An empty map is valid input and yields a full snapshot of
// defaults, which the state read uses for an mpv that has gone.
Json playback_status(const MpvPropertyMap& map, const std::vector<Json>& tracks, bool hdr_output_active) {
    const double t = number_or(map, "time-pos", 0);
    const double d = number_or(map, "duration", 0);
    const Json* pause = property(map, "pause");
    const Json* waiting = property(map, "paused-for-cache");

    Json cache = copied_or(map, "demuxer-cache-state", Json::object());
    // A value of another type, such as null, is swapped for an empty object so that the lookups
    // below simply find nothing.
    if (!cache.is_object()) cache = Json::object();
    double rate = 0;
    // The raw rate wins whenever it is present, even at 0; input-rate is consulted only when it is
    // missing.
    if (auto raw = value_number(cache, "raw-input-rate")) rate = *raw;
    else if (auto input = value_number(cache, "input-rate")) rate = *input;

    std::vector<Range> kept;
    if (const Json* ranges = member(cache, "seekable-ranges"); ranges && ranges->is_array()) {
        for (const auto& r : *ranges) {
            auto start = finite_f64(value_number(r, "start"));
            auto end = finite_f64(value_number(r, "end"));
            if (!start || !end) continue;
            double s = *start, e = *end;
            // Without a known duration there is no upper limit to clamp to, so the range stays as
            // reported.
            if (d > 0) {
                s = std::clamp(s, 0.0, d);
                e = std::clamp(e, 0.0, d);
            }
            // Drops reversed ranges and slivers of a quarter second or less. With a duration of
            // 100, a range 90 to 130 is kept as 90 to 100, while 120 to 130 collapses to 100 to
            // 100 and goes.
            if (e > s + 0.25) kept.push_back({s, e});
        }
    }

    double cached_end = t;
    bool covered = false;
    for (const auto& r : kept) {
        // The quarter second on both sides absorbs small gaps between the position and the range
        // edges. At 50, a range 50.2 to 80 counts as covering and sets the end to 80; one from 10
        // to 49.8 also counts, and max keeps the end at 50.
        if (r.start <= t + 0.25 && r.end >= t - 0.25) {
            cached_end = std::max(t, r.end);
            covered = true;
            break;
        }
    }

    double percent = 0;
    // Guards the division below; with no duration the percentage stays 0.
    if (d > 0) {
        auto cache_duration = finite_f64(value_number(cache, "cache-duration"));
        bool has_cache_duration = cache_duration && *cache_duration > 0.25;
        // The cache's own length can only push the end further, never pull it back. At 50 of 200
        // with 30 seconds cached and no ranges, the end becomes 80 and the percentage 40.
        if (has_cache_duration) cached_end = std::max(cached_end, t + *cache_duration);
        if (covered || has_cache_duration) {
            double e = std::max(cached_end, t);
            if (t <= d) e = std::min(e, d);
            percent = std::clamp(e / d * 100.0, 0.0, 100.0);
            // Adds a range only when no kept one already spans from the position to that end, so
            // bar and percentage agree. In the example above it adds 50 to 80; an added range may
            // overlap a shorter kept one.
            bool reaches = std::any_of(kept.begin(), kept.end(),
                                       [&](const Range& r) { return r.start <= t + 0.25 && r.end >= e - 0.25; });
            if (!reaches) kept.push_back({std::clamp(t, 0.0, d), std::clamp(e, 0.0, d)});
        }
    }

    Json ranges = Json::array();
    for (const auto& r : kept) ranges.push_back({{"start", r.start}, {"end", r.end}});
    Json track_records = Json::array();
    for (const auto& entry : tracks) track_records.push_back(normalize_mpv_track(entry));

    // Two names are easy to confuse: "speed" is the download rate as text, while mpv's property of
    // that name goes out as "playbackRate". Both pause flags are true only for a real JSON true.
    return Json{
        {"pause", pause && pause->is_boolean() && pause->get<bool>()},
        {"time", t},
        {"duration", d},
        {"volume", number_or(map, "volume", 80)},
        {"aid", copied_or(map, "aid", "")},
        {"sid", copied_or(map, "sid", "")},
        {"speed", download_rate_text(rate)},
        {"playbackRate", number_or(map, "speed", 1)},
        {"bufferPercent", percent},
        {"bufferRanges", ranges},
        {"videoParams", copied_or(map, "video-params", nullptr)},
        {"videoOutParams", copied_or(map, "video-out-params", nullptr)},
        {"hdrOutputActive", hdr_output_active},
        {"subtitleScale", number_or(map, "sub-scale", 1)},
        {"subtitlePos", number_or(map, "sub-pos", 100)},
        {"subtitleDelay", number_or(map, "sub-delay", 0)},
        {"tracks", track_records},
        {"pausedForCache", waiting && waiting->is_boolean() && waiting->get<bool>()},
        {"ended", nullptr},
    };
}

bool windows_hdr_enabled() { return platform::hdr_output_enabled(); }

void from_json(const Json& payload, MpvControlPayload& read) {
    read.action = value_str(payload, "action");
    read.name = value_str(payload, "name");
    // The target may hold an earlier payload, so value and args are reset before reading;
    // otherwise a missing key would keep the old content.
    read.value = nullptr;
    read_field(payload, "value", read.value);
    read.args.clear();
    if (const Json* args = member(payload, "args"); args && args->is_array())
        read.args.assign(args->begin(), args->end());
}

Json player_mpv_control(PlayerState& state, const Json& payload) {
    const MpvControlPayload control = payload.get<MpvControlPayload>();
    const std::string& action = control.action;
    // An mpv that quit by itself keeps its path until a stop, so a state read still gets past this
    // test and can report the end.
    if (!ipc_path_copy(state)) return fail("mpv IPC is not ready.");

    Json command;
    if (action == "set") {
        command = Json::array({"set_property", control.name, control.value});
    } else if (action == "get") {
        command = Json::array({"get_property", control.name});
    } else if (action == "stop") {
        command = Json::array({"stop"});
    } else if (action == "command") {
        // The arguments are appended flat: name "seek" with args [10, "relative"] becomes ["seek",
        // 10, "relative"].
        command = Json::array({control.name});
        for (const Json& a : control.args) command.push_back(a);
    } else if (action == "state") {
        auto pipe = ipc_path_copy(state);
        if (!pipe || pipe->empty()) return fail("mpv IPC is not ready.");
        // An mpv that has gone answers nothing: the snapshot would be all
        // defaults. Its end is said instead, in the same shape.
        if (auto reason = mpv_end_reason(state)) {
            Json status = playback_status({}, {}, windows_hdr_enabled());
            // The defaults would say false here, and an ended title would look as if it were
            // playing.
            status["pause"] = true;
            status["ended"] = *reason;
            return ok("mpv state read.", status);
        }
        // The observed copy when it is complete, else the batch: the same
        // map either way.
        MpvPropertyMap map;
        if (auto observed = observed_properties(state, *pipe)) {
            map = std::move(*observed);
            // While paused mpv does not report every change of its cache
            // state (the download rate decays, the ranges settle without
            // an event), so then it is read fresh, as the batch would.
            const Json* pause = property(map, "pause");
            if (pause && pause->is_boolean() && pause->get<bool>()) {
                // If the fresh read fails, the observed copy is erased rather than kept, so the
                // page sees an empty cache and a zero rate instead of stale figures.
                auto fresh = mpv_property_batch_on_pipe(*pipe, {"demuxer-cache-state"});
                if (fresh && fresh->count("demuxer-cache-state"))
                    map["demuxer-cache-state"] = std::move((*fresh)["demuxer-cache-state"]);
                else map.erase("demuxer-cache-state");
            }
        } else {
            // A failed batch leaves the map empty; the snapshot then consists of defaults and is
            // still answered as ok.
            auto batch = send_mpv_property_batch(state, playback_status_properties());
            if (batch) map = std::move(batch).value();
        }
        std::vector<Json> tracks;
        const Json* list = property(map, "track-list");
        // Without a usable list in the map, the tracks are asked for separately over the pipe.
        if (!map.empty() && list && list->is_array()) tracks.assign(list->begin(), list->end());
        else tracks = mpv_track_list_from_pipe(*pipe);
        return ok("mpv state read.", playback_status(map, tracks, windows_hdr_enabled()));
    } else {
        // An unknown action is answered as handled, with nothing sent to mpv.
        return ok("mpv IPC control handled.", nullptr);
    }

    if (auto checked = check_mpv_command(command); !checked) {
        const auto& reason = checked.error().message();
        append_log("WARN", "mpv IPC control refused: action=" + action + " name=" + control.name + " reason=" + reason);
        return fail("mpv IPC control refused: " + reason + ".");
    }
    auto reply = send_mpv_command_with_response(state, command);
    if (!reply) {
        const auto& message = reply.error().message();
        append_log("WARN", "mpv IPC control failed: action=" + action + " name=" + control.name + " error=" + message);
        return fail("mpv IPC control failed: " + message);
    }
    // Runs only after the margin command has succeeded, since the new layout has to pick up the
    // new margin.
    if (action == "set" && control.name == "sub-margin-y") lay_out_subtitles_again(state);
    return ok("mpv IPC control handled.", std::move(reply).value());
}

// Accepts the command bare or wrapped: ["stop"] and {"command": ["stop"]} are equal. The reply's
// data is dropped, so a get_property sent this way yields null; the "get" action returns the
// value.
Json player_command(PlayerState& state, const Json& payload) {
    const Json* inner = payload.is_object() ? member(payload, "command") : nullptr;
    const Json& command = inner ? *inner : payload;
    if (auto checked = check_mpv_command(command); !checked)
        return fail("mpv command refused: " + checked.error().message() + ".");
    auto reply = send_mpv_command_with_response(state, command);
    if (!reply) return fail("mpv command failed: " + reply.error().message());
    return ok("mpv command sent.", nullptr);
}

}  // namespace tavrin
