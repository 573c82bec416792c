#pragma once

// Loading of the golden fixtures under tests/media/fixtures.

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/json_util.h"

namespace tavrin::test {

inline Json load_fixture(const std::string& name) {
    std::ifstream in(std::string(TAVRIN_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::stringstream text;
    text << in.rdbuf();
    std::optional<Json> parsed = parse_json(text.str());
    if (!parsed) throw std::runtime_error("fixture is not JSON: " + name);
    return *parsed;
}

inline Json fixture_config() { return load_fixture("config.json"); }

// Type-exact comparison text: floats keep their ".0", keys sort by bytes.
inline std::string canonical(const Json& value) { return dump_json(value, 2); }

}  // namespace tavrin::test
