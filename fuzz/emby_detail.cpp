// The detail page of a title assembled from fuzzed media-server replies.
// The input is the page's payload, then the replies to the detail's
// requests in the order it makes them (see fake_transport.h). The settings
// hold two logged-in servers and one whose token is gone.

#include "core/dispatch.h"
#include "core/settings_store.h"
#include "core/url.h"
#include "emby/bodies.h"
#include "fake_transport.h"
#include "fuzz_support.h"

using namespace tavrin;

namespace {

const char* kSettings = R"({
  "activeServerId": "server-a",
  "servers": [
    {"id": "server-a", "name": "Home", "icon": "tavmark", "username": "ann", "userId": "user-1",
     "accessToken": "token-1", "activeLineId": "line-1",
     "lines": [{"id": "line-1", "name": "LAN", "url": "http://emby.test:8096"}]},
    {"id": "server-b", "name": "Far", "username": "bo", "userId": "user-2", "accessToken": "token-2",
     "activeLineId": "line-b", "lines": [{"id": "line-b", "url": "https://far.test/emby"}]},
    {"id": "server-c", "name": "Stale", "userId": "user-3", "accessToken": "",
     "lines": [{"id": "line-c", "url": "http://stale.test"}]}
  ]
})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_data_dir();
    set_settings_file_reader_for_testing([](const std::filesystem::path&) -> Result<std::optional<std::string>> {
        return std::optional<std::string>(kSettings);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto chunks = fuzz::split_chunks(fuzz::as_text(data, size));
    auto payload = parse_json(chunks.front());
    if (!payload) return 0;
    chunks.erase(chunks.begin());
    fuzz::set_replies(std::move(chunks));

    CommandContext ctx;
    ctx.name = "get_emby_detail";
    ctx.payload = std::move(*payload);
    Json answer = get_emby_detail(ctx, ctx.payload.get<DetailPayload>());

    FUZZ_CHECK(answer.is_object() && answer["ok"].is_boolean(), "an envelope");
    FUZZ_CHECK(fuzz::valid_utf8(dump_json(answer)), "the envelope serialises as UTF-8");
    if (answer["ok"] == true) {
        const Json& d = answer["data"];
        FUZZ_CHECK(d.size() == 8, "a detail has eight parts");
        FUZZ_CHECK(d["media"].is_object() && d["media"].size() == 39, "the title is a MediaItem");
        FUZZ_CHECK(d["cast"].size() <= 24, "the cast is bounded");
        FUZZ_CHECK(d["artImages"].size() <= 5, "art images are bounded");
        FUZZ_CHECK(d["similar"].size() <= 80, "similar titles are bounded");
        for (const char* key : {"resources", "cast", "seasons", "episodes", "collection", "similar", "artImages"})
            FUZZ_CHECK(d[key].is_array(), "the parts are lists");
    }

    // Every request goes to the title's own server, whatever the ids in the
    // replies hold: they are encoded into the path, never into the host.
    std::string host;
    for (const std::string& request : fuzz::requests_made()) {
        auto url = parse_url(request.substr(request.find(' ') + 1));
        FUZZ_CHECK(url.has_value(), "a request address parses");
        FUZZ_CHECK(url->host == "emby.test" || url->host == "far.test", "requests go to a configured server");
        FUZZ_CHECK(host.empty() || host == url->host, "all requests go to one server");
        host = url->host;
        FUZZ_CHECK(!url->fragment.has_value(), "no id opens a fragment");
    }
    return 0;
}
