// The danmaku adapters against fuzzed comment-service replies. The input
// is the danmaku URL, the media record, then the replies to the requests
// in the order they are made (see fake_transport.h).

#include "services/danmaku.h"
#include "core/url.h"
#include "fake_transport.h"
#include "fuzz_support.h"

using namespace tavrin;

// Drives the adapters in two stages: the helpers that build candidates, match bodies and root
// addresses are checked on their own, then one whole fetch runs on the same URL and media. Replies
// are queued before the fetch, and the recorded requests are read after it. An input with fewer
// than two chunks, or whose media is not JSON, ends early without a finding.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_private_data_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto chunks = fuzz::split_chunks(fuzz::as_text(data, size));
    if (chunks.size() < 2) return 0;
    std::string url(chunks[0]);
    auto media = parse_json(chunks[1]);
    if (!media) return 0;
    // With five chunks, three replies remain; with exactly two, the fetch still runs with an empty
    // reply list.
    chunks.erase(chunks.begin(), chunks.begin() + 2);

    auto candidates = danmaku_match_candidates(*media);
    FUZZ_CHECK(candidates.size() <= 4, "at most four candidates");
    for (size_t i = 0; i < candidates.size(); ++i) {
        FUZZ_CHECK(!candidates[i].empty() && trim(candidates[i]) == candidates[i], "candidates are trimmed");
        // Comparing only with earlier entries covers each pair once; "Show" and "show" count as
        // duplicates.
        for (size_t j = 0; j < i; ++j)
            FUZZ_CHECK(ascii_lower(candidates[i]) != ascii_lower(candidates[j]), "candidates are distinct");
        FUZZ_CHECK(fuzz::valid_utf8(dump_json(danmaku_match_body(*media, candidates[i]))), "a match body serialises");
    }
    // A URL that yields no root is accepted; an empty root passes too, tested first because back()
    // needs a character.
    if (auto root = normalize_adapter_base_url(url)) {
        FUZZ_CHECK(root->empty() || root->back() != '/', "a root has no trailing slash");
        FUZZ_CHECK(root->find("/api/v2") == std::string::npos, "a root is cut before the API path");
    }

    fuzz::set_replies(std::move(chunks));
    Json answer = fetch_danmaku_command(Json{{"url", url}, {"media", *media}});
    FUZZ_CHECK(answer.is_object() && answer["ok"].is_boolean(), "an envelope");
    FUZZ_CHECK(fuzz::valid_utf8(dump_json(answer)), "the envelope serialises as UTF-8");
    // A failed fetch is a valid outcome, so the data is examined only on success.
    if (answer["ok"] == true) {
        const Json& d = answer["data"];
        FUZZ_CHECK(d["content"].is_string() && d["contentType"].is_string(), "content and its type");
        for (unsigned char c : d["contentType"].get<std::string>())
            FUZZ_CHECK(c == '\t' || (c >= 0x20 && c <= 0x7E), "the content type is visible ASCII");
        if (d.contains("shift")) FUZZ_CHECK(d["shift"].is_number(), "the shift is a number");
    }

    // The comment service's token rides in the URL: every request stays on
    // the host the user named.
    auto named = parse_url(trim(url));
    if (named) {
        for (const std::string& request : fuzz::requests_made()) {
            auto sent = parse_url(request.substr(request.find(' ') + 1));
            FUZZ_CHECK(sent.has_value(), "a request address parses");
            FUZZ_CHECK(sent->host == named->host && sent->scheme == named->scheme, "requests stay on the named host");
        }
    }
    return 0;
}
