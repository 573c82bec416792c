#pragma once

// The one application-wide managed state of the playback engine: the
// current player payload and the mpv slot, each behind its own lock. The
// two locks are never held together and no pipe exchange runs under either.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_util.h"

namespace tavrin {

struct MpvState {
    // The running mpv child is owned by the launcher; the slot only records
    // its process id until the launcher's own type takes its place.
    std::optional<int> child;
    std::optional<std::string> ipc_path;
};

struct PlayerState {
    struct PayloadSlot {
        std::mutex mutex;
        std::optional<Json> value;
    };
    struct MpvSlot {
        std::mutex mutex;
        MpvState value;
    };
    std::shared_ptr<PayloadSlot> payload = std::make_shared<PayloadSlot>();
    std::shared_ptr<MpvSlot> mpv = std::make_shared<MpvSlot>();
};

std::shared_ptr<PlayerState> make_player_state();

}  // namespace tavrin
