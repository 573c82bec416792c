// Media sources of any shape through the MediaResource conversion. The
// input is one JSON text: a source or a list of sources.

#include "media/media_resource.h"
#include "fuzz_support.h"

using namespace tavrin;

namespace {

const Json& server() {
    // Parsed once on first use. The dereference relies on the literal being valid JSON.
    static const Json value = *parse_json(R"({"id":"srv-home","name":"  Home server  ","icon":" tv "})");
    return value;
}

// The key count is a parameter because a record made with a server has more keys than one made
// without.
void check_record(const Json& record, size_t keys) {
    FUZZ_CHECK(record.is_object(), "a MediaResource is an object");
    FUZZ_CHECK(record.size() == keys, "a MediaResource has its fixed keys");
    // The counts are stored beside the lists they describe, so both must be changed together.
    FUZZ_CHECK(record["audioStreamCount"] == record["audioStreams"].size(), "audio count matches");
    FUZZ_CHECK(record["subtitleStreamCount"] == record["subtitleStreams"].size(), "subtitle count matches");
    FUZZ_CHECK(!value_str(record, "resourceId").empty(), "a resource has an id");
    int priority = resource_format_priority(record);
    FUZZ_CHECK(priority >= 0 && priority <= 3, "priority in range");
    FUZZ_CHECK(fuzz::valid_utf8(dump_json(record)), "the record serialises as UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = parse_json(fuzz::as_text(data, size));
    // Input that is not JSON never reaches the conversion.
    if (!value) return 0;
    check_record(adapt_resource(*value), 38);
    // The server object adds three keys to each record, 41 against 38; the null value on the next
    // pass must add none.
    for (const Json& record : adapt_resource_list(*value, server())) check_record(record, 41);
    for (const Json& record : adapt_resource_list(*value, Json())) check_record(record, 38);
    return 0;
}
