/*
 * Prepares a chosen media item for the player, using its media server and libvips.
 * hydrate_playable_media reads the item again and narrows it to one media source, and
 * player_episode_payload fills in episodes and series the page did not send.
 * prepare_title_logo_overlay downloads a logo, has decode_title_logo turn it into a fitted BGRA
 * bitmap, writes that to a private file and records the file in the payload. Failures of secondary
 * requests, such as playback information or episodes, leave gaps instead of ending the work.
 */
#include "player/playable_media.h"

#include <vips/vips.h>

#include <cmath>
#include <mutex>

#include "core/http.h"
#include "core/settings_store.h"
#include "core/url.h"
#include "core/utf8.h"
#include "emby/request.h"
#include "media/media_item.h"
#include "media/media_resource.h"
#include "platform/private_file.h"

namespace tavrin {

namespace {

// Prefers a non-blank embyId over id; the result is empty when neither holds text.
std::string media_id_of(const Json& item) {
    if (auto emby = trim(value_str(item, "embyId")); !emby.empty()) return emby;
    return trim(value_str(item, "id"));
}

std::string fields_query() { return std::string(detail_item_fields); }

// Owns one VipsImage reference (g_object_unref on release).
struct VipsImageRef {
    VipsImage* image = nullptr;
    VipsImageRef() = default;
    explicit VipsImageRef(VipsImage* i) : image(i) {}
    ~VipsImageRef() {
        if (image) g_object_unref(image);
    }
    VipsImageRef(const VipsImageRef&) = delete;
    VipsImageRef& operator=(const VipsImageRef&) = delete;
    // The swap hands the old reference to other, whose destructor releases it.
    VipsImageRef& operator=(VipsImageRef&& other) noexcept {
        std::swap(image, other.image);
        return *this;
    }
    // For libvips calls that store a new reference here. The holder must still be empty, since an
    // overwritten pointer would never be released.
    VipsImage** out() { return &image; }
};

// The libvips error buffer accumulates messages, so it is copied and then cleared; otherwise the
// next failure would repeat this one's text.
Error vips_failure(const char* what) {
    std::string detail = vips_error_buffer();
    vips_error_clear();
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    return Error(detail.empty() ? std::string(what) : std::string(what) + ": " + detail);
}

// Initialises libvips once, on first use, from whichever thread comes first. A failed start is
// remembered and not tried again.
bool vips_ready() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        ready = VIPS_INIT("tavrin") == 0;
        // One-off work: nothing to gain from keeping operations around.
        if (ready) vips_cache_set_max(0);
    });
    return ready;
}

}  // namespace

Result<Json> hydrate_playable_media(const ServerConfig& config, const Json& page_media, std::string_view requested) {
    std::string item_id = media_id_of(page_media);
    if (item_id.empty()) return Error("Missing media id");

    auto fetched =
        emby_fetch(config, HttpMethod::Get,
                   "/Users/" + user_segment(config) + "/Items/" + url_encode(item_id) + "?Fields=" + fields_query());
    if (!fetched) return std::move(fetched).error();
    Json item = std::move(fetched).value();

    // Unlike the item itself, playback information is optional: on failure the item's own
    // MediaSources are used and no playSessionId is added.
    auto info = get_playback_info(config, item_id);
    std::optional<Json> playback = info ? std::optional<Json>(std::move(info).value()) : std::nullopt;
    if (playback && playback->is_object() && playback->contains("MediaSources") && item.is_object())
        item["MediaSources"] = (*playback)["MediaSources"];

    std::optional<Json> chosen;
    if (const Json* sources = member(item, "MediaSources"); sources && sources->is_array() && !sources->empty()) {
        // Returns a copy, because sources points into item and the assignment to MediaSources
        // below replaces what it points at.
        auto find = [&](const std::string& id) -> std::optional<Json> {
            for (const auto& s : *sources)
                if (media_source_id(s) == id) return s;
            return std::nullopt;
        };
        // The requested version wins, then the one the page's item names, then the server's first.
        // An id that no longer exists therefore falls through instead of failing.
        if (!requested.empty()) chosen = find(std::string(requested));
        if (!chosen) chosen = find(value_str(page_media, "mediaSourceId"));
        if (!chosen) chosen = sources->front();
    }
    // Done before adapting, so that adapt_media_item works from the same source as
    // selectedResource.
    if (chosen) item["MediaSources"] = Json::array({*chosen});

    Json built = adapt_media_item(config, item);
    if (playback) {
        if (const Json* session = member(*playback, "PlaySessionId"); session && session->is_string())
            built["playSessionId"] = *session;
    }
    if (chosen) built["selectedResource"] = adapt_resource(*chosen);

    // The page's item is the base, so fields the server's answer does not produce survive the
    // merge.
    Json result = page_media;
    merge_object(result, built);
    // The page's playback position takes precedence over the one just fetched; a key the page
    // lacks keeps the merged value.
    for (const char* key : {"progress", "progressTicks"})
        if (const Json* v = member(page_media, key)) result[key] = *v;
    return result;
}

std::pair<Json, Json> player_episode_payload(const ServerConfig& config, const Json& media, const Json& page_series,
                                             const Json& page_episodes) {
    std::string series_id = value_str(media, "seriesId");
    // The page's values go back untouched when it already sent episodes, when the media is not an
    // episode, or when there is no series id to ask for.
    if ((page_episodes.is_array() && !page_episodes.empty()) || !media.get<MediaItem>().is_episode() ||
        series_id.empty())
        return {page_series, page_episodes};

    // The episode's parentId serves as the season; without it the request covers the whole series.
    std::string season = value_str(media, "parentId");
    std::string path = "/Shows/" + url_encode(series_id) + "/Episodes?UserId=" + user_segment(config);
    if (!season.empty()) path += "&SeasonId=" + url_encode(season);
    path += "&Fields=" + fields_query();
    Json episodes = Json::array();
    // A failed request leaves an empty array, not an error.
    if (auto answer = emby_fetch(config, HttpMethod::Get, path)) {
        if (const Json* items = member(*answer, "Items"); items && items->is_array())
            for (const auto& e : *items) episodes.push_back(adapt_media_item(config, e));
    }

    Json series = page_series;
    // Fetched only when the page's series has no id; if that fails, the page's value stands.
    if (page_series.is_null() || value_str(page_series, "id").empty()) {
        auto fetched = emby_fetch(
            config, HttpMethod::Get,
            "/Users/" + user_segment(config) + "/Items/" + url_encode(series_id) + "?Fields=" + fields_query());
        if (fetched) series = adapt_media_item(config, *fetched);
    }
    return {series, episodes};
}

// Both dimensions must be positive, as they are divisors; decode_title_logo returns before calling
// with anything else.
std::pair<int, int> title_logo_fit(int width, int height) {
    if (width == kTitleLogoMaxWidth && height == kTitleLogoMaxHeight) return {width, height};
    // The smaller ratio keeps the proportions inside the box, and small logos are enlarged. 840x96
    // has ratios 0.5 and 1 and becomes 420x48; 210x48 doubles to 420x96.
    double scale =
        std::min(static_cast<double>(kTitleLogoMaxWidth) / width, static_cast<double>(kTitleLogoMaxHeight) / height);
    // A very flat or narrow logo could round to zero: 10000x10 scales to 420x0.42, and the height
    // is raised to 1.
    int w = std::max(1, static_cast<int>(std::lround(width * scale)));
    int h = std::max(1, static_cast<int>(std::lround(height * scale)));
    return {w, h};
}

std::string title_logo_file_id(const Json& media_id) {
    if (!media_id.is_string()) return "logo";
    const std::string& id = media_id.get_ref<const std::string&>();
    std::string out;
    // i stands at the start of a character. The kept ones are single ASCII bytes, so a two-byte
    // "é" becomes one underscore: "aé1" gives "a_1".
    for (size_t i = 0; i < id.size();) {
        auto c = static_cast<unsigned char>(id[i]);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += keep ? static_cast<char>(c) : '_';
        // One replacement per character, not per byte of it.
        i += next_utf8_char(id, i).length;
    }
    return out;
}

Result<LogoBitmap> decode_title_logo(std::string_view bytes) {
    if (!vips_ready()) return vips_failure("image library unavailable");
    // libvips does not copy the buffer and may decode from it as late as the write to memory
    // below, so bytes must stay alive until then.
    VipsImageRef image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!image.image) return vips_failure("title logo is not a decodable image");
    LogoBitmap out;
    int width = vips_image_get_width(image.image);
    int height = vips_image_get_height(image.image);
    // An empty bitmap counts as success; prepare_title_logo_overlay then adds no overlay.
    if (width <= 0 || height <= 0) return out;

    VipsImageRef srgb;
    if (vips_colourspace(image.image, srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr)) return vips_failure("colour");
    VipsImageRef rgba;
    // Bands are counted after the conversion to sRGB, where grey has already become three colours.
    // Extra bands beyond the fourth are dropped, and an image without alpha gets an opaque one of
    // 255.
    if (vips_image_get_bands(srgb.image) >= 4) {
        if (vips_extract_band(srgb.image, rgba.out(), 0, "n", 4, nullptr)) return vips_failure("bands");
    } else if (vips_bandjoin_const1(srgb.image, rgba.out(), 255.0, nullptr)) {
        return vips_failure("alpha");
    }

    auto [w, h] = title_logo_fit(width, height);
    VipsImageRef sized;
    if (w == width && h == height) {
        sized.image = rgba.image;
        // rgba and sized now hold the same image and each releases it, so a second reference is
        // needed.
        g_object_ref(sized.image);
    } else {
        // Resample colours weighted by their alpha, so that transparent
        // pixels do not bleed their (meaningless) colour into the edges.
        VipsImageRef pre, resized, fitted;
        if (vips_premultiply(rgba.image, pre.out(), nullptr)) return vips_failure("premultiply");
        if (vips_resize(pre.image, resized.out(), static_cast<double>(w) / width, "vscale",
                        static_cast<double>(h) / height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr))
            return vips_failure("resize");
        // Borrowed from resized or fitted, which keep ownership; it must not be released here.
        VipsImage* current = resized.image;
        // The resize does its own rounding and can miss the target by a pixel. The embed crops or
        // extends to exactly w x h, repeating the edge pixels where it extends.
        if (vips_image_get_width(current) != w || vips_image_get_height(current) != h) {
            if (vips_embed(current, fitted.out(), 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr))
                return vips_failure("fit");
            current = fitted.image;
        }
        if (vips_unpremultiply(current, sized.out(), nullptr)) return vips_failure("unpremultiply");
    }
    VipsImageRef bytes8;
    // Resampling leaves floating-point values; the cast clips them to 0..255, one byte per band.
    if (vips_cast_uchar(sized.image, bytes8.out(), nullptr)) return vips_failure("cast");

    size_t size = 0;
    // The pipeline's pixels are computed here. The block belongs to the caller and is freed with
    // g_free once copied.
    void* memory = vips_image_write_to_memory(bytes8.image, &size);
    if (!memory) return vips_failure("render");
    std::string rgba_bytes(static_cast<const char*>(memory), size);
    g_free(memory);
    // The swap below and the reader's stride rely on four bytes per pixel without padding: 420x96
    // must give 161280 bytes.
    if (size != static_cast<size_t>(w) * h * 4) return Error("title logo has an unexpected pixel layout");

    out.width = w;
    out.height = h;
    out.pixels = std::move(rgba_bytes);
    // RGBA becomes BGRA by exchanging bytes 0 and 2 of each pixel: 10, 20, 30, 255 turns into 30,
    // 20, 10, 255.
    for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) std::swap(out.pixels[i], out.pixels[i + 2]);
    return out;
}

// Having no logo is success and leaves payload unchanged; a failed download, decode or write is
// returned as an error.
Result<void> prepare_title_logo_overlay(const ServerConfig& config, Json& payload) {
    auto logo_of = [&](const char* key) {
        const Json* item = member(payload, key);
        return item ? trim(value_str(*item, "titleLogo")) : std::string();
    };
    std::string address = logo_of("media");
    if (address.empty()) address = logo_of("parentMedia");
    if (address.empty()) return {};

    HttpRequest request;
    request.url = address;
    auto logo_url = parse_url(address);
    auto server_url = parse_url(config.url);
    // The server's credentials go along only when the logo is on the server's own origin, since
    // titleLogo may name another host. An address that does not parse gets none either.
    if (logo_url && server_url && same_origin(*logo_url, *server_url)) {
        request.headers = emby_headers(config);
        request.origin_bound_headers = {"X-Emby-Token", "X-Emby-Authorization"};
    }
    // A logo is small; the media server's connect and stall limits keep a
    // silent host from holding the player's start for ever.
    request.max_body_bytes = kMaxJsonReplyBytes;
    auto response = HttpClient::long_transfer().send(request);
    if (!response) return std::move(response).error();
    // A body that broke off is reported as such instead of being handed to the decoder.
    if (response->body_error) return Error(cut_short_message(*response->body_error));

    auto bitmap = decode_title_logo(response->body);
    if (!bitmap) return std::move(bitmap).error();
    if (bitmap->width == 0 || bitmap->height == 0) return {};

    auto data = app_data_dir();
    if (!data) return std::move(data).error();
    auto folder = *data / "player-overlays";
    if (auto made = create_private_dir(folder); !made) return std::move(made).error();
    const Json* media = member(payload, "media");
    const Json* id = media ? member(*media, "id") : nullptr;
    auto file = folder / ("title-logo-" + title_logo_file_id(id ? *id : Json()) + ".bgra");
    // Written before the payload is touched, so titleLogoOverlay never names a file whose writing
    // failed.
    TRY(platform::write_private_file(file, bitmap->pixels));

    // Recorded under media even when the logo came from parentMedia. The stride is bytes per row,
    // 1680 for a width of 420.
    if (media && media->is_object())
        payload["media"]["titleLogoOverlay"] = {
            {"path", file.string()},
            {"width", bitmap->width},
            {"height", bitmap->height},
            {"stride", bitmap->width * 4},
        };
    return {};
}

Json player_settings_with_stored_markers(const Json& page_settings, const Json& settings) {
    // Page settings that are not an object are replaced by an empty one, so the key below can be
    // set. If nothing is stored, the page's own skipMarkers stay.
    Json out = page_settings.is_object() ? page_settings : Json::object();
    if (const Json* markers = member(settings, "skipMarkers")) out["skipMarkers"] = *markers;
    return out;
}

}  // namespace tavrin
