/*
 * Flattens a media server's nested item into one record with finished addresses, and converts that
 * record to and from JSON. media_item_from_server works in steps that build on each other: images
 * first, then the sources, whose leading id decides which tracks are listed and what the play
 * address names, then progress and the plain fields. The list forms run each element through that
 * same conversion, and the server forms annotate the finished records in a second pass. Absent
 * values mostly become empty texts or zeros, so a sparse item still gives a full record.
 */
#include "media/media_item.h"

#include "core/json_record.h"
#include "media/annotations.h"
#include "media/image_urls.h"

namespace tavrin {

namespace {

int64_t int_or_zero(const Json& value, std::string_view key) { return value_i64(value, key).value_or(0); }

// The nested object under `key`, or a null value that reads as defaults.
const Json& nested(const Json& value, std::string_view key) {
    static const Json null_value;
    const Json* m = member(value, key);
    return m ? *m : null_value;
}

bool has_key(const Json& value, std::string_view key) { return member(value, key) != nullptr; }

std::string stream_title(const Json& stream, std::string_view fallback_word) {
    // The index makes the last resort distinguishable: a stream with no usable text and Index 2
    // becomes "Track 2" when the fallback word is "Track". A stream without an index is numbered
    // 0.
    return first_non_blank({value_str(stream, "DisplayTitle"), value_str(stream, "Title"),
                            value_str(stream, "Language"), value_str(stream, "Codec")},
                           std::string(fallback_word) + " " + std::to_string(int_or_zero(stream, "Index")));
}

}  // namespace

std::string media_source_id(const Json& source) {
    std::string id = value_str(source, "Id");
    if (!id.empty()) return id;
    return value_str(source, "MediaSourceId");
}

Json audio_stream_info(const Json& stream, std::string_view source_id, std::string_view fallback_word) {
    Json info = Json::object();
    info["index"] = int_or_zero(stream, "Index");
    info["title"] = stream_title(stream, fallback_word);
    info["language"] = value_str(stream, "Language");
    info["codec"] = value_str(stream, "Codec");
    info["isDefault"] = value_bool(stream, "IsDefault");
    info["mediaSourceId"] = std::string(source_id);
    return info;
}

Json subtitle_stream_info(const Json& stream, std::string_view source_id, std::string_view fallback_word) {
    Json info = audio_stream_info(stream, source_id, fallback_word);
    info["isExternal"] = value_bool(stream, "IsExternal");
    return info;
}

std::string subtitle_extension(std::string_view codec) {
    std::string lower = ascii_lower(codec);
    if (lower == "hdmv_pgs_subtitle" || lower == "pgssub" || lower == "pgs") return "sup";
    if (lower == "subrip" || lower == "srt") return "srt";
    if (lower == "ass") return "ass";
    if (lower == "ssa") return "ssa";
    return "vtt";
}

std::string subtitle_delivery_url(const ServerConfig& config, const Json& item, std::string_view source_id,
                                  const Json& stream) {
    std::string server = config.url;
    std::string d = value_str(stream, "DeliveryUrl");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // An absolute address is returned as it is, with no token added; the test is case-sensitive.
    if (d.rfind("http://", 0) == 0 || d.rfind("https://", 0) == 0) return d;
    // The server address is joined with exactly one added slash when the path lacks its own:
    // "subs/1.srt" becomes server + "/subs/1.srt".
    if (!d.empty()) return d.front() == '/' ? server + d : server + "/" + d;
    std::string item_id = value_str(item, "Id");
    // The path needs a source part even when the source has no id, so the item's id fills both
    // places.
    std::string source = source_id.empty() ? item_id : std::string(source_id);
    return server + "/Videos/" + url_encode(item_id) + "/" + url_encode(source) + "/Subtitles/" +
           std::to_string(int_or_zero(stream, "Index")) + "/Stream." + subtitle_extension(value_str(stream, "Codec")) +
           "?api_key=" + url_encode(config.token);
}

namespace {

// The record's keys in one list, for both directions.
constexpr auto each_field = [](auto& item, auto&& visit) {
    // Each key is paired with its field once, and writing and reading both walk this list, so a
    // changed key name changes both directions together. A new field of the record stays out of
    // the JSON until it has a line here. The item's type is left open so that a const record can
    // be written and a mutable one filled.
    visit("id", item.id);
    visit("embyId", item.emby_id);
    visit("title", item.title);
    visit("originalTitle", item.original_title);
    visit("titleLogo", item.title_logo);
    visit("year", item.year);
    visit("rating", item.rating);
    visit("score", item.score);
    visit("genres", item.genres);
    visit("overview", item.overview);
    visit("backdrop", item.backdrop);
    visit("backdrops", item.backdrops);
    visit("poster", item.poster);
    visit("still", item.still);
    visit("mediaType", item.media_type);
    visit("tmdbId", item.tmdb_id);
    visit("playUrl", item.play_url);
    visit("mediaSourceId", item.media_source_id);
    visit("progress", item.progress);
    visit("progressTicks", item.progress_ticks);
    visit("seasonNumber", item.season_number);
    visit("episodeNumber", item.episode_number);
    visit("episodeTitle", item.episode_title);
    visit("duration", item.duration);
    visit("parentId", item.parent_id);
    visit("seriesId", item.series_id);
    visit("seriesTitle", item.series_title);
    visit("type", item.type);
    visit("canPlay", item.can_play);
    visit("dateCreated", item.date_created);
    visit("premiereDate", item.premiere_date);
    visit("isFavorite", item.is_favorite);
    visit("played", item.played);
    visit("resumeLabel", item.resume_label);
    visit("itemCount", item.item_count);
    visit("seasonCount", item.season_count);
    visit("episodeCount", item.episode_count);
    visit("audioStreams", item.audio_streams);
    visit("subtitleStreams", item.subtitle_streams);
};

}  // namespace

void to_json(Json& record, const MediaItem& item) { write_fields(record, item, each_field); }

void from_json(const Json& record, MediaItem& item) { read_fields(record, item, each_field); }

MediaItem media_item_from_server(const ServerConfig& config, const Json& item) {
    const std::string server = config.url;
    // Encoded once for the addresses put together in this method. It must not go through
    // url_encode again, which would turn "%2F" into "%252F"; the image and subtitle helpers take
    // config and encode the token themselves.
    const std::string token = url_encode(config.token);
    const std::string id = value_str(item, "Id");
    const std::string type = value_str(item, "Type");
    const bool is_episode = type == "Episode";
    const bool is_series = type == "Series";
    const std::string series_id = value_str(item, "SeriesId");

    // 1. Kind and playability.
    const char* media_type = is_episode ? "episode" : is_series ? "tv" : "movie";
    // Episodes and movies are playable by type alone; other types, such as a plain video, need the
    // media type "Video". A series or season without it gets no play address.
    const bool can_play = is_episode || type == "Movie" || value_str(item, "MediaType") == "Video";

    // 2. Images.
    const std::string primary = image_url(config, item, "primary");
    const std::string own_backdrop = image_url(config, item, "backdrop");
    const std::string thumb = image_url(config, item, "thumb");
    std::string backdrop = first_non_blank({own_backdrop, thumb, primary});
    // Reached only when the episode has no backdrop, thumb or primary image of its own. The item
    // at hand lists no tag for the series image here, so the address goes out with the token
    // alone, and nothing confirms that the series has such an image.
    if (is_episode && backdrop.empty() && !series_id.empty())
        backdrop = server + "/Items/" + url_encode(series_id) + "/Images/Backdrop/0?api_key=" + token;
    // Must follow the series fallback above: an episode without any image then shows the series
    // backdrop as its poster too.
    const std::string poster = primary.empty() ? backdrop : primary;
    // Takes the episode's own backdrop and not the fallback chain, so a thumb or a series image
    // never appears as a still.
    const std::string still = is_episode ? own_backdrop : std::string();
    std::string title_logo = image_url(config, item, "logo");
    if (is_episode && title_logo.empty() && !series_id.empty())
        title_logo = server + "/Items/" + url_encode(series_id) + "/Images/Logo?api_key=" + token;

    // 3. Media sources.
    std::vector<std::reference_wrapper<const Json>> sources = value_array(item, "MediaSources");
    // This id is reported as the record's source and added to the play address, so the tracks
    // chosen below have to belong to it.
    const std::string first_id = sources.empty() ? std::string() : media_source_id(sources.front().get());
    std::vector<std::reference_wrapper<const Json>> selected;
    if (!sources.empty()) {
        // Without an id there is nothing to compare by. Matching on "" would pull in the tracks of
        // every other source that lacks an id, so the first source stands alone.
        if (first_id.empty()) {
            selected.push_back(sources.front());
        } else {
            // One id may be listed more than once, and the tracks of all its entries are gathered
            // in order. With the ids "a", "b", "a" the first and third are selected. The list
            // holds references into the item, not copies.
            for (const Json& source : sources)
                if (media_source_id(source) == first_id) selected.emplace_back(source);
        }
    }

    // 4. Tracks.
    Json audio_streams = Json::array();
    Json subtitle_streams = Json::array();
    for (const Json& source : selected) {
        const std::string source_id = media_source_id(source);
        for (const Json& stream : value_array(source, "MediaStreams")) {
            const std::string stream_type = value_str(stream, "Type");
            if (stream_type == "Audio") {
                audio_streams.push_back(audio_stream_info(stream, source_id, "Track"));
            } else if (stream_type == "Subtitle") {
                Json info = subtitle_stream_info(stream, source_id, "Track");
                // Added here because the address may need the item's Id, which the stream record
                // alone does not carry.
                info["deliveryUrl"] = subtitle_delivery_url(config, item, source_id, stream);
                subtitle_streams.push_back(std::move(info));
            }
        }
    }

    // 5. Play address.
    std::string play_url;
    if (can_play) {
        play_url = server + "/Videos/" + url_encode(id) + "/stream?Static=true&api_key=" + token;
        // The parameter is left out, not sent empty, when the first source has no id.
        if (!first_id.empty()) play_url += "&MediaSourceId=" + url_encode(first_id);
    }

    // 6. Progress.
    const Json& user_data = nested(item, "UserData");
    const int64_t duration = int_or_zero(item, "RunTimeTicks");
    const int64_t position = int_or_zero(user_data, "PlaybackPositionTicks");
    // A missing, zero or negative duration gives 0 and avoids a division by zero. The fraction is
    // not clamped: position 900 of 3600 gives 0.25, and a position past the end gives more than 1.
    const double progress = duration < 1 ? 0.0 : static_cast<double>(position) / static_cast<double>(duration);

    // 7. The remaining keys.
    const char* score_key = has_key(item, "CommunityRating") ? "CommunityRating" : "CriticRating";
    const char* count_key = has_key(item, "RecursiveItemCount") ? "RecursiveItemCount" : "ChildCount";
    const Json* genres = member(item, "Genres");

    // The resume label is the one field not filled here; it keeps its empty default.
    MediaItem record;
    record.id = id;
    record.emby_id = id;
    record.title = first_non_blank({value_str(item, "Name"), value_str(item, "OriginalTitle")});
    record.original_title = value_str(item, "OriginalTitle");
    record.title_logo = title_logo;
    record.year = int_or_zero(item, "ProductionYear");
    record.rating = value_str(item, "OfficialRating");
    record.score = value_number(item, score_key).value_or(0.0);
    // Taken over unchecked when present, so a value that is not a list reaches the record as it
    // came.
    record.genres = genres ? *genres : Json::array();
    record.overview = value_str(item, "Overview");
    record.backdrop = backdrop;
    record.backdrops = image_backdrop_list(config, item);
    record.poster = poster;
    record.still = still;
    record.media_type = media_type;
    record.tmdb_id = value_str(nested(item, "ProviderIds"), "Tmdb");
    record.play_url = play_url;
    record.media_source_id = first_id;
    record.progress = progress;
    record.progress_ticks = position;
    // A season holds its own number in IndexNumber, while an episode holds its season's number in
    // ParentIndexNumber. An episode with ParentIndexNumber 2 and IndexNumber 5 becomes season 2,
    // episode 5.
    record.season_number = int_or_zero(item, type == "Season" ? "IndexNumber" : "ParentIndexNumber");
    record.episode_number = int_or_zero(item, "IndexNumber");
    record.episode_title = is_episode ? value_str(item, "Name") : std::string();
    record.duration = duration;
    record.parent_id = value_str(item, "ParentId");
    record.series_id = series_id;
    record.series_title = value_str(item, "SeriesName");
    record.type = type;
    record.can_play = can_play;
    record.date_created = value_str(item, "DateCreated");
    record.premiere_date = value_str(item, "PremiereDate");
    record.is_favorite = value_bool(user_data, "IsFavorite");
    record.played = value_bool(user_data, "Played");
    record.item_count = int_or_zero(item, count_key);
    // These two counts describe a series only; for other types they stay 0 even when the item has
    // child counts, which then show up in item_count alone.
    record.season_count = is_series ? int_or_zero(item, "ChildCount") : int64_t{0};
    record.episode_count = is_series ? int_or_zero(item, "RecursiveItemCount") : int64_t{0};
    record.audio_streams = std::move(audio_streams);
    record.subtitle_streams = std::move(subtitle_streams);
    return record;
}

// The returned record turns into JSON through to_json above, so its keys are those of the field
// list.
Json adapt_media_item(const ServerConfig& config, const Json& item) { return media_item_from_server(config, item); }

std::vector<Json> adapt_media_items(const ServerConfig& config, const Json& items) {
    std::vector<Json> out;
    // The check has to come before the loop: iterating a JSON object would walk its member values,
    // and a plain number or text would be visited once as if it were an element.
    if (!items.is_array()) return out;
    out.reserve(items.size());
    for (const Json& element : items) out.push_back(adapt_media_item(config, element));
    return out;
}

std::vector<Json> adapt_media_items(const ServerConfig& config, const std::vector<Json>& items) {
    std::vector<Json> out;
    out.reserve(items.size());
    for (const Json& element : items) out.push_back(adapt_media_item(config, element));
    return out;
}

std::vector<Json> adapt_media_items_of_server(const ServerConfig& config, const Json& items,
                                              const ServerProfile& profile) {
    // Annotation works on the finished records in place, so it has to come after the whole list is
    // converted.
    std::vector<Json> out = adapt_media_items(config, items);
    annotate_media_list_with_server(out, profile);
    return out;
}

std::vector<Json> adapt_media_items_of_server(const ServerConfig& config, const std::vector<Json>& items,
                                              const ServerProfile& profile) {
    std::vector<Json> out = adapt_media_items(config, items);
    annotate_media_list_with_server(out, profile);
    return out;
}

namespace {

void append_row_items(std::vector<Json>& out, const Json& row) {
    // Elements are copied, so the rows stay intact and the result does not depend on their
    // lifetime.
    for (const Json& element : value_array(row, "items")) out.push_back(element);
}

}  // namespace

std::vector<Json> items_from_rows(const Json& rows) {
    std::vector<Json> out;
    // As with item lists, an object given here must not have its member values taken for rows.
    if (!rows.is_array()) return out;
    for (const Json& row : rows) append_row_items(out, row);
    return out;
}

std::vector<Json> items_from_rows(const std::vector<Json>& rows) {
    std::vector<Json> out;
    for (const Json& row : rows) append_row_items(out, row);
    return out;
}

}  // namespace tavrin
