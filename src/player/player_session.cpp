/*
 * Runs the player from opening to closing. Opening and switching share a path: read the server
 * settings, hydrate the media, insist on a play URL and merge everything in build_payload. Opening
 * then stores the payload, readies the window and starts mpv; switching sends loadfile to the mpv
 * already running and stores the payload only after that succeeded. In both, the metadata file is
 * written before mpv loads anything, because the scripts read it at file load.
 */
#include "player/player_session.h"

#include <thread>

#include "core/envelope.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "emby/profiles.h"
#include "media/media_item.h"
#include "platform/private_file.h"
#include "player/mpv_ipc.h"
#include "player/mpv_launcher.h"
#include "player/playable_media.h"

namespace tavrin {

namespace {

constexpr const char* kPlayerLabel = "player";

// Makes an absent key and an explicit null the same to the callers.
Json member_or_null(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m ? *m : Json(nullptr);
}

// Replaces the whole payload under its own lock, so a reader gets either the old one or the new
// one.
void store_payload(PlayerState& state, const Json& payload) {
    std::lock_guard lock(state.payload->mutex);
    state.payload->value = payload;
}

// An empty result means that the page named no source.
std::string requested_source_id(const Json& payload) {
    const Json* v = member(payload, "mediaSourceId");
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool has_play_url(const Json& media) {
    const Json* url = member(media, "playUrl");
    return url && url->is_string() && !url->get<std::string>().empty();
}

// Everything after the media is prepared, shared by opening and switching.
Json build_payload(const ServerSettings& read, const Json& payload, const Json& media) {
    const ServerConfig& config = read.server;
    auto [series, episodes] = player_episode_payload(config, media, member_or_null(payload, "parentMedia"),
                                                     member_or_null(payload, "episodes"));
    // A resource named by the request wins over the one selected in the media; with neither, the
    // player gets null.
    Json resource = member_or_null(payload, "resource");
    if (resource.is_null()) resource = member_or_null(media, "selectedResource");
    Json player_payload = {
        {"media", media},
        {"parentMedia", series},
        {"episodes", episodes},
        {"resource", resource},
        {"playerSettings",
         player_settings_with_stored_markers(member_or_null(payload, "playerSettings"), read.settings)},
    };
    // Without a logo the player simply shows none.
    (void)prepare_title_logo_overlay(config, player_payload);
    return player_payload;
}

// Logs just the id and type, which keeps the play URL out of the log.
std::string log_identity(const Json& media) {
    const MediaItem item = media.get<MediaItem>();
    return "id=" + item.id + " type=" + item.media_type;
}

void apply_window_action(Window& window, const std::string& action) {
    // A failed query counts as "no", so a toggle then switches its state on.
    auto is = [](Result<bool> r) { return r.ok() && r.value(); };
    if (action == "pin") {
        (void)window.set_always_on_top(!is(window.is_always_on_top()));
    } else if (action == "minimize") {
        (void)window.minimize();
    } else if (action == "maximize") {
        if (is(window.is_maximized())) (void)window.unmaximize();
        else (void)window.maximize();
    } else if (action == "fullscreen") {
        if (is(window.is_fullscreen())) {
            (void)window.set_fullscreen(false);
        } else {
            // The window leaves the maximized state before going fullscreen, so the two states are
            // not stacked.
            if (is(window.is_maximized())) (void)window.unmaximize();
            (void)window.set_fullscreen(true);
        }
    } else if (action == "exitFullscreen") {
        // Unlike "fullscreen", which toggles, this can only leave, so repeating it does no harm.
        if (is(window.is_fullscreen())) (void)window.set_fullscreen(false);
    }
}

}  // namespace

WindowSpec player_window_spec() {
    WindowSpec spec;
    // Every later lookup goes by this label; a different one here would make each open create
    // another window.
    spec.label = kPlayerLabel;
    spec.url = "index.html#/player";
    spec.title = "Tavrin";
    spec.width = 1280;
    spec.height = 720;
    spec.min_width = 860;
    spec.min_height = 520;
    spec.resizable = true;
    spec.visible = true;
    // With no frame from the window manager, moving between window states relies on the actions of
    // player_window_control.
    spec.decorations = false;
    spec.transparent = true;
    spec.center = true;
    spec.video_surface = true;
    return spec;
}

Result<std::shared_ptr<Window>> ensure_player_window(AppHandle& app) {
    // An existing window is reused, and failing to show or focus it does not fail the open.
    if (auto window = app.get_window(kPlayerLabel)) {
        (void)window->show();
        (void)window->focus();
        return window;
    }
    auto created = app.create_window(player_window_spec());
    if (!created) return Error("failed to create player window", std::move(created).error());
    return std::move(created).value();
}

Result<std::filesystem::path> write_player_metadata(const Json& payload) {
    auto data = app_data_dir();
    if (!data) return std::move(data).error();
    // The folder has to exist before the file can be written into it; any failure ends here with
    // its own error.
    if (auto made = create_private_dir(*data); !made) return std::move(made).error();
    auto path = *data / "player-metadata.json";
    // Replaced atomically: the scripts re-read it at every file load.
    TRY(platform::write_private_file(path, dump_json(payload, 2)));
    return path;
}

Json switch_loadfile_command(const std::string& url, const MpvDialect& dialect) {
    Json options = {{"start", "0"}, {"sub-files", ""}};
    // In the positional form -1 fills the index argument that mpv expects before the options. The
    // named form labels each argument, so it needs no such filler.
    if (dialect.positional_loadfile) return Json::array({"loadfile", url, "replace", -1, options});
    return Json{{"name", "loadfile"}, {"url", url}, {"flags", "replace"}, {"options", options}};
}

void close_player(AppHandle& app, const std::shared_ptr<PlayerState>& state) {
    // The mpv to stop is the one recorded now; an open that follows at
    // once records a newer generation, which this close leaves alone.
    uint64_t generation = mpv_generation(*state);
    {
        std::lock_guard lock(state->payload->mutex);
        state->payload->value.reset();
    }
    if (auto window = app.get_window(kPlayerLabel)) {
        window->on_close_requested({});
        (void)window->destroy();
    }
    // Stopping may take a while, so it leaves the calling thread. The new thread holds its own
    // reference to the state. If no thread can be created, the stop runs here instead, so mpv does
    // not stay behind.
    try {
        std::thread([state, generation] { stop_mpv_generation(*state, generation); }).detach();
    } catch (const std::system_error&) {
        stop_mpv_generation(*state, generation);
    }
}

Json open_player_window(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<PlayerState>& state,
                        const Json& payload) {
    auto read = config_for_media_payload(payload.get<ServerChoice>());
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    Json media = member_or_null(payload, "media");
    append_log("INFO", "Open player requested: " + log_identity(media));

    // A failed hydration is tolerated here: the media as sent may already carry a play URL, and
    // the next test decides. player_switch_media is stricter and gives up.
    if (auto hydrated = hydrate_playable_media(config, media, requested_source_id(payload)))
        media = std::move(hydrated).value();
    if (!has_play_url(media)) return fail("Current media has no playable URL.");

    Json player_payload = build_payload(*read, payload, media);
    // Stored before the window is created, because the page may ask for it through
    // player_get_payload as soon as it loads.
    store_payload(*state, player_payload);

    // Stays null if the window cannot be made; mpv is then started without one, as play_external
    // does.
    std::shared_ptr<Window> window;
    if (auto ensured = ensure_player_window(*app)) {
        window = std::move(ensured).value();
        // The window manager's close (its button, a key) ends the session
        // like the page's own close button; otherwise mpv would play on
        // with no window.
        std::weak_ptr<AppHandle> weak_app = app;
        // The handler holds the app weakly so that a window's callback does not keep the whole
        // application alive.
        window->on_close_requested([weak_app, state] {
            if (auto alive = weak_app.lock()) close_player(*alive, state);
        });
    }
    auto metadata = write_player_metadata(player_payload);

    MpvStartInputs inputs;
    inputs.settings = read->settings;
    inputs.server = config;
    inputs.media = player_payload["media"];
    // These are the settings merged by build_payload with the stored markers, not the raw ones
    // from the page.
    inputs.player_settings = player_payload["playerSettings"];
    // A failed metadata write leaves the path unset and does not stop playback.
    if (metadata) inputs.metadata_path = *metadata;
    inputs.window = window;
    if (auto started = start_player_engine(*app, *state, inputs); !started) {
        append_log("ERROR", "mpv failed to start: " + started.error().message());
        return fail("mpv failed: " + started.error().message());
    }
    return ok("Player opened.", nullptr);
}

// Returns a copy made under the lock, or null before the first open and after a close.
Json player_get_payload(PlayerState& state) {
    std::lock_guard lock(state.payload->mutex);
    return state.payload->value ? *state.payload->value : Json(nullptr);
}

Json player_switch_media(PlayerState& state, const Json& payload) {
    auto read = config_for_media_payload(payload.get<ServerChoice>());
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    Json media = member_or_null(payload, "media");
    append_log("INFO", "Switch player media requested: " + log_identity(media));

    auto hydrated = hydrate_playable_media(config, media, requested_source_id(payload));
    if (!hydrated) return fail("Hydrate media failed: " + hydrated.error().message());
    media = std::move(hydrated).value();
    if (!has_play_url(media)) return fail("Current media has no playable URL.");

    Json player_payload = build_payload(*read, payload, media);
    (void)write_player_metadata(player_payload);

    MpvDialect dialect;
    {
        // Copies the dialect and lets the lock go before the exchange with mpv, which may block.
        std::lock_guard lock(state.mpv->mutex);
        dialect = state.mpv->value.dialect;
    }
    auto sent = send_mpv_command_with_response(state, switch_loadfile_command(value_str(media, "playUrl"), dialect));
    if (!sent) return fail("mpv switch failed: " + sent.error().message());
    // Comes after the accepted loadfile, since these subtitles belong to the new file.
    add_subtitles_when_loaded(state, read->settings, config, media);
    // Stored last, so a refused switch leaves the slot describing the earlier media.
    store_payload(state, player_payload);
    return ok("Player media switched.", player_payload);
}

Json player_window_control(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<PlayerState>& state,
                           const Json& payload) {
    // Takes the action as a bare string or as an object: "pin" and {"action": "pin"} do the same.
    std::string action = payload.is_string() ? payload.get<std::string>() : value_str(payload, "action");
    // Handled before the window lookup, so mpv is stopped even when the window is already gone.
    if (action == "close") {
        close_player(*app, state);
        return ok("Player closed.", nullptr);
    }
    // A missing window or an unknown action changes nothing and is still answered as handled.
    if (auto window = app->get_window(kPlayerLabel)) apply_window_action(*window, action);
    return ok("Window command handled.", nullptr);
}

// Plays a bare URL: no hydration, stored payload, metadata file or player window is involved.
Json play_external(AppHandle& app, PlayerState& state, const Json& payload) {
    MpvStartInputs inputs;
    inputs.settings = read_config_raw();
    // The server is taken from the settings just read, so that line must come first.
    inputs.server = inputs.settings;
    inputs.media = {{"title", value_str(payload, "title")}, {"playUrl", value_str(payload, "url")}};
    if (auto started = start_player_engine(app, state, inputs); !started)
        return fail("mpv failed: " + started.error().message());
    return ok("mpv started.", nullptr);
}

}  // namespace tavrin
