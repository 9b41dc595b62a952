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

// The lines of an index, each a JSON string; none when the text is not an index.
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
            // A line another copy of the program is still appending ends the index here.
            if (text.empty() && end == std::string_view::npos && !lines.empty()) {
                break;
            }
            return std::nullopt;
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

} // namespace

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

    // The copy is listed before it is written: a copy of another run not listed yet would count as
    // older than every listed one, and another copy of the program pruning meanwhile could take it.
    // Two backups of one file within the same millisecond would get the same name: the second
    // waits for the clock to move on rather than fail or change the name format.
    fs::path backup;
    for (int attempt = 0;; ++attempt) {
        auto now = hooks.local_time ? hooks.local_time() : platform::local_time_now();
        backup = folder / backup_file_name(path, now.year, now.month, now.day, now.hour, now.minute,
                                           now.second, now.millisecond);
        if (!is_missing(backup) && attempt < 100) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        if (auto listed = platform::append_to_file(folder / BACKUP_INDEX_NAME,
                                                   json_quote(backup.filename().native()) + "\n");
            !listed) {
            return fail("write backup index failed: " + shown(folder / BACKUP_INDEX_NAME) + ": " +
                        listed.error());
        }
        bool created = false;
        auto written = write_new_private_file(backup, bytes, created, backup);
        if (written) {
            break;
        }
        if (created) {
            (void)platform::remove_file(backup);
            return fail(written.error());
        }
        // A name taken by another copy of the program in the same millisecond: the next one.
        if (is_missing(backup) || attempt >= 100) {
            return fail(written.error());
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
        copies.push_back({at == listed_at.end() ? 0 : at->second, meta->modified_ns, entry.path});
    }
    std::sort(copies.begin(), copies.end());
    // The first copy the index lists is the file as it was before the program first changed it.
    const std::string oldest = lines->size() > 1 ? (*lines)[1] : std::string();
    const std::size_t newest_from =
        copies.size() > MAX_BACKUPS_PER_TOOL ? copies.size() - MAX_BACKUPS_PER_TOOL : 0;
    for (std::size_t i = 0; i < newest_from; ++i) {
        const fs::path& path = copies[i].path;
        if (path.filename().native() == oldest ||
            std::find(keep.begin(), keep.end(), path) != keep.end()) {
            continue;
        }
        (void)platform::remove_file(path);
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
