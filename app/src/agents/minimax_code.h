// MiniMax Code: the service as the custom provider "kavrelon" in its config.yaml and the first
// chosen model as its default model, written while holding MiniMax Code's own lock folder
// ("config.yaml.lock" beside the file), the one lock this program shares with another program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agents/agent_row.h"
#include "platform/platform.h"

namespace kavrel {

// MINIMAX_DATA_DIR, else MAVIS_DATA_DIR (each trimmed, when anything is left), else where
// MiniMax Code keeps its data on Linux: ~/.minimax when it exists (or the older ~/.mavis, which
// MiniMax Code moves there), else "minimax" in the local application-data folder
// ($XDG_DATA_HOME or ~/.local/share). Looks only at those folders' metadata.
Result<std::filesystem::path> minimax_data_dir();

// The agent's files and edit step (see AgentRow).
Result<std::vector<std::filesystem::path>> minimax_code_config_files();
Status edit_minimax_code(const ConfigureInput& input, std::span<const fs::path> files,
                         ConfigureRun& run);
Result<RunGuard> minimax_code_prepare(std::span<const fs::path> files);

Result<ConfigureResult> configure_minimax_code(const std::vector<std::string>& models,
                                               const std::string& api_key);

namespace minimax {

// A lock folder older than this (whole seconds since its last modification) was left behind by
// a writer that died, and is taken over.
inline constexpr std::int64_t STALE_LOCK_SECONDS = 10;

// The held lock folder. Released when the guard ends (or by release()): the folder is removed
// only while it is still the one this guard created and only when it is empty; a failure to
// remove it is ignored (the folder turns stale and the next run takes it over).
class ConfigLock {
public:
    ConfigLock(std::filesystem::path path, platform::FolderHandle folder);
    ConfigLock(ConfigLock&& other) noexcept;
    ConfigLock& operator=(ConfigLock&& other) noexcept;
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;
    ~ConfigLock();

    const std::filesystem::path& path() const { return m_path; }
    void release();

private:
    std::filesystem::path m_path;
    platform::FolderHandle m_folder; // the folder this guard created, held open
    bool m_held = false;
};

// Creates the lock folder beside the configuration file (its path with ".lock" appended). A
// fresh folder of another writer (or one dated in the future) answers "MiniMax Code is running
// and holds its config lock {lock}; close it and retry."; a stale one is removed, with its
// contents, and created once more. A failure names the lock folder: "cannot acquire MiniMax Code
// config lock: {lock}: {cause}" (likewise "cannot inspect a stale ..." and "cannot reclaim a stale
// ...").
Result<ConfigLock> acquire_config_lock(const std::filesystem::path& config_path);

} // namespace minimax
} // namespace kavrel
