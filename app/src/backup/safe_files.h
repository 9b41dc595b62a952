// Private, atomic file writing and timestamped backups. Every file the program writes goes
// through here: the credential file and the agents' configuration files.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "platform/platform.h"

namespace kavrel {

namespace fs = std::filesystem;

inline constexpr const char* BACKUP_TIMESTAMP_FORMAT = "%Y%m%d-%H%M%S-%3f";
// Copies kept of each backed-up file name in one tool's backup folder.
inline constexpr std::size_t MAX_BACKUPS_PER_TOOL = 10;

// "Kavrelon Desktop" in the roaming application-data folder, created and made private.
Result<fs::path> app_data_dir();

// Access for the current user only. Never fails.
void restrict_to_owner(const fs::path& path);

// Creates the file new (failing when anything exists there), writes, flushes; private from the
// first byte.
Status write_private_file(const fs::path& path, std::string_view bytes);

// Test seams of atomic_write.
struct AtomicWriteHooks {
    // Called with the temporary file's name just before it is created.
    std::function<void(const fs::path& temporary)> before_create;
    // Called after the temporary file is complete and before it replaces the target.
    std::function<Status(const fs::path& temporary, const fs::path& target)> before_replace;
};

// Replaces the file's content as a whole through a temporary file beside it; a symbolic link is
// followed to its final target and itself kept.
Status atomic_write(const fs::path& path, std::string_view bytes,
                    const AtomicWriteHooks& hooks = {});

// Writes the files in order; when one fails, the earlier ones get their old content back (or are
// deleted when they did not exist).
Status write_files_atomically(const std::vector<std::pair<fs::path, std::string>>& files,
                              const AtomicWriteHooks& hooks = {});

// One change for change_files_atomically: the file's new content, or none to delete it.
struct FileChange {
    fs::path path;
    std::optional<std::string> bytes;
};

// write_files_atomically that may also delete files: the changes are made in order, and when one
// fails the earlier ones are undone (old content written back, a created file deleted). Deleting
// a file that is not there does nothing.
Status change_files_atomically(const std::vector<FileChange>& changes,
                               const AtomicWriteHooks& hooks = {});

// The whole file as UTF-8 text (a byte-order mark stays part of it).
Result<std::string> read_text_file(const fs::path& path);

// Test seam of backup_file: the local time a backup is named after (the system's when unset).
struct BackupHooks {
    std::function<platform::LocalTime()> local_time;
};

// Copies the file into the tool's backup folder; none when there is no file.
Result<std::optional<fs::path>> backup_file(std::string_view label, const fs::path& path,
                                            const BackupHooks& hooks = {});

// Keeps, for each backed-up file name, the newest MAX_BACKUPS_PER_TOOL copies and deletes older
// ones; only `keep`'s file name when given, and `keep` itself never. "Newest" goes by the copy's
// modification time (then by name), which the end of daylight saving time does not turn back as
// it does the local time in the names. Files whose names are not of the backup form are left.
Status prune_backups(const fs::path& folder, const std::optional<fs::path>& keep = std::nullopt);

// The backed-up file's name within a backup's name ("20260304-050607-008-auth.json": "auth.json");
// none for a name of another form.
std::optional<std::string> backed_up_name(std::string_view backup_name);

Status restore_backup(const fs::path& backup, const fs::path& target);

// The name a backup made at `time` gets: the timestamp, "-", the file's name (or "config").
std::string backup_file_name(const fs::path& path, int year, int month, int day, int hour,
                             int minute, int second, int millisecond);

} // namespace kavrel
