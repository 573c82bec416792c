#pragma once

// Server annotations: the keys sourceServerId, sourceServerName
// and sourceServerIcon that tie a MediaItem or a MediaResource to the server
// profile it came from (a resource also gets serverName).

#include <string>
#include <vector>

#include "core/json_util.h"
#include "media/server_profile.h"

namespace tavrin {

// The three display values of a server profile, destructured in this order:
// auto [id, name, icon] = server_profile_fields(profile);
struct ServerProfileFields {
    std::string id;    // text of `id`, unchanged ("" when absent)
    std::string name;  // trimmed text of `name`; "Emby" when that is ""
    std::string icon;  // text of `icon`, unchanged ("" when absent)
};

ServerProfileFields server_profile_fields(const ServerProfile& profile);

// Sets the three ServerAnnotation keys on an object record (adding or
// replacing them); a record that is not an object is left unchanged.
void annotate_media_with_server(Json& record, const ServerProfile& profile);
// The same, plus serverName = the display name.
void annotate_resource_with_server(Json& record, const ServerProfile& profile);

// List form: every element in turn, order and length kept. The Json form
// accepts an array (anything else is left unchanged).
void annotate_media_list_with_server(std::vector<Json>& records, const ServerProfile& profile);
void annotate_media_list_with_server(Json& records, const ServerProfile& profile);

}  // namespace tavrin
