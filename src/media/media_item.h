#pragma once

// The media item record: every media-server item becomes one
// flat MediaItem of exactly 39 keys, with ready-made image, play and
// subtitle addresses, watch state, numbering and the audio and subtitle
// tracks of its first media source(s). Pure: inputs are only read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "media/server_config.h"
#include "media/server_profile.h"

namespace tavrin {

// One title as the page sees it. Its JSON form (to_json) has exactly these
// 39 keys; the page sends records back in that form, with whatever it
// added, and from_json reads them by the empty-default rules of
// core/json_util (a missing key or one of another type reads as "", 0,
// false; the four list members are taken as they are).
struct MediaItem {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    MediaItem() = default;

    std::string id;
    std::string emby_id;
    std::string title;
    std::string original_title;
    std::string title_logo;
    int64_t year = 0;
    std::string rating;
    double score = 0.0;
    Json genres = Json::array();
    std::string overview;
    std::string backdrop;
    Json backdrops = Json::array();
    std::string poster;
    std::string still;
    std::string media_type;  // "movie", "tv" or "episode"
    std::string tmdb_id;
    std::string play_url;
    std::string media_source_id;
    double progress = 0.0;
    int64_t progress_ticks = 0;
    int64_t season_number = 0;
    int64_t episode_number = 0;
    std::string episode_title;
    int64_t duration = 0;
    std::string parent_id;
    std::string series_id;
    std::string series_title;
    std::string type;
    bool can_play = false;
    std::string date_created;
    std::string premiere_date;
    bool is_favorite = false;
    bool played = false;
    std::string resume_label;
    int64_t item_count = 0;
    int64_t season_count = 0;
    int64_t episode_count = 0;
    Json audio_streams = Json::array();
    Json subtitle_streams = Json::array();

    bool is_episode() const { return media_type == "episode"; }
};

void to_json(Json& record, const MediaItem& item);
void from_json(const Json& record, MediaItem& item);

// The identifier of one media source: the text of `Id` when not empty, else
// the text of `MediaSourceId` (possibly ""); "" for a non-object. Not trimmed.
std::string media_source_id(const Json& source);

// AudioStreamInfo of one "Audio" stream: index, title, language, codec,
// isDefault, mediaSourceId. The title is the first non-blank of DisplayTitle,
// Title, Language, Codec, else "{fallback_word} {index}" ("Track" for media
// items, "Audio" for resources).
Json audio_stream_info(const Json& stream, std::string_view source_id, std::string_view fallback_word = "Track");
// SubtitleStreamInfo without deliveryUrl (the resource form): the six keys of
// AudioStreamInfo plus isExternal; fallback "Track" for items, "Subtitle" for
// resources.
Json subtitle_stream_info(const Json& stream, std::string_view source_id, std::string_view fallback_word = "Track");

// The file extension of a subtitle by its codec (lower-cased in ASCII):
// pgs forms "sup", subrip/srt "srt", "ass", "ssa", anything else "vtt".
std::string subtitle_extension(std::string_view codec);
// The address from which the player loads a subtitle stream of an item's
// source; never empty.
std::string subtitle_delivery_url(const ServerConfig& config, const Json& item, std::string_view source_id,
                                  const Json& stream);

// The MediaItem of `item` as seen through `config` (only its address and
// token are read). Any JSON value is accepted as the item.
MediaItem media_item_from_server(const ServerConfig& config, const Json& item);
// Its JSON form.
Json adapt_media_item(const ServerConfig& config, const Json& item);

// List forms.
// Items to records: every element of an array through adapt_media_item, in
// order (a value that is not an array gives an empty list).
std::vector<Json> adapt_media_items(const ServerConfig& config, const Json& items);
std::vector<Json> adapt_media_items(const ServerConfig& config, const std::vector<Json>& items);
// Items to records of one server: adapt_media_item, then
// annotate_media_with_server with the profile.
std::vector<Json> adapt_media_items_of_server(const ServerConfig& config, const Json& items,
                                              const ServerProfile& profile);
std::vector<Json> adapt_media_items_of_server(const ServerConfig& config, const std::vector<Json>& items,
                                              const ServerProfile& profile);
// Rows to items: the elements of each row's `items` list taken over as they
// are, rows in order; a row whose `items` is absent or not a list adds nothing.
std::vector<Json> items_from_rows(const Json& rows);
std::vector<Json> items_from_rows(const std::vector<Json>& rows);

}  // namespace tavrin
