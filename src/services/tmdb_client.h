#pragma once

// The program's only road to the TMDB version-3 API.
//
// A client is built from the settings document for one operation and then
// only read, so the requests of that operation may share it across worker
// threads. The user's credential may be pasted in many shapes (quoted, with
// "api_key=" or "Bearer " in front, with a label before it); from_config
// cleans it up and decides whether it is a query-string API key or a
// bearer token. Nothing here caches, logs or retries beyond the language
// fall-back of the list reads.
//
// Every request blocks its calling thread (a runtime worker).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http.h"
#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

enum class TmdbCredentialKind { ApiKey, Bearer };

struct TmdbCredential {
    TmdbCredentialKind kind = TmdbCredentialKind::ApiKey;
    std::string key;
};

// The clean-up and bearer rule of a raw credential setting; a blank setting
// takes default_key. Fails "TMDB API key is empty" when nothing is left.
Result<TmdbCredential> clean_tmdb_credential(std::string_view setting, std::string_view default_key);

class TmdbClient {
public:
    // Reads `tmdbApiKey` of the settings document (the program's default key
    // when it is blank). No request is sent.
    static Result<TmdbClient> from_config(const Json& settings);

    bool bearer() const { return m_credential.kind == TmdbCredentialKind::Bearer; }
    const std::string& key() const { return m_credential.key; }

    // GET {api root}{path}?{pairs}; pairs with a blank name or value are
    // dropped, the api_key pair goes last. Callers encode ids in the path.
    Result<Json> request_json(std::string_view path, const QueryPairs& query) const;

    // Daily trending and first popular page of "movie" or "tv", asked in
    // "zh-CN", then "en-US", then without a language.
    Result<Json> trending_day(std::string_view media_type) const;
    Result<Json> popular(std::string_view media_type) const;

    // From the title's images document: one "w500" logo address ("" when
    // none), and up to five "w780" backdrop addresses best first.
    Result<std::string> title_logo(std::string_view media_type, std::string_view tmdb_id) const;
    Result<std::vector<std::string>> image_backdrops(std::string_view media_type, std::string_view tmdb_id) const;

private:
    TmdbClient(TmdbCredential credential, HttpClient client, std::string api_root)
        : m_credential(std::move(credential)), m_client(std::move(client)), m_api_root(std::move(api_root)) {}

    Result<Json> list_with_languages(std::string path, bool first_page) const;
    Result<Json> images(std::string_view media_type, std::string_view tmdb_id) const;

    TmdbCredential m_credential;
    HttpClient m_client;
    std::string m_api_root;
};

// An endpoint with an inline query ("/tv/1/images?a=b"), read with a fresh
// client from the settings document.
Result<Json> fetch_tmdb_json(const Json& settings, std::string_view endpoint);

// The path before the first "?" and the "&"-separated pairs after it;
// nothing is trimmed or decoded, blank pieces are dropped.
std::pair<std::string, QueryPairs> tmdb_split_endpoint(std::string_view endpoint);

// The choices made from an images document, without any request.
std::string pick_title_logo(const Json& images);
std::vector<std::string> rank_backdrops(const Json& images);

}  // namespace tavrin
