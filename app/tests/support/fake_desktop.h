// A fake desktop for the tests of opening files and packages: programs first on PATH that record
// how they were started, and a desktop database (XDG_DATA_DIRS) of desktop entries and MIME
// caches, as update-desktop-database writes them.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace kavrel::test {

class FakeDesktop {
public:
    // PATH holds only the fake programs' folder; XDG_DATA_DIRS only the fake database;
    // XDG_CURRENT_DESKTOP names `desktop` (none: not set).
    explicit FakeDesktop(TempHome& home, std::optional<std::string> desktop = "GNOME");

    const fs::path& bin() const { return m_bin.path(); }
    // The system data folder of the database; its entries lie in applications/.
    fs::path share() const { return m_share.path(); }

    // A program that records its arguments, then runs `then` (shell text, e.g. "exit 3" or
    // "exec /bin/sleep 30").
    void program(const std::string& name, const std::string& then = "exit 0");
    // The arguments the program was last started with; none when it was not started.
    std::optional<std::vector<std::string>> arguments(const std::string& name) const;

    // A desktop entry of the system database (`folder`: another applications folder).
    void entry(const std::string& id, const std::string& content,
               std::optional<fs::path> folder = std::nullopt);
    // The system database's mimeinfo.cache: for each type, its desktop-file ids in order.
    void mime_cache(const std::map<std::string, std::vector<std::string>>& types);

    // Debian's GNOME desktop as the package installer sees it: the Archive Manager, the default
    // for Debian packages, and GNOME Software's local-file entry (under the older type name),
    // with `gnome_software` as its program (see `program`).
    void gnome(const std::string& gnome_software = "exit 0");

private:
    TempDir m_bin;
    TempDir m_share;
};

} // namespace kavrel::test
