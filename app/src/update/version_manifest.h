// The version manifest the service publishes at /api/desktop/version: the newest version, the
// lowest one still supported, release notes, and one installer entry per platform. Read strictly:
// one JSON object, members matched byte for byte, unknown members skipped, a repeated member, a
// wrong type or a missing required member makes the whole manifest invalid.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel {

// One platform's installer: its address and its SHA-256 as hexadecimal text, taken as they stand
// (checked only when the installer is downloaded).
struct InstallerEntry {
    std::optional<std::string> url;
    std::optional<std::string> sha256;
};

struct VersionResponse {
    std::string latest_version;
    std::string min_supported_version;
    std::optional<std::string> release_notes;
    // The members "windows", "macos" and "linux"; absent or null means none.
    std::optional<InstallerEntry> windows;
    std::optional<InstallerEntry> macos;
    std::optional<InstallerEntry> linux_entry;
};

// The error says what was wrong and where (for diagnostics; the update check shows its own text).
Result<VersionResponse> read_version_manifest(std::string_view body);

} // namespace kavrel
