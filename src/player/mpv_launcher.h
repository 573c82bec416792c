#pragma once

// Starting and stopping mpv. A start chooses the engine, finds the mpv
// executable, builds mpv's whole command line from the settings document,
// the player settings of the title and the media item, spawns mpv (drawn
// into the player window's video surface when there is one, else in a
// window of its own), copies mpv's error output into the log, records
// the child and its IPC socket in the mpv slot and starts the observer of
// its properties (mpv_observer.h), which every stop ends again.
//
// Building the command line is a pure function (build_mpv_args), so the
// tables of options can be checked without running mpv.
//
// Secrets never go on the command line, which every local user can read,
// nor into a file: mpv starts idle and the program hands it everything
// secret on the IPC socket right after the start (the token header, then
// the play address, which carries api_key). mpv sends its header fields
// with every address it opens, so the header is set only when the play
// address is on the media server's own origin, and subtitles of other
// origins are added while the header is cleared. mpv's log echoes both, so
// it reaches its file only through the program, which masks every secret
// on the way.
//
// External subtitles are added by address once the file is open, each
// with its stream's title and language, so that mpv never names a track
// after its address (which carries the token). The track-select script
// adds those on the play address's own origin at every file load (so that
// it can pick among them); the program adds the others, and all of them
// when the script is missing.
//
// mpv ends with the program that started it (platform::Lifetime) as long
// as it has not been handed its file: an mpv left idling, waiting for an
// address that never comes, would live on. Once it has its file, a
// standalone mpv (a window of its own) plays on after the program ends; an
// embedded one always goes with the program, whose window it draws into.
//
// Threads: start and stop block their caller (a runtime worker or the
// close thread). Whole starts are serialised by the slot's start lock; the
// slot's own lock is held while an old mpv is killed and reaped, and for
// the final recording, never while the new process is built.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json_util.h"
#include "media/server_config.h"
#include "platform/result.h"
#include "player/mpv_version.h"
#include "player/player_state.h"

namespace tavrin {

// What one start is given.
struct MpvStartInputs {
    Json settings;        // the settings document as read
    ServerConfig server;  // the media's own server
    Json media;           // the MediaItem to play
    std::optional<Json> player_settings;
    std::optional<std::filesystem::path> metadata_path;
    std::shared_ptr<Window> window;  // the player window, when there is one
};

// What the launcher found out before building the command line.
struct MpvLaunchPlan {
    std::string ipc_path;
    bool window_given = false;
    std::optional<uint64_t> window_handle;  // the video surface's X11 id
    std::optional<std::string> track_select_script;
    std::optional<std::string> overlay_script;
    std::optional<std::string> cache_dir;
    // The file the program copies mpv's log into, masked; mpv itself is
    // told to write its log to its standard output.
    std::optional<std::string> log_file;
    MpvDialect dialect;
};

// An external subtitle as mpv is told to add it.
struct MpvSubtitle {
    std::string url;
    std::string title;
    std::string language;
    // On another origin than the play address: added with the header cleared.
    bool other_origin = false;

    bool operator==(const MpvSubtitle&) const = default;
};

// Who adds the external subtitles on the play address's own origin.
enum class OwnOriginSubtitles { ByScript, ByProgram };

// What goes to mpv off its command line, on its IPC socket.
struct MpvHandover {
    std::optional<std::string> token_header;  // "X-Emby-Token: …" when sent at all
    std::vector<MpvSubtitle> subtitles;       // added by the program once the file is open
    // Own-origin addresses the track-select script adds as the file opens,
    // with the header: it must not be cleared for other origins meanwhile.
    std::vector<std::string> script_subtitles;
    std::string play_url;
};

// Splits the secrets of a start from its command line. Fails when the token
// holds a character that no header may carry (a line break, a control
// character): such a token cannot be passed as one value.
Result<MpvHandover> plan_mpv_handover(const MpvStartInputs& inputs,
                                      OwnOriginSubtitles own = OwnOriginSubtitles::ByScript);

// mpv's log, in the program's log folder.
inline constexpr const char* kMpvLogFile = "mpv.log";

// The bufferSizeMb rule of the settings' reads: a strict integer clamped to
// 128..10240, else 384.
int64_t normalized_buffer_size(const Json& stored);

// The derived cache sizes of a buffer size in MiB.
struct CacheSizes {
    int64_t buffer_mb;
    int64_t cache_secs;
    int64_t back_buffer_mb;
};
CacheSizes cache_sizes(int64_t buffer_mb);

// mpv's arguments (without the program name). No secret and no address:
// see plan_mpv_handover.
std::vector<std::string> build_mpv_args(const MpvStartInputs& inputs, const MpvLaunchPlan& plan);

// A --script-opts value as mpv reads it back: "%N%" + value (N its length
// in bytes) when the plain text would be split or misread, else the text.
std::string mpv_script_opt_value(std::string_view value);

// A number in the shortest decimal form that reads back the same, without
// an exponent ("1", "0.6", "3.0000001").
std::string mpv_number_text(double value);

// mpv's language list for a language setting.
std::string mpv_language_arg(std::string_view language);

// The first existing PATH folder joined with name.
Result<std::string> which_like(std::string_view name);

// "tavrin-mpv-{unix ms}-{uuid v4}".
std::string mpv_pipe_name();

Result<void> start_player_engine(AppHandle& app, PlayerState& state, const MpvStartInputs& inputs);
Result<void> start_mpv(AppHandle& app, PlayerState& state, const MpvStartInputs& inputs);

// After a switch to media: once mpv has opened it, adds the external
// subtitles that are the program's to add (on a thread of its own).
void add_subtitles_when_loaded(PlayerState& state, const Json& settings, const ServerConfig& server, const Json& media);

// Kills and reaps the recorded mpv, forgets its socket and ends its
// property observer. Never fails.
void stop_mpv(PlayerState& state);
// The same, but only while the recorded mpv is still the one of generation
// (a later start has not replaced it).
void stop_mpv_generation(PlayerState& state, uint64_t generation);
// The generation of the recorded mpv.
uint64_t mpv_generation(PlayerState& state);

// The folder that holds the two mpv scripts, under a resource folder.
std::filesystem::path mpv_scripts_dir(const std::filesystem::path& resource_dir);

}  // namespace tavrin
