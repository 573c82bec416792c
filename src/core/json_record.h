#pragma once

// The JSON form and the reading of a record whose keys are listed once, by
// a visitor each(record, visit) that calls visit(key, field) for every
// field in turn, so that the two directions can never disagree on a key.
// Fields are text, int64_t, double, bool or Json, read by read_field's
// empty-default rules.

#include "core/json_util.h"

namespace tavrin {

template <class Record, class Each>
void write_fields(Json& out, const Record& record, const Each& each) {
    out = Json::object();
    each(record, [&out](const char* key, const auto& field) { out[key] = field; });
}

template <class Record, class Each>
void read_fields(const Json& in, Record& record, const Each& each) {
    each(record, [&in](const char* key, auto& field) { read_field(in, key, field); });
}

}  // namespace tavrin
