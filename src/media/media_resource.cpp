#include "media/media_resource.h"

#include <string>

#include "media/annotations.h"
#include "media/formats.h"
#include "media/media_item.h"

namespace tavrin {

namespace {

// The first stream of the type, or a null value whose reads all default.
const Json& first_stream_of(const std::vector<std::reference_wrapper<const Json>>& streams, std::string_view type) {
    static const Json null_value;
    for (const Json& stream : streams)
        if (value_str(stream, "Type") == type) return stream;
    return null_value;
}

std::string with_suffix(std::optional<int64_t> value, const char* suffix) {
    return value ? format_integer(*value) + suffix : std::string();
}

// The integer of `key` when `holder` has that key at all, else of `fallback_key`.
std::optional<int64_t> integer_preferring(const Json& holder, const char* key, const Json& other,
                                          const char* other_key) {
    return member(holder, key) ? value_i64(holder, key) : value_i64(other, other_key);
}

}  // namespace

Json adapt_resource(const Json& source) {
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
            if (subtitle_labels.size() < 4)
                subtitle_labels.push_back(first_non_blank({value_str(stream, "DisplayTitle"), value_str(stream, "Title"),
                                                           value_str(stream, "Language"), value_str(stream, "Codec")},
                                                          "Subtitle"));
        }
    }

    // 2. Computed values.
    const int64_t width = integer_preferring(source, "Width", video, "Width").value_or(0);
    const int64_t height = integer_preferring(source, "Height", video, "Height").value_or(0);
    std::string resolution;
    if (width >= 1 && height >= 1) resolution = format_integer(width) + "x" + format_integer(height);

    std::optional<int64_t> bitrate = value_i64(source, "Bitrate");
    std::optional<double> frame_rate = member(video, "RealFrameRate") ? value_number(video, "RealFrameRate")
                                                                       : value_number(video, "AverageFrameRate");
    std::optional<int64_t> size = value_i64(source, "Size");
    std::optional<int64_t> audio_bitrate = integer_preferring(audio, "BitRate", audio, "Bitrate");

    const Json* channels = member(audio, "Channels");
    std::string channels_text = channels && channels->is_string() ? channels->get<std::string>() : std::string();

    std::string subtitle_summary;
    for (size_t i = 0; i < subtitle_labels.size(); ++i) {
        if (i) subtitle_summary += " / ";
        subtitle_summary += subtitle_labels[i];
    }

    // 3. The record.
    Json r = Json::object();
    r["resourceId"] = first_non_blank({source_id, value_str(source, "Path")}, "resource");
    r["mediaSourceId"] = source_id;
    r["serverName"] = first_non_blank({value_str(source, "Protocol")}, "Emby");
    r["resourceTitle"] = first_non_blank({value_str(source, "Name"), value_str(source, "Path")}, "Media Source");
    r["resolution"] = resolution;
    r["bitrate"] = bitrate ? format_mbps(*bitrate) : std::string();
    r["frameRate"] = frame_rate ? format_fps(*frame_rate) : std::string();
    r["fileSize"] = size ? format_file_size(*size) : std::string();
    r["container"] = value_str(source, "Container");
    r["mediaProtocol"] = value_str(source, "Protocol");
    r["videoCodec"] = value_str(video, "Codec");
    r["audioCodec"] = value_str(audio, "Codec");
    r["dynamicRange"] = first_non_blank({value_str(video, "VideoRange"), value_str(video, "VideoRangeType"),
                                         value_str(video, "Profile"), value_str(video, "ColorTransfer")});
    r["videoProfile"] = value_str(video, "Profile");
    r["videoStreamTitle"] = value_str(video, "DisplayTitle");
    r["audioProfile"] = value_str(audio, "Profile");
    r["audioStreamTitle"] = value_str(audio, "DisplayTitle");
    r["audioChannels"] = first_non_blank({value_str(audio, "ChannelLayout"), channels_text, value_str(audio, "DisplayTitle")});
    r["path"] = value_str(source, "Path");
    r["videoBitDepth"] = with_suffix(value_i64(video, "BitDepth"), "-bit");
    r["videoRangeType"] = first_non_blank({value_str(video, "VideoRangeType"), value_str(video, "ColorTransfer")});
    r["videoColorSpace"] = value_str(video, "ColorSpace");
    r["videoColorPrimaries"] = value_str(video, "ColorPrimaries");
    r["videoColorTransfer"] = value_str(video, "ColorTransfer");
    r["videoLevel"] = value_str(video, "Level");
    r["videoScanType"] = value_str(video, "ScanType");
    r["videoAspectRatio"] = value_str(video, "AspectRatio");
    r["audioSampleRate"] = with_suffix(value_i64(audio, "SampleRate"), " Hz");
    r["audioBitrate"] = audio_bitrate ? format_kbps(*audio_bitrate) : std::string();
    r["audioBitDepth"] = with_suffix(value_i64(audio, "BitDepth"), "-bit");
    r["audioLanguage"] = first_non_blank({value_str(audio, "Language"), value_str(audio, "LanguageCode")});
    r["audioLayout"] = value_str(audio, "ChannelLayout");
    r["audioStreamCount"] = static_cast<int64_t>(audio_streams.size());
    r["subtitleStreamCount"] = static_cast<int64_t>(subtitle_streams.size());
    r["audioStreams"] = std::move(audio_streams);
    r["subtitleStreams"] = std::move(subtitle_streams);
    r["subtitleSummary"] = subtitle_summary;
    r["isRemote"] = value_bool(source, "IsRemote");
    return r;
}

std::vector<Json> adapt_resource_list(const std::vector<Json>& sources, const Json& server) {
    std::vector<Json> out;
    out.reserve(sources.size());
    for (const Json& source : sources) {
        Json resource = adapt_resource(source);
        if (!server.is_null()) annotate_resource_with_server(resource, server);
        out.push_back(std::move(resource));
    }
    return out;
}

std::vector<Json> adapt_resource_list(const Json& sources, const Json& server) {
    if (!sources.is_array()) return {};
    return adapt_resource_list(sources.get<std::vector<Json>>(), server);
}

int resource_format_priority(const Json& resource) {
    std::string d = ascii_lower(value_str(resource, "dynamicRange"));
    auto has = [&d](const char* part) { return d.find(part) != std::string::npos; };
    if (has("dolby") || has("dv")) return 3;
    if (has("hdr") || has("hlg")) return 2;
    if (has("sdr")) return 1;
    return 0;
}

}  // namespace tavrin
