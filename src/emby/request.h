#pragma once

// The media-server request layer. Every request to an Emby server, apart
// from the two login requests, goes through emby_fetch: base address plus
// path, the fixed identification headers and the user's token, an optional
// JSON body, and a reply turned into a JSON value or one error message.
//
// Callers build the path with its query string themselves (ids and search
// terms encoded with url_encode) and interpret the JSON they get back.
//
// Threads: everything here may be called from any worker thread. emby_fetch
// blocks its caller until the reply is in, for at most the HTTP layer's
// bounds of a JSON reply (60 s for its headers, 120 s for all of it; a
// stalled or unreachable server fails sooner); callers that must not wait
// that long use emby_fetch_with_limit.
//
// Within one command (core/server_health.h), once a request to a server
// has failed with no reply, a stall, a time-out or a reply too slow, the
// command's later requests to that server (the same address) fail at
// once with the same error, without being sent.
//
// A reply body over 64 MiB, or one cut short, fails the request.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json_util.h"
#include "media/server_config.h"
#include "platform/result.h"

namespace tavrin {

// The client version announced to the server; independent of the package
// version on purpose, servers key their device records on it.
inline constexpr std::string_view kEmbyClientVersion = "0.1.3";

// The standard Fields value of item queries, sent literally (its commas are
// not encoded).
inline constexpr std::string_view item_fields =
    "Overview,Genres,ProviderIds,ImageTags,BackdropImageTags,UserData,OfficialRating,CommunityRating,"
    "ProductionYear,PremiereDate,RunTimeTicks,DateCreated,ParentId,SeriesId,SeriesName,ParentIndexNumber,"
    "IndexNumber,RecursiveItemCount,ChildCount,SortName";

// item_fields plus media sources and people, for detail and playback.
inline constexpr std::string_view detail_item_fields =
    "Overview,Genres,ProviderIds,ImageTags,BackdropImageTags,UserData,OfficialRating,CommunityRating,"
    "ProductionYear,PremiereDate,RunTimeTicks,DateCreated,ParentId,SeriesId,SeriesName,ParentIndexNumber,"
    "IndexNumber,RecursiveItemCount,ChildCount,SortName,MediaSources,People";

enum class HttpMethod { Get, Post, Delete };

const char* method_name(HttpMethod method);

// "MediaBrowser Client=\"Tavrin\", ..." — the same for every request.
std::string auth_header();

// Content-Type, X-Emby-Authorization and X-Emby-Token (the server's
// token, possibly empty; left out when it holds a control character, which
// no header may carry).
HttpHeaders emby_headers(const ServerConfig& config);

// The signed-in user's id encoded for one path
// segment or query value: "/Users/" + user_segment(config) + "/Items".
std::string user_segment(const ServerConfig& config);

// Trims Unicode white space, then drops every trailing "/".
std::string normalize_server_url(std::string_view text);

// One request to the server's address followed by path. A status outside
// 2xx logs a WARN line and fails with "HTTP {code} {first 160 chars}"; an
// empty or blank 2xx body gives an empty object.
Result<Json> emby_fetch(const ServerConfig& config, HttpMethod method, std::string_view path,
                        const std::optional<Json>& body = std::nullopt);

// Whether error is one of emby_fetch's failures that got no HTTP reply at
// all (name not found, connection refused or unroutable, closed without a
// word): not an error status, a time-out, a cancellation or a bad reply.
// A failure remembered for the command (see above) keeps its kind.
bool emby_no_reply(const Error& error);

// The same, abandoned when cancel is set (its connection is closed).
Result<Json> emby_fetch(const ServerConfig& config, HttpMethod method, std::string_view path,
                        const std::optional<Json>& body, std::shared_ptr<CancelToken> cancel);

// emby_fetch under a caller's time limit: nullopt when the limit passed
// before the request completed (the request is then abandoned at once). A
// request that has completed when the deadline is checked wins.
std::optional<Result<Json>> emby_fetch_with_limit(const ServerConfig& config, HttpMethod method, std::string path,
                                                  std::optional<Json> body, std::chrono::milliseconds limit);

// A list reply cut to the Limit=N that path asked for: a server that sends
// more (a top-level array, or the Items of an object) gets no more room.
void cut_to_limit(Json& reply, std::string_view path);

// POST /Items/{id}/PlaybackInfo?UserId={user} with {"DeviceProfile":{}}:
// the server's reply as emby_fetch returns it. Callers read MediaSources
// and PlaySessionId.
Result<Json> get_playback_info(const ServerConfig& config, std::string_view item_id);

}  // namespace tavrin
