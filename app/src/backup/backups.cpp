// Safe writes, backups: each file's copies in a folder of its own with an index of the order they
// were made in, pruning by that order, and restore.
#include "backup/safe_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <tuple>

#include "backup/safe_files_internal.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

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

namespace {

// The lines of an index, each a JSON string; none when the text is not an index (its first line,
// the file's name, is none). A later line that is none is passed over: one another copy of the
// program is still appending, or one a full disk cut short (the next line then follows it).
std::optional<std::vector<std::string>> index_lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        auto value = parse_json(line);
        if (!value || !value->is_string()) {
            if (lines.empty()) {
                return std::nullopt;
            }
            continue;
        }
        lines.push_back(value->get<std::string>());
    }
    if (lines.empty()) {
        return std::nullopt;
    }
    return lines;
}

// The folder of one file's copies in the tool's folder, made with its index when it is new. The
// index's first line names the file; a folder whose index names another file (two paths with the
// same 64-bit digest, never seen) is passed over for the next number.
Result<fs::path> path_backup_folder(const fs::path& tool_dir, const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) {
        absolute = path;
    }
    const std::string digest = platform::sha256_hex(absolute.native()).substr(0, 16);
    std::string name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) {
        name = "config";
    }
    const std::string first_line = json_quote(shown(absolute)) + "\n";
    for (int number = 1; number <= 9; ++number) {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
        // "-" + std::to_string(number), which inserts in front of a string (GCC bug 105329).
        std::string folder_name = name + "-" + digest;
        if (number > 1) {
            folder_name += '-';
            folder_name += std::to_string(number);
        }
        fs::path folder = tool_dir / folder_name;
        fs::path index = folder / BACKUP_INDEX_NAME;
        KAVREL_TRY(make_folder_for_writing(index, folder, "create tool backup dir failed"));
        restrict_to_owner(folder);
        if (is_missing(index)) {
            // Written whole under another name and then given its own in one step, so that a
            // second copy of the program never reads half an index.
            fs::path temporary = temporary_name_beside(index);
            bool created = false;
            KAVREL_TRY(write_new_private_file(temporary, first_line, created, index));
            auto placed = move_if_free(temporary, index);
            if (placed && *placed) {
                return folder;
            }
            (void)platform::remove_file(temporary);
        }
        auto text = platform::read_file(index);
        if (!text) {
            return fail("read backup index failed: " + shown(index) + ": " + text.error());
        }
        if (auto lines = index_lines(*text); lines && lines->front() == shown(absolute)) {
            return folder;
        }
    }
    return fail("create tool backup dir failed: no free backup folder for " + shown(path));
}

// The lines of the folder's index, if it can be read and is well formed.
std::optional<std::vector<std::string>> read_index(const fs::path& folder) {
    auto text = platform::read_file(folder / BACKUP_INDEX_NAME);
    if (!text) {
        return std::nullopt;
    }
    return index_lines(*text);
}

// The newest copy the folder's index lists that is still there, if any.
std::optional<fs::path> newest_copy(const fs::path& folder) {
    auto lines = read_index(folder);
    if (!lines) {
        return std::nullopt;
    }
    // The first line names the file; the copies follow, oldest first.
    for (std::size_t i = lines->size() - 1; i >= 1; --i) {
        const std::string& name = (*lines)[i];
        if (!backed_up_name(name)) {
            continue;
        }
        fs::path copy = folder / name;
        auto meta = platform::metadata(copy, false);
        if (meta && meta->type == platform::FileType::regular) {
            return copy;
        }
    }
    return std::nullopt;
}

// Lists a copy in the folder's index: one line, in one write. An index that does not end with a
// line break (a line cut short by a full disk) gets one first, so that the new line stands alone.
Status list_copy(const fs::path& folder, const fs::path& copy) {
    const fs::path index = folder / BACKUP_INDEX_NAME;
    std::string line = json_quote(copy.filename().native()) + "\n";
    if (auto text = platform::read_file(index); text && !text->empty() && !text->ends_with('\n')) {
        line.insert(line.begin(), '\n');
    }
    if (auto listed = platform::append_to_file(index, line); !listed) {
        return fail("write backup index failed: " + shown(index) + ": " + listed.error());
    }
    return {};
}

} // namespace

std::optional<std::vector<std::string>> safe_files_internal::backup_index(const fs::path& folder) {
    return read_index(folder);
}

Result<std::optional<fs::path>> backup_file(std::string_view label, const fs::path& path,
                                            const BackupHooks& hooks) {
    auto snapshot = read_snapshot(path);
    if (!snapshot) {
        return fail("backup " + snapshot.error());
    }
    if (!snapshot->bytes) {
        return std::optional<fs::path>{};
    }
    KAVREL_TRY_ASSIGN(copy, backup_copy(label, path, *snapshot->bytes, {}, hooks));
    return std::optional<fs::path>(std::move(copy));
}

Result<fs::path> backup_copy(std::string_view label, const fs::path& path, std::string_view bytes,
                             std::span<const fs::path> keep, const BackupHooks& hooks) {
    auto data_dir = app_data_dir();
    if (!data_dir) {
        return fail(data_dir.error());
    }
    // Each folder is judged before anything is made in it: a backups folder that is a link into
    // another account's folder gets nothing of the user's, not even the name of the file.
    fs::path backups = *data_dir / "backups";
    KAVREL_TRY(make_folder_for_writing(backups, backups, "create backup dir failed"));
    restrict_to_owner(backups);
    fs::path tool_dir = backups / std::string(label);
    KAVREL_TRY(make_folder_for_writing(tool_dir, tool_dir, "create tool backup dir failed"));
    restrict_to_owner(tool_dir);
    KAVREL_TRY_ASSIGN(folder, path_backup_folder(tool_dir, path));
    KAVREL_TRY(check_folder_for_writing(folder / BACKUP_INDEX_NAME, folder));

    // The same bytes as the newest copy add nothing, and would push older versions out: a run
    // that is refused before it writes backs the file up again every time it is tried.
    if (auto newest = newest_copy(folder);
        newest && platform::file_holds(*newest, bytes).value_or(false)) {
        return *newest;
    }

    // The copy is written whole under a temporary name (which pruning passes over), listed, and
    // only then given its name: a name of the backup form always holds a whole copy, so a copy
    // that failed (a full disk) or was cut short (a killed run) is never taken for the first one,
    // and a copy that has its name is listed, which keeps another copy of the program pruning
    // meanwhile from taking it for an old one (unlisted copies count as the oldest). Two backups of
    // one file within the same millisecond would get the same name: the second waits for the clock
    // to move on rather than fail or change the name format.
    fs::path backup;
    for (int attempt = 0;; ++attempt) {
        auto now = hooks.local_time ? hooks.local_time() : platform::local_time_now();
        backup = folder / backup_file_name(path, now.year, now.month, now.day, now.hour, now.minute,
                                           now.second, now.millisecond);
        if (!is_missing(backup) && attempt < 100) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (hooks.before_copy_written) {
            hooks.before_copy_written(backup);
        }
        const fs::path temporary = temporary_name_beside(backup);
        bool created = false;
        if (auto written = write_new_private_file(temporary, bytes, created, backup); !written) {
            if (created) {
                (void)platform::remove_file(temporary);
            }
            return fail(written.error());
        }
        if (auto listed = list_copy(folder, backup); !listed) {
            (void)platform::remove_file(temporary);
            return fail(listed.error());
        }
        if (hooks.after_copy_listed) {
            hooks.after_copy_listed(backup);
        }
        auto named = move_if_free(temporary, backup);
        if (named && *named) {
            break;
        }
        (void)platform::remove_file(temporary);
        // A name taken by another copy of the program in the same millisecond: the next one.
        if (!named || attempt >= 100) {
            return fail("write backup failed: " + shown(backup) + ": " +
                        (named ? std::string("the name is taken") : named.error()));
        }
    }
    std::vector<fs::path> kept(keep.begin(), keep.end());
    kept.push_back(backup);
    KAVREL_TRY(prune_backups(folder, kept));
    return backup;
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

Status prune_backups(const fs::path& folder, std::span<const fs::path> keep) {
    auto lines = read_index(folder);
    if (!lines) {
        return {}; // without the order of the copies, none is known to be old
    }
    auto entries = platform::list_dir(folder);
    if (!entries) {
        return fail("read backup dir failed: " + shown(folder) + ": " + entries.error());
    }
    // Place in the order the copies were made: the index's line, or before every listed copy for
    // one it does not list (then by modification time and name).
    std::map<std::string, std::size_t> listed_at;
    for (std::size_t i = 1; i < lines->size(); ++i) {
        listed_at.emplace((*lines)[i], i);
    }
    struct Copy {
        std::size_t listed; // 0: not listed
        std::int64_t modified_ns;
        fs::path path;
        std::uint64_t size;
        bool operator<(const Copy& other) const {
            return std::tie(listed, modified_ns, path) <
                   std::tie(other.listed, other.modified_ns, other.path);
        }
    };
    std::vector<Copy> copies;
    for (const auto& entry : *entries) {
        const std::string name = entry.path.filename().native();
        if (entry.type != platform::FileType::regular || !backed_up_name(name)) {
            continue;
        }
        auto meta = platform::metadata(entry.path, false);
        if (!meta || meta->type != platform::FileType::regular) {
            continue;
        }
        auto at = listed_at.find(name);
        copies.push_back(
            {at == listed_at.end() ? 0 : at->second, meta->modified_ns, entry.path, meta->size});
    }
    std::sort(copies.begin(), copies.end());
    // The first copy the index lists that is there is the file as it was before the program first
    // changed it (a listed copy that never got its name is not there).
    auto first = std::find_if(copies.begin(), copies.end(),
                              [](const Copy& copy) { return copy.listed != 0; });
    // From the newest back, each version's newest copy is kept until there are enough versions:
    // an older copy of bytes kept already adds none (a file going back and forth between two
    // versions would push the others out). Bytes are compared only between copies of one size.
    struct Version {
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Version> versions;
    auto kept_already = [&](const Copy& copy) {
        std::optional<std::string> bytes;
        for (const auto& version : versions) {
            if (version.size != copy.size) {
                continue;
            }
            if (!bytes) {
                auto read = platform::read_file(copy.path);
                if (!read) {
                    return false;
                }
                bytes = std::move(*read);
            }
            if (platform::file_holds(version.path, *bytes).value_or(false)) {
                return true;
            }
        }
        return false;
    };
    for (auto at = copies.rbegin(); at != copies.rend(); ++at) {
        if (first != copies.end() && at->path == first->path) {
            continue;
        }
        if (versions.size() < MAX_BACKUPS_PER_TOOL && !kept_already(*at)) {
            versions.push_back({at->path, at->size});
        } else if (std::find(keep.begin(), keep.end(), at->path) == keep.end()) {
            (void)platform::remove_file(at->path);
        }
    }
    return {};
}

Status restore_backup(const fs::path& backup, const fs::path& target) {
    auto bytes = platform::read_file(backup);
    if (!bytes) {
        return fail("read backup failed: " + shown(backup) + ": " + bytes.error());
    }
    return atomic_write(target, *bytes);
}

} // namespace kavrel
