// Safe writes, temporary files: their names, which tell the process that made them and the file
// they were for, and clearing those that killed runs left.
#include "backup/safe_files.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <vector>

#include "backup/safe_files_internal.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

std::string safe_files_internal::name_tag(const fs::path& target) {
    return platform::sha256_hex(target.filename().native()).substr(0, 8);
}

fs::path safe_files_internal::temporary_name_beside(const fs::path& target) {
    return target.parent_path() /
           temporary_file_name(target, platform::process_id(), platform::unix_time_nanos());
}

std::string temporary_file_name(const fs::path& target, std::uint32_t pid, std::int64_t nanos) {
    return ".kavrel-tmp-" + std::to_string(pid) + "-" + std::to_string(nanos) + "-" +
           name_tag(target);
}

namespace {

// What the name of a temporary file tells: the process that made it, when, and, but for the names
// of earlier versions of the program, the tag of the file it was for. None for any other name.
struct TemporaryName {
    std::uint32_t pid = 0;
    std::int64_t made_ns = 0;
    std::optional<std::string> tag;

    // Whether the run that made it may still be writing it (see platform::may_still_run).
    bool live() const { return platform::may_still_run(pid, made_ns); }
};

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
    constexpr std::string_view PREFIX = ".kavrel-tmp-";
    if (!name.starts_with(PREFIX)) {
        return std::nullopt;
    }
    name.remove_prefix(PREFIX.size());
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        auto dash = name.find('-', at);
        parts.push_back(name.substr(at, dash == std::string_view::npos ? dash : dash - at));
        if (dash == std::string_view::npos) {
            break;
        }
        at = dash + 1;
    }
    auto all_of = [](std::string_view part, std::string_view set) {
        return !part.empty() && part.find_first_not_of(set) == std::string_view::npos;
    };
    if (parts.size() < 2 || parts.size() > 3 || !all_of(parts[0], "0123456789") ||
        !all_of(parts[1], "0123456789")) {
        return std::nullopt;
    }
    TemporaryName parsed;
    auto whole = [](std::string_view part, auto& value) {
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        return error == std::errc() && end == part.data() + part.size();
    };
    if (!whole(parts[0], parsed.pid) || !whole(parts[1], parsed.made_ns)) {
        return std::nullopt;
    }
    if (parts.size() == 3) {
        if (parts[2].size() != 8 || !all_of(parts[2], "0123456789abcdef")) {
            return std::nullopt;
        }
        parsed.tag = std::string(parts[2]);
    }
    return parsed;
}

// Whether a backup copy in the tool's folder (in a file's own folder, or directly in the tool's
// folder as earlier versions put them) holds exactly `bytes`.
bool backed_up(const fs::path& tool_dir, std::string_view bytes) {
    auto holds = [&](const platform::DirEntry& entry) {
        return entry.type == platform::FileType::regular &&
               backed_up_name(entry.path.filename().native()) &&
               platform::file_holds(entry.path, bytes).value_or(false);
    };
    auto entries = platform::list_dir(tool_dir);
    if (!entries) {
        return false;
    }
    for (const auto& entry : *entries) {
        if (holds(entry)) {
            return true;
        }
        if (entry.type != platform::FileType::directory) {
            continue;
        }
        auto copies = platform::list_dir(entry.path);
        if (copies && std::any_of(copies->begin(), copies->end(), holds)) {
            return true;
        }
    }
    return false;
}

// Whether the file (links followed) begins with `bytes`: a copy of it cut short holds no byte of
// its own.
bool begins_with(const fs::path& file, std::string_view bytes) {
    auto content = platform::read_regular_file(file);
    return content && std::string_view(content->bytes).starts_with(bytes);
}

// One copy a killed run was writing in a file's backup folder (`lines` its index), written whole
// under a temporary name before it is listed and named: one the index lists already was whole, and
// takes the name it is listed under; one holding what a copy there or the file the folder is for
// (which the killed run had not changed yet) holds, or its beginning, goes; one of other bytes is
// kept as a copy of that file first. Whether it is done with (nothing left to keep).
bool settle_killed_copy(std::string_view label, const fs::path& tool_dir, const fs::path& folder,
                        const std::vector<std::string>& lines, const fs::path& leftover,
                        const TemporaryName& name, const std::string& bytes) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const fs::path listed = folder / lines[i];
        if (name.tag == name_tag(listed) && is_missing(listed)) {
            auto named = move_if_free(leftover, listed);
            return named && *named;
        }
    }
    const fs::path file = lines.front();
    return backed_up(tool_dir, bytes) || begins_with(file, bytes) ||
           backup_copy(label, file, bytes).has_value();
}

// The temporary files a killed run left in the tool's backup folders. Each file's folder gets its
// index under a temporary name first, which holds nothing but the index's first line (the name of
// the file): one of a run that has ended goes when the index holds that line, or when there is no
// index yet (the next copy writes it). The copies are written under temporary names too (see
// settle_killed_copy).
void clear_backup_leftovers(std::string_view label, const fs::path& tool_dir) {
    auto folders = platform::list_dir(tool_dir);
    if (!folders) {
        return;
    }
    const std::string index_tag = name_tag(BACKUP_INDEX_NAME);
    for (const auto& folder : *folders) {
        const fs::path index = folder.path / BACKUP_INDEX_NAME;
        if (folder.type != platform::FileType::directory ||
            !check_folder_for_writing(index, folder.path)) {
            continue;
        }
        auto entries = platform::list_dir(folder.path);
        if (!entries) {
            continue;
        }
        for (const auto& entry : *entries) {
            auto name = parse_temporary_name(entry.path.filename().native());
            if (entry.type != platform::FileType::regular || !name || !name->tag || name->live()) {
                continue;
            }
            auto content = platform::read_regular_file(entry.path);
            if (!content) {
                continue;
            }
            if (name->tag != index_tag) {
                auto lines = backup_index(folder.path);
                if (!lines || !settle_killed_copy(label, tool_dir, folder.path, *lines, entry.path,
                                                  *name, content->bytes)) {
                    continue;
                }
            } else {
                auto text = platform::read_file(index);
                const bool listed = text && text->starts_with(content->bytes);
                if (!listed && !is_missing(index)) {
                    continue;
                }
            }
            // Removed only while it is still the file whose bytes were judged.
            auto now = platform::metadata(entry.path, false);
            if (now && same_state(*now, content->metadata)) {
                (void)platform::remove_file(entry.path);
            }
        }
    }
}

} // namespace

void clear_leftovers(std::string_view label, std::span<const fs::path> files) {
    struct Owned {
        fs::path path;   // as the run names it (its backups are made under this path)
        fs::path target; // where it is written (a link followed)
        std::string tag; // of its temporary files' names
    };
    std::map<fs::path, std::vector<Owned>> folders;
    for (const auto& path : files) {
        auto own = platform::metadata(path, false);
        if (!own) {
            continue;
        }
        fs::path target = path;
        if (own->type == platform::FileType::symlink) {
            auto resolved = platform::canonical(path);
            if (!resolved) {
                continue;
            }
            target = *resolved;
        }
        if (target.has_parent_path()) {
            folders[target.parent_path()].push_back({path, target, name_tag(target)});
        }
    }
    std::optional<fs::path> tool_dir;
    if (auto roaming = platform::roaming_app_data_dir()) {
        tool_dir = *roaming / APP_DATA_FOLDER_NAME / "backups" / std::string(label);
        clear_backup_leftovers(label, *tool_dir);
    }
    for (const auto& [folder, owned] : folders) {
        // Nothing is taken from, nor removed in, a folder someone else could change.
        if (!check_folder_for_writing(owned.front().path, folder)) {
            continue;
        }
        auto entries = platform::list_dir(folder);
        if (!entries) {
            continue;
        }
        for (const auto& entry : *entries) {
            auto name = parse_temporary_name(entry.path.filename().native());
            if (entry.type != platform::FileType::regular || !name || name->live()) {
                continue;
            }
            const Owned* owner = nullptr;
            if (name->tag) {
                auto found = std::find_if(owned.begin(), owned.end(), [&](const Owned& file) {
                    return file.tag == *name->tag;
                });
                if (found == owned.end()) {
                    continue;
                }
                owner = &*found;
            }
            auto content = platform::read_regular_file(entry.path);
            if (!content) {
                continue;
            }
            const std::string& bytes = content->bytes;
            auto held_by = [&](const Owned& file) {
                return platform::file_holds(file.target, bytes).value_or(false);
            };
            bool elsewhere = owner != nullptr ? held_by(*owner)
                                              : std::any_of(owned.begin(), owned.end(), held_by);
            elsewhere = elsewhere || (tool_dir && backed_up(*tool_dir, bytes));
            if (!elsewhere && (owner == nullptr || !backup_copy(label, owner->path, bytes))) {
                continue;
            }
            // Removed only while it is still the file whose bytes were judged.
            auto now = platform::metadata(entry.path, false);
            if (now && same_state(*now, content->metadata)) {
                (void)platform::remove_file(entry.path);
            }
        }
    }
}

} // namespace kavrel
