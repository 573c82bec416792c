// Media-server items of any shape through the MediaItem conversion and its
// list forms. The input is one JSON text: an item, a list of items or a list
// of rows. Every record must keep its fixed set of keys and serialise.

#include "media/media_item.h"
#include "fuzz_support.h"

using namespace tavrin;

namespace {

const Json& config() {
    static const Json value = *parse_json(R"({"activeServerId":"srv-home","embyServerUrl":"http://emby.local:8096",
        "embyUsername":"alice","embyUserId":"u1","embyAccessToken":"Tok+en/1","lastLoginAt":"1714000000000"})");
    return value;
}

const Json& profile() {
    static const Json value = *parse_json(R"({"id":"srv-home","name":"  Home server  ","icon":" tv ",
        "lines":[{"id":"line-1","url":"http://emby.local:8096"}]})");
    return value;
}

void check_record(const Json& record) {
    FUZZ_CHECK(record.is_object(), "a MediaItem is an object");
    FUZZ_CHECK(record.size() == 39, "a MediaItem has 39 keys");
    for (const char* key : {"playUrl", "poster", "backdrop", "titleLogo"})
        FUZZ_CHECK(record[key].is_string(), "address keys are texts");
    for (const Json& track : record["subtitleStreams"])
        FUZZ_CHECK(!value_str(track, "deliveryUrl").empty(), "a subtitle has an address");
    FUZZ_CHECK(fuzz::valid_utf8(dump_json(record)), "the record serialises as UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = parse_json(fuzz::as_text(data, size));
    if (!value) return 0;

    check_record(adapt_media_item(config(), *value));
    // The same value as the configuration: odd server addresses and tokens.
    check_record(adapt_media_item(*value, *value));

    for (const Json& record : adapt_media_items_of_server(config(), *value, profile())) {
        FUZZ_CHECK(record.size() == 42, "an annotated MediaItem has 42 keys");
        (void)dump_json(record);
    }
    for (const Json& record : adapt_media_items(config(), items_from_rows(*value))) check_record(record);
    return 0;
}
