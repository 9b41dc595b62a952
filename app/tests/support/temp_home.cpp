// Temporary folders and homes for tests.
#include "support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace kavrel::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kavrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = fs::path(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

StartedIn::StartedIn(const fs::path& folder) : m_before(fs::current_path()) {
    fs::current_path(folder);
}

StartedIn::~StartedIn() {
    std::error_code ec;
    fs::current_path(m_before, ec);
}

TempHome::TempHome() {
    set_env("HOME", home().string());
    set_env("XDG_CONFIG_HOME", std::nullopt);
    set_env("XDG_DATA_HOME", std::nullopt);
    set_env("XDG_CACHE_HOME", std::nullopt);
    set_env("XDG_RUNTIME_DIR", std::nullopt);
}

TempHome::~TempHome() {
    for (const auto& [name, value] : m_saved) {
        if (value) {
            platform::env_set(name, *value);
        } else {
            platform::env_unset(name);
        }
    }
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
    if (!m_saved.contains(name)) {
        m_saved.emplace(name, platform::env_get(name));
    }
    if (value) {
        platform::env_set(name, *value);
    } else {
        platform::env_unset(name);
    }
}

void TempHome::clear_agent_overrides() {
    for (const char* name :
         {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "GROK_HOME", "KIMI_CODE_HOME", "HERMES_HOME",
          "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "PI_CODING_AGENT_DIR", "CODEBUDDY_CONFIG_DIR",
          "PI_CONFIG_DIR", "OMP_PROFILE", "PI_PROFILE", "CLAUDE_USER_DATA_DIR",
          "OPENCLAW_CONFIG_PATH", "OPENCLAW_STATE_DIR", "OPENCLAW_HOME"}) {
        set_env(name, std::nullopt);
    }
}

void write_file(const fs::path& path, const std::string& content) {
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void write_executable(const fs::path& path, const std::string& content) {
    write_file(path, content);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

} // namespace kavrel::test
