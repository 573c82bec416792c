#pragma once

// The media item record: every media-server item becomes one
// flat MediaItem JSON object of exactly 39 keys, with ready-made image, play
// and subtitle addresses, watch state, numbering and the audio and subtitle
// tracks of its first media source(s). Pure: inputs are only read.

#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "media/server_config.h"

namespace tavrin {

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
Json adapt_media_item(const ServerConfig& config, const Json& item);

// List forms.
// Items to records: every element of an array through adapt_media_item, in
// order (a value that is not an array gives an empty list).
std::vector<Json> adapt_media_items(const ServerConfig& config, const Json& items);
std::vector<Json> adapt_media_items(const ServerConfig& config, const std::vector<Json>& items);
// Items to records of one server: adapt_media_item, then
// annotate_media_with_server with the profile.
std::vector<Json> adapt_media_items_of_server(const ServerConfig& config, const Json& items, const Json& profile);
std::vector<Json> adapt_media_items_of_server(const ServerConfig& config, const std::vector<Json>& items,
                                              const Json& profile);
// Rows to items: the elements of each row's `items` list taken over as they
// are, rows in order; a row whose `items` is absent or not a list adds nothing.
std::vector<Json> items_from_rows(const Json& rows);
std::vector<Json> items_from_rows(const std::vector<Json>& rows);

}  // namespace tavrin
