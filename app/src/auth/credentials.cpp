// The credential store and the gateway token.
#include "auth/credentials.h"

#include <mutex>

#include "backup/safe_files.h"
#include "lib/json.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

std::mutex& credential_lock() {
    static std::mutex lock;
    return lock;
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
    auto dir = app_data_dir();
    if (!dir) {
        return fail(dir.error());
    }
    return atomic_write(*dir / CREDENTIALS_FILE_NAME, credentials_file_text(credentials));
}

std::optional<std::string> credential_get(std::string_view key) {
    std::lock_guard lock(credential_lock());
    auto map = load_credentials();
    if (!map) {
        return std::nullopt;
    }
    auto it = map->find(std::string(key));
    if (it == map->end()) {
        return std::nullopt;
    }
    return it->second;
}

Status credential_update(const std::function<bool(CredentialMap&)>& change) {
    std::lock_guard lock(credential_lock());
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

void credential_remove(std::string_view key) {
    (void)credential_update([&](CredentialMap& map) { return map.erase(std::string(key)) > 0; });
}

Result<std::string> random_token(std::size_t count) {
    auto bytes = platform::random_bytes(count);
    if (!bytes) {
        return fail(bytes.error());
    }
    return platform::base64url_encode(*bytes);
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
        auto random = random_token(32);
        if (!random) {
            error = random.error();
            return false;
        }
        token = "qtx_" + *random;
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

void logout() {
    for (const char* key :
         {CRED_DEVICE_TOKEN, CRED_DEVICE_EMAIL, CRED_API_KEY, CRED_GATEWAY_TOKEN}) {
        credential_remove(key);
    }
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
