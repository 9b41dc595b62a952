// Private, atomic file writing and timestamped backups.
#include "backup/safe_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <tuple>

#include "lib/app_info.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

std::string shown(const fs::path& path) {
    return platform::display_path(path);
}

fs::path temporary_name_beside(const fs::path& target) {
    return target.parent_path() / (".kavrel-tmp-" + std::to_string(platform::process_id()) + "-" +
                                   std::to_string(platform::unix_time_nanos()));
}

} // namespace

Result<fs::path> app_data_dir() {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) {
        return fail("cannot resolve the user data directory");
    }
    fs::path dir = *roaming / APP_DATA_FOLDER_NAME;
    if (auto created = platform::create_dirs(dir); !created) {
        return fail("create app data dir failed: " + created.error());
    }
    restrict_to_owner(dir);
    return dir;
}

void restrict_to_owner(const fs::path& path) {
    platform::restrict_to_owner(path);
}

namespace {

// write_private_file, telling the caller whether the file was created (and is so its own).
Status write_new_private_file(const fs::path& path, std::string_view bytes, bool& created) {
    created = false;
    auto file = platform::PrivateFile::create_new(path);
    if (!file) {
        return fail("create private file failed: " + file.error());
    }
    created = true;
    if (auto written = file->write_all(bytes); !written) {
        return fail("write private file failed: " + written.error());
    }
    if (auto flushed = file->flush(); !flushed) {
        return fail("flush private file failed: " + flushed.error());
    }
    file->restrict_to_owner();
    file->close();
    return {};
}

} // namespace

Status write_private_file(const fs::path& path, std::string_view bytes) {
    bool created = false;
    return write_new_private_file(path, bytes, created);
}

Status atomic_write(const fs::path& path, std::string_view bytes, const AtomicWriteHooks& hooks) {
    auto own = platform::metadata(path, false);
    if (!own) {
        return fail("inspect " + shown(path) + " failed: " + own.error());
    }
    fs::path target = path;
    if (own->type == platform::FileType::symlink) {
        auto resolved = platform::canonical(path);
        if (!resolved) {
            return fail("resolve symlink " + shown(path) + " failed: " + resolved.error());
        }
        target = *resolved;
    }
    if (!target.has_parent_path() || target.parent_path() == target) {
        return fail("config path has no parent directory");
    }
    fs::path parent = target.parent_path();
    if (auto created = platform::create_dirs(parent); !created) {
        return fail("create config dir failed: " + created.error());
    }
    // A folder at the target can never be replaced by a file; refuse before anything is written.
    if (auto existing = platform::metadata(target, true);
        existing && existing->type == platform::FileType::directory) {
        return fail("remove old config failed: Is a directory");
    }
    fs::path temporary = temporary_name_beside(target);
    if (hooks.before_create) {
        hooks.before_create(temporary);
    }
    bool created = false;
    if (auto written = write_new_private_file(temporary, bytes, created); !written) {
        // A name that already existed belongs to someone else: only our own file goes.
        if (created) {
            (void)platform::remove_file(temporary);
        }
        return written;
    }
    // One rename replaces the old file, so a failure never leaves the target missing.
    Status replaced = hooks.before_replace ? hooks.before_replace(temporary, target) : Status{};
    if (replaced) {
        replaced = platform::rename(temporary, target);
    }
    if (!replaced) {
        (void)platform::remove_file(temporary);
        return fail("replace config failed: " + replaced.error());
    }
    restrict_to_owner(target);
    return {};
}

Status change_files_atomically(const std::vector<FileChange>& changes,
                               const AtomicWriteHooks& hooks) {
    struct Done {
        fs::path path;
        std::optional<std::string> old_content;
    };
    std::vector<Done> done;
    auto undo = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->old_content) {
                (void)atomic_write(it->path, *it->old_content);
            } else {
                (void)platform::remove_file(it->path);
            }
        }
    };
    for (const auto& change : changes) {
        std::optional<std::string> old_content;
        auto meta = platform::metadata(change.path, true);
        if (meta && meta->type != platform::FileType::missing) {
            auto content = platform::read_file(change.path);
            if (!content) {
                undo();
                return fail("read " + shown(change.path) + " failed: " + content.error());
            }
            old_content = std::move(*content);
        }
        if (change.bytes) {
            if (auto written = atomic_write(change.path, *change.bytes, hooks); !written) {
                undo();
                return written;
            }
        } else if (old_content) {
            if (auto removed = platform::remove_file(change.path); !removed) {
                undo();
                return fail("remove " + shown(change.path) + " failed: " + removed.error());
            }
        } else {
            continue; // nothing to delete, nothing to undo
        }
        done.push_back({change.path, std::move(old_content)});
    }
    return {};
}

Status write_files_atomically(const std::vector<std::pair<fs::path, std::string>>& files,
                              const AtomicWriteHooks& hooks) {
    std::vector<FileChange> changes;
    changes.reserve(files.size());
    for (const auto& [path, bytes] : files) {
        changes.push_back({path, bytes});
    }
    return change_files_atomically(changes, hooks);
}

Result<std::string> read_text_file(const fs::path& path) {
    auto content = platform::read_file(path);
    if (!content) {
        return fail("read " + shown(path) + " failed: " + content.error());
    }
    if (!is_valid_utf8(*content)) {
        return fail("read " + shown(path) + " failed: stream did not contain valid UTF-8");
    }
    return content;
}

std::string backup_file_name(const fs::path& path, int year, int month, int day, int hour,
                             int minute, int second, int millisecond) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", year, month, day, hour,
                  minute, second, millisecond);
    std::string name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) {
        name = "config";
    }
    return std::string(stamp) + "-" + name;
}

Result<std::optional<fs::path>> backup_file(std::string_view label, const fs::path& path,
                                            const BackupHooks& hooks) {
    auto meta = platform::metadata(path, true);
    if (!meta || meta->type == platform::FileType::missing) {
        return std::optional<fs::path>{};
    }
    auto data_dir = app_data_dir();
    if (!data_dir) {
        return fail(data_dir.error());
    }
    fs::path backups = *data_dir / "backups";
    if (auto created = platform::create_dirs(backups); !created) {
        return fail("create backup dir failed: " + created.error());
    }
    restrict_to_owner(backups);
    fs::path tool_dir = backups / std::string(label);
    if (auto created = platform::create_dirs(tool_dir); !created) {
        return fail("create tool backup dir failed: " + created.error());
    }
    restrict_to_owner(tool_dir);

    auto bytes = platform::read_file(path);
    if (!bytes) {
        return fail("backup read failed: " + bytes.error());
    }
    // Two backups of one file within the same millisecond would get the same name: wait for the
    // clock to move on rather than fail or change the name format.
    fs::path backup;
    for (int attempt = 0;; ++attempt) {
        auto now = hooks.local_time ? hooks.local_time() : platform::local_time_now();
        backup = tool_dir / backup_file_name(path, now.year, now.month, now.day, now.hour,
                                             now.minute, now.second, now.millisecond);
        auto existing = platform::metadata(backup, false);
        if (!existing || existing->type == platform::FileType::missing || attempt >= 100) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    KAVREL_TRY(write_private_file(backup, *bytes));
    KAVREL_TRY(prune_backups(tool_dir, backup));
    return std::optional<fs::path>(backup);
}

std::optional<std::string> backed_up_name(std::string_view backup_name) {
    // "%Y%m%d-%H%M%S-%3f-" with digits where the form has '0'.
    constexpr std::string_view form = "00000000-000000-000-";
    if (backup_name.size() <= form.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < form.size(); ++i) {
        const char c = backup_name[i];
        if (form[i] == '0' ? (c < '0' || c > '9') : c != form[i]) {
            return std::nullopt;
        }
    }
    return std::string(backup_name.substr(form.size()));
}

Status prune_backups(const fs::path& folder, const std::optional<fs::path>& keep) {
    auto entries = platform::list_dir(folder);
    if (!entries) {
        return fail("read backup dir failed: " + entries.error());
    }
    std::optional<std::string> only;
    if (keep) {
        only = backed_up_name(keep->filename().native());
        if (!only) {
            return {};
        }
    }
    struct Copy {
        std::int64_t modified_ns;
        fs::path path;
        bool operator<(const Copy& other) const {
            return std::tie(modified_ns, path) < std::tie(other.modified_ns, other.path);
        }
    };
    std::map<std::string, std::vector<Copy>> by_file;
    for (const auto& entry : *entries) {
        auto file = backed_up_name(entry.path.filename().native());
        if (!file || (only && *file != *only)) {
            continue;
        }
        auto meta = platform::metadata(entry.path, true);
        if (meta && meta->type == platform::FileType::regular) {
            by_file[*file].push_back({meta->modified_ns, entry.path});
        }
    }
    for (auto& [file, copies] : by_file) {
        std::sort(copies.begin(), copies.end());
        std::size_t excess =
            copies.size() > MAX_BACKUPS_PER_TOOL ? copies.size() - MAX_BACKUPS_PER_TOOL : 0;
        for (const auto& copy : copies) {
            if (excess == 0) {
                break;
            }
            if (keep && copy.path == *keep) {
                continue;
            }
            (void)platform::remove_file(copy.path);
            --excess;
        }
    }
    return {};
}

Status restore_backup(const fs::path& backup, const fs::path& target) {
    auto bytes = platform::read_file(backup);
    if (!bytes) {
        return fail("read backup failed: " + bytes.error());
    }
    return atomic_write(target, *bytes);
}

} // namespace kavrel
