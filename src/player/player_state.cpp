/*
 * Creates the shared state, with no payload and no recorded mpv.
 */
#include "player/player_state.h"

namespace tavrin {

std::shared_ptr<PlayerState> make_player_state() { return std::make_shared<PlayerState>(); }

}  // namespace tavrin
