/*
 * Draws random bytes, stamps the version and variant bits into them, and formats them as text.
 */
#include "media/uuid.h"

#include <random>

namespace tavrin {

UuidBytes random_uuid_v4() {
    std::random_device device;  // the system's source (/dev/urandom, getrandom, RtlGenRandom)
    UuidBytes bytes{};
    for (size_t i = 0; i < bytes.size(); i += 4) {
        uint32_t word = device();
        // Splits each 32-bit word into four bytes, lowest first, so four draws fill the array.
        for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    // Keeps the low four random bits: 0xAB becomes 0x4B.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    // Keeps the low six: 0xFF becomes 0xBF.
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string uuid_to_string(const UuidBytes& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
    return out;
}

std::string new_uuid_v4_string() { return uuid_to_string(random_uuid_v4()); }

}  // namespace tavrin
