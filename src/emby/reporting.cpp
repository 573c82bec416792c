// Playback reports: start, progress and stop of a title, so the server
// records what was played and where it stopped.

#include "core/envelope.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/profiles.h"
#include "emby/request.h"

namespace tavrin {
namespace {

// Any kind other than the two named here, an empty one included, is reported as progress.
const char* report_path(const std::string& kind) {
    if (kind == "start") return "/Sessions/Playing";
    if (kind == "stopped") return "/Sessions/Playing/Stopped";
    return "/Sessions/Playing/Progress";
}

}  // namespace

// Resolves the server, then checks the item id, so a login error is the one returned when both are
// wrong. The call blocks until the server has answered or the request has failed.
Json report_playback(CommandContext& ctx, const PlaybackReportPayload& payload) {
    auto read = config_for_source_server(payload.server);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;

    const std::string& item_id = payload.item_id;
    if (item_id.empty()) return fail("Missing playback item id.");

    const std::string& kind = payload.kind;
    Json body = {
        {"ItemId", item_id},
        {"CanSeek", true},
        {"PlayMethod", "DirectStream"},
        {"PositionTicks", payload.position_ticks},
        {"IsPaused", payload.is_paused},
        {"EventName", kind},
    };
    // Empty ids are left out of the body rather than sent as empty texts.
    if (!payload.media_source_id.empty()) body["MediaSourceId"] = payload.media_source_id;
    if (!payload.play_session_id.empty()) body["PlaySessionId"] = payload.play_session_id;
    // Tests whether a volume is present, not its value, so a volume of 0 is still sent.
    if (payload.volume_level) body["VolumeLevel"] = *payload.volume_level;

    auto sent = emby_fetch(config, HttpMethod::Post, report_path(kind), body);

    // Sent once the request has ended, whether or not it succeeded, because the failure check
    // comes after. Without an app there is nobody to tell, and the result of emit is ignored: it
    // does not change the reply.
    if (kind == "stopped" && ctx.app)
        (void)ctx.app->emit("playback-updated", Json{{"kind", "stopped"}, {"itemId", item_id}});

    if (!sent) {
        append_log("WARN",
                   "Playback report failed: kind=" + kind + " item=" + item_id + " error=" + sent.error().message());
        return fail("Playback report failed: " + sent.error().message());
    }
    append_log("INFO", "Playback reported: kind=" + kind + " item=" + item_id);
    return ok("Playback reported.", nullptr);
}

}  // namespace tavrin
