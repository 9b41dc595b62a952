// Safe writes, reading: the hold-still step every text and every replaced file goes through, the
// files read for a change (taken only once they hold still), and plain text files.
#include "backup/safe_files.h"

#include <thread>
#include <utility>
#include <vector>

#include "backup/safe_files_internal.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

bool safe_files_internal::same_state(const platform::Metadata& a, const platform::Metadata& b,
                                     bool change_time) {
    return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns && (!change_time || a.changed_ns == b.changed_ns);
}

void safe_files_internal::pause_for(std::chrono::microseconds pause) {
    if (pause.count() > 0) {
        std::this_thread::sleep_for(pause);
    }
}

std::optional<NotStill> safe_files_internal::first_not_still(std::span<const SeenFile> files,
                                                             std::chrono::microseconds pause) {
    if (files.empty()) {
        return std::nullopt;
    }
    pause_for(pause);
    for (std::size_t index = 0; index < files.size(); ++index) {
        const SeenFile& file = files[index];
        platform::Metadata last = file.seen;
        for (int look = 1;; ++look) {
            auto now = platform::look_at_file(file.path);
            if (!now) {
                return NotStill{index, now.error()};
            }
            if (!now->open_for_writing.value_or(false) &&
                same_state(now->metadata, last, !file.change_time_late)) {
                break;
            }
            if (!file.may_settle || look >= STILL_LOOKS) {
                return NotStill{index, std::nullopt};
            }
            last = now->metadata;
            pause_for(pause);
        }
        auto same = platform::file_holds(file.path, file.bytes);
        if (!same) {
            return NotStill{index, same.error()};
        }
        if (!*same) {
            return NotStill{index, std::nullopt};
        }
    }
    return std::nullopt;
}

Result<bool> safe_files_internal::held_still(const SeenFile& file,
                                             std::chrono::microseconds pause) {
    auto moved = first_not_still(std::span<const SeenFile>(&file, 1), pause);
    if (moved && moved->failure) {
        return fail(*moved->failure);
    }
    return !moved;
}

Result<std::optional<platform::Metadata>>
safe_files_internal::look_as_read(const fs::path& path, std::string_view expected) {
    KAVREL_TRY_ASSIGN(look, platform::look_at_file(path));
    if (look.open_for_writing.value_or(false)) {
        return std::optional<platform::Metadata>();
    }
    KAVREL_TRY_ASSIGN(same, platform::file_holds(path, expected));
    if (!same) {
        return std::optional<platform::Metadata>();
    }
    return std::optional<platform::Metadata>(look.metadata);
}

namespace {

// Whether the file that looked as `looked` has gone from the path since (deleted, or replaced by
// another file), so that a read of the path that failed tells nothing about the file: a path
// based file system (FUSE) answers a file renamed over between the look and the open with "No
// such file or directory" although the name holds the new file.
Result<bool> gone_since(const fs::path& path, const platform::Metadata& looked) {
    KAVREL_TRY_ASSIGN(now, platform::metadata(path, true));
    return now.type == platform::FileType::missing || now.device != looked.device ||
           now.inode != looked.inode;
}

// One try of read_still_snapshots: each file looked at and read, in order. `changing` names the
// first one that was being written, changed while it was read or went since its look (and the
// try ends there); `seen` gets how each file read looked (a missing one: nothing).
Result<StillSnapshots> read_each(std::span<const fs::path> paths,
                                 const std::function<void(const fs::path&)>& after_look,
                                 std::vector<platform::Metadata>& seen) {
    StillSnapshots read;
    seen.clear();
    for (const auto& path : paths) {
        auto look = platform::look_at_file(path);
        if (!look) {
            return fail("read " + shown(path) + " failed: " + look.error());
        }
        if (after_look) {
            after_look(path);
        }
        if (look->metadata.type == platform::FileType::missing) {
            read.snapshots.push_back({.path = path, .bytes = std::nullopt});
            seen.emplace_back();
            continue;
        }
        if (look->open_for_writing.value_or(false)) {
            read.changing = path;
            break;
        }
        bool vanished = false;
        auto content = platform::read_regular_file(path, platform::MAX_READ_BYTES, &vanished);
        if (!content) {
            // Gone since the look (deleted, or replaced): a file that changed.
            auto gone = gone_since(path, look->metadata);
            if (vanished || (gone && *gone)) {
                read.changing = path;
                break;
            }
            return fail("read " + shown(path) + " failed: " + content.error());
        }
        // Read while it changed, or cut short (truncated by a program yet to write).
        if (!same_state(content->metadata, look->metadata) ||
            content->bytes.size() != content->metadata.size) {
            read.changing = path;
            break;
        }
        read.snapshots.push_back({.path = path, .bytes = std::move(content->bytes)});
        seen.push_back(content->metadata);
    }
    return read;
}

} // namespace

Result<FileSnapshot> read_snapshot(const fs::path& path) {
    FileSnapshot snapshot{.path = path, .bytes = std::nullopt};
    for (int look = 0;; ++look) {
        auto meta = platform::metadata(path, true);
        if (!meta) {
            return fail("read " + shown(path) + " failed: " + meta.error());
        }
        if (meta->type == platform::FileType::missing) {
            return snapshot;
        }
        bool vanished = false;
        auto content = platform::read_regular_file(path, platform::MAX_READ_BYTES, &vanished);
        if (content) {
            snapshot.bytes = std::move(content->bytes);
            return snapshot;
        }
        auto gone = gone_since(path, *meta);
        if (look + 1 >= STILL_LOOKS || !(vanished || (gone && *gone))) {
            return fail("read " + shown(path) + " failed: " + content.error());
        }
    }
}

Result<StillSnapshots>
read_still_snapshots(std::span<const fs::path> paths, std::chrono::microseconds pause,
                     const std::function<void(const fs::path&)>& after_look) {
    std::optional<fs::path> changing;
    for (int attempt = 0; attempt < STILL_LOOKS; ++attempt) {
        if (attempt > 0) {
            pause_for(pause);
        }
        std::vector<platform::Metadata> seen;
        KAVREL_TRY_ASSIGN(read, read_each(paths, after_look, seen));
        changing = read.changing;
        if (changing) {
            continue;
        }
        std::vector<SeenFile> files;
        for (std::size_t i = 0; i < read.snapshots.size(); ++i) {
            if (const auto& bytes = read.snapshots[i].bytes) {
                files.push_back({.path = read.snapshots[i].path, .seen = seen[i], .bytes = *bytes});
            }
        }
        auto moved = first_not_still(files, pause);
        if (!moved) {
            return read;
        }
        if (moved->failure) {
            return fail("read " + shown(files[moved->index].path) + " failed: " + *moved->failure);
        }
        changing = files[moved->index].path;
    }
    return StillSnapshots{.snapshots = {}, .changing = changing};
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

} // namespace kavrel
