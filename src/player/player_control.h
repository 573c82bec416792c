#pragma once

// The player page's control of the running mpv: the "state" snapshot it
// polls about once a second (PlaybackStatus) and single IPC commands.
//
// The snapshot is assembled by a pure function from the properties mpv
// reported, so its buffer and rate rules can be checked without mpv. The
// properties come from the observer of the running mpv (mpv_observer.h)
// when its copy is complete, else from one batch of get_property requests.
//
// Threads: the commands block on IPC; call from runtime workers.

#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "platform/result.h"
#include "player/mpv_ipc.h"
#include "player/player_state.h"

namespace tavrin {

// The 15 properties of one snapshot, in request-id order.
const std::vector<std::string>& playback_status_properties();

// The 11-key MpvTrack of one mpv track-list entry; total.
Json normalize_mpv_track(const Json& entry);

// "1.5 MB/s", "1024 KB/s", "0 KB/s".
std::string download_rate_text(double bytes_per_second);

// The 19-key PlaybackStatus from the batch's map, the tracks to report (raw
// mpv entries) and the HDR answer. Its "ended" is null here; the state read
// sets it to "end-of-file" or "failed" once the mpv has gone by itself.
Json playback_status(const MpvPropertyMap& properties, const std::vector<Json>& tracks, bool hdr_output_active);

// Whether a display currently outputs HDR.
bool windows_hdr_enabled();

// The page may drive mpv only with what the player page needs: "cycle"
// of "pause", "seek" by a number (relative, absolute or absolute-percent),
// "stop", reading any property, and setting pause, speed, volume, aid,
// sid, sub-scale, sub-pos, sub-delay, sub-margin-y (raised while the page's
// controls cover the foot of the video), audio-channels, ad-lavc-downmix and
// af (the enhancement filters only). Anything else (run, subprocess,
// load-script, loadfile, ...) would let a page fault start programs.
// Fails with why not.
Result<void> check_mpv_command(const Json& command);
Result<void> check_mpv_property(const std::string& name, const Json& value);

// The payload of player_mpv_control: {action, name, value, args}. A
// missing or mistyped text reads as "", a missing value as null, args
// that are not a list as none.
struct MpvControlPayload {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    MpvControlPayload() = default;

    std::string action;
    std::string name;
    Json value;              // what "set" gives the property, as sent
    std::vector<Json> args;  // what "command" adds after the name
};

void from_json(const Json& payload, MpvControlPayload& read);

// Page command bodies: both answer a ResponseEnvelope. player_mpv_control
// reads its payload (MpvControlPayload) before anything else.
Json player_mpv_control(PlayerState& state, const Json& payload);
Json player_command(PlayerState& state, const Json& payload);

}  // namespace tavrin
