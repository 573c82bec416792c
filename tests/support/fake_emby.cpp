/*
 * Provides an in-process media server for tests, two kinds of useless address, and builders for
 * the JSON items the server holds. FakeEmby turns each HTTP request into a RecordedRequest and
 * passes it to handle(), which prefers a scripted route and otherwise lets model_reply() answer
 * from the stored items; the request is recorded once its reply is ready. One mutex guards items,
 * routes and records, because HTTP threads and the test thread share them. dead_url() gives an
 * address that refuses connections, while SilentListener accepts them and reads but does not
 * answer.
 */
#include "support/fake_emby.h"

#include "support/process.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>

namespace tavrin::test {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// untouched.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns -1 for a character that is not a hex digit, which percent_decode uses to recognise a
// broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes "%41" to 4 * 16 + 1 = 65, the letter A. A cut or malformed escape such as "%4" or "%zz"
// is copied as it stands, and a plus sign stays a plus sign.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Keeps empty parts: "a,,b" gives three parts, and an empty text gives one empty part, so the
// result has at least one element. Callers that do not want empty parts skip them.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// The decoded segments of a raw path, without the empty first one.
std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    // The path is split before it is decoded, so an encoded slash stays inside its segment:
    // "/a%2Fb/c" gives "a/b" and "c". Doubled and trailing slashes disappear.
    for (auto& part : split(path, '/'))
        if (!part.empty()) out.push_back(percent_decode(part));
    return out;
}

// An empty needle is found in every text, so an empty search term keeps all items.
bool contains_ci(std::string_view haystack, std::string_view needle) {
    return lower(haystack).find(lower(needle)) != std::string::npos;
}

// Creates the object when it is missing or of another type, so callers can assign to a key
// straight away. The result refers into the item and changes it in place.
Json& user_data(Json& item) {
    if (!item.contains("UserData") || !item["UserData"].is_object()) item["UserData"] = Json::object();
    return item["UserData"];
}

// The total is passed separately, because it counts all matches while items may hold just one
// slice of them.
Json page(std::vector<Json> items, int64_t total) {
    return Json{{"Items", std::move(items)}, {"TotalRecordCount", total}};
}

}  // namespace

// ---- RecordedRequest ----

bool RecordedRequest::has_header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return true;
    return false;
}

std::string RecordedRequest::header(std::string_view name) const {
    // Returns the first match, with names compared in any letter case. A missing header and an
    // empty one both give an empty string; has_header() tells them apart.
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return "";
}

Json RecordedRequest::json() const {
    auto parsed = parse_json(body);
    // A body that does not parse gives a JSON null, so callers check the type and not an error.
    return parsed ? *parsed : Json();
}

std::optional<std::string> RecordedRequest::param(std::string_view key) const {
    // Names are decoded and then compared with their letter case. The first of several equal names
    // wins, which the Latest route in model_reply() relies on. "a=1&b" gives "1" for a, an empty
    // string for b and nullopt for c.
    if (query.empty()) return std::nullopt;
    for (const auto& pair : split(query, '&')) {
        size_t eq = pair.find('=');
        std::string name = percent_decode(pair.substr(0, eq));
        if (name == key) return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// ---- Reply ----

Reply Reply::json(const Json& value, int status) {
    Reply r;
    r.status = status;
    r.body = dump_json(value);
    return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}

Reply Reply::no_content(int status) {
    Reply r;
    r.status = status;
    // With both the body and the type empty, the request handler sets no content, so the reply
    // goes out without a Content-Type.
    r.content_type.clear();
    return r;
}

// ---- FakeEmby ----

FakeEmby::FakeEmby() : m_server(std::make_unique<httplib::Server>()) {
    // Serves all four methods registered below. httplib may run it on several threads at once, so
    // shared state is touched under m_mutex, but waiting is done without it.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.received = Clock::now();
        rec.method = req.method;
        rec.target = req.target;
        // Path and query are cut from the raw target, so both stay percent-encoded. Scripted
        // routes and requests_to() compare this raw form.
        size_t q = req.target.find('?');
        rec.path = req.target.substr(0, q);
        rec.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        for (const auto& [key, value] : req.headers) {
            // httplib adds the peer's addresses as headers of its own.
            if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
            rec.headers.emplace_back(key, value);
        }
        rec.body = req.body;

        // The reply is worked out before any waiting, so a delayed or gated reply shows the state
        // from when the request came in, and a change made during the wait does not alter it.
        Reply reply = handle(rec);
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        // The gate can hold the reply back until the test lets it go. The mutex is not held here,
        // so the test can still call the other methods meanwhile.
        if (reply.gate) reply.gate();
        if (m_before_reply) m_before_reply(rec);

        res.status = reply.status;
        for (const auto& [key, value] : reply.headers) res.set_header(key, value);
        if (!reply.body.empty() || !reply.content_type.empty()) res.set_content(reply.body, reply.content_type);

        // Recording comes last, so a request still held by its delay or gate is missing from
        // requests() and request_count(). Once it is listed, its reply is complete, though it may
        // not have been sent yet.
        rec.replied = Clock::now();
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(rec));
        }
        m_arrived.notify_all();
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Put(".*", handler);
    // Binding before the thread starts means the port is known, and url() is valid, as soon as the
    // constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() before the accept loop runs would be lost, and the loop would
    // then never end.
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeEmby::~FakeEmby() {
    // stop() ends the accept loop. The join must follow, because the thread uses m_server until
    // that loop returns.
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeEmby::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

void FakeEmby::add_item(Json item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
}

void FakeEmby::add_items(const std::vector<Json>& items) {
    for (const auto& item : items) add_item(item);
}

// Links two ids without checking that either exists. An unknown child simply does not show up in
// children_of().
void FakeEmby::add_child(const std::string& parent_id, const std::string& child_id) {
    std::lock_guard lock(m_mutex);
    m_children[parent_id].push_back(child_id);
}

// Views are kept apart from the items: they are listed by the Views route but not found by an item
// query unless added there as well.
void FakeEmby::set_views(std::vector<Json> views) {
    std::lock_guard lock(m_mutex);
    m_views = std::move(views);
}

// Takes the place of the answer built from the item's MediaSources, and works even for an id that
// was not added as an item.
void FakeEmby::set_playback_info(const std::string& item_id, Json reply) {
    std::lock_guard lock(m_mutex);
    m_playback_info[item_id] = std::move(reply);
}

void FakeEmby::set_similar(const std::string& item_id, std::vector<Json> items) {
    std::lock_guard lock(m_mutex);
    m_similar[item_id] = std::move(items);
}

// Returns a copy taken under the lock, including changes that requests made to it, such as a
// played or favourite mark.
std::optional<Json> FakeEmby::item(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    for (const auto& item : m_items)
        if (value_str(item, "Id") == id) return item;
    return std::nullopt;
}

void FakeEmby::on(std::string method, std::string path, Reply reply) {
    on(std::move(method), std::move(path), {}, std::move(reply));
}

void FakeEmby::on(std::string method, std::string path, std::vector<std::string> query_contains, Reply reply) {
    // Wraps the fixed reply in a responder that returns a copy each time, so one route can answer
    // many requests.
    on(std::move(method), std::move(path), std::move(query_contains),
       Responder([reply = std::move(reply)](const RecordedRequest&) { return reply; }));
}

void FakeEmby::on(std::string method, std::string path, std::vector<std::string> query_contains, Responder responder) {
    std::lock_guard lock(m_mutex);
    // Routes are appended and handle() searches from the back, so a later call overrides an
    // earlier one for the same requests.
    m_routes.push_back({std::move(method), std::move(path), std::move(query_contains), std::move(responder)});
}

void FakeEmby::on(std::string method, std::string path, Responder responder) {
    on(std::move(method), std::move(path), {}, std::move(responder));
}

std::vector<RecordedRequest> FakeEmby::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The path is compared as it was sent, without the query and not decoded.
std::vector<RecordedRequest> FakeEmby::requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

std::vector<std::string> FakeEmby::targets() const {
    std::vector<std::string> out;
    for (auto& r : requests()) out.push_back(r.method + " " + r.target);
    return out;
}

size_t FakeEmby::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

// Drops the records but leaves items, routes and links alone. Counts given to wait_for_requests()
// start from zero again.
void FakeEmby::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// True as soon as at least n requests are recorded, counting those from before the call; false
// when the limit passes first.
bool FakeEmby::wait_for_requests(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, limit, [&] { return m_requests.size() >= n; });
}

// Describes a server entry that is already logged in: it carries the same token that model_reply()
// accepts, and its one line points at this server and is the active one.
Json FakeEmby::profile(const std::string& id, const std::string& line_id, const std::string& name) const {
    return Json{{"id", id},
                {"name", name},
                {"icon", "tavmark"},
                {"username", user_name},
                {"userId", user_id},
                {"accessToken", token},
                {"activeLineId", line_id},
                {"lines", Json::array({Json{{"id", line_id}, {"name", "主线路"}, {"url", url()}}})},
                {"lastLoginAt", "1700000000000"}};
}

Json FakeEmby::logged_in_settings(const std::string& id) const {
    return Json{{"activeServerId", id}, {"servers", Json::array({profile(id)})}};
}

// A scripted route is tried first and skips the token check of the model, so a test can script an
// answer for a request without a valid token.
Reply FakeEmby::handle(const RecordedRequest& request) {
    std::optional<Responder> scripted;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
            if (it->method != request.method || it->path != request.path) continue;
            // Each text must occur in the raw query, so "Limit=1" also matches "Limit=10". A route
            // without such texts matches any query.
            bool all = std::all_of(it->query_contains.begin(), it->query_contains.end(),
                                   [&](const std::string& s) { return request.query.find(s) != std::string::npos; });
            if (all) {
                scripted = it->responder;
                break;
            }
        }
    }
    // Runs on a copy of the responder with the lock released, so a responder may call other
    // methods of this object or take its time.
    if (scripted) return (*scripted)(request);
    std::lock_guard lock(m_mutex);
    // The model both reads and changes the items, so the lock is held for the whole answer.
    return model_reply(request);
}

// An item belongs to the parent either through add_child() or through its own ParentId, and is
// listed once even if both apply. The order is that of m_items, not that of the links. The caller
// must hold m_mutex.
std::vector<Json> FakeEmby::children_of(const std::string& parent_id) const {
    std::vector<Json> out;
    auto listed = m_children.find(parent_id);
    for (const auto& item : m_items) {
        std::string id = value_str(item, "Id");
        bool member_of = listed != m_children.end() &&
                         std::find(listed->second.begin(), listed->second.end(), id) != listed->second.end();
        if (member_of || value_str(item, "ParentId") == parent_id) out.push_back(item);
    }
    return out;
}

// Narrows the pool by the query's parameters, sorts it, counts it and then cuts out the page, in
// that order, so the total covers all matches. The pool is copied and stays unchanged.
Reply FakeEmby::items_query(const RecordedRequest& request, const std::vector<Json>& pool) {
    std::vector<Json> items = pool;
    auto keep = [&](auto pred) {
        items.erase(std::remove_if(items.begin(), items.end(), [&](const Json& i) { return !pred(i); }), items.end());
    };
    if (auto ids = request.param("Ids")) {
        auto wanted = split(*ids, ',');
        keep(
            [&](const Json& i) { return std::find(wanted.begin(), wanted.end(), value_str(i, "Id")) != wanted.end(); });
    }
    if (auto types = request.param("IncludeItemTypes")) {
        auto wanted = split(*types, ',');
        keep([&](const Json& i) {
            return std::find(wanted.begin(), wanted.end(), value_str(i, "Type")) != wanted.end();
        });
    }
    auto user_flag = [](const Json& i, const char* key) {
        const Json* data = member(i, "UserData");
        // An item without UserData has no flag set, so it passes IsUnplayed and fails IsPlayed and
        // IsFavorite.
        return data && value_bool(*data, key);
    };
    std::vector<std::string> filters;
    if (auto f = request.param("Filters")) filters = split(*f, ',');
    // Treats IsFavorite=true like the filter of the same name. Any other value is ignored and does
    // not ask for the items that are not favourites.
    if (request.param("IsFavorite") == std::optional<std::string>("true")) filters.push_back("IsFavorite");
    // Filters add up: an item must pass each one that is known here, and unknown names have no
    // effect.
    for (const auto& filter : filters) {
        if (filter == "IsFavorite") keep([&](const Json& i) { return user_flag(i, "IsFavorite"); });
        if (filter == "IsPlayed") keep([&](const Json& i) { return user_flag(i, "Played"); });
        if (filter == "IsUnplayed") keep([&](const Json& i) { return !user_flag(i, "Played"); });
        if (filter == "IsResumable")
            keep([&](const Json& i) {
                const Json* data = member(i, "UserData");
                return data && value_i64(*data, "PlaybackPositionTicks").value_or(0) > 0;
            });
    }
    if (auto term = request.param("SearchTerm"))
        keep([&](const Json& i) { return contains_ci(value_str(i, "Name"), *term); });
    // Just this one sort key is modelled; with any other the items keep their order. Without
    // SortOrder=Descending the order is ascending.
    if (request.param("SortBy") == std::optional<std::string>("DateCreated")) {
        bool descending = request.param("SortOrder") == std::optional<std::string>("Descending");
        // The dates are compared as text, which matches time order because the builders write them
        // with the same width, year first. Items with equal dates keep their order.
        std::stable_sort(items.begin(), items.end(), [&](const Json& a, const Json& b) {
            return descending ? value_str(a, "DateCreated") > value_str(b, "DateCreated")
                              : value_str(a, "DateCreated") < value_str(b, "DateCreated");
        });
    }
    auto total = static_cast<int64_t>(items.size());
    size_t start = 0;
    // Both values are clamped to what is there. With 5 matches, StartIndex=3 and Limit=10 give
    // min(10, 2) = 2 items and a total of 5, and StartIndex=9 gives an empty page, not an error.
    if (auto s = request.param("StartIndex")) start = std::min<size_t>(std::stoul(*s), items.size());
    size_t count = items.size() - start;
    if (auto l = request.param("Limit")) count = std::min<size_t>(std::stoul(*l), count);
    return Reply::json(page(std::vector<Json>(items.begin() + start, items.begin() + start + count), total));
}

// Answers from the stored state, with m_mutex held by handle(). The first matching block wins, so
// the order of the blocks matters: those before the token check are open to everyone, and fixed
// paths come before wildcard ones.
Reply FakeEmby::model_reply(const RecordedRequest& request) {
    const std::string& m = request.method;
    auto seg = segments(request.path);
    // Compares the decoded segments one by one. "*" stands for exactly one segment, so the pattern
    // for Items does not match Items/Resume.
    auto is = [&](std::initializer_list<const char*> pattern) {
        if (seg.size() != pattern.size()) return false;
        size_t k = 0;
        for (const char* p : pattern) {
            if (std::string(p) != "*" && seg[k] != p) return false;
            ++k;
        }
        return true;
    };

    if (m == "POST" && is({"Users", "AuthenticateByName"})) {
        Json body = request.json();
        // Both the name and the password must match exactly; a body that is not JSON fails here as
        // well.
        if (value_str(body, "Username") != user_name || value_str(body, "Pw") != password)
            return Reply::text(401, "Invalid username or password entered.");
        return Reply::json(Json{{"AccessToken", token},
                                {"ServerId", "fake-server-id"},
                                {"User", {{"Id", user_id}, {"Name", user_name}, {"ServerId", "fake-server-id"}}}});
    }
    if (m == "GET" && is({"System", "Info", "Public"}))
        return Reply::json(Json{{"ServerName", server_name},
                                {"LocalAddress", local_address},
                                {"Id", "fake-server-id"},
                                {"Version", "4.8.0.0"}});

    // From here on each request needs the token in this header, whatever else it asks for.
    if (request.header("X-Emby-Token") != token) return Reply::text(401, "Access token is invalid or expired.");

    // Returns a pointer into m_items for changes in place, or null. It must not be kept across
    // adding an item, which can move the list. item() is no substitute here, as it would lock
    // m_mutex again.
    auto find_item = [&](const std::string& id) -> Json* {
        for (auto& item : m_items)
            if (value_str(item, "Id") == id) return &item;
        return nullptr;
    };
    auto not_found = [] { return Reply::text(404, "Item not found."); };
    // A path that names a user must name the one user of this server. The blocks below can
    // therefore accept any user segment.
    if (!seg.empty() && seg[0] == "Users" && seg.size() >= 2 && seg[1] != user_id)
        return Reply::text(404, "User not found.");

    if (m == "GET" && is({"Users", "*", "Views"}))
        return Reply::json(page(m_views, static_cast<int64_t>(m_views.size())));
    if (m == "GET" && is({"Users", "*", "Items"})) {
        // An unknown parent gives an empty page. Without a parent the query covers all items at
        // any depth, as m_items is a flat list.
        if (auto parent = request.param("ParentId")) return items_query(request, children_of(*parent));
        return items_query(request, m_items);
    }
    // This and the Latest block must stay above the one for a single item, whose wildcard would
    // take "Resume" or "Latest" for an item id.
    if (m == "GET" && is({"Users", "*", "Items", "Resume"})) {
        std::vector<Json> resumable;
        for (const auto& item : m_items) {
            const Json* data = member(item, "UserData");
            if (data && value_i64(*data, "PlaybackPositionTicks").value_or(0) > 0) resumable.push_back(item);
        }
        // Puts the most recently played first. Reading UserData without a check is fine here,
        // because the loop above kept only items that have it.
        std::stable_sort(resumable.begin(), resumable.end(), [](const Json& a, const Json& b) {
            return value_str(a["UserData"], "LastPlayedDate") > value_str(b["UserData"], "LastPlayedDate");
        });
        return items_query(request, resumable);
    }
    if (m == "GET" && is({"Users", "*", "Items", "Latest"})) {
        std::vector<Json> pool = m_items;
        if (auto parent = request.param("ParentId")) pool = children_of(*parent);
        // The request is const, so the sort order is added to a copy. It goes at the end, and
        // param() takes the first match, so a SortBy sent by the client still wins.
        RecordedRequest sorted = request;
        sorted.query += "&SortBy=DateCreated&SortOrder=Descending";
        Reply r = items_query(sorted, pool);
        auto parsed = parse_json(r.body);
        // This route answers with a bare array, unlike the others, which wrap their items in a
        // page with a total.
        return Reply::json(parsed ? (*parsed)["Items"] : Json::array());
    }
    if (m == "GET" && is({"Users", "*", "Items", "*"})) {
        Json* item = find_item(seg[3]);
        return item ? Reply::json(*item) : not_found();
    }
    if (m == "POST" && is({"Users", "*", "Items", "*", "UserData"})) {
        Json* item = find_item(seg[3]);
        if (!item) return not_found();
        Json body = request.json();
        // Overwrites just the keys that were sent and keeps the rest. A body that is not an object
        // changes nothing, and the current data is returned.
        if (body.is_object())
            for (auto it = body.begin(); it != body.end(); ++it) user_data(*item)[it.key()] = it.value();
        return Reply::json(user_data(*item));
    }
    if ((m == "POST" || m == "DELETE") &&
        (is({"Users", "*", "FavoriteItems", "*"}) || is({"Users", "*", "PlayedItems", "*"}))) {
        Json* item = find_item(seg[3]);
        if (!item) return not_found();
        // POST sets the mark and DELETE clears it. Marking an item as played leaves its playback
        // position as it was.
        user_data(*item)[seg[2] == "FavoriteItems" ? "IsFavorite" : "Played"] = m == "POST";
        return Reply::json(user_data(*item));
    }
    if (m == "GET" && is({"Shows", "*", "Seasons"})) {
        std::vector<Json> seasons;
        // The series itself is not looked up, so an unknown id gives an empty page and not a 404.
        for (const auto& item : m_items)
            if (value_str(item, "Type") == "Season" && value_str(item, "SeriesId") == seg[1]) seasons.push_back(item);
        return Reply::json(page(seasons, static_cast<int64_t>(seasons.size())));
    }
    if (m == "GET" && is({"Shows", "*", "Episodes"})) {
        // Without a SeasonId the episodes of all seasons of the series are returned, in the order
        // they were added.
        auto season = request.param("SeasonId");
        std::vector<Json> episodes;
        for (const auto& item : m_items)
            if (value_str(item, "Type") == "Episode" && value_str(item, "SeriesId") == seg[1] &&
                (!season || value_str(item, "SeasonId") == *season))
                episodes.push_back(item);
        return Reply::json(page(episodes, static_cast<int64_t>(episodes.size())));
    }
    if (m == "GET" && is({"Items", "*", "Similar"})) {
        // An item without a list set by set_similar() gets an empty page, even if the item does
        // not exist.
        auto found = m_similar.find(seg[1]);
        std::vector<Json> items = found == m_similar.end() ? std::vector<Json>() : found->second;
        return Reply::json(page(items, static_cast<int64_t>(items.size())));
    }
    if (m == "POST" && is({"Items", "*", "PlaybackInfo"})) {
        auto info = m_playback_info.find(seg[1]);
        // The reply set by the test is used before the item is looked up, so it need not belong to
        // a stored item.
        if (info != m_playback_info.end()) return Reply::json(info->second);
        Json* item = find_item(seg[1]);
        if (!item) return not_found();
        Json sources = item->contains("MediaSources") ? (*item)["MediaSources"] : Json::array();
        return Reply::json(Json{{"MediaSources", sources}, {"PlaySessionId", "play-session-1"}});
    }
    if (m == "POST" && is({"Playlists"})) {
        // The counter makes each id differ: two requests in a row get consecutive numbers. The
        // playlist becomes an ordinary item, so it can be found and listed like the others.
        std::string id = "playlist-" + std::to_string(m_next_playlist++);
        m_items.push_back(emby_items::playlist(id, request.param("Name").value_or("")));
        return Reply::json(Json{{"Id", id}});
    }
    if (m == "POST" && is({"Playlists", "*", "Items"})) {
        if (!find_item(seg[1])) return not_found();
        // The ids are linked as children without a check that they exist. A missing or empty
        // parameter gives one empty part, which is skipped, so nothing is added.
        for (const auto& id : split(request.param("Ids").value_or(""), ','))
            if (!id.empty()) m_children[seg[1]].push_back(id);
        return Reply::no_content();
    }
    if (m == "GET" && is({"Playlists", "*", "Items"})) {
        if (!find_item(seg[1])) return not_found();
        // The playlist's contents are its children, so paging and filters work as they do for a
        // folder, and an item added twice is listed once.
        return items_query(request, children_of(seg[1]));
    }
    // Playback reports are accepted without changing the stored position. A test checks them
    // through the recorded requests.
    if (m == "POST" && (is({"Sessions", "Playing"}) || is({"Sessions", "Playing", "Progress"}) ||
                        is({"Sessions", "Playing", "Stopped"})))
        return Reply::no_content();
    return Reply::text(404, "Not found.");
}

// ---- dead address and silent listener ----

namespace {

// A TCP socket on the loopback address, bound to a port the system picks
// (-1 when that fails). Without SO_REUSEADDR no other socket can be bound
// to the port while this one holds it, listening or not.
int bound_socket(int& port, bool reuse_address) {
    // The close-on-exec flag keeps child processes from inheriting the socket and holding the port
    // after this process is done with it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    if (reuse_address) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed address leaves the port at 0, which asks the system to choose one. getsockname()
    // then reads back the choice, and ntohs() puts it into host byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        // The caller's port is left untouched on this path, which dead_url() relies on.
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

int listen_socket(int& port) {
    int fd = bound_socket(port, true);
    // Connections complete in the system's queue from here on, even before run() accepts them. A
    // failed socket is passed on as -1.
    if (fd >= 0) ::listen(fd, 16);
    return fd;
}

}  // namespace

// The port stays bound, never listening, for the rest of the test process
// (its socket is never closed): a connection to it is refused, and no
// server of a parallel test can be given it, as it could a port that was
// closed again.
std::string dead_url() {
    // Kept when no socket could be bound, so the address still has a port number in it.
    int port = 1;
    (void)bound_socket(port, false);
    return "http://127.0.0.1:" + std::to_string(port);
}

SilentListener::SilentListener() {
    // The socket and the pipe must be ready before the thread starts, since run() reads both
    // without a lock.
    m_listen_fd = listen_socket(m_port);
    if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
    m_thread = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
    // The byte wakes run() out of its endless poll. The negation uses the result of write(), which
    // a plain cast to void does not do for every compiler.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    if (m_thread.joinable()) m_thread.join();
    // Closed only after the join, because until then the thread may still be polling these
    // descriptors.
    for (int fd : {m_listen_fd, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

std::string SilentListener::url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

size_t SilentListener::accepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

size_t SilentListener::closed_by_peer() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// Succeeds at once if n connections were accepted before the call. The count includes connections
// that have closed since.
bool SilentListener::wait_accepted(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_accepted >= n; });
}

bool SilentListener::wait_closed(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_closed >= n; });
}

// Holds the bytes of all connections in the order they were read, so the data of parallel clients
// can be mixed.
std::string SilentListener::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool SilentListener::wait_received(std::string_view needle, std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_mutex);
    // Searches everything received so far, so a text split over two reads is still found.
    return m_changed.wait_for(lock, limit, [&] { return m_received.find(needle) != std::string::npos; });
}

// Runs on the listener's own thread until the wake pipe is written to. The list of connections
// belongs to this thread alone and needs no lock; the counters and the received text are shared
// and do.
void SilentListener::run() {
    std::vector<int> connections;
    while (true) {
        // Rebuilt each round: entry 0 is the wake pipe, entry 1 the listening socket, and the
        // connections start at entry 2. poll() skips negative descriptors, so a socket that could
        // not be opened does no harm.
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listen_fd, POLLIN, 0}};
        for (int c : connections) fds.push_back({c, POLLIN, 0});
        // There is no time limit, and an interrupted wait is simply started again.
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int c = ::accept(m_listen_fd, nullptr, nullptr);
            if (c >= 0) {
                connections.push_back(c);
                std::lock_guard lock(m_mutex);
                ++m_accepted;
            }
            m_changed.notify_all();
        }
        // Goes over the snapshot and not the live list, so removing a connection below does not
        // disturb the loop. One accepted in this round has no entry yet and is polled in the next.
        for (size_t k = 2; k < fds.size(); ++k) {
            if (!fds[k].revents) continue;
            char buf[4096];
            // A positive count is data. Zero means that the client closed the connection and a
            // negative value that it failed; both are counted as closed.
            ssize_t n = ::recv(fds[k].fd, buf, sizeof buf, 0);
            if (n > 0) {
                {
                    std::lock_guard lock(m_mutex);
                    m_received.append(buf, static_cast<size_t>(n));
                }
                m_changed.notify_all();
            } else {
                ::close(fds[k].fd);
                // Looked up by value, because positions in the two lists no longer agree once an
                // earlier connection has been removed.
                connections.erase(std::find(connections.begin(), connections.end(), fds[k].fd));
                {
                    std::lock_guard lock(m_mutex);
                    ++m_closed;
                }
                m_changed.notify_all();
            }
        }
    }
    // Connections still open at shutdown are closed here without being added to m_closed, which
    // counts those ended from the other side.
    for (int c : connections) ::close(c);
}

// ---- item builders ----

namespace emby_items {

namespace {
// Replaces whole top-level values and does not merge nested ones. An extra of {"UserData":
// {"Played": true}} thus drops the default playback position and favourite flag. An extra that is
// not an object changes nothing.
Json merged(Json base, const Json& extra) {
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it) base[it.key()] = it.value();
    return base;
}
}  // namespace

// Gives one video, one audio and one external subtitle stream. The size, 4294967296, is 2 to the
// power of 32, so code that kept it in 32 bits would end up with 0.
Json media_source(const std::string& id, const std::string& name, const Json& extra) {
    return merged(Json{{"Id", id},
                       {"Name", name},
                       {"Container", "mkv"},
                       {"Path", "/media/" + id + ".mkv"},
                       {"Size", 4294967296LL},
                       {"Bitrate", 8000000},
                       {"RunTimeTicks", 72000000000LL},
                       {"MediaStreams", Json::array({Json{{"Type", "Video"},
                                                          {"Index", 0},
                                                          {"Codec", "hevc"},
                                                          {"Width", 1920},
                                                          {"Height", 1080},
                                                          {"VideoRange", "SDR"},
                                                          {"DisplayTitle", "1080p HEVC"}},
                                                     Json{{"Type", "Audio"},
                                                          {"Index", 1},
                                                          {"Codec", "aac"},
                                                          {"Language", "jpn"},
                                                          {"DisplayTitle", "Japanese AAC"},
                                                          {"IsDefault", true}},
                                                     Json{{"Type", "Subtitle"},
                                                          {"Index", 2},
                                                          {"Codec", "subrip"},
                                                          {"Language", "chi"},
                                                          {"DisplayTitle", "Chinese"},
                                                          {"IsExternal", true}}})}},
                  extra);
}

// Dates are derived from the year, so sorting by DateCreated follows it. The Tmdb id is "1" plus
// the last three characters of the id: "movie-042" gives "1042", while a shorter "m1" is used
// whole and gives "1m1". Ids with the same ending share a Tmdb id.
Json movie(const std::string& id, const std::string& name, int year, const Json& extra) {
    return merged(Json{{"Id", id},
                       {"Name", name},
                       {"Type", "Movie"},
                       {"ProductionYear", year},
                       {"PremiereDate", std::to_string(year) + "-05-01T00:00:00.0000000Z"},
                       {"DateCreated", std::to_string(year) + "-06-01T00:00:00.0000000Z"},
                       {"Overview", "About " + name + "."},
                       {"Genres", Json::array({"Drama"})},
                       {"CommunityRating", 7.5},
                       {"OfficialRating", "PG-13"},
                       {"RunTimeTicks", 72000000000LL},
                       {"ProviderIds", {{"Tmdb", "1" + id.substr(id.size() > 3 ? id.size() - 3 : 0)}}},
                       {"ImageTags", {{"Primary", "p-" + id}}},
                       {"BackdropImageTags", Json::array({"b-" + id})},
                       {"UserData", {{"PlaybackPositionTicks", 0}, {"Played", false}, {"IsFavorite", false}}},
                       {"MediaSources", Json::array({media_source("ms-" + id)})}},
                  extra);
}

// Created in March, so it sorts before a movie() of the same year. ChildCount is fixed at 1 and
// does not follow the seasons added; pass it in extra when it matters.
Json series(const std::string& id, const std::string& name, int year, const Json& extra) {
    return merged(Json{{"Id", id},
                       {"Name", name},
                       {"Type", "Series"},
                       {"ProductionYear", year},
                       {"DateCreated", std::to_string(year) + "-03-01T00:00:00.0000000Z"},
                       {"Overview", "About " + name + "."},
                       {"Genres", Json::array({"Animation"})},
                       {"ChildCount", 1},
                       {"ImageTags", {{"Primary", "p-" + id}}},
                       {"BackdropImageTags", Json::array({"b-" + id})},
                       {"UserData", {{"PlaybackPositionTicks", 0}, {"Played", false}, {"IsFavorite", false}}}},
                  extra);
}

// The series is named twice, because the Seasons route matches SeriesId while children_of()
// matches ParentId.
Json season(const std::string& id, const std::string& series_id, int index, const Json& extra) {
    return merged(Json{{"Id", id},
                       {"Name", "Season " + std::to_string(index)},
                       {"Type", "Season"},
                       {"SeriesId", series_id},
                       {"ParentId", series_id},
                       {"IndexNumber", index},
                       {"ImageTags", {{"Primary", "p-" + id}}}},
                  extra);
}

// The parent is the season, so a query with the series as parent does not list episodes, while the
// Episodes route finds them by SeriesId. The creation day comes from the index, and episodes 1 to
// 9 get days 01 to 09, so date order is episode order in that range.
Json episode(const std::string& id, const std::string& series_id, const std::string& season_id, int season_index,
             int index, const Json& extra) {
    return merged(Json{{"Id", id},
                       {"Name", "Episode " + std::to_string(index)},
                       {"Type", "Episode"},
                       {"SeriesId", series_id},
                       {"SeriesName", "Series " + series_id},
                       {"SeasonId", season_id},
                       {"ParentId", season_id},
                       {"ParentIndexNumber", season_index},
                       {"IndexNumber", index},
                       {"RunTimeTicks", 14400000000LL},
                       {"DateCreated", "2021-01-0" + std::to_string(index % 10) + "T00:00:00.0000000Z"},
                       {"ImageTags", {{"Primary", "p-" + id}}},
                       {"UserData", {{"PlaybackPositionTicks", 0}, {"Played", false}, {"IsFavorite", false}}},
                       {"MediaSources", Json::array({media_source("ms-" + id, "720p")})}},
                  extra);
}

// Has no UserData; user_data() creates it when a request first marks the set as a favourite.
Json box_set(const std::string& id, const std::string& name) {
    return Json{{"Id", id}, {"Name", name}, {"Type", "BoxSet"}, {"ImageTags", {{"Primary", "p-" + id}}}};
}

// Also used by model_reply() for playlists created by a request, so those look the same as ones a
// test adds.
Json playlist(const std::string& id, const std::string& name) {
    return Json{{"Id", id}, {"Name", name}, {"Type", "Playlist"}, {"MediaType", "Video"}};
}

// Meant for set_views(). Items appear under a view when their ParentId is its id or add_child()
// links them.
Json view(const std::string& id, const std::string& name, const std::string& collection_type, const Json& extra) {
    return merged(Json{{"Id", id},
                       {"Name", name},
                       {"Type", "CollectionFolder"},
                       {"CollectionType", collection_type},
                       {"ImageTags", {{"Primary", "p-" + id}}}},
                  extra);
}

Json person(const std::string& id, const std::string& name, const std::string& role, const std::string& type) {
    Json p = {{"Name", name}, {"Role", role}, {"Type", type}};
    // An empty id leaves the key out altogether, which gives a person without an Id and not one
    // with an empty Id.
    if (!id.empty()) p["Id"] = id;
    return p;
}

}  // namespace emby_items

}  // namespace tavrin::test
