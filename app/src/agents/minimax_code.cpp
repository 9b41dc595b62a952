// MiniMax Code: the configuration run under the lock folder, and the status probe.
#include "agents/minimax_code.h"

#include <utility>

#include "agents/documents.h"
#include "backup/safe_files.h"
#include "config/yaml_document.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// The variable's value without white space at its ends, when anything is left (MiniMax Code trims
// its folder overrides).
std::optional<std::string> nonempty_env(std::string_view name) {
    auto value = platform::env_get(name);
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed(trim_unicode_space(*value));
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

bool present(const fs::path& path) {
    auto meta = platform::metadata(path, /*follow_links=*/false);
    return meta && meta->type != platform::FileType::missing;
}

// The refusal while MiniMax Code holds its lock folder.
std::string lock_held_text(const fs::path& lock_path) {
    return "MiniMax Code is running and holds its config lock " + path_text(lock_path) +
           "; close it and retry.";
}

// Creates the lock folder; none when something already has its name.
Result<std::optional<minimax::ConfigLock>> create_lock(const fs::path& lock_path) {
    auto created = platform::create_dir_exclusive(lock_path);
    if (!created) {
        return fail("cannot acquire MiniMax Code config lock: " + path_text(lock_path) + ": " +
                    created.error());
    }
    if (!*created) {
        return std::optional<minimax::ConfigLock>();
    }
    // Held open, so that release can tell this folder from one another writer made after taking
    // the lock over. Without the handle the folder is left to turn stale rather than guessed at.
    auto folder = platform::FolderHandle::open(lock_path);
    return std::optional<minimax::ConfigLock>(
        std::in_place, lock_path, folder ? std::move(*folder) : platform::FolderHandle());
}

YamlNode minimax_provider(const std::vector<std::string>& models, const std::string& api_key) {
    YamlNode options = yaml_mapping();
    options.set("baseURL", yaml_string(service_api_base()));
    options.set("apiKey", yaml_string(api_key));
    YamlNode model_table = yaml_mapping();
    for (const auto& id : models) {
        YamlNode model = yaml_mapping();
        model.set("name", yaml_string(id));
        model_table.set(id, std::move(model));
    }
    YamlNode entry = yaml_mapping();
    entry.set("kind", yaml_string("custom"));
    entry.set("enabled", yaml_bool(true));
    entry.set("api", yaml_string(uses_anthropic_protocol(models.front()) ? "anthropic-messages"
                                                                         : "openai-completions"));
    entry.set("options", std::move(options));
    entry.set("models", std::move(model_table));
    return entry;
}

} // namespace

// MiniMax Code on Linux (its data-folder rule, packages/config data-dir): a new installation keeps
// its data in the local application-data folder's "minimax"; one that already has ~/.minimax
// keeps it there, and one with the older ~/.mavis moves that to ~/.minimax when it starts (unless
// ~/.mavis is its link to the new folder).
Result<fs::path> minimax_data_dir() {
    if (auto dir = nonempty_env("MINIMAX_DATA_DIR")) {
        return fs::path(*dir);
    }
    if (auto dir = nonempty_env("MAVIS_DATA_DIR")) {
        return fs::path(*dir);
    }
    auto home = platform::home_dir();
    auto local = platform::local_app_data_dir();
    if (!home || !local) {
        return fail("cannot resolve home directory");
    }
    const fs::path earlier = *home / ".minimax";
    const fs::path current = *local / "minimax";
    const fs::path legacy = *home / ".mavis";
    if (present(earlier)) {
        return earlier;
    }
    if (present(legacy)) {
        auto target = platform::canonical(legacy);
        auto current_target = platform::canonical(current);
        auto legacy_meta = platform::metadata(legacy, /*follow_links=*/false);
        bool links_to_current = legacy_meta && legacy_meta->type == platform::FileType::symlink &&
                                target && current_target && *target == *current_target;
        if (!links_to_current) {
            return earlier;
        }
    }
    return current;
}

namespace minimax {

ConfigLock::ConfigLock(fs::path path, platform::FolderHandle folder)
    : m_path(std::move(path)), m_folder(std::move(folder)), m_held(true) {}

ConfigLock::ConfigLock(ConfigLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_folder(std::move(other.m_folder)),
      m_held(std::exchange(other.m_held, false)) {}

ConfigLock& ConfigLock::operator=(ConfigLock&& other) noexcept {
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_folder = std::move(other.m_folder);
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

ConfigLock::~ConfigLock() {
    release();
}

void ConfigLock::release() {
    if (!std::exchange(m_held, false)) {
        return;
    }
    // A writer that found this lock stale may have replaced it by its own: that one is not ours
    // to remove. Only an empty folder goes; a failure leaves it to turn stale.
    if (m_folder.is_at(m_path)) {
        (void)platform::remove_empty_dir(m_path);
    }
    m_folder.close();
}

Result<ConfigLock> acquire_config_lock(const fs::path& config_path) {
    // Named from the path itself, not its display text, so that a path that is not valid UTF-8
    // still gets its lock beside it.
    fs::path lock_path = config_path;
    lock_path += ".lock";

    auto first = create_lock(lock_path);
    if (!first) {
        return fail(first.error());
    }
    if (*first) {
        return std::move(**first);
    }

    auto meta = platform::metadata(lock_path, true);
    if (!meta || meta->type == platform::FileType::missing) {
        return fail(lock_held_text(lock_path));
    }
    std::int64_t now = platform::unix_time_nanos();
    if (meta->modified_ns > now ||
        (now - meta->modified_ns) / NANOS_PER_SECOND <= STALE_LOCK_SECONDS) {
        return fail(lock_held_text(lock_path));
    }

    // Stale: left by a writer that never released it. Take it over once.
    auto own = platform::metadata(lock_path, false);
    if (!own) {
        return fail("cannot inspect a stale MiniMax Code config lock: " + path_text(lock_path) +
                    ": " + own.error());
    }
    Status removed = own->type == platform::FileType::directory ? platform::remove_all(lock_path)
                                                                : platform::remove_file(lock_path);
    if (!removed) {
        return fail("cannot reclaim a stale MiniMax Code config lock: " + path_text(lock_path) +
                    ": " + removed.error());
    }
    auto second = create_lock(lock_path);
    if (!second) {
        return fail(second.error());
    }
    if (!*second) {
        return fail("cannot acquire MiniMax Code config lock: " + path_text(lock_path) +
                    ": another writer took the lock first");
    }
    return std::move(**second);
}

} // namespace minimax

Result<std::vector<fs::path>> minimax_code_config_files() {
    KAVREL_TRY_ASSIGN(dir, minimax_data_dir());
    return std::vector<fs::path>{dir / "config.yaml"};
}

Result<RunGuard> minimax_code_prepare(std::span<const fs::path> files) {
    // The lock goes beside the file: its folder is judged before anything is made there.
    KAVREL_TRY(make_folder_for_writing(files[0], files[0].parent_path(),
                                       "cannot create MiniMax Code config directory"));
    // Held until the run ends, whatever its outcome.
    KAVREL_TRY_ASSIGN(lock, minimax::acquire_config_lock(files[0]));
    return RunGuard(std::make_shared<minimax::ConfigLock>(std::move(lock)));
}

Status edit_minimax_code(const ConfigureInput& input, std::span<const fs::path> files,
                         ConfigureRun& run) {
    KAVREL_TRY_ASSIGN(
        doc, read_yaml_document(run, files[0], SHAPE_MUST_CONTAIN_MAPPING, "MiniMax Code"));
    if (doc.find("custom_provider") == nullptr) {
        doc.set("custom_provider", yaml_mapping());
    }
    YamlNode& providers = *doc.find("custom_provider");
    if (!providers.is_mapping()) {
        return fail(file_failure_text(files[0], "custom_provider must be a mapping"));
    }
    providers.set(PROVIDER_ID, minimax_provider(input.models, input.api_key));
    doc.set("defaultModel", yaml_string("custom_provider:" + std::string(PROVIDER_ID) + "/" +
                                        input.models.front()));
    return stage_yaml(run, files[0], doc);
}

Result<ConfigureResult> configure_minimax_code(const std::vector<std::string>& models,
                                               const std::string& api_key) {
    return configure_with_key("minimax-code", models, api_key);
}

} // namespace kavrel
