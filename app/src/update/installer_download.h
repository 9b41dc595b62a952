// The command `install_update`: downloads the installer that the last successful update check
// named, verifies its size and SHA-256 while it streams into a private file, and hands it to the
// desktop's default handler for packages. It neither waits for the installer nor ends the
// program; the UI offers to quit so that the package can replace it.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"
#include "update/update_check.h"
#include "update/web_url.h"

namespace kavrel {

// The file name used when the address yields none.
inline constexpr const char* DEFAULT_INSTALLER_NAME = "kavrel-desktop-installer";
// Given to a file name without a dot: this platform's package type.
inline constexpr const char* DEFAULT_INSTALLER_EXTENSION = ".deb";

// Parses the address and accepts it only over https (see UpdateSettings::allow_http) and on one
// of the allowed hosts, compared exactly after lower-casing (no subdomains, no trailing dot).
// Errors: "invalid installer URL: {parser's description}", "installer URL must use https",
// "installer URL is not on an allowed Kavrel host".
Result<WebUrl> validate_installer_url(std::string_view text, const UpdateSettings& settings = {});

// The file name for the downloaded installer: the path's last segment (still percent-encoded),
// sanitised; DEFAULT_INSTALLER_NAME when that is empty, "." or ".."; DEFAULT_INSTALLER_EXTENSION
// appended when it has no dot.
std::string installer_file_name(const WebUrl& url);

// Every character but ASCII letters, digits, "-", "." and "_" becomes one "_" (a non-ASCII
// character too, however many bytes it takes).
std::string sanitize_file_name(std::string_view text);

// Whether a file of this name is a package this platform installs (.deb or .AppImage).
bool is_installable_package(std::string_view file_name);

// The command: answers the verified installer's path. Errors, in the order they are checked:
// "run an update check before installing", "no installer is available for this platform",
// "installer SHA-256 is missing or invalid", the address errors above, "installer {} is not a
// .deb or .AppImage package", "update download client failed: {}", "installer download failed:
// {}", "installer download returned HTTP {}", "installer is larger than the 250 MB limit",
// "create update dir failed: {}", "create installer file failed: {}", "read installer failed: {}",
// "write installer failed: {}", "flush installer failed: {}", "installer SHA-256 does not match",
// "could not open installer: {}".
Result<std::string> install_update(const UpdateSettings& settings = {});

} // namespace kavrel
