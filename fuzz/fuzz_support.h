#pragma once

// Shared pieces of the fuzz targets: a check that stops the run with a
// message (libFuzzer then saves the input), a UTF-8 validator for the
// texts the program hands on, and a private data folder so that code
// which logs or reads settings never touches the user's own.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/json_util.h"

#define FUZZ_CHECK(cond, what)                                                                 \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace tavrin::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Strict UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
inline bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = s[i];
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if (b == 0xED) need = 2, hi = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b == 0xF4) need = 3, hi = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else return false;
        for (size_t k = 1; k <= need; ++k) {
            if (i + k >= s.size()) return false;
            unsigned char c = s[i + k];
            if (c < lo || c > hi) return false;
            lo = 0x80, hi = 0xBF;
        }
        i += need + 1;
    }
    return true;
}

// A fresh temporary folder, removed when the run ends.
inline std::string temporary_dir() {
    static std::vector<std::string> made;
    char templ[] = "/tmp/tavrin-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(templ);
    if (!dir) return std::string();
    if (made.empty())
        std::atexit([] {
            std::error_code ec;
            for (const auto& d : made) std::filesystem::remove_all(d, ec);
        });
    made.emplace_back(dir);
    return dir;
}

// Points the data folder at a fresh temporary one whose log file is
// /dev/null: the targets log on every input, and a long run must not fill
// the disk.
inline void use_private_data_dir() {
    std::string dir = temporary_dir();
    if (dir.empty()) return;
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    std::error_code ec;
    auto logs = std::filesystem::path(dir) / "Tavrin" / "logs";
    std::filesystem::create_directories(logs, ec);
    std::filesystem::create_symlink("/dev/null", logs / "tavrin.log", ec);
}

}  // namespace tavrin::fuzz
