#pragma once

// Danmaku (timed comments) for the playing media. The page sends the URL it
// expanded from the user's template; two ways are tried in order:
//
//   - adapter: the URL is taken to point into a comment API. Its root's
//     match endpoint is asked which episode the media is, with up to four
//     file-name candidates, and the comments of the first matched episode
//     that has any are returned with the match's time shift;
//   - direct: a plain GET of the URL, whose body the page parses.
//
// The adapter either answers (success or a definite "no match") or steps
// aside; only then does the direct GET run. Each request has a total
// time-out of 20 s; the match and comment requests also give up when the
// reply's headers take longer than 6 s and 8 s.
//
// URLs are logged only through redact_url: the template's query may carry
// the user's token for the comment service.
//
// Blocks its calling thread (a runtime worker); calls share nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/json_util.h"
#include "media/media_item.h"

namespace tavrin {

struct DanmakuLimits {
    std::chrono::milliseconds match_headers{6000};
    std::chrono::milliseconds comment_headers{8000};
};

// The API root of a danmaku URL; none for a blank URL or one that already
// names a comment document.
std::optional<std::string> normalize_adapter_base_url(std::string_view url);

// Up to four distinct file-name candidates for the match endpoint.
std::vector<std::string> danmaku_match_candidates(const MediaItem& media);
// The match request body for one candidate.
Json danmaku_match_body(const MediaItem& media, std::string_view candidate);

// The reply's Content-Type, or "" when absent or not plain visible ASCII.
std::string danmaku_content_type(const HttpResponse& response);

// nullopt: the URL is not served by an adapter; run the direct mode.
std::optional<Json> fetch_adapter_danmaku(const std::string& url, const MediaItem& media, const HttpClient& client,
                                          const DanmakuLimits& limits = {});
Json fetch_direct_danmaku(const std::string& url, const HttpClient& client);

// Command body; answers a response envelope.
Json fetch_danmaku_command(const Json& payload, const DanmakuLimits& limits = {});

}  // namespace tavrin
