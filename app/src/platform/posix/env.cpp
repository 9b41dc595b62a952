// The guarded environment store and the known folders derived from it.
#include "platform/platform.h"

#include <mutex>

#include <pwd.h>
#include <unistd.h>

extern char** environ;

namespace kavrel::platform {
namespace {

// A private copy of the process environment, with a mutex around every read and write; the
// transparent comparator lets lookups take a string_view without building a string.
struct EnvStore {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> values;
};

EnvStore& store() {
    // Built once from environ on the first call; the function-local static makes that first build
    // thread-safe, and the store is never deleted, so it outlives other statics.
    static EnvStore* instance = [] {
        auto* s = new EnvStore();
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            auto eq = text.find('=');
            // Entries with no "=" or an empty name are skipped; emplace keeps the first of two
            // entries with the same name.
            if (eq == std::string_view::npos || eq == 0) {
                continue;
            }
            s->values.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
        return s;
    }();
    return *instance;
}

// Treats an unset variable and one set to the empty string alike: both give no folder.
std::optional<fs::path> nonempty_dir(std::string_view name) {
    auto value = env_get(name);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    return fs::path(*value);
}

} // namespace

std::optional<std::string> env_get(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    auto it = s.values.find(name);
    if (it == s.values.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the value stays valid after the lock is released.
    return it->second;
}

void env_set(std::string_view name, std::string_view value) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    s.values.insert_or_assign(std::string(name), std::string(value));
}

void env_unset(std::string_view name) {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    if (auto it = s.values.find(name); it != s.values.end()) {
        s.values.erase(it);
    }
}

// One "NAME=value" string per variable, in name order because the map is sorted, taken under the
// lock as one snapshot.
std::vector<std::string> env_block() {
    auto& s = store();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> block;
    block.reserve(s.values.size());
    for (const auto& [name, value] : s.values) {
        block.push_back(name + "=" + value);
    }
    return block;
}

std::optional<fs::path> home_dir() {
    if (auto home = nonempty_dir("HOME")) {
        return home;
    }
    // getpwuid_r fails with ERANGE when the entry does not fit this buffer; result then stays null
    // and no home is found.
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
        return fs::path(result->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> roaming_app_data_dir() {
    // A relative value is ignored rather than trusted, e.g. XDG_CONFIG_HOME=cfg gives
    // $HOME/.config.
    if (auto dir = nonempty_dir("XDG_CONFIG_HOME"); dir && dir->is_absolute()) {
        return dir;
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".config";
}

std::optional<fs::path> local_app_data_dir() {
    if (auto dir = nonempty_dir("XDG_DATA_HOME"); dir && dir->is_absolute()) {
        return dir;
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".local" / "share";
}

std::optional<fs::path> cache_dir() {
    if (auto dir = nonempty_dir("XDG_CACHE_HOME"); dir && dir->is_absolute()) {
        return dir;
    }
    auto home = home_dir();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".cache";
}

// No fallback: without an absolute XDG_RUNTIME_DIR there is no runtime folder.
std::optional<fs::path> runtime_dir() {
    if (auto dir = nonempty_dir("XDG_RUNTIME_DIR"); dir && dir->is_absolute()) {
        return dir;
    }
    return std::nullopt;
}

fs::path temp_dir() {
    if (auto dir = nonempty_dir("TMPDIR"); dir && dir->is_absolute()) {
        return *dir;
    }
    return fs::path("/tmp");
}

std::vector<fs::path> system_data_dirs() {
    std::vector<fs::path> dirs;
    std::string_view rest;
    auto value = env_get("XDG_DATA_DIRS");
    // Relative and empty items are dropped, e.g. "/opt/share::rel:/usr/share" gives /opt/share and
    // /usr/share; the loop ends after the item with no ":" following it.
    rest = value && !value->empty() ? std::string_view(*value) : "/usr/local/share:/usr/share";
    while (true) {
        auto sep = rest.find(':');
        auto entry = rest.substr(0, sep);
        if (entry.starts_with('/')) {
            dirs.emplace_back(std::string(entry));
        }
        if (sep == std::string_view::npos) {
            return dirs;
        }
        rest.remove_prefix(sep + 1);
    }
}

} // namespace kavrel::platform
