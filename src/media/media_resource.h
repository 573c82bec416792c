#pragma once

// The media resource record: one playable version (media
// source) of an item as a MediaResource of exactly 38 keys, with
// its display texts, formats and audio and subtitle streams.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_util.h"

namespace tavrin {

// One playable version as the page sees it. Its JSON form (to_json) has
// exactly these 38 keys; from_json reads a record by the empty-default
// rules of core/json_util (the two stream lists are taken as they are).
struct MediaResource {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    MediaResource() = default;

    std::string resource_id;
    std::string media_source_id;
    std::string server_name;
    std::string resource_title;
    std::string resolution;
    std::string bitrate;
    std::string frame_rate;
    std::string file_size;
    std::string container;
    std::string media_protocol;
    std::string video_codec;
    std::string audio_codec;
    std::string dynamic_range;
    std::string video_profile;
    std::string video_stream_title;
    std::string audio_profile;
    std::string audio_stream_title;
    std::string audio_channels;
    std::string path;
    std::string video_bit_depth;
    std::string video_range_type;
    std::string video_color_space;
    std::string video_color_primaries;
    std::string video_color_transfer;
    std::string video_level;
    std::string video_scan_type;
    std::string video_aspect_ratio;
    std::string audio_sample_rate;
    std::string audio_bitrate;
    std::string audio_bit_depth;
    std::string audio_language;
    std::string audio_layout;
    int64_t audio_stream_count = 0;
    int64_t subtitle_stream_count = 0;
    Json audio_streams = Json::array();
    Json subtitle_streams = Json::array();
    std::string subtitle_summary;
    bool is_remote = false;
};

void to_json(Json& record, const MediaResource& resource);
void from_json(const Json& record, MediaResource& resource);

// The MediaResource of one media-server media source. Any JSON value is
// accepted; a non-object yields the record of defaults.
MediaResource media_resource_from_server(const Json& source);
// Its JSON form.
Json adapt_resource(const Json& source);

// adapt_resource for each source in order; each result is then annotated
// with `server` (annotate_resource_with_server) unless `server`
// is JSON null. The Json form accepts an array (anything else gives []).
std::vector<Json> adapt_resource_list(const std::vector<Json>& sources, const Json& server);
std::vector<Json> adapt_resource_list(const Json& sources, const Json& server);

// Rank 0 to 3 by the record's `dynamicRange` text (ASCII lower-cased):
// "dolby" or "dv" 3; "hdr" or "hlg" 2; "sdr" 1; otherwise 0.
int resource_format_priority(const MediaResource& resource);

}  // namespace tavrin
