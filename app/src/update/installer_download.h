// The command `install_update`: downloads the installer that the last successful update check
// named, verifies its size and SHA-256 while it streams into a private file, and hands it to the
// desktop's package installer (GNOME Software, KDE Discover or another installer of the desktop
// database; never the default handler of the type, an archive viewer on GNOME). It waits for the
// opener's own answer, not for the installation, and does not end the program; the UI offers to
// quit so that the package can replace it.
#pragma once

#include <filesystem>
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

// Whether a file of this name is a package this platform's installers open: a Debian package
// (.deb). Nothing else is downloaded: an AppImage, say, would arrive as a private file that
// cannot run.
bool is_installable_package(std::string_view file_name);

// Put between the reason an installer could not be opened and the command that installs the
// package by hand; the UI finds the command after it and offers to copy it.
inline constexpr const char* MANUAL_INSTALL_MARK = "; install it with: ";
// The command that installs the package from a terminal: "sudo apt install " and the package's
// absolute path (apt takes a path, with a "/", as a local file), in single quotes when it holds
// anything a shell would read otherwise, and in $'…' quotes with \xHH escapes when it holds a
// character that is not seen as itself (a tab, a line break, a direction mark) or bytes that are
// not UTF-8, so that a copy of the command names exactly that file.
std::string manual_install_command(const std::filesystem::path& package);

// How the file of a download in progress is named where it needs a name (a file system without
// unnamed files), followed by a random part.
inline constexpr const char* PARTIAL_INSTALLER_PREFIX = ".partial-";

// The file in the update folder that lists the packages the app itself put there, one a line:
// "{device} {inode} {size} {modified_ns} {name}". Only a package listed there, and still that
// very file, is ever removed: a package of the user's own in the folder stays.
inline constexpr const char* DOWNLOADED_PACKAGES_LIST = ".kavrel-packages";

// The command: answers the verified installer's path. Each run, in this copy of the program or
// another, downloads into a file of its own, which has no name at all where the file system
// allows it and is removed on every failure; only a whole, verified installer is moved under the
// installer's name, in one step, and opened while no other run can replace it. What the update
// folder keeps: the package last handed to the package installer (which opens it again when the
// user installs it) stays until a newer one has been verified and handed over, then the earlier
// packages the app downloaded go (DOWNLOADED_PACKAGES_LIST); a download that fails changes nothing
// there. A download removes only the partial
// files of runs that ended; files that are not the app's own and subfolders are never touched.
// Errors, in the order they are checked: "run an update check before installing", "no installer
// is available for this platform", "installer SHA-256 is missing or invalid", the address errors
// above, "installer {} is not a .deb package", "update download client failed: {}", "installer
// download failed: {}", "installer download returned HTTP {}", "installer is larger than the 250
// MB limit", "create update dir failed: {folder}: {}", "create installer file failed: {path}:
// {}", "read installer failed: {}", "write installer failed: {path}: {}", "flush installer
// failed: {path}: {}", "installer SHA-256 does not match", "another copy of Kavrelon Desktop is
// opening an installer; try again when it is done" (after UpdateSettings::folder_wait), "create
// installer file failed: {path}: {}" (moving it into place), "could not open installer: {reason};
// install it with: sudo apt install {path}" (the verified file stays).
Result<std::string> install_update(const UpdateSettings& settings = {});

// Removes the named files of downloads whose run has ended without finishing them (the program
// was closed or killed mid-download on a file system without unnamed files). Called at start-up;
// a verified installer stays, since its package installer may still be reading it.
void remove_abandoned_installer_downloads(const UpdateSettings& settings = {});

} // namespace kavrel
