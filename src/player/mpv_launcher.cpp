#include "player/mpv_launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/http.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/url.h"
#include "core/utf8.h"
#include "media/uuid.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/local_socket.h"
#include "platform/paths.h"
#include "player/mpv_ipc.h"
#include "player/mpv_observer.h"

namespace tavrin {

namespace {

constexpr const char* kTrackSelectScript = "tavr-track-select.lua";
constexpr const char* kOverlayScript = "tavr-overlay.lua";
// The executable names looked for beside the program and in its resources.
constexpr const char* kExecutableCandidates[] = {"mpv"};
constexpr size_t kStderrChunk = 2048;
constexpr size_t kLogChunk = 16384;
constexpr size_t kLogLineLimit = 65536;
// mpv's start under a loaded machine can take a while before it listens.
constexpr IpcRetry kHandoverRetry{100, std::chrono::milliseconds(100)};
// How long a switch may take to open its file before the program stops
// waiting to add its subtitles. The first open has no such limit: mpv
// waits out a slow server itself, and only a failed open ends it.
constexpr std::chrono::milliseconds kSwitchLoadedLimit{120000};
// How long other-origin subtitles wait for the script's own-origin ones.
constexpr std::chrono::milliseconds kScriptSubtitlesLimit{5000};

// The player settings' value when they hold the key, whatever its type;
// else the settings document's.
const Json* pick(const MpvStartInputs& in, std::string_view key) {
    if (in.player_settings)
        if (const Json* v = member(*in.player_settings, key)) return v;
    return member(in.settings, key);
}

std::optional<int64_t> pick_i64(const MpvStartInputs& in, std::string_view key) {
    const Json* v = pick(in, key);
    return v ? json_i64(*v) : std::nullopt;
}

std::optional<double> pick_number(const MpvStartInputs& in, std::string_view key) {
    const Json* v = pick(in, key);
    return v ? json_number(*v) : std::nullopt;
}

std::string pick_text(const MpvStartInputs& in, std::string_view key) {
    const Json* v = pick(in, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

int64_t buffer_size_mb(const MpvStartInputs& in) {
    auto b = pick_i64(in, "bufferSizeMb");
    return b ? std::clamp<int64_t>(*b, 128, 10240) : 384;
}

bool is_regular_executable(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

void read_stderr(platform::UniqueFd fd, std::vector<std::string> secrets) noexcept {
    char buffer[kStderrChunk];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A failed log line (memory) loses that line, never the process:
        // an exception leaving a thread's entry ends the program.
        try {
            append_log("MPV", mask_secrets(scrub_utf8(std::string_view(buffer, static_cast<size_t>(n))), secrets));
        } catch (...) {
        }
    }
}

// mpv's log echoes the values of the properties it is given (the token
// header among them) and the addresses it opens (with api_key),
// and no message level quiets that. So mpv writes its log to its standard
// output and this copies it into the log file with every secret masked.
// Only whole lines are masked, so no secret is split between two reads;
// the pipe is drained to its end even when the file cannot be written,
// so mpv never waits on it.
void copy_mpv_log(platform::UniqueFd pipe, platform::UniqueFd file, std::vector<std::string> secrets) noexcept {
    std::string pending;
    bool writable = true;
    auto write_out = [&](std::string_view text) {
        while (writable && !text.empty()) {
            ssize_t n = ::write(file.get(), text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writable = false;
                break;
            }
            text.remove_prefix(static_cast<size_t>(n));
        }
    };
    char buffer[kLogChunk];
    for (;;) {
        ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        try {
            pending.append(buffer, static_cast<size_t>(n));
            size_t end = pending.rfind('\n');
            // A line that never ends is cut rather than held without bound.
            if (end == std::string::npos && pending.size() < kLogLineLimit) continue;
            size_t whole = end == std::string::npos ? pending.size() : end + 1;
            write_out(mask_secrets(std::string_view(pending).substr(0, whole), secrets));
            pending.erase(0, whole);
        } catch (...) {
            // Out of memory: what was held is dropped, the reading goes on.
            pending.clear();
        }
    }
    try {
        if (!pending.empty()) write_out(mask_secrets(pending, secrets));
    } catch (...) {
    }
}

// A new file for each mpv, so that what an old mpv's copier still writes
// goes to the old file and never into the new log.
platform::UniqueFd open_new_log(const std::string& path) {
    ::unlink(path.c_str());
    return platform::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
}

// The secrets a log of this start may show: the token of the server it
// plays from and those of the settings it was given, which are the
// command's one read of the stored settings (every server's token, so that
// a later switch to another server's address is masked too).
std::vector<std::string> log_secrets(const MpvStartInputs& in) {
    // The media's server's token goes where the active one's stood.
    Json shown = in.settings;
    if (shown.is_object()) shown["embyAccessToken"] = in.server.token;
    std::vector<std::string> out = settings_secrets(shown);
    for (std::string& secret : settings_secrets(in.settings))
        if (std::find(out.begin(), out.end(), secret) == out.end()) out.push_back(std::move(secret));
    return out;
}

struct ChosenExecutable {
    std::string program;
    bool search_path = false;  // the bare name, left to the PATH search of spawn
    std::string shown;         // as the settings wrote it, for the log
};

ChosenExecutable choose_executable(const Json& settings, const std::filesystem::path& resource_dir) {
    if (const Json* v = member(settings, "mpvPath"); v && v->is_string() && !v->get<std::string>().empty()) {
        std::error_code ec;
        std::string path = v->get<std::string>();
        if (std::filesystem::exists(path, ec)) {
            // A bare name in the working folder must not turn into a PATH search.
            std::string program = path.find('/') == std::string::npos ? "./" + path : path;
            return {program, false, path};
        }
    }
    for (const auto& dir : {platform::executable_dir(), resource_dir}) {
        if (dir.empty()) continue;
        for (const char* name : kExecutableCandidates)
            if (is_regular_executable(dir / name)) return {(dir / name).string(), false, (dir / name).string()};
    }
    if (auto found = which_like("mpv")) return {*found, false, *found};
    return {"mpv", true, "mpv"};
}

std::optional<std::filesystem::path> find_scripts_dir(const std::filesystem::path& resource_dir) {
    std::error_code ec;
    std::vector<std::filesystem::path> candidates;
    if (!resource_dir.empty()) candidates.push_back(mpv_scripts_dir(resource_dir));
    // An installed program keeps its resources in ../share/tavrin.
    auto exe = platform::executable_dir();
    if (!exe.empty()) candidates.push_back(mpv_scripts_dir(exe.parent_path() / "share" / "tavrin"));
    for (const auto& dir : candidates)
        if (std::filesystem::is_directory(dir, ec)) return dir;
    return std::nullopt;
}

void record(PlayerState& state, platform::ChildProcess child, std::string ipc_path, const MpvDialect& dialect,
            bool track_select_script) {
    std::lock_guard lock(state.mpv->mutex);
    auto& slot = state.mpv->value;
    slot.child = std::move(child);
    slot.ipc_path = std::move(ipc_path);
    slot.dialect = dialect;
    slot.track_select_script = track_select_script;
    slot.exit_status.reset();
    ++slot.generation;
}

// Kills and reaps the recorded child; the slot's lock is held by the caller.
void stop_locked(MpvState& slot) {
    if (slot.child) {
        slot.child->kill_and_wait();
        slot.child.reset();
    }
    // A killed mpv leaves its socket file behind.
    if (slot.ipc_path) ::unlink(slot.ipc_path->c_str());
    slot.ipc_path.reset();
}

void stop_slot_generation(PlayerState::MpvSlot& slot, uint64_t generation) {
    std::lock_guard lock(slot.mutex);
    if (slot.value.generation != generation) return;
    stop_locked(slot.value);
    end_mpv_observer(slot, generation);
}

void add_subtitles(const std::string& pipe, const MpvHandover& handover);

// Hands the token header and the play address to the mpv just started,
// then, once the file is open, adds the subtitles that are the program's
// to add. An mpv that never takes the address would idle until the program
// ends: it is stopped. Once it has taken it, mpv itself waits out a slow
// server and ends a failed open, so nothing here limits how long the open
// may take; the connection ends when mpv does.
void hand_over(std::shared_ptr<PlayerState::MpvSlot> slot, uint64_t generation, std::string pipe, MpvHandover handover,
               platform::ExitTie tie) noexcept {
    try {
        std::vector<Json> before;
        if (handover.token_header)
            before.push_back(
                Json::array({"set_property", "http-header-fields", Json::array({*handover.token_header})}));
        auto loaded = mpv_load_file_on_pipe(pipe, before, Json::array({"loadfile", handover.play_url, "replace"}),
                                            kHandoverRetry, std::nullopt);
        if (!loaded) {
            append_log("ERROR", "mpv did not take the play address: " + loaded.error().message());
            stop_slot_generation(*slot, generation);
            return;
        }
        // mpv has its file: a standalone mpv plays on after the program.
        tie.release();
        if (*loaded != MpvLoadOutcome::Loaded || handover.subtitles.empty()) return;
        add_subtitles(pipe, handover);
    } catch (...) {
        // Nothing may leave a thread's entry; the log line is best effort.
    }
}

// Whether every address of the script's has become an external track.
bool script_subtitles_added(const std::string& pipe, const std::vector<std::string>& addresses) {
    auto tracks = mpv_command_on_pipe(pipe, Json::array({"get_property", "track-list"}));
    if (!tracks || !tracks->is_array()) return false;
    return std::all_of(addresses.begin(), addresses.end(), [&](const std::string& address) {
        return std::any_of(tracks->begin(), tracks->end(),
                           [&](const Json& track) { return value_str(track, "external-filename") == address; });
    });
}

// Adds subtitles by address, each under its stream's title and language;
// those of other origins with the token header cleared, which is then set
// back as it was. The header is global to mpv, and the track-select script
// adds its own-origin subtitles as the file opens, beside this: it is cleared
// only once the script's have been opened (or a while has passed, for a
// script that could not add one).
void add_subtitles(const std::string& pipe, const MpvHandover& handover) {
    const std::vector<MpvSubtitle>& subtitles = handover.subtitles;
    auto add = [&](const MpvSubtitle& sub) {
        if (auto added = mpv_command_on_pipe(pipe, Json::array({"sub-add", sub.url, "auto", sub.title, sub.language}));
            !added)
            append_log("WARN", "Subtitle not added: " + added.error().message());
    };
    for (const auto& sub : subtitles)
        if (!sub.other_origin) add(sub);
    if (std::none_of(subtitles.begin(), subtitles.end(), [](const MpvSubtitle& s) { return s.other_origin; })) return;
    if (!handover.script_subtitles.empty()) {
        auto deadline = std::chrono::steady_clock::now() + kScriptSubtitlesLimit;
        while (!script_subtitles_added(pipe, handover.script_subtitles) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    auto header = mpv_command_on_pipe(pipe, Json::array({"get_property", "http-header-fields"}));
    if (!header) return;
    bool has_header = header->is_array() && !header->empty();
    if (has_header && !mpv_command_on_pipe(pipe, Json::array({"set_property", "http-header-fields", Json::array()})))
        return;
    for (const auto& sub : subtitles)
        if (sub.other_origin) add(sub);
    if (has_header) (void)mpv_command_on_pipe(pipe, Json::array({"set_property", "http-header-fields", *header}));
}

// "scheme://authority" of an address in lower case, as the track-select
// script reads it (so that the two agree on which subtitles are whose);
// empty for anything else.
std::string textual_origin(std::string_view address) {
    size_t colon = address.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    auto is_scheme_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
    };
    if (!std::isalpha(static_cast<unsigned char>(address[0]))) return {};
    for (size_t i = 0; i < colon; ++i)
        if (!is_scheme_char(address[i])) return {};
    size_t end = address.find_first_of("/?#", colon + 3);
    return ascii_lower(address.substr(0, end));
}

}  // namespace

void add_subtitles_when_loaded(PlayerState& state, const Json& settings, const ServerConfig& server,
                               const Json& media) {
    MpvStartInputs inputs;
    inputs.settings = settings;
    inputs.server = server;
    inputs.media = media;
    bool script = false;
    {
        std::lock_guard lock(state.mpv->mutex);
        script = state.mpv->value.track_select_script;
    }
    auto handover = plan_mpv_handover(inputs, script ? OwnOriginSubtitles::ByScript : OwnOriginSubtitles::ByProgram);
    if (!handover || handover->subtitles.empty()) return;
    auto pipe = mpv_ipc_path(state);
    if (!pipe) return;
    try {
        std::thread([pipe = *pipe, handover = std::move(handover).value()]() noexcept {
            try {
                // Loaded: the new address is mpv's and its demuxer is open.
                auto deadline = std::chrono::steady_clock::now() + kSwitchLoadedLimit;
                while (std::chrono::steady_clock::now() < deadline) {
                    auto path = mpv_command_on_pipe(pipe, Json::array({"get_property", "path"}));
                    if (!path) return;  // mpv is gone
                    if (*path == handover.play_url &&
                        mpv_command_on_pipe(pipe, Json::array({"get_property", "file-format"})))
                        return add_subtitles(pipe, handover);
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            } catch (...) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // The program's subtitles are left out.
    }
}

Result<MpvHandover> plan_mpv_handover(const MpvStartInputs& in, OwnOriginSubtitles own) {
    MpvHandover out;
    out.play_url = value_str(in.media, "playUrl");
    auto server = parse_url(in.server.url);
    auto own_origin = [&](const std::string& url) {
        auto parsed = parse_url(url);
        return server && parsed && same_origin(*server, *parsed);
    };
    std::string token = in.server.token;
    // The header goes with every address mpv opens, so only a play address
    // on the server's own origin gets it.
    if (!token.empty() && own_origin(out.play_url)) {
        if (!fits_in_header(token))
            return Error("the access token holds characters that cannot be sent in a header; log in again");
        out.token_header = "X-Emby-Token: " + token;
    }
    const std::string play_origin = textual_origin(out.play_url);
    if (const Json* subs = member(in.media, "subtitleStreams"); subs && subs->is_array()) {
        for (const auto& sub : *subs) {
            const Json* url = member(sub, "deliveryUrl");
            if (!value_bool(sub, "isExternal") || !url || !url->is_string() || url->get<std::string>().empty())
                continue;
            const std::string& address = url->get_ref<const std::string&>();
            // Two addresses without an origin (local files) count as one
            // origin, as the script has it.
            bool same = textual_origin(address) == play_origin;
            if (same && own == OwnOriginSubtitles::ByScript) {
                out.script_subtitles.push_back(address);
                continue;
            }
            out.subtitles.push_back({address, value_str(sub, "title"), value_str(sub, "language"), !same});
        }
    }
    return out;
}

int64_t normalized_buffer_size(const Json& stored) {
    auto value = json_i64(stored);
    if (!value) return 384;
    if (*value < 128) return 128;
    if (*value > 10240) return 10240;
    return *value;
}

CacheSizes cache_sizes(int64_t b) {
    CacheSizes s{b, 0, 0};
    s.cache_secs = b < 180 ? 90 : b < 720 ? b / 2 : 360;
    s.back_buffer_mb = b < 512 ? 64 : b < 4096 ? b / 8 : 512;
    return s;
}

std::string mpv_number_text(double value) {
    if (value == 0) value = 0;  // no "-0"
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string mpv_script_opt_value(std::string_view value) {
    // mpv splits the list at "," and reads a leading quote, bracket or
    // "%" as its own quoting; such values go in the length-prefixed form.
    bool needs_form = value.find(',') != std::string_view::npos ||
                      (!value.empty() && (value.front() == '"' || value.front() == '[' || value.front() == '%'));
    if (!needs_form) return std::string(value);
    return "%" + std::to_string(value.size()) + "%" + std::string(value);
}

std::string mpv_language_arg(std::string_view language) {
    std::string lower = ascii_lower(language);
    if (lower.empty()) return {};
    for (const char* zh : {"zh", "zho", "chi", "chs", "cmn", "chinese", "simplified chinese"})
        if (lower == zh) return "zh,chi,zho,chs,cmn";
    for (const char* en : {"en", "eng", "english"})
        if (lower == en) return "en,eng";
    return lower;
}

Result<std::string> which_like(std::string_view name) {
    auto path = platform::env("PATH");
    if (!path) return Error("PATH is empty");
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        auto folder = rest.substr(0, colon);
        // An empty entry would mean the working folder; never search it.
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / name;
            if (is_regular_executable(candidate)) return candidate.string();
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return Error(std::string(name) + " not found");
}

std::string mpv_pipe_name() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    if (ms < 0) ms = 0;
    return "tavrin-mpv-" + std::to_string(ms) + "-" + new_uuid_v4_string();
}

std::filesystem::path mpv_scripts_dir(const std::filesystem::path& resource_dir) {
    return resource_dir / "mpv" / "scripts";
}

std::vector<std::string> build_mpv_args(const MpvStartInputs& in, const MpvLaunchPlan& plan) {
    std::vector<std::string> a = {
        "--force-window=immediate",
        "--no-config",
        "--osc=no",
        "--border=no",
        "--terminal=no",
        "--keep-open=no",
        "--ontop=no",
        "--hwdec=auto-safe",
        // A failed open must never hand the address to another program.
        "--ytdl=no",
    };
    if (plan.dialect.profile_fast) a.push_back("--profile=fast");

    auto sizes = cache_sizes(buffer_size_mb(in));
    int64_t volume = std::clamp<int64_t>(pick_i64(in, "lastPlayerVolume").value_or(80), 0, 100);
    double sub_scale = std::clamp(pick_number(in, "subtitleScale").value_or(1.0), 0.6, 2.0);
    double sub_pos = std::clamp(pick_number(in, "subtitlePos").value_or(100.0), 10.0, 100.0);
    double sub_delay = std::clamp(pick_number(in, "subtitleDelay").value_or(0.0), -5.0, 5.0);

    a.insert(a.end(), {"--cache=yes", "--cache-on-disk=yes", "--demuxer-seekable-cache=yes",
                       "--demuxer-donate-buffer=yes", "--demuxer-readahead-secs=10"});
    a.push_back("--cache-secs=" + std::to_string(sizes.cache_secs));
    // "once": mpv waits for the address on its IPC socket, then quits when
    // that file ends as it would without idling.
    a.insert(a.end(), {"--idle=once", "--input-default-bindings=yes", "--user-agent=Mozilla/5.0 Tavrin"});
    a.push_back("--input-ipc-server=" + plan.ipc_path);

    std::string title = trim(value_str(in.media, "seriesTitle"));
    if (title.empty()) title = trim(value_str(in.media, "title"));
    if (title.empty()) title = "Tavrin";
    a.push_back("--title=" + title);
    a.push_back("--demuxer-max-bytes=" + std::to_string(sizes.buffer_mb) + "M");
    a.push_back("--demuxer-max-back-bytes=" + std::to_string(sizes.back_buffer_mb) + "M");
    a.push_back("--volume=" + std::to_string(volume));
    a.push_back("--sub-scale=" + mpv_number_text(sub_scale));
    a.push_back("--sub-pos=" +
                (plan.dialect.fractional_sub_pos ? mpv_number_text(sub_pos) : std::to_string(std::llround(sub_pos))));
    a.push_back("--sub-delay=" + mpv_number_text(sub_delay));

    std::string audio_mode = pick_text(in, "audioEnhancementMode");
    if (audio_mode == "stereo" || audio_mode == "night" || audio_mode == "voice") {
        a.insert(a.end(), {"--audio-channels=stereo", "--ad-lavc-downmix=yes"});
        if (audio_mode == "night") a.push_back("--ad-lavc-ac3drc=1");
        if (audio_mode == "voice") {
            a.push_back("--audio-normalize-downmix=no");
            a.push_back(
                "--af=lavfi=[pan=stereo|FL=0.70*FL+0.95*FC+0.35*BL+0.35*SL+0.20*LFE|FR=0.70*FR+0.95*FC+0.35*BR+0.35*"
                "SR+0.20*LFE]");
        }
    }
    if (plan.cache_dir)
        a.push_back((plan.dialect.demuxer_cache_dir ? "--demuxer-cache-dir=" : "--cache-dir=") + *plan.cache_dir);

    int64_t progress = value_i64(in.media, "progressTicks").value_or(0);
    int64_t duration = value_i64(in.media, "duration").value_or(0);
    if (progress > 30'000'000 && (duration <= 0 || progress < duration - 60'000'000))
        a.push_back("--start=" + mpv_number_text(static_cast<double>(progress) / 10'000'000.0));
    // The log goes through the program, which masks it (see copy_mpv_log).
    if (plan.log_file) a.push_back("--log-file=/dev/stdout");
    if (plan.track_select_script) a.push_back("--script=" + *plan.track_select_script);
    if (!plan.window_given && plan.overlay_script) a.push_back("--script=" + *plan.overlay_script);

    const Json* audio_lang = member(in.settings, "defaultAudioLanguage");
    bool has_audio_lang = audio_lang && audio_lang->is_string() && !audio_lang->get<std::string>().empty() &&
                          audio_lang->get<std::string>() != "default";
    if (has_audio_lang) a.push_back("--alang=" + mpv_language_arg(audio_lang->get<std::string>()));
    const Json* sub_lang = member(in.settings, "defaultSubtitleLanguage");
    std::string sub_text = sub_lang && sub_lang->is_string() ? sub_lang->get<std::string>() : "";
    bool subs_off = sub_text == "off" || sub_text == "none";
    bool has_sub_lang = !sub_text.empty() && !subs_off && sub_text != "default";
    if (subs_off) a.push_back("--sid=no");
    else if (has_sub_lang) a.push_back("--slang=" + mpv_language_arg(sub_text));

    std::vector<std::pair<std::string, std::string>> opts;
    if (in.metadata_path) {
        opts.emplace_back("tavr_overlay-metadata", in.metadata_path->string());
        opts.emplace_back("tavr_track_select-metadata", in.metadata_path->string());
    }
    static constexpr std::pair<const char*, const char*> kRemembered[] = {
        {"tavr_track_select-last_audio_id", "lastAudioTrackId"},
        {"tavr_track_select-last_audio_media_id", "lastAudioTrackMediaId"},
        {"tavr_track_select-last_audio_title", "lastAudioTrackTitle"},
        {"tavr_track_select-last_audio_lang", "lastAudioTrackLang"},
        {"tavr_track_select-last_audio_codec", "lastAudioTrackCodec"},
        {"tavr_track_select-last_subtitle_id", "lastSubtitleTrackId"},
        {"tavr_track_select-last_subtitle_media_id", "lastSubtitleTrackMediaId"},
        {"tavr_track_select-last_subtitle_title", "lastSubtitleTrackTitle"},
        {"tavr_track_select-last_subtitle_lang", "lastSubtitleTrackLang"},
        {"tavr_track_select-last_subtitle_codec", "lastSubtitleTrackCodec"},
    };
    for (const auto& [option, key] : kRemembered)
        if (auto v = pick_text(in, key); !v.empty()) opts.emplace_back(option, v);
    if (has_audio_lang) opts.emplace_back("tavr_track_select-default_audio", audio_lang->get<std::string>());
    if (subs_off) opts.emplace_back("tavr_track_select-default_subtitle", "off");
    else if (has_sub_lang) opts.emplace_back("tavr_track_select-default_subtitle", sub_text);
    if (!opts.empty()) {
        std::string joined;
        for (const auto& [key, value] : opts) {
            if (!joined.empty()) joined += ",";
            joined += key + "=" + mpv_script_opt_value(value);
        }
        a.push_back("--script-opts=" + joined);
    }

    if (plan.window_handle) {
        // The outputs that draw into another program's window, the GPU one
        // first. mpv refuses the GPU output on a software renderer (a
        // virtual machine, a remote desktop) and would go on to one that
        // opens a window of its own; the trailing comma keeps mpv's other
        // outputs as the last resort.
        a.push_back("--vo=gpu,xv,x11,");
        a.push_back("--wid=" + std::to_string(*plan.window_handle));
    } else {
        a.push_back("--geometry=1280x720");
    }
    return a;
}

Result<void> start_player_engine(AppHandle& app, PlayerState& state, const MpvStartInputs& inputs) {
    std::string engine;
    if (inputs.player_settings) engine = value_str(*inputs.player_settings, "playerEngine");
    if (engine.empty()) engine = value_str(inputs.settings, "playerEngine");
    engine = ascii_lower(engine);
    const char* refused = nullptr;
    if (engine == "vlc" || engine == "libvlc") refused = "libVLC";
    else if (engine == "wmf" || engine == "windows-media-foundation") refused = "Windows Media Foundation";
    else if (engine == "external") refused = "external player";
    if (refused)
        return Error(std::string(refused) +
                     " engine is planned but not implemented yet. Please use mpv for this preview build.");
    return start_mpv(app, state, inputs);
}

Result<void> start_mpv(AppHandle& app, PlayerState& state, const MpvStartInputs& inputs) {
    std::lock_guard serial(state.mpv->start_mutex);
    stop_mpv(state);

    auto resource_dir = app.resource_dir();
    auto exe = choose_executable(inputs.settings, resource_dir);

    MpvLaunchPlan plan;
    plan.ipc_path = platform::local_socket_path(mpv_pipe_name());
    if (plan.ipc_path.empty()) return Error("no private folder for the mpv IPC socket");

    std::string disk_cache;
    platform::UniqueFd log_out;
    if (auto data = app_data_dir()) {
        auto cache = *data / "mpv-cache";
        (void)create_private_dir(cache);
        disk_cache = cache.string();
        plan.cache_dir = disk_cache;
        auto logs = *data / "logs";
        (void)create_private_dir(logs);
        auto path = (logs / kMpvLogFile).string();
        log_out = open_new_log(path);
        if (log_out) plan.log_file = path;
    }
    auto scripts = find_scripts_dir(resource_dir);
    if (scripts) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(*scripts / kTrackSelectScript, ec))
            plan.track_select_script = (*scripts / kTrackSelectScript).string();
        if (std::filesystem::is_regular_file(*scripts / kOverlayScript, ec))
            plan.overlay_script = (*scripts / kOverlayScript).string();
    }
    plan.window_given = inputs.window != nullptr;
    if (inputs.window)
        if (auto handle = inputs.window->native_handle(); handle.ok() && *handle) plan.window_handle = **handle;
    plan.dialect = mpv_dialect(probe_mpv_version(exe.program, exe.search_path));

    auto handover = plan_mpv_handover(
        inputs, plan.track_select_script ? OwnOriginSubtitles::ByScript : OwnOriginSubtitles::ByProgram);
    if (!handover) return std::move(handover).error();

    auto args = build_mpv_args(inputs, plan);
    auto sizes = cache_sizes(buffer_size_mb(inputs));
    append_log("INFO", "Starting mpv: path=" + exe.shown + " embedded=" + (plan.window_given ? "true" : "false") +
                           " forwardBuffer=" + std::to_string(sizes.buffer_mb) + "M backBuffer=" +
                           std::to_string(sizes.back_buffer_mb) + "M cacheSecs=" + std::to_string(sizes.cache_secs) +
                           " diskCache=" + disk_cache + " scripts=" + (scripts ? "true" : "false"));

    platform::SpawnOptions options;
    options.capture_stderr = true;
    options.capture_stdout = plan.log_file.has_value();
    options.lookup = exe.search_path ? platform::Lookup::SearchPath : platform::Lookup::ExactPath;
    // An embedded mpv draws into a window that goes with the program, so it
    // goes too; a standalone one only until it has been handed its file.
    options.lifetime =
        plan.window_given ? platform::Lifetime::EndsWithProgram : platform::Lifetime::EndsWithProgramUntilReleased;
    auto child = platform::ChildProcess::spawn(exe.program, args, options);
    if (!child) {
        const std::string& why = child.error().message();
        return Error("failed to spawn mpv: " + (why.empty() ? std::string("unknown error") : why));
    }

    platform::ExitTie tie = child->take_exit_tie();
    std::vector<std::string> secrets = log_secrets(inputs);
    if (plan.log_file) {
        try {
            std::thread(copy_mpv_log, child->take_stdout(), std::move(log_out), secrets).detach();
        } catch (const std::system_error&) {
            // mpv would end on its first log line into a pipe nobody reads.
            child->kill_and_wait();
            return Error("failed to read the mpv log");
        }
    }
    try {
        std::thread(read_stderr, child->take_stderr(), std::move(secrets)).detach();
    } catch (const std::system_error&) {
        // Without a reader mpv's error output is simply closed.
    }
    record(state, std::move(*child), plan.ipc_path, plan.dialect, plan.track_select_script.has_value());
    uint64_t generation = mpv_generation(state);
    start_mpv_observer(*state.mpv, generation, plan.ipc_path);
    try {
        std::thread(hand_over, state.mpv, generation, plan.ipc_path, std::move(handover).value(), std::move(tie))
            .detach();
    } catch (const std::system_error&) {
        stop_mpv_generation(state, generation);
        return Error("failed to hand the play address to mpv");
    }
    return {};
}

void stop_mpv(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    stop_locked(state.mpv->value);
    end_mpv_observer(*state.mpv, state.mpv->value.generation);
}

void stop_mpv_generation(PlayerState& state, uint64_t generation) { stop_slot_generation(*state.mpv, generation); }

uint64_t mpv_generation(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    return state.mpv->value.generation;
}

}  // namespace tavrin
