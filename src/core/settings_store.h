#pragma once

// The settings document: one JSON object in "tavrin-config.json" in the
// data folder. There is no cache: every read parses the file afresh and
// every write rewrites it whole.
//
// Writes are serialised by one process-wide lock and an advisory file lock
// ("tavrin-config.json.lock") around read-merge-write, so neither another
// thread nor another process can write between a read and its rename; the
// file is replaced atomically (temporary file, fsync, rename), so no reader
// ever meets a half-written file, and temporaries left by a killed save are
// removed by the next one. A stored file that was read and is not a JSON
// object is kept beside as "tavrin-config.json.invalid" before a write
// replaces it (no copy, no write), and so is a file above
// kMaxSettingsFileBytes, which is not even read: every command reads the
// whole document and the page is sent all of it. A file that exists but
// cannot be read is not invalid: the checked reads and every write fail
// with the reason and change nothing. The folder is kept 0700 and the file
// 0600: it holds access tokens.

#include <filesystem>
#include <functional>
#include <optional>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> settings_path();

// A settings value nested deeper than this is refused by a write.
inline constexpr size_t kMaxSettingsValueDepth = 16;
// The largest settings file that is read, and the largest document that a
// write stores. A real document is a few kilobytes, and ten thousand skip
// markers or watch-list entries still fit; but the page is sent the whole
// document with every read and save, and at this size one save already
// takes most of a second on a slow machine.
inline constexpr size_t kMaxSettingsFileBytes = 2u * 1024 * 1024;

// The document before anything is stored: the page's own settings and
// what every level above registered.
Json default_settings();
// Adds a level's settings to the defaults: each key it keeps in the
// document, with the value it has until something is stored. Called once
// per level, before the first read (a namespace-scope initialiser); a key
// belongs to one level only, and a second claim on it is a programming
// error that ends the program.
void register_default_settings(Json defaults);
// The checked reads: the file's read error, if any, is the error.
Result<Json> try_read_config_stored();
Result<Json> try_read_config_raw();
// The same, with the defaults in place of a file that cannot be read; for
// readers that only look (a failed read can then look like no settings,
// but nothing is written from it).
Json read_config_stored();
Json read_config_raw();
// The page's read (get_settings): try_read_config_raw, and a stored file
// that is not used (Invalid) is kept beside as ".invalid" at once rather
// than at the next write, so that the page can say where the user's
// settings went. The first answer after this process kept such a copy
// names it under kKeptCopyNoticeKey (the full path); no other answer has
// that member. A write drops it from its patch.
Result<Json> read_config_for_page();
inline constexpr const char* kKeptCopyNoticeKey = "settingsFileKeptAs";
void merge_object(Json& target, Json patch);
Result<Json> write_config(Json patch);
// A read-modify-write that no other write can interleave with: make_patch
// sees the document as read_config_raw gives it and returns the patch to
// write (or an error, and nothing is written). Keep make_patch quick and
// free of network waits; it runs under the store's write lock.
Result<Json> update_config(const std::function<Result<Json>(const Json& current)>& make_patch);
// What read_config_raw makes of a document read_config_stored gave.
Json normalized_config(Json stored);

// How a level above derives members of the document from others (say,
// members that mirror whichever entry of a list is the active one). Every
// read applies it after the defaults, and every write to the document it
// stores. Installed once, before the first read; until then documents are
// taken as they are.
using SettingsProjection = Json (*)(Json document);
void set_settings_projection(SettingsProjection projection);

// How a level above settles members the page or a hand may have stored
// out of range. The normalised reads apply it before the projection; the
// stored reads and the writes keep what was stored. Installed once, before
// the first read.
using SettingsNormalization = Json (*)(Json document);
void set_settings_normalization(SettingsNormalization normalization);

// Replaces the settings file read (nullptr restores the real one) so that
// tests can meet read errors that running as root would hide. The reader
// answers the file's bytes, nullopt for a missing file, or the error.
using SettingsFileReader = std::function<Result<std::optional<std::string>>(const std::filesystem::path&)>;
void set_settings_file_reader_for_testing(SettingsFileReader reader);

// Creates a folder (and its parents) with owner-only access for new parts.
Result<void> create_private_dir(const std::filesystem::path& dir);

}  // namespace tavrin
