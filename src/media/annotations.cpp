#include "media/annotations.h"

namespace tavrin {

ServerProfileFields server_profile_fields(const Json& profile) {
    ServerProfileFields fields;
    fields.id = value_str(profile, "id");
    fields.name = trim(value_str(profile, "name"));
    if (fields.name.empty()) fields.name = "Emby";
    fields.icon = value_str(profile, "icon");
    return fields;
}

namespace {

void write_annotation(Json& record, const ServerProfileFields& fields) {
    record["sourceServerId"] = fields.id;
    record["sourceServerName"] = fields.name;
    record["sourceServerIcon"] = fields.icon;
}

}  // namespace

void annotate_media_with_server(Json& record, const Json& profile) {
    if (!record.is_object()) return;
    write_annotation(record, server_profile_fields(profile));
}

void annotate_resource_with_server(Json& record, const Json& profile) {
    if (!record.is_object()) return;
    ServerProfileFields fields = server_profile_fields(profile);
    write_annotation(record, fields);
    record["serverName"] = fields.name;
}

void annotate_media_list_with_server(std::vector<Json>& records, const Json& profile) {
    ServerProfileFields fields = server_profile_fields(profile);
    for (Json& record : records)
        if (record.is_object()) write_annotation(record, fields);
}

void annotate_media_list_with_server(Json& records, const Json& profile) {
    if (!records.is_array()) return;
    ServerProfileFields fields = server_profile_fields(profile);
    for (Json& record : records)
        if (record.is_object()) write_annotation(record, fields);
}

}  // namespace tavrin
