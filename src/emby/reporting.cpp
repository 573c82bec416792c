// Playback reports: start, progress and stop of a title, so the server
// records what was played and where it stopped.

#include <algorithm>

#include "core/envelope.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/profiles.h"
#include "emby/request.h"

namespace tavrin {
namespace {

const char* report_path(const std::string& kind) {
    if (kind == "start") return "/Sessions/Playing";
    if (kind == "stopped") return "/Sessions/Playing/Stopped";
    return "/Sessions/Playing/Progress";
}

}  // namespace

Json report_playback(CommandContext& ctx) {
    const Json& payload = ctx.payload;
    auto read = config_for_source_server(payload);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;

    std::string item_id = trim(value_str(payload, "itemId"));
    if (item_id.empty()) item_id = trim(value_str(payload, "embyId"));
    if (item_id.empty()) return fail("Missing playback item id.");

    std::string kind = value_str(payload, "kind");
    int64_t position = std::max<int64_t>(value_i64(payload, "positionTicks").value_or(0), 0);
    Json body = {
        {"ItemId", item_id},
        {"CanSeek", true},
        {"PlayMethod", "DirectStream"},
        {"PositionTicks", position},
        {"IsPaused", value_bool(payload, "isPaused")},
        {"EventName", kind},
    };
    if (std::string source = value_str(payload, "mediaSourceId"); !source.empty()) body["MediaSourceId"] = source;
    if (std::string session = value_str(payload, "playSessionId"); !session.empty()) body["PlaySessionId"] = session;
    if (auto volume = value_i64(payload, "volumeLevel")) body["VolumeLevel"] = std::clamp<int64_t>(*volume, 0, 100);

    auto sent = emby_fetch(config, HttpMethod::Post, report_path(kind), body);

    if (kind == "stopped" && ctx.app) (void)ctx.app->emit("playback-updated", Json{{"kind", "stopped"}, {"itemId", item_id}});

    if (!sent) {
        append_log("WARN", "Playback report failed: kind=" + kind + " item=" + item_id +
                               " error=" + sent.error().message());
        return fail("Playback report failed: " + sent.error().message());
    }
    append_log("INFO", "Playback reported: kind=" + kind + " item=" + item_id);
    return ok("Playback reported.", nullptr);
}

}  // namespace tavrin
