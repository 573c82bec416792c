#include "core/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/log.h"
#include "core/startup_registry.h"
#include "core/utf8.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/read_file.h"
#include "platform/system_error.h"
#include "platform/unique_fd.h"

namespace tavrin {
namespace {

constexpr const char* kSettingsFile = "tavrin-config.json";

// Serialises read-merge-write so that no write can be built from a file
// another write is replacing. Readers need no lock: the file is replaced
// by rename, so they see the old or the new content, never a mix.
std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

std::string size_cap_text() { return std::to_string(kMaxSettingsFileBytes / (1024 * 1024)) + " MiB"; }

// What the settings file holds: nothing (missing), its bytes, or the mark
// that it is larger than the store reads at all.
struct FileText {
    bool exists = false;
    bool too_large = false;
    std::string bytes;
};

enum class StoredKind { Missing, Object, Invalid };

struct Stored {
    StoredKind kind = StoredKind::Missing;
    // Why an Invalid file is not used, in words for the log.
    std::string reason;
    Json object;
};

std::mutex g_reader_mutex;
SettingsFileReader g_reader;

std::atomic<SettingsProjection> g_projection{nullptr};
std::atomic<SettingsNormalization> g_normalization{nullptr};

Json projected(Json document) {
    SettingsProjection projection = g_projection.load();
    return projection ? projection(std::move(document)) : document;
}

// A file that exists but cannot be read (permission, I/O error, too many
// open files, a folder in its place) is neither missing nor invalid, and
// nothing may be written over it. A file above the size cap is not read
// past it.
Result<FileText> read_settings_file(const std::filesystem::path& path) {
    std::optional<Result<std::optional<std::string>>> hooked;
    {
        std::lock_guard lock(g_reader_mutex);
        if (g_reader) hooked = g_reader(path);
    }
    Result<std::optional<std::string>> text =
        hooked ? std::move(*hooked) : platform::read_file(path, kMaxSettingsFileBytes);
    if (!hooked && !text && text.error().kind() != ErrorKind::TooLarge)
        return Error("Cannot read the settings file: " + text.error().message());
    FileText out;
    if (!text) {
        if (text.error().kind() != ErrorKind::TooLarge) return std::move(text).error();
        out.exists = true;
        out.too_large = true;
        return out;
    }
    if (!text->has_value()) return out;
    out.exists = true;
    out.too_large = (*text)->size() > kMaxSettingsFileBytes;
    if (!out.too_large) out.bytes = std::move(**text);
    return out;
}

// Only a file that was read and is not a JSON object, or one above the
// size cap, is Invalid; every other failure is an error for the caller to
// pass on.
Result<Stored> read_stored() {
    const std::filesystem::path path = TRY(settings_path());
    const FileText text = TRY(read_settings_file(path));
    Stored out;
    if (!text.exists) return out;
    out.kind = StoredKind::Invalid;
    if (text.too_large) {
        out.reason = "it is larger than the limit of " + size_cap_text();
        return out;
    }
    out.reason = "it is not a JSON object";
    if (!is_valid_utf8(text.bytes)) return out;
    auto parsed = parse_json(text.bytes);
    if (!parsed || !parsed->is_object()) return out;
    out.kind = StoredKind::Object;
    out.reason.clear();
    out.object = std::move(*parsed);
    return out;
}

// The copy of an unusable settings file this process kept, told to the
// page once: armed by the first copy, taken by the first get_settings
// answer after it, and never armed again in this process's lifetime.
struct KeptCopyNotice {
    std::mutex mutex;
    bool armed = false;
    bool told = false;
    std::string path;
};

KeptCopyNotice& kept_copy_notice() {
    static KeptCopyNotice notice;
    return notice;
}

bool kept_copy_known() {
    auto& notice = kept_copy_notice();
    std::lock_guard lock(notice.mutex);
    return notice.armed || notice.told;
}

void arm_kept_copy_notice(const std::filesystem::path& kept) {
    auto& notice = kept_copy_notice();
    std::lock_guard lock(notice.mutex);
    if (notice.armed || notice.told) return;
    notice.armed = true;
    notice.path = kept.string();
}

std::optional<std::string> take_kept_copy_notice() {
    auto& notice = kept_copy_notice();
    std::lock_guard lock(notice.mutex);
    if (!notice.armed) return std::nullopt;
    notice.armed = false;
    notice.told = true;
    return notice.path;
}

// Keeps an Invalid settings file beside as ".invalid" (the last such copy
// is replaced). Called under the write locks.
Result<void> keep_invalid_copy(const std::filesystem::path& path, const std::string& reason) {
    auto invalid = path;
    invalid += ".invalid";
    std::error_code ec;
    std::filesystem::copy_file(path, invalid, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Error("Cannot keep a copy of the unreadable settings file: " + ec.message());
    ::chmod(invalid.c_str(), 0600);
    append_log("WARN", std::string("The settings file was not used (") + reason + "); kept as " + invalid.string());
    arm_kept_copy_notice(invalid);
    return {};
}

Json overlay(Stored stored) {
    Json doc = default_settings();
    if (stored.kind == StoredKind::Object)
        for (auto it = stored.object.begin(); it != stored.object.end(); ++it) doc[it.key()] = std::move(it.value());
    return doc;
}

// Temporary files of a save that was killed before its rename. Called
// under the file lock, so no other writer is using one of them.
void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::string prefix = target.filename().string() + ".tmp-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) ::unlink(it->path().c_str());
    }
}

// An advisory lock on a file beside the settings file, held for a whole
// read-merge-write so that another process (a second instance, the command
// driver) never writes between our read and our rename.
class FileLock {
public:
    static Result<FileLock> take(const std::filesystem::path& target) {
        auto lock_path = target;
        lock_path += ".lock";
        platform::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) return Error("Cannot lock the settings file: " + platform::errno_text(errno));
        while (::flock(fd.get(), LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            return Error("Cannot lock the settings file: " + platform::errno_text(errno));
        }
        return FileLock(std::move(fd));
    }

private:
    explicit FileLock(platform::UniqueFd fd) : m_fd(std::move(fd)) {}
    platform::UniqueFd m_fd;  // closing it releases the lock
};

}  // namespace

void set_settings_projection(SettingsProjection projection) { g_projection.store(projection); }

void set_settings_normalization(SettingsNormalization normalization) { g_normalization.store(normalization); }

void set_settings_file_reader_for_testing(SettingsFileReader reader) {
    std::lock_guard lock(g_reader_mutex);
    g_reader = std::move(reader);
}

Result<void> create_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (std::filesystem::is_directory(partial, ec)) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return Error(platform::errno_text(errno));
    }
    if (!std::filesystem::is_directory(dir, ec)) return Error("Not a directory");
    return {};
}

Result<std::filesystem::path> app_data_dir() {
    std::filesystem::path base;
    if (auto local = platform::env("LOCALAPPDATA")) base = *local;
    else if (auto roaming = platform::env("APPDATA")) base = *roaming;
    else if (auto xdg = platform::env("XDG_DATA_HOME"); xdg && !xdg->empty()) base = *xdg;
    else if (auto home = platform::env("HOME"); home && !home->empty())
        base = std::filesystem::path(*home) / ".local" / "share";
    else return Error("Cannot resolve local data directory");
    auto dir = base / "Tavrin";
    if (auto made = create_private_dir(dir); !made) return std::move(made).error();
    // A folder made by an older version, or by hand, may be open to others;
    // it holds access tokens.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 0700);
    return dir;
}

Result<std::filesystem::path> settings_path() { return TRY(app_data_dir()) / kSettingsFile; }

namespace {

// The page's own settings, which no level of the native side reads; the
// levels above add theirs (register_default_settings).
Json page_defaults() {
    Json d = Json::object();
    d["themeMode"] = "dark";
    d["overviewCollapseEnabled"] = false;
    d["searchHistory"] = Json::array();
    d["detailArtworkBackdrop"] = false;
    d["logExportDir"] = "";
    d["showResourceTags"] = true;
    d["disableLeftDrawerHover"] = false;
    d["disableRightDrawerHover"] = false;
    d["detailSlimProgressEnabled"] = true;
    return d;
}

StartupRegistry<Json>& defaults_registry() {
    static auto& registry = *new StartupRegistry<Json>(page_defaults());
    return registry;
}

}  // namespace

void register_default_settings(Json defaults) {
    defaults_registry().update([&](Json& document) {
        for (auto it = defaults.begin(); it != defaults.end(); ++it) {
            // Two levels that both claim a key would make the document
            // depend on which of them was linked last: the program must not
            // start so.
            if (document.contains(it.key())) {
                std::fprintf(stderr, "tavrin: two default values for the setting %s\n", it.key().c_str());
                std::abort();
            }
            document[it.key()] = std::move(it.value());
        }
    });
}

Json default_settings() { return defaults_registry().copy(); }

Result<Json> try_read_config_stored() {
    auto stored = read_stored();
    if (!stored) return std::move(stored).error();
    return overlay(std::move(stored).value());
}

Json read_config_stored() {
    auto stored = read_stored();
    return overlay(stored ? std::move(stored).value() : Stored{});
}

namespace {

Json normalized(Json doc) {
    SettingsNormalization normalization = g_normalization.load();
    if (normalization) doc = normalization(std::move(doc));
    return projected(std::move(doc));
}

}  // namespace

Json normalized_config(Json stored) { return normalized(std::move(stored)); }

Json read_config_raw() { return normalized(read_config_stored()); }

Result<Json> try_read_config_raw() { return normalized(TRY(try_read_config_stored())); }

void merge_object(Json& target, Json patch) {
    if (!target.is_object() || !patch.is_object()) return;
    for (auto it = patch.begin(); it != patch.end(); ++it) target[it.key()] = std::move(it.value());
}

namespace {

// Each value is walked recursively when the file is written and indented
// once per level, so deep nesting is refused before it reaches the file.
Result<void> check_patch_depth(const Json& patch) {
    if (!patch.is_object()) return {};
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (json_depth(it.value()) > kMaxSettingsValueDepth)
            return Error("The setting " + it.key() + " is nested deeper than " +
                         std::to_string(kMaxSettingsValueDepth) + " levels.");
    }
    return {};
}

// The body of a write: patch merged over stored, the file as it was read
// under the locks. The caller holds write_mutex() and the file lock.
Result<Json> write_config_locked(Stored stored, Json patch, const std::filesystem::path& path) {
    if (auto deep = check_patch_depth(patch); !deep) return std::move(deep).error();
    // The notice is no setting: a page or tool that hands an answer of
    // get_settings back must not store it.
    if (patch.is_object()) patch.erase(kKeptCopyNoticeKey);
    bool keep_invalid = stored.kind == StoredKind::Invalid;
    std::string reason = stored.reason;
    Json doc = overlay(std::move(stored));
    merge_object(doc, std::move(patch));
    doc = projected(std::move(doc));
    std::string text = dump_json(doc, 2);
    // What is written here is read back by every command and sent whole to
    // the page: a document the reads would refuse is not stored.
    if (text.size() > kMaxSettingsFileBytes)
        return Error("The settings document would be larger than " + size_cap_text() + ".");

    if (keep_invalid) {
        // Whatever the user had there is not ours to destroy: without its
        // copy the write does not happen.
        if (auto kept = keep_invalid_copy(path, reason); !kept) return std::move(kept).error();
    }
    remove_stale_temporaries(path);
    TRY(platform::write_private_file(path, text));
    return doc;
}

// Runs body under both locks: the in-process mutex first (threads), then
// the file lock (processes).
Result<Json> locked_write(const std::function<Result<Json>(const std::filesystem::path&)>& body) {
    std::lock_guard lock(write_mutex());
    auto path = settings_path();
    if (!path) return std::move(path).error();
    auto file_lock = FileLock::take(*path);
    if (!file_lock) return std::move(file_lock).error();
    return body(*path);
}

}  // namespace

Result<Json> write_config(Json patch) {
    return locked_write([&](const std::filesystem::path& path) -> Result<Json> {
        return write_config_locked(TRY(read_stored()), std::move(patch), path);
    });
}

Result<Json> update_config(const std::function<Result<Json>(const Json& current)>& make_patch) {
    // One read serves make_patch and the write: no other write can come
    // between them while both locks are held.
    return locked_write([&](const std::filesystem::path& path) -> Result<Json> {
        Stored stored = TRY(read_stored());
        Json patch = TRY(make_patch(normalized(overlay(stored))));
        return write_config_locked(std::move(stored), std::move(patch), path);
    });
}

Result<Json> read_config_for_page() {
    auto stored = read_stored();
    if (!stored) return std::move(stored).error();
    if (stored->kind == StoredKind::Invalid && !kept_copy_known()) {
        // Kept now, not at the next write: the page is about to show an
        // empty program, and the user is told where the old file went.
        // Under the write locks, and only while the file is still the one
        // that was refused. A copy that fails leaves the answer as it is;
        // the next write then fails on it.
        (void)locked_write([](const std::filesystem::path& path) -> Result<Json> {
            auto again = read_stored();
            if (!again) return std::move(again).error();
            if (again->kind != StoredKind::Invalid) return Json();
            if (auto kept = keep_invalid_copy(path, again->reason); !kept) return std::move(kept).error();
            return Json();
        });
    }
    Json doc = normalized(overlay(std::move(stored).value()));
    doc.erase(kKeptCopyNoticeKey);
    if (auto kept = take_kept_copy_notice()) doc[kKeptCopyNoticeKey] = *kept;
    return doc;
}

}  // namespace tavrin
