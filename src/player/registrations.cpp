// What the player installs into the settings store and the log. The
// library's link options name tavrin_player_registrations, so every
// program that links the player keeps this file and runs these
// initialisers, whether or not it calls into the player.

#include <string>

#include "core/log.h"
#include "core/settings_store.h"
#include "player/mpv_launcher.h"

extern "C" void tavrin_player_registrations() {}

namespace tavrin {
namespace {

// The buffer size the page shows and a start reads is the settled one.
Json settled_buffer_size(Json document) {
    const Json& stored = document["bufferSizeMb"];
    int64_t wanted = normalized_buffer_size(stored);
    auto as_int = json_i64(stored);
    if (!(as_int && *as_int == wanted)) document["bufferSizeMb"] = static_cast<uint64_t>(wanted);
    return document;
}
const bool kNormalizationInstalled = (set_settings_normalization(&settled_buffer_size), true);

// An export of the logs takes mpv's with the program's.
const bool kLogNamed = (register_log_file(kMpvLogFile), true);

Json player_defaults() {
    Json d = {
        {"playerEngine", "mpv"},
        {"mpvPath", ""},
        {"bufferSizeMb", 384},
        {"defaultSubtitleLanguage", "zh"},
        {"defaultAudioLanguage", "default"},
        {"lastPlayerVolume", 80},
        {"subtitleScale", 1.0},
        {"subtitlePos", 100},
        {"subtitleDelay", 0},
        {"audioEnhancementMode", "off"},
        {"audioEnhancementReminder", true},
        {"skipMarkers", Json::object()},
    };
    for (const char* kind : {"Audio", "Subtitle"})
        for (const char* field : {"Id", "MediaId", "Title", "Lang", "Codec"})
            d[std::string("last") + kind + "Track" + field] = "";
    return d;
}
const bool kDefaultsNamed = (register_default_settings(player_defaults()), true);

}  // namespace
}  // namespace tavrin
