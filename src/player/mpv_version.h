#pragma once

// What the mpv in use understands. The player's command line and its
// loadfile command follow a recent mpv; older releases refuse a few of
// those forms, so one table keyed by version says which form to use. The
// version comes from "mpv --version", asked once per executable.
//
// Threads: every function may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct MpvVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    auto operator<=>(const MpvVersion&) const = default;
};

struct MpvDialect {
    bool profile_fast = true;         // "--profile=fast" exists
    bool demuxer_cache_dir = true;    // "--demuxer-cache-dir=" (else "--cache-dir=")
    bool fractional_sub_pos = true;   // "--sub-pos=" takes a number (else an integer)
    bool positional_loadfile = true;  // ["loadfile", url, flags, index, options]
    bool operator==(const MpvDialect&) const = default;
};

// "mpv 0.35.1 Copyright ..." or "mpv v0.37.0-..." on the first line.
std::optional<MpvVersion> parse_mpv_version(std::string_view version_output);

// The dialect of a version; an unknown version is taken to be recent.
MpvDialect mpv_dialect(std::optional<MpvVersion> version);

// Runs "program --version" once per program text and remembers the answer.
std::optional<MpvVersion> probe_mpv_version(const std::string& program, bool search_path);

}  // namespace tavrin
