#include "emby/home.h"

#include <atomic>
#include <future>

#include "core/envelope.h"
#include "core/fan_out.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/server_health.h"
#include "core/settings_store.h"
#include "core/time_limits.h"
#include "emby/aggregated.h"
#include "emby/continue_watching.h"
#include "emby/library.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "emby/resource_candidates.h"
#include "media/identity_keys.h"
#include "media/media_item.h"
#include "media/orderings.h"
#include "services/tmdb_enrichment.h"

namespace tavrin {
namespace {

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return scaled_time_limit(limit); }

Json to_array(std::vector<Json> items) {
    Json out = Json::array();
    for (Json& item : items) out.push_back(std::move(item));
    return out;
}

struct HomeRow {
    std::string id;
    std::string title;
    std::vector<Json> items;
};

// The libraries of the home page. A slow or failing server still gets a
// home page, only without libraries (the request layer has logged what it
// knows); a server that could not be reached at all is an error, so the
// page can say why it is empty.
Result<std::vector<Category>> load_categories(const ServerConfig& config) {
    auto reply = emby_fetch_with_limit(config, HttpMethod::Get, "/Users/" + user_segment(config) + "/Views",
                                       std::nullopt, scaled(kHomeViewsLimit));
    std::vector<Category> categories;
    if (reply && !*reply && emby_no_reply(reply->error()))
        return Error("Emby server could not be reached: " + reply->error().message());
    if (!reply || !*reply) return categories;
    for (const Json& view : value_array(reply->value(), "Items")) categories.push_back(category_entry(config, view));
    return categories;
}

std::vector<HomeRow> load_rows(const ServerConfig& config, const std::vector<Category>& categories) {
    std::vector<HomeRow> rows;
    // Each row's items are built where its reply arrives, beside the others.
    std::vector<std::future<std::optional<Result<std::vector<Json>>>>> replies;
    for (size_t i = 0; i < categories.size() && i < kHomeRowCount; ++i) {
        HomeRow row{categories[i].id, categories[i].name + " >", {}};
        std::string path = "/Users/" + user_segment(config) + "/Items?ParentId=" + url_encode(row.id) +
                           "&Recursive=true&Limit=12&SortBy=DateCreated&SortOrder=Descending"
                           "&IncludeItemTypes=Movie,Series&Fields=" +
                           std::string(item_fields);
        replies.push_back(spawn_task([config, path = std::move(path)]() -> std::optional<Result<std::vector<Json>>> {
            auto reply = emby_fetch_with_limit(config, HttpMethod::Get, path, std::nullopt, scaled(kHomeRowLimit));
            if (!reply) return std::nullopt;
            if (!*reply) return Result<std::vector<Json>>(std::move(*reply).error());
            std::vector<Json> items;
            for (const Json& element : value_array(reply->value(), "Items"))
                items.push_back(adapt_media_item(config, element));
            return Result<std::vector<Json>>(std::move(items));
        }));
        rows.push_back(std::move(row));
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        auto reply = replies[i].get();
        HomeRow& row = rows[i];
        if (!reply) {
            append_log("WARN", "Home row timed out: id=" + row.id + " title=" + row.title);
        } else if (!*reply) {
            append_log("WARN",
                       "Home row failed: id=" + row.id + " title=" + row.title + " error=" + reply->error().message());
        } else {
            row.items = std::move(*reply).value();
        }
    }
    return rows;
}

std::vector<Json> load_carousel_source(const ServerConfig& config) {
    std::string path = "/Users/" + user_segment(config) +
                       "/Items?Recursive=true&Limit=240&SortBy=DateCreated&SortOrder=Descending"
                       "&IncludeItemTypes=Movie,Series&Fields=" +
                       std::string(item_fields);
    auto reply = emby_fetch(config, HttpMethod::Get, path);
    std::vector<Json> items;
    if (!reply) return items;
    for (const Json& element : value_array(*reply, "Items")) items.push_back(adapt_media_item(config, element));
    return items;
}

}  // namespace

void scale_home_time_limits_for_testing(double factor) { scale_time_limits_for_testing(factor); }

Json get_emby_home() {
    auto active = require_server();
    if (!active) return fail(active.error());
    // Shared with the steps below, which may outlive this call.
    auto read = std::make_shared<const ServerSettings>(std::move(active).value());
    const ServerConfig& config = read->server;

    // Only the rows need the views; everything else needs only the
    // settings, so it starts now and waits beside the views and rows. Its
    // log entries are held and written after the rows', in the order the
    // steps had when they ran one after another.
    auto source_step = spawn_held([read] { return load_carousel_source(read->server); });
    auto continue_step = spawn_held([read] { return get_continue_watching(read->server); });
    auto trend_step = spawn_held([read] { return get_tmdb_trend_items(read->settings); });

    auto views = load_categories(config);
    if (!views) {
        // The other steps finish on their own; what they found, and logged,
        // is dropped with them.
        append_log("WARN", "Emby home failed: " + views.error().message());
        return fail(views.error().message());
    }
    std::vector<Category> categories = std::move(views).value();
    std::vector<HomeRow> rows = load_rows(config, categories);

    std::vector<Json> row_items;
    for (const HomeRow& row : rows) row_items.insert(row_items.end(), row.items.begin(), row.items.end());
    std::vector<Json> latest = sort_recent(unique_by_id(std::move(row_items)));

    std::vector<Json> source = source_step.get();
    bool no_titles = source.empty() && latest.empty();
    if (source.empty()) source = latest;
    std::vector<Json> carousel = pick_recent_carousel(source, kCarouselCount);

    std::vector<Json> continue_watching = continue_step.get();
    Result<std::vector<Json>> trends = trend_step.get();

    // A server that gave its libraries and then stopped answering leaves a
    // home page with nothing on it, which the page could only take for a
    // server without titles. Said as a failure instead, the page shows why
    // it is empty and offers another try, as when the server cannot be
    // reached at all.
    if (no_titles && continue_watching.empty()) {
        const auto& health = ServerHealthScope::current();
        if (auto failure = health ? health->failure(config.url) : std::nullopt) {
            std::string message = "Emby server stopped answering: " + failure->message();
            append_log("WARN", "Emby home failed: " + message);
            return fail(message);
        }
    }

    std::vector<Json> fallback(latest.begin(), latest.begin() + std::min(latest.size(), kTrendFallbackCount));
    std::string status;
    std::vector<Json> trend_list;
    if (!trends) {
        status = "TMDB unavailable, using Emby recent items: " + trends.error().message();
        trend_list = std::move(fallback);
    } else {
        const Json* key = member(read->settings, "tmdbApiKey");
        bool user_key = key && key->is_string() && !key->get_ref<const std::string&>().empty();
        status = user_key ? "TMDB loaded " + std::to_string(trends->size()) + " trend items."
                          : std::string("TMDB disabled, using Emby recent items.");
        trend_list = trends->empty() ? std::move(fallback) : std::move(trends.value());
    }

    Json hero = !carousel.empty() ? carousel.front() : !latest.empty() ? latest.front() : Json(nullptr);

    Json row_list = Json::array();
    for (HomeRow& row : rows)
        row_list.push_back(Json{{"id", row.id}, {"title", row.title}, {"items", to_array(std::move(row.items))}});

    Json page{{"categories", categories},
              {"rows", std::move(row_list)},
              {"latest", to_array(std::move(latest))},
              {"carousel", to_array(std::move(carousel))},
              {"hero", std::move(hero)},
              {"continueWatching", to_array(std::move(continue_watching))},
              {"trends", to_array(std::move(trend_list))},
              {"tmdbStatus", std::move(status)}};
    return ok("Emby home loaded.", std::move(page));
}

std::vector<CommandSpec> home_command_rows() {
    return {
        command_row("get_emby_home", ArgKind::None, [](CommandContext&) { return get_emby_home(); }),
        command_row("get_aggregated_continue_watching", ArgKind::None,
                    [](CommandContext&) { return aggregated_continue_watching(); }),
        command_row(
            "search_emby_aggregated", ArgKind::Value,
            [](CommandContext& ctx) { return search_emby_aggregated(ctx.payload.get<AggregatedSearchPayload>()); }),
        command_row("get_aggregated_favorites", ArgKind::None,
                    [](CommandContext&) { return get_aggregated_favorites(); }),
        command_row("get_aggregated_resource_candidates", ArgKind::Value,
                    [](CommandContext& ctx) {
                        return get_aggregated_resource_candidates(ctx.payload.get<ResourceCandidatesPayload>());
                    }),
    };
}

}  // namespace tavrin
