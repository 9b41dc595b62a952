// The credential store and the gateway token.
#include "auth/credentials.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "backup/safe_files.h"
#include "lib/app_info.h"
#include "lib/json.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

std::mutex& credential_lock() {
    static std::mutex lock;
    return lock;
}

// The file's content as last read, kept (under the credential lock) for as long as the file is
// provably unchanged, so that the gateway's credential reads on every request cost one stat
// instead of a whole read. Every write through this store drops it; a file that was replaced,
// resized or touched since shows another identity, size or change time. A file changed very
// shortly before it was read is not kept: file times advance in clock ticks, and a second change
// within the same tick would look the same.
struct ReadCache {
    bool valid = false;
    std::string path;
    std::string folder; // the roaming folder of `file`
    fs::path file;
    platform::Metadata seen;
    CredentialMap map;
};

ReadCache& read_cache() {
    static ReadCache cache;
    return cache;
}

// Changes younger than this, at the time of reading, leave the read uncached (a few clock ticks).
constexpr std::int64_t RECENT_CHANGE_NS = 50'000'000;

bool same_file(const platform::Metadata& a, const platform::Metadata& b) {
    return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

Result<CredentialMap> parse_credentials(const fs::path& path) {
    auto text = read_text_file(path);
    if (!text) {
        return fail(text.error());
    }
    auto parsed = parse_json(*text);
    CredentialMap map;
    if (!parsed || !parsed->is_object()) {
        return map;
    }
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_string()) {
            return CredentialMap{};
        }
        map.emplace(key, value.get<std::string>());
    }
    return map;
}

// Load for a change: unlike a plain read, a file that exists but cannot be read is an error,
// so a save can never replace it by a file holding only the new credential.
Result<CredentialMap> load_for_change() {
    auto dir = app_data_dir();
    if (!dir) {
        return fail(dir.error());
    }
    fs::path path = *dir / CREDENTIALS_FILE_NAME;
    auto meta = platform::metadata(path, true);
    if (!meta || meta->type == platform::FileType::missing) {
        return CredentialMap{};
    }
    return parse_credentials(path);
}

// A plain read, under the lock: creates nothing, and answers the cached content while the file is
// unchanged. Nothing (no file, unreadable, damaged) is an empty map.
const CredentialMap& read_for_lookup() {
    static const CredentialMap none;
    auto& cache = read_cache();
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) {
        cache.valid = false;
        return none;
    }
    // The file's path is made again only when its folder changed (paths cost allocations).
    if (cache.folder != roaming->native() || cache.file.empty()) {
        cache.folder = roaming->native();
        cache.file = *roaming / APP_DATA_FOLDER_NAME / CREDENTIALS_FILE_NAME;
    }
    const fs::path& path = cache.file;
    auto meta = platform::metadata(path, true);
    if (!meta || meta->type == platform::FileType::missing) {
        cache.valid = false;
        return none;
    }
    if (cache.valid && cache.path == path.native() && same_file(cache.seen, *meta)) {
        return cache.map;
    }
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    auto map = parse_credentials(path);
    if (!map) {
        cache.valid = false;
        return none;
    }
    // The identity was taken before the read: a change in between shows at the next lookup.
    cache.valid = now - std::max(meta->modified_ns, meta->changed_ns) > RECENT_CHANGE_NS;
    cache.path = path.native();
    cache.seen = *meta;
    cache.map = std::move(*map);
    return cache.map;
}

} // namespace

Result<CredentialMap> load_credentials() {
    return load_for_change();
}

std::string credentials_file_text(const CredentialMap& credentials) {
    if (credentials.empty()) {
        return "{}\n";
    }
    std::string text = "{\n";
    bool first = true;
    for (const auto& [key, value] : credentials) {
        if (!first) {
            text += ",\n";
        }
        first = false;
        text += "  " + json_quote(key) + ": " + json_quote(value);
    }
    text += "\n}\n";
    return text;
}

Status save_credentials(const CredentialMap& credentials) {
    read_cache().valid = false;
    auto dir = app_data_dir();
    if (!dir) {
        return fail(dir.error());
    }
    return atomic_write(*dir / CREDENTIALS_FILE_NAME, credentials_file_text(credentials));
}

std::optional<std::string> credential_get(std::string_view key) {
    std::lock_guard lock(credential_lock());
    const auto& map = read_for_lookup();
    auto it = map.find(std::string(key));
    if (it == map.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<std::optional<std::string>>
credential_get_several(std::initializer_list<std::string_view> keys) {
    std::lock_guard lock(credential_lock());
    const auto& map = read_for_lookup();
    std::vector<std::optional<std::string>> values;
    values.reserve(keys.size());
    for (auto key : keys) {
        auto it = map.find(std::string(key));
        values.push_back(it == map.end() ? std::nullopt : std::optional(it->second));
    }
    return values;
}

Status credential_update(const std::function<bool(CredentialMap&)>& change) {
    std::lock_guard lock(credential_lock());
    read_cache().valid = false;
    auto map = load_credentials();
    if (!map) {
        return fail(map.error());
    }
    if (!change(*map)) {
        return {};
    }
    return save_credentials(*map);
}

Status credential_set(std::string_view key, std::string_view value) {
    return credential_update([&](CredentialMap& map) {
        map.insert_or_assign(std::string(key), std::string(value));
        return true;
    });
}

Status credential_remove(std::string_view key) {
    return credential_update([&](CredentialMap& map) { return map.erase(std::string(key)) > 0; });
}

Result<std::string> random_token(std::size_t count) {
    auto bytes = platform::random_bytes(count);
    if (!bytes) {
        return fail(bytes.error());
    }
    return platform::base64url_encode(*bytes);
}

Result<std::string> new_gateway_token() {
    KAVREL_TRY_ASSIGN(random, random_token(32));
    return "qtx_" + random;
}

Result<std::string> gateway_token() {
    std::string token;
    std::string error;
    auto updated = credential_update([&](CredentialMap& map) {
        auto it = map.find(CRED_GATEWAY_TOKEN);
        if (it != map.end() && !it->second.empty()) {
            token = it->second;
            return false;
        }
        auto made = new_gateway_token();
        if (!made) {
            error = made.error();
            return false;
        }
        token = *made;
        map.insert_or_assign(CRED_GATEWAY_TOKEN, token);
        return true;
    });
    if (!updated) {
        return fail(updated.error());
    }
    if (!error.empty()) {
        return fail(error);
    }
    return token;
}

Status remove_session_credentials(const CredentialRemover& remove) {
    Status first = {};
    for (const char* key :
         {CRED_DEVICE_TOKEN, CRED_DEVICE_EMAIL, CRED_API_KEY, CRED_GATEWAY_TOKEN}) {
        // Every removal is tried: a device that cannot drop one secret should still lose the
        // others it can.
        if (auto removed = remove(key); !removed && first) {
            first = fail("remove credential " + std::string(key) + " failed: " + removed.error());
        }
    }
    return first;
}

Status logout() {
    return remove_session_credentials();
}

void logout_if_device_token(std::string_view sent_token) {
    (void)credential_update([&](CredentialMap& map) {
        auto it = map.find(CRED_DEVICE_TOKEN);
        if (it == map.end() || it->second != sent_token) {
            return false;
        }
        for (const char* key :
             {CRED_DEVICE_TOKEN, CRED_DEVICE_EMAIL, CRED_API_KEY, CRED_GATEWAY_TOKEN}) {
            map.erase(key);
        }
        return true;
    });
}

} // namespace kavrel
