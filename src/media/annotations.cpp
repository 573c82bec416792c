/*
 * Stamps JSON records with the id, name and icon of the server profile they came from, all through
 * one shared writer.
 */
#include "media/annotations.h"

namespace tavrin {

ServerProfileFields server_profile_fields(const ServerProfile& profile) {
    ServerProfileFields fields;
    fields.id = profile.id;
    fields.name = profile.display_name();
    fields.icon = profile.icon;
    return fields;
}

namespace {

// Existing values are overwritten, so a record annotated twice names the last server. Callers
// check first that the record is an object.
void write_annotation(Json& record, const ServerProfileFields& fields) {
    record["sourceServerId"] = fields.id;
    record["sourceServerName"] = fields.name;
    record["sourceServerIcon"] = fields.icon;
}

}  // namespace

void annotate_media_with_server(Json& record, const ServerProfile& profile) {
    if (!record.is_object()) return;
    write_annotation(record, server_profile_fields(profile));
}

void annotate_resource_with_server(Json& record, const ServerProfile& profile) {
    if (!record.is_object()) return;
    ServerProfileFields fields = server_profile_fields(profile);
    write_annotation(record, fields);
    // Holds the same text as sourceServerName, under a second key that only resources get.
    record["serverName"] = fields.name;
}

void annotate_media_list_with_server(std::vector<Json>& records, const ServerProfile& profile) {
    // Read once for the whole list, so every record gets identical values.
    ServerProfileFields fields = server_profile_fields(profile);
    // Elements that are not objects are skipped in place, not removed.
    for (Json& record : records)
        if (record.is_object()) write_annotation(record, fields);
}

void annotate_media_list_with_server(Json& records, const ServerProfile& profile) {
    if (!records.is_array()) return;
    ServerProfileFields fields = server_profile_fields(profile);
    for (Json& record : records)
        if (record.is_object()) write_annotation(record, fields);
}

}  // namespace tavrin
