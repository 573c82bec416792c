#pragma once

// The one application-wide managed state of the playback engine: the
// current player payload and the mpv slot, each behind its own lock. The
// two locks are never held together and no pipe exchange runs under either.
// The mpv slot also holds the observer of the recorded mpv's properties
// (mpv_observer.h) behind a third lock, which may be taken while the slot's
// main lock is held but never the other way round.
//
// std::mutex cannot be poisoned: a holder that throws releases it on the
// way out, so no slot is ever left broken behind a failed holder.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_util.h"
#include "platform/child_process.h"
#include "player/mpv_version.h"

namespace tavrin {

class MpvObserver;

struct MpvState {
    // The mpv started last, until a stop reaps it. A child that quit by
    // itself stays recorded until then (a state read may already have
    // reaped it, keeping its exit_status).
    std::optional<platform::ChildProcess> child;
    // The IPC socket of that mpv; absent exactly when child is.
    std::optional<std::string> ipc_path;
    // What that mpv understands (for the commands sent to it later).
    MpvDialect dialect;
    // Whether the track-select script runs in that mpv: it adds the media's
    // own-origin subtitles at every file load.
    bool track_select_script = false;
    // The exit status (as from waitpid) of the recorded mpv once a state
    // read found it gone by itself; reset by the next recorded start.
    std::optional<int> exit_status;
    // Bumped at every recorded start, so that a delayed stop can tell
    // whether the mpv it was asked to end is still the recorded one.
    uint64_t generation = 0;
};

struct PlayerState {
    struct PayloadSlot {
        std::mutex mutex;
        std::optional<Json> value;
    };
    struct MpvSlot {
        std::mutex mutex;
        MpvState value;
        // Held for a whole start (stop of the old mpv, spawn, recording), so
        // that two overlapping starts cannot both spawn and orphan one
        // mpv. Never taken while `mutex` is held.
        std::mutex start_mutex;
        // The observer of the recorded mpv; declared last so that it is
        // ended (its thread joined) before anything else of the slot goes.
        std::mutex observer_mutex;
        std::shared_ptr<MpvObserver> observer;
    };
    std::shared_ptr<PayloadSlot> payload = std::make_shared<PayloadSlot>();
    std::shared_ptr<MpvSlot> mpv = std::make_shared<MpvSlot>();
};

std::shared_ptr<PlayerState> make_player_state();

}  // namespace tavrin
