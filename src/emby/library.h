#pragma once

// Records shared by the listing commands and the home page: a page of
// items with its total, and one library view as a category.

#include <string>

#include "core/json_util.h"
#include "media/server_config.h"

namespace tavrin {

// {items, total}: each of the reply's Items as a MediaItem (no server
// annotation); total is the reply's TotalRecordCount, else the item count.
Json library_page(const ServerConfig& config, const Json& reply);

// One library view as the page lists it; "" for what the view lacks.
struct Category {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    Category() = default;

    std::string id;
    std::string name;
    std::string type;   // the trimmed CollectionType, else the trimmed Type
    std::string image;  // the trimmed primary image, else the backdrop
};

// {id, name, type, image}.
void to_json(Json& out, const Category& category);

Category category_entry(const ServerConfig& config, const Json& view);

}  // namespace tavrin
