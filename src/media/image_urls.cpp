/*
 * Builds image addresses from what the item's JSON lists, without asking the server whether the
 * image exists. A tag entry in the item is taken as the sign that an image is there; without one
 * the result is an empty text or a shorter list. Fixed rows hold the path and limits of the scaled
 * kinds, and image_params turns those limits into the query, while the logo is addressed without
 * limits.
 */
#include "media/image_urls.h"

namespace tavrin {

namespace {

struct ImageRow {
    std::string_view path;  // after "/Items/{Id}"
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<uint32_t> quality;
};

// An unset limit is left out of the query, so backdrop and thumb are bounded in width alone, while
// the primary image is bounded by 360 in width and 540 in height.
constexpr ImageRow kPrimary{"/Images/Primary", 360, 540, 82};
constexpr ImageRow kBackdrop{"/Images/Backdrop/0", 1920, std::nullopt, 86};
constexpr ImageRow kThumb{"/Images/Thumb", 1280, std::nullopt, 84};

std::string image_tag(const Json& item, std::string_view key) {
    const Json* tags = member(item, "ImageTags");
    return tags ? value_str(*tags, key) : std::string();
}

std::string scaled(const ServerConfig& config, const std::string& id, const ImageRow& row, const std::string& tag) {
    return config.url + "/Items/" + id + std::string(row.path) + "?" +
           image_params(config, tag, row.width, row.height, row.quality);
}

}  // namespace

std::string image_params(const ServerConfig& config, std::string_view tag, std::optional<uint32_t> max_width,
                         std::optional<uint32_t> max_height, std::optional<uint32_t> quality) {
    std::string out;
    // Writes "&" only before a part that follows another, so a left-out tag or limit leaves no
    // stray separator.
    auto add = [&out](std::string_view part) {
        if (!out.empty()) out += '&';
        out += part;
    };
    if (!tag.empty()) add("tag=" + url_encode(tag));
    if (max_width) add("maxWidth=" + std::to_string(*max_width));
    if (max_height) add("maxHeight=" + std::to_string(*max_height));
    if (quality) add("quality=" + std::to_string(*quality));
    add("api_key=" + url_encode(config.token));
    return out;
}

std::string image_url(const ServerConfig& config, const Json& item, std::string_view kind) {
    std::string id = value_str(item, "Id");
    if (id.empty()) return std::string();

    if (kind == "logo") {
        std::string tag = image_tag(item, "Logo");
        if (tag.empty()) return std::string();
        return config.url + "/Items/" + id + "/Images/Logo?tag=" + url_encode(tag) +
               "&api_key=" + url_encode(config.token);
    }
    if (kind == "backdrop") {
        const Json* tags = member(item, "BackdropImageTags");
        if (!tags || !tags->is_array() || tags->empty()) return std::string();
        const Json& first = (*tags)[0];
        // Here the list entry itself counts as the image: a first entry that is "" or not a string
        // still gives an address, only without "tag=".
        std::string tag = first.is_string() ? first.get<std::string>() : std::string();
        return scaled(config, id, kBackdrop, tag);
    }
    if (kind == "thumb") {
        std::string tag = image_tag(item, "Thumb");
        if (tag.empty()) return std::string();
        return scaled(config, id, kThumb, tag);
    }
    std::string tag = image_tag(item, "Primary");
    if (tag.empty()) return std::string();
    return scaled(config, id, kPrimary, tag);
}

std::vector<std::string> image_backdrop_list(const ServerConfig& config, const Json& item) {
    std::vector<std::string> out;
    std::string id = value_str(item, "Id");
    if (id.empty()) return out;
    const Json* tags = member(item, "BackdropImageTags");
    if (!tags || !tags->is_array()) return out;
    std::string server = config.url;
    // The limit counts positions, not results. The tags "a", "", "c" give the addresses of
    // /Backdrop/0 and /Backdrop/2, since each number must stay the position of its tag.
    size_t limit = tags->size() < 5 ? tags->size() : 5;
    for (size_t position = 0; position < limit; ++position) {
        const Json& tag = (*tags)[position];
        if (!tag.is_string()) continue;
        const std::string& text = tag.get_ref<const std::string&>();
        if (text.empty()) continue;
        out.push_back(server + "/Items/" + id + "/Images/Backdrop/" + std::to_string(position) + "?" +
                      image_params(config, text, 1920, std::nullopt, 86));
    }
    return out;
}

}  // namespace tavrin
