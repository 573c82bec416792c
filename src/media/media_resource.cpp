/*
 * Turns one media source into a flat record of display texts, and ranks such records by picture
 * format. The first video and the first audio stream supply the technical details, while the track
 * lists and their counts cover all audio and subtitle streams. Numbers pass through the shared
 * formatters, and a value that is missing becomes an empty text. The list form converts each
 * source to JSON and then, if a server was given, annotates that JSON with its profile.
 */
#include "media/media_resource.h"

#include <string>

#include "core/json_record.h"
#include "media/annotations.h"
#include "media/formats.h"
#include "media/media_item.h"

namespace tavrin {

namespace {

// The first stream of the type, or a null value whose reads all default.
const Json& first_stream_of(const std::vector<std::reference_wrapper<const Json>>& streams, std::string_view type) {
    // Static because a reference to it is returned. A source without a video or audio stream can
    // thus be read by the same code as one that has them. A found stream is a reference into the
    // source, which must outlive its use.
    static const Json null_value;
    for (const Json& stream : streams)
        if (value_str(stream, "Type") == type) return stream;
    return null_value;
}

std::string with_suffix(std::optional<int64_t> value, const char* suffix) {
    // The suffix appears only together with a number: 10 with "-bit" gives "10-bit", and no value
    // gives "" and not a bare "-bit".
    return value ? format_integer(*value) + suffix : std::string();
}

// The integer of `key` when `holder` has that key at all, else of `fallback_key`.
std::optional<int64_t> integer_preferring(const Json& holder, const char* key, const Json& other,
                                          const char* other_key) {
    // Presence decides, not readability: if the first key exists but holds no integer, the result
    // is empty and the second key is not tried. The two objects may be the same one, which lets a
    // caller try two spellings of a key.
    return member(holder, key) ? value_i64(holder, key) : value_i64(other, other_key);
}

}  // namespace

namespace {

// The record's keys in one list, for both directions.
constexpr auto each_field = [](auto& resource, auto&& visit) {
    // Writing and reading share this list, so a key renamed here is no longer read from records
    // stored under its former name.
    visit("resourceId", resource.resource_id);
    visit("mediaSourceId", resource.media_source_id);
    visit("serverName", resource.server_name);
    visit("resourceTitle", resource.resource_title);
    visit("resolution", resource.resolution);
    visit("bitrate", resource.bitrate);
    visit("frameRate", resource.frame_rate);
    visit("fileSize", resource.file_size);
    visit("container", resource.container);
    visit("mediaProtocol", resource.media_protocol);
    visit("videoCodec", resource.video_codec);
    visit("audioCodec", resource.audio_codec);
    visit("dynamicRange", resource.dynamic_range);
    visit("videoProfile", resource.video_profile);
    visit("videoStreamTitle", resource.video_stream_title);
    visit("audioProfile", resource.audio_profile);
    visit("audioStreamTitle", resource.audio_stream_title);
    visit("audioChannels", resource.audio_channels);
    visit("path", resource.path);
    visit("videoBitDepth", resource.video_bit_depth);
    visit("videoRangeType", resource.video_range_type);
    visit("videoColorSpace", resource.video_color_space);
    visit("videoColorPrimaries", resource.video_color_primaries);
    visit("videoColorTransfer", resource.video_color_transfer);
    visit("videoLevel", resource.video_level);
    visit("videoScanType", resource.video_scan_type);
    visit("videoAspectRatio", resource.video_aspect_ratio);
    visit("audioSampleRate", resource.audio_sample_rate);
    visit("audioBitrate", resource.audio_bitrate);
    visit("audioBitDepth", resource.audio_bit_depth);
    visit("audioLanguage", resource.audio_language);
    visit("audioLayout", resource.audio_layout);
    visit("audioStreamCount", resource.audio_stream_count);
    visit("subtitleStreamCount", resource.subtitle_stream_count);
    visit("audioStreams", resource.audio_streams);
    visit("subtitleStreams", resource.subtitle_streams);
    visit("subtitleSummary", resource.subtitle_summary);
    visit("isRemote", resource.is_remote);
};

}  // namespace

void to_json(Json& record, const MediaResource& resource) { write_fields(record, resource, each_field); }

void from_json(const Json& record, MediaResource& resource) { read_fields(record, resource, each_field); }

MediaResource media_resource_from_server(const Json& source) {
    // 1. Stream selections.
    std::vector<std::reference_wrapper<const Json>> streams = value_array(source, "MediaStreams");
    const Json& video = first_stream_of(streams, "Video");
    const Json& audio = first_stream_of(streams, "Audio");
    const std::string source_id = media_source_id(source);

    Json audio_streams = Json::array();
    Json subtitle_streams = Json::array();
    std::vector<std::string> subtitle_labels;
    for (const Json& stream : streams) {
        const std::string type = value_str(stream, "Type");
        if (type == "Audio") {
            audio_streams.push_back(audio_stream_info(stream, source_id, "Audio"));
        } else if (type == "Subtitle") {
            subtitle_streams.push_back(subtitle_stream_info(stream, source_id, "Subtitle"));
            // Only the summary is cut to four labels. With six subtitle streams the track list and
            // the count still hold six, and the summary names the first four.
            if (subtitle_labels.size() < 4)
                subtitle_labels.push_back(
                    first_non_blank({value_str(stream, "DisplayTitle"), value_str(stream, "Title"),
                                     value_str(stream, "Language"), value_str(stream, "Codec")},
                                    "Subtitle"));
        }
    }

    // 2. Computed values.
    const int64_t width = integer_preferring(source, "Width", video, "Width").value_or(0);
    const int64_t height = integer_preferring(source, "Height", video, "Height").value_or(0);
    std::string resolution;
    // Both sides must be known and positive: 1920 and 1080 give "1920x1080", while a width without
    // a height gives "" and not "1920x0".
    if (width >= 1 && height >= 1) resolution = format_integer(width) + "x" + format_integer(height);

    // These values stay optional so that a missing number and a real zero can be told apart: a
    // size of 0 is shown as "0.0 B", a missing size as "".
    std::optional<int64_t> bitrate = value_i64(source, "Bitrate");
    std::optional<double> frame_rate =
        member(video, "RealFrameRate") ? value_number(video, "RealFrameRate") : value_number(video, "AverageFrameRate");
    std::optional<int64_t> size = value_i64(source, "Size");
    // The same stream is passed twice, as the rate may stand under either spelling; "BitRate" wins
    // when both are there.
    std::optional<int64_t> audio_bitrate = integer_preferring(audio, "BitRate", audio, "Bitrate");

    const Json* channels = member(audio, "Channels");
    // Only text is taken from Channels; with a number there, audio_channels falls to the stream's
    // display title when no channel layout is given.
    std::string channels_text = channels && channels->is_string() ? channels->get<std::string>() : std::string();

    std::string subtitle_summary;
    for (size_t i = 0; i < subtitle_labels.size(); ++i) {
        // The separator goes before each label but the first, so two labels give "English /
        // French" and a single one stands bare.
        if (i) subtitle_summary += " / ";
        subtitle_summary += subtitle_labels[i];
    }

    // 3. The record.
    MediaResource r;
    // Unlike the media source id below, this one is not left blank: the path, then a fixed word,
    // steps in. Sources with neither id nor path therefore share the id "resource", so it is not a
    // unique key.
    r.resource_id = first_non_blank({source_id, value_str(source, "Path")}, "resource");
    r.media_source_id = source_id;
    r.server_name = first_non_blank({value_str(source, "Protocol")}, "Emby");
    r.resource_title = first_non_blank({value_str(source, "Name"), value_str(source, "Path")}, "Media Source");
    r.resolution = resolution;
    r.bitrate = bitrate ? format_mbps(*bitrate) : std::string();
    r.frame_rate = frame_rate ? format_fps(*frame_rate) : std::string();
    r.file_size = size ? format_file_size(*size) : std::string();
    r.container = value_str(source, "Container");
    r.media_protocol = value_str(source, "Protocol");
    r.video_codec = value_str(video, "Codec");
    r.audio_codec = value_str(audio, "Codec");
    // The order runs from the most direct statement of the range to mere hints.
    // resource_format_priority ranks by this text, so a source that fills only the profile with
    // "Main 10" is shown as that and ranks 0.
    r.dynamic_range = first_non_blank({value_str(video, "VideoRange"), value_str(video, "VideoRangeType"),
                                       value_str(video, "Profile"), value_str(video, "ColorTransfer")});
    r.video_profile = value_str(video, "Profile");
    r.video_stream_title = value_str(video, "DisplayTitle");
    r.audio_profile = value_str(audio, "Profile");
    r.audio_stream_title = value_str(audio, "DisplayTitle");
    r.audio_channels =
        first_non_blank({value_str(audio, "ChannelLayout"), channels_text, value_str(audio, "DisplayTitle")});
    r.path = value_str(source, "Path");
    r.video_bit_depth = with_suffix(value_i64(video, "BitDepth"), "-bit");
    r.video_range_type = first_non_blank({value_str(video, "VideoRangeType"), value_str(video, "ColorTransfer")});
    r.video_color_space = value_str(video, "ColorSpace");
    r.video_color_primaries = value_str(video, "ColorPrimaries");
    r.video_color_transfer = value_str(video, "ColorTransfer");
    r.video_level = value_str(video, "Level");
    r.video_scan_type = value_str(video, "ScanType");
    r.video_aspect_ratio = value_str(video, "AspectRatio");
    r.audio_sample_rate = with_suffix(value_i64(audio, "SampleRate"), " Hz");
    r.audio_bitrate = audio_bitrate ? format_kbps(*audio_bitrate) : std::string();
    r.audio_bit_depth = with_suffix(value_i64(audio, "BitDepth"), "-bit");
    r.audio_language = first_non_blank({value_str(audio, "Language"), value_str(audio, "LanguageCode")});
    r.audio_layout = value_str(audio, "ChannelLayout");
    // The counts must be read before the moves below, which leave the two lists without their
    // elements.
    r.audio_stream_count = static_cast<int64_t>(audio_streams.size());
    r.subtitle_stream_count = static_cast<int64_t>(subtitle_streams.size());
    r.audio_streams = std::move(audio_streams);
    r.subtitle_streams = std::move(subtitle_streams);
    r.subtitle_summary = subtitle_summary;
    r.is_remote = value_bool(source, "IsRemote");
    return r;
}

Json adapt_resource(const Json& source) { return media_resource_from_server(source); }

std::vector<Json> adapt_resource_list(const std::vector<Json>& sources, const Json& server) {
    std::optional<ServerProfile> profile;
    // The profile is read once for the whole list. A null server means no annotation at all; any
    // other value is converted to a profile before the first source is handled, even if the list
    // is empty.
    if (!server.is_null()) profile = server.get<ServerProfile>();
    std::vector<Json> out;
    out.reserve(sources.size());
    for (const Json& source : sources) {
        Json resource = adapt_resource(source);
        // Annotation changes the JSON form, not the typed record, so it has to come between the
        // conversion and the move into the result.
        if (profile) annotate_resource_with_server(resource, *profile);
        out.push_back(std::move(resource));
    }
    return out;
}

std::vector<Json> adapt_resource_list(const Json& sources, const Json& server) {
    if (!sources.is_array()) return {};
    // Converting to a vector copies the sources and selects the overload above, so both forms give
    // the same records.
    return adapt_resource_list(sources.get<std::vector<Json>>(), server);
}

// Ranks by the strongest format named anywhere in the dynamic range text, a higher number being
// the stronger one. The order of the tests matters: "Dolby Vision HDR10" contains "hdr" too, but
// gives 3 because Dolby is asked for first. "HDR10" gives 2, "SDR" gives 1, and an empty or
// unknown text gives 0. The text is lower-cased first because the parts searched for are in lower
// case.
int resource_format_priority(const MediaResource& resource) {
    std::string d = ascii_lower(resource.dynamic_range);
    auto has = [&d](const char* part) { return d.find(part) != std::string::npos; };
    if (has("dolby") || has("dv")) return 3;
    if (has("hdr") || has("hlg")) return 2;
    if (has("sdr")) return 1;
    return 0;
}

}  // namespace tavrin
