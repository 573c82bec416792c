#pragma once

// Records shared by the listing commands and the home page: a page of
// items with its total, and one library view as a category.

#include "core/json_util.h"
#include "media/server_config.h"

namespace tavrin {

// {items, total}: each of the reply's Items as a MediaItem (no server
// annotation); total is the reply's TotalRecordCount, else the item count.
Json library_page(const ServerConfig& config, const Json& reply);

// {id, name, type, image} of one library view; "" for what it lacks.
Json category_entry(const ServerConfig& config, const Json& view);

}  // namespace tavrin
