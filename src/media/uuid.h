#pragma once

// Random version-4 UUIDs from the system's random source.

#include <array>
#include <cstdint>
#include <string>

namespace tavrin {

using UuidBytes = std::array<uint8_t, 16>;

// Sixteen bytes from std::random_device (the system's random source), with
// the version nibble 4 and the RFC 4122 variant bits set.
UuidBytes random_uuid_v4();
// The lower-case hyphenated form, 8-4-4-4-12 hexadecimal digits.
std::string uuid_to_string(const UuidBytes& bytes);
// uuid_to_string(random_uuid_v4()).
std::string new_uuid_v4_string();

}  // namespace tavrin
