#pragma once

// One running instance per user. The first instance listens on a Unix
// socket in a private (0700) folder ($XDG_RUNTIME_DIR, else a per-user
// folder in the temp folder), named from the bundle identifier. A later
// launch connects, hands over its arguments and working folder as one JSON
// line, waits for the acknowledgement and exits before opening any window.
// Only peers of the same user are heard (SO_PEERCRED); every descriptor is
// close-on-exec.
//
// Threads: these functions block on the socket; the shell calls them before
// its loop starts (claim) or on a worker (receive).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrin::velt {

using platform::UniqueFd;

struct Handover {
    std::vector<std::string> args;  // the second launch's arguments, program path first
    std::string cwd;
};

std::string encode_handover(const Handover& handover);
std::optional<Handover> decode_handover(std::string_view text);

// "<runtime folder>/<identifier>.sock"; an error when no private folder
// can be had.
Result<std::filesystem::path> instance_socket_path(std::string_view identifier);

enum class InstanceRole { Primary, Forwarded };

// Hands the launch to a running instance (Forwarded), or, when none
// answers, removes a stale socket and starts listening (Primary, with the
// listening socket in listener).
Result<InstanceRole> claim_instance(const std::filesystem::path& socket, const Handover& handover, UniqueFd& listener);

// Accepts one waiting connection of the listening socket (non-blocking);
// an invalid fd when none is waiting.
UniqueFd accept_peer(int listener);

// Reads one handover from an accepted connection, checking that the peer
// runs as this user, and acknowledges it.
Result<Handover> receive_handover(int connection, std::chrono::milliseconds limit);

}  // namespace tavrin::velt
