// The application's own updates: the check against the service's version manifest
// (`update_status`), the process-wide slot that keeps the last successful check
// (`LAST_UPDATE_STATUS`), and the settings both update commands share. The installer download
// itself is in installer_download.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_info.h"
#include "lib/records.h"
#include "lib/result.h"
#include "net/http.h"

namespace kavrel {

inline constexpr int UPDATE_CHECK_TIMEOUT_SECS = 10;
// 250 MB (250 x 1,048,576 bytes): an installer of exactly this size is accepted.
inline constexpr std::uint64_t MAX_INSTALLER_BYTES = 262'144'000;
inline constexpr const char* UPDATE_DIR_NAME = "kavrel-desktop-update";
// How long a verified download waits while another run (of this copy of the program or another)
// hands its own installer on: the package installers it tries are watched 20 s each.
inline constexpr int UPDATE_FOLDER_WAIT_SECS = 180;

// The last successful update check, shared by the two update commands under its own lock.
class UpdateStatusSlot {
public:
    // Replaces whatever the slot holds.
    void store(const UpdateStatus& status);
    // A copy of the content; none before the first successful check.
    std::optional<UpdateStatus> copy() const;

private:
    mutable std::mutex m_mutex;
    std::optional<UpdateStatus> m_status;
};

// LAST_UPDATE_STATUS: the process-wide slot. Empty at start, never persisted, never cleared.
UpdateStatusSlot& last_update_status();

// The hosts an installer may be downloaded from: the download host and the service's host, in
// lower case.
std::vector<std::string> allowed_installer_hosts();

// Where the update commands reach the service and keep their files. The defaults are the
// program's own; tests point them at the fake service, a temporary folder and a recording opener.
struct UpdateSettings {
    // The manifest is `origin` + "/api/desktop/version".
    std::string origin = SERVICE_ORIGIN;
    std::chrono::milliseconds check_timeout = std::chrono::seconds(UPDATE_CHECK_TIMEOUT_SECS);

    std::vector<std::string> allowed_hosts = allowed_installer_hosts();
    // Installers come over https only. A build whose service is itself plain http (the fake
    // service on loopback, for trials and end-to-end runs) accepts http too.
    bool allow_http = std::string_view(SERVICE_ORIGIN).starts_with("http://");
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(DOWNLOAD_CONNECT_TIMEOUT_SECS);
    // Longest wait for the answer's head and between two pieces of the body.
    std::chrono::milliseconds read_timeout = std::chrono::seconds(DOWNLOAD_READ_TIMEOUT_SECS);
    std::uint64_t max_installer_bytes = MAX_INSTALLER_BYTES;
    // The update folder; none: UPDATE_DIR_NAME in the user's cache folder.
    std::optional<std::filesystem::path> update_dir;
    // A download streams into an unnamed file where the file system has them; false: into a
    // named file of the run's own, as on a file system without them (tests).
    bool unnamed_download = true;
    std::chrono::milliseconds folder_wait = std::chrono::seconds(UPDATE_FOLDER_WAIT_SECS);
    // Opens the verified installer; none: the desktop's package installer (platform::open_package).
    std::function<Status(const std::filesystem::path&)> open_installer;
    // The slot both commands use; none: LAST_UPDATE_STATUS.
    UpdateStatusSlot* slot = nullptr;

    UpdateStatusSlot& status_slot() const { return slot ? *slot : last_update_status(); }
};

// The command `update_status`: fetches the manifest (anonymous GET, 10 s for the whole exchange,
// no redirect followed), compares its versions with APP_VERSION and, on success only, stores a
// copy of the answer in the slot. Errors: "update client failed: {}", "update check failed: {}",
// "update check returned HTTP {}", "invalid update response: {}", "invalid version {}: {}".
// The installer named by the answer is this platform's (the manifest's "linux" entry).
Result<UpdateStatus> update_status(const UpdateSettings& settings = {});

} // namespace kavrel
