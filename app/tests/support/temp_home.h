// A temporary home folder for a test: HOME and the XDG folders point into it through the
// environment store, so nothing reads or writes the developer's own files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kavrel::test {

namespace fs = std::filesystem;

// A fresh, empty folder removed again at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const fs::path& home() const { return m_dir.path(); }
    fs::path roaming() const { return home() / ".config"; }
    fs::path local() const { return home() / ".local" / "share"; }
    fs::path app_data() const { return roaming() / "Kavrelon Desktop"; }

    // Sets or clears a variable in the environment store for the life of this object.
    void set_env(const std::string& name, const std::optional<std::string>& value);
    // Clears the agents' folder overrides (CODEX_HOME, CLAUDE_CONFIG_DIR, ...), so that every
    // agent's files lie in their default places under this home.
    void clear_agent_overrides();

private:
    TempDir m_dir;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The folder the program runs in, for the length of a test. Node finds the modules NODE_OPTIONS
// names from there, and looks in every folder above it for a package that maps them: a test that
// depends on that starts in a folder of its own choosing, not wherever the tests were run from
// (a checkout under /tmp, where anyone could put a package.json).
class StartedIn {
public:
    explicit StartedIn(const fs::path& folder);
    ~StartedIn();
    StartedIn(const StartedIn&) = delete;
    StartedIn& operator=(const StartedIn&) = delete;

private:
    fs::path m_before;
};

// Writes a file, creating its folders.
void write_file(const fs::path& path, const std::string& content);
std::string read_file(const fs::path& path);
// Writes a program the user may execute (mode 0755), creating its folders; by default a shell
// script that does nothing.
void write_executable(const fs::path& path, const std::string& content = "#!/bin/sh\nexit 0\n");

} // namespace kavrel::test
