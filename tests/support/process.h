#pragma once

// Small helpers for tests that start processes or need a port: one of each,
// so that every test quotes, waits and ends its children the same way.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace tavrin::test {

// text as one word for /bin/sh: single-quoted, inner quotes kept.
std::string shell_quote(const std::string& text);

// A TCP port on 127.0.0.1 that nothing listens on (bound once to learn a
// free number, then closed); 0 when none could be had.
int free_port();

// The child's exit code, or -1 when it did not exit within limit (it is
// then killed and reaped) or ended by a signal.
int wait_exit(pid_t pid, std::chrono::milliseconds limit);

// Asks the child to end (SIGTERM), and kills it when it has not within
// limit; it is reaped either way. Nothing happens for a pid <= 0.
void end_process(pid_t pid, std::chrono::milliseconds limit);

}  // namespace tavrin::test
