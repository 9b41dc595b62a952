// Private, atomic file writing and timestamped backups.
#include "backup/safe_files.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <thread>
#include <tuple>

#include "lib/app_info.h"
#include "lib/json.h"
#include "lib/utf8.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

std::string shown(const fs::path& path) {
    return platform::display_path(path);
}

// Eight hex digits of the SHA-256 of the file's name: the tag of its temporary files' names.
std::string name_tag(const fs::path& target) {
    return platform::sha256_hex(target.filename().native()).substr(0, 8);
}

fs::path temporary_name_beside(const fs::path& target) {
    return target.parent_path() /
           temporary_file_name(target, platform::process_id(), platform::unix_time_nanos());
}

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

} // namespace

namespace {

Status refuse(const fs::path& file, const platform::UnsafeFolder& unsafe,
              std::string_view verb = "write") {
    const std::string refusing = "refusing to " + std::string(verb) + " " + shown(file);
    const std::string at = shown(unsafe.folder);
    switch (unsafe.reason) {
    case platform::UnsafeFolder::Reason::other_owner:
        return fail(refusing + ": the folder " + at + " belongs to another user");
    case platform::UnsafeFolder::Reason::link_of_other_owner:
        return fail(refusing + ": the link " + at + " belongs to another user");
    case platform::UnsafeFolder::Reason::others_can_write:
        break;
    }
    return fail(refusing + ": other users can write to the folder " + at);
}

} // namespace

Status check_folder_for_writing(const fs::path& file, const fs::path& folder) {
    auto unsafe = platform::find_unsafe_folder(folder, platform::home_dir());
    if (!unsafe) {
        return fail("refusing to write " + shown(file) + ": cannot check the folder " +
                    shown(folder) + ": " + unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return refuse(file, **unsafe);
}

Status check_link_for_writing(const fs::path& file) {
    auto unsafe = platform::find_unsafe_link(file, platform::home_dir());
    if (!unsafe) {
        return fail("refusing to write " + shown(file) +
                    ": cannot check the link: " + unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return refuse(file, **unsafe);
}

Status make_folder_for_writing(const fs::path& file, const fs::path& folder,
                               std::string_view failure) {
    auto failed = [&](const std::string& cause) {
        return fail((failure.empty() ? std::string() : std::string(failure) + ": ") +
                    shown(folder) + ": " + cause);
    };
    // The names to make, the nearest to the root first, and the nearest part that exists.
    std::vector<fs::path> missing;
    fs::path existing = folder;
    for (;;) {
        auto own = platform::metadata(existing, /*follow_links=*/false);
        if (!own || own->type != platform::FileType::missing || !existing.has_relative_path() ||
            existing.parent_path() == existing) {
            // A name that cannot be looked at is judged as it is: the check says why it fails.
            break;
        }
        missing.insert(missing.begin(), existing);
        existing = existing.parent_path();
    }
    KAVREL_TRY(check_folder_for_writing(file, existing.empty() ? fs::path(".") : existing));
    if (missing.empty()) {
        // There already: it must be a folder.
        if (auto there = platform::create_dirs(folder); !there) {
            return failed(there.error());
        }
        return {};
    }
    std::vector<fs::path> made;
    auto undo = [&] {
        for (auto at = made.rbegin(); at != made.rend(); ++at) {
            (void)platform::remove_empty_dir(*at);
        }
    };
    for (const auto& name : missing) {
        auto created = platform::create_dir_exclusive(name);
        if (!created) {
            undo();
            return failed(created.error());
        }
        if (*created) {
            made.push_back(name);
        }
    }
    // Made in a folder that passed, but a default access list there may still let others in.
    if (auto safe = check_folder_for_writing(file, folder); !safe) {
        undo();
        return safe;
    }
    return {};
}

Status check_program_for_running(const fs::path& program) {
    auto unsafe = platform::find_unsafe_program(program, platform::home_dir());
    if (!unsafe) {
        return fail("refusing to run " + shown(program) + ": cannot check it: " + unsafe.error());
    }
    if (!*unsafe) {
        return {};
    }
    return refuse(program, **unsafe, "run");
}

Result<fs::path> app_data_dir() {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) {
        return fail("cannot resolve the user data directory");
    }
    fs::path dir = *roaming / APP_DATA_FOLDER_NAME;
    // Checked before it is made private: a folder others could write to may hold what they put
    // there (a link named like the credential file), which making it private would not remove.
    KAVREL_TRY(make_folder_for_writing(dir, dir, "create app data dir failed"));
    restrict_to_owner(dir);
    return dir;
}

void restrict_to_owner(const fs::path& path) {
    platform::restrict_to_owner(path);
}

namespace {

// write_private_file, telling the caller whether the file was created (and is so its own). Its
// texts name `named`: the file the user knows, which a temporary file is written for.
Status write_new_private_file(const fs::path& path, std::string_view bytes, bool& created,
                              const fs::path& named) {
    created = false;
    auto file = platform::PrivateFile::create_new(path);
    if (!file) {
        return fail("create private file failed: " + shown(named) + ": " + file.error());
    }
    created = true;
    if (auto written = file->write_all(bytes); !written) {
        return fail("write private file failed: " + shown(named) + ": " + written.error());
    }
    if (auto flushed = file->flush(); !flushed) {
        return fail("flush private file failed: " + shown(named) + ": " + flushed.error());
    }
    file->restrict_to_owner();
    file->close();
    return {};
}

// What a change expects to find at its file.
struct Expectation {
    enum class Kind { anything, absent, content } kind = Kind::anything;
    std::string_view bytes;
};

Expectation expect_read(const std::optional<std::string>& read) {
    return read ? Expectation{Expectation::Kind::content, *read}
                : Expectation{Expectation::Kind::absent, {}};
}

bool is_missing(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    return meta && meta->type == platform::FileType::missing;
}

// Whether nothing is at the path (links followed). A look that fails (a folder on the way without
// search permission, a failing disk) is said as it is: it tells nothing about the file.
Result<bool> nothing_at(const fs::path& path) {
    KAVREL_TRY_ASSIGN(meta, platform::metadata(path, true));
    return meta.type == platform::FileType::missing;
}

// Renames when nothing has the name `to`; false (nothing moved) when something has. Where the
// file system cannot refuse in the same step, the name is looked at just before.
Result<bool> move_if_free(const fs::path& from, const fs::path& to) {
    KAVREL_TRY_ASSIGN(outcome, platform::rename_no_replace(from, to));
    if (outcome == platform::RenameOutcome::unsupported) {
        KAVREL_TRY_ASSIGN(free, nothing_at(to));
        if (!free) {
            return false;
        }
        KAVREL_TRY(platform::rename(from, to));
        return true;
    }
    return outcome == platform::RenameOutcome::done;
}

// Whether the file at `path` is still as expected.
Result<bool> still_as_expected(const fs::path& path, const Expectation& expected) {
    switch (expected.kind) {
    case Expectation::Kind::anything:
        return true;
    case Expectation::Kind::absent:
        return nothing_at(path);
    case Expectation::Kind::content:
        return platform::file_holds(path, expected.bytes);
    }
    return false;
}

// Whether two looks found the same file with the same size and times.
bool same_state(const platform::Metadata& a, const platform::Metadata& b) {
    return a.type == b.type && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns;
}

void pause_for(std::chrono::microseconds pause) {
    if (pause.count() > 0) {
        std::this_thread::sleep_for(pause);
    }
}

// Whether the file at `path`, which looked as `seen` when it held `bytes`, still does: nobody has
// it open for writing, and it is the same file with the same size, times and bytes.
Result<bool> still_so(const fs::path& path, const platform::Metadata& seen,
                      std::string_view bytes) {
    KAVREL_TRY_ASSIGN(look, platform::look_at_file(path));
    if (look.open_for_writing.value_or(false) || !same_state(look.metadata, seen)) {
        return false;
    }
    return platform::file_holds(path, bytes);
}

// The file at `path` as it looks while it holds `expected` with nobody writing into it; none when
// it holds anything else or someone has it open for writing (a program that opened it before it
// was replaced may still write into it).
Result<std::optional<platform::Metadata>> look_as_read(const fs::path& path,
                                                       std::string_view expected) {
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

// A file that a change replaced (swapped out to a temporary name) or deleted (moved aside), kept
// until it has held still: whatever another program writes into it meanwhile is not lost.
struct Kept {
    fs::path name;   // where it is now
    fs::path target; // where it was
    platform::Metadata seen;
    std::string_view expected;            // what it held when it was put aside (what was read)
    std::optional<std::string_view> ours; // the new file at the target; none for a deletion
    // Nothing is kept: a plain rename (no swap on this file system) dropped the replaced file.
    // `name` is the target, `seen` the new file as it looked just after the rename and `expected`
    // its content, which it must still hold once it holds still.
    bool renamed = false;
};

// Whether a file a plain rename put in place still holds its new content once it holds still:
// two looks a pause apart find the same file with the same size and times, nobody writing into
// it. False when it holds anything else (or nothing), or does not hold still.
Result<bool> renamed_file_holds_ours(const Kept& kept, std::chrono::microseconds pause) {
    platform::Metadata last = kept.seen;
    for (int look = 0; look < STILL_LOOKS; ++look) {
        if (look > 0) {
            pause_for(pause);
        }
        KAVREL_TRY_ASSIGN(now, platform::look_at_file(kept.target));
        if (!now.open_for_writing.value_or(false) && same_state(now.metadata, last)) {
            return platform::file_holds(kept.target, kept.expected);
        }
        last = now.metadata;
    }
    return false;
}

// Whether the kept file holds still as it was put aside, `hooks.still_pause` later.
Result<bool> kept_still(const Kept& kept, const AtomicWriteHooks& hooks) {
    if (hooks.after_compare) {
        hooks.after_compare(kept.name, kept.target);
    }
    pause_for(hooks.still_pause);
    return still_so(kept.name, kept.seen, kept.expected);
}

// The file a write to `path` lands in (a link followed to its final target), with its folder
// checked (and made when missing, after the folder above passed), and the folder of the link and
// every link on the way to the target too.
Result<fs::path> prepare_target(const fs::path& path) {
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
        return fail("config path has no parent directory: " + shown(path));
    }
    if (target != path) {
        // Whoever can change the link decides where the write goes.
        KAVREL_TRY(check_folder_for_writing(path, folder_of(path)));
        KAVREL_TRY(check_link_for_writing(path));
    }
    KAVREL_TRY(make_folder_for_writing(path, target.parent_path(), "create config dir failed"));
    return target;
}

// The file displaced by a swap was not the one expected: it goes back in place, and the new file
// it had displaced in turn is dropped. Answers an error only when a third version turned up
// meanwhile, which is then kept under the temporary name.
Status swap_back(const fs::path& temporary, const fs::path& target, std::string_view ours) {
    auto back = platform::exchange(temporary, target);
    if (!back || !*back) {
        // The file system swapped a moment ago: this cannot happen short of a failing disk. The
        // other program's file is under the temporary name; keep it.
        return fail(shown(target) + " was changed by another program while it was being " +
                    "written; its version is kept as " + shown(temporary));
    }
    auto mine = platform::file_holds(temporary, ours);
    if (mine && *mine) {
        (void)platform::remove_file(temporary);
        return {};
    }
    return fail(shown(target) + " was changed by two programs while it was being written; one " +
                "version is kept as " + shown(temporary));
}

// Puts a kept file back in its place: a replaced file is swapped back (and the new file dropped),
// a deleted one takes its name again. A new file that another program has changed since stays,
// and the file it replaced goes when it still holds what was read.
Status put_back(const Kept& kept) {
    if (kept.ours) {
        auto ours = platform::file_holds(kept.target, *kept.ours);
        if (ours && !*ours) {
            auto read = platform::file_holds(kept.name, kept.expected);
            if (read && *read) {
                (void)platform::remove_file(kept.name);
                return {};
            }
            return fail(shown(kept.target) + " was changed by two programs while it was being " +
                        "written; one version is kept as " + shown(kept.name));
        }
        return swap_back(kept.name, kept.target, *kept.ours);
    }
    auto back = move_if_free(kept.name, kept.target);
    if (!back || !*back) {
        return fail(shown(kept.target) + " was changed by another program while it was being " +
                    "removed; its version is kept as " + shown(kept.name));
    }
    return {};
}

// Removes a kept file once it has held still, or puts it back (false: the change is undone).
Result<bool> settle(const Kept& kept, const AtomicWriteHooks& hooks) {
    auto still = kept_still(kept, hooks);
    if (!still || !*still) {
        KAVREL_TRY(put_back(kept));
        return still ? Result<bool>(false) : fail(still.error());
    }
    (void)platform::remove_file(kept.name);
    return true;
}

// Puts the complete temporary file in the target's place when the target is still as expected.
// False when it is not: the temporary file is removed and the target left as the other program
// made it. On a failure the temporary file is removed too, unless it holds another program's
// version (the text then says so). The file a swap replaced is kept in `keep` when given
// (the caller settles it), else settled here.
Result<bool> swap_in(const fs::path& temporary, const fs::path& target, const Expectation& expected,
                     std::string_view bytes, const AtomicWriteHooks& hooks,
                     std::optional<Kept>* keep) {
    auto dropped = [&](Result<bool> outcome) {
        (void)platform::remove_file(temporary);
        return outcome;
    };
    auto renamed = [&]() -> Result<bool> {
        if (auto moved = platform::rename(temporary, target); !moved) {
            return dropped(fail(shown(target) + ": " + moved.error()));
        }
        return true;
    };
    switch (expected.kind) {
    case Expectation::Kind::anything:
        return renamed();
    case Expectation::Kind::absent: {
        if (hooks.after_check) {
            hooks.after_check(target);
        }
        auto moved = move_if_free(temporary, target);
        if (!moved) {
            return dropped(fail(shown(target) + ": " + moved.error()));
        }
        if (!*moved) {
            return dropped(false);
        }
        return true;
    }
    case Expectation::Kind::content: {
        auto unchanged = platform::file_holds(target, expected.bytes);
        if (!unchanged || !*unchanged) {
            return dropped(unchanged ? Result<bool>(false)
                                     : fail(shown(target) + ": " + unchanged.error()));
        }
        if (hooks.after_check) {
            hooks.after_check(target);
        }
        auto swapped = hooks.exchange ? hooks.exchange(temporary, target)
                                      : platform::exchange(temporary, target);
        if (!swapped) {
            return dropped(fail(shown(target) + ": " + swapped.error()));
        }
        if (!*swapped) {
            // No swap on this file system: the rename drops the old file at once, so it must
            // hold still as read right up to it. Whatever another program writes into it after
            // that is lost with it, and a program may write over the new file by name: the new
            // file is looked at again once it holds still (by the caller, with `keep`).
            auto seen = look_as_read(target, expected.bytes);
            if (!seen || !*seen) {
                return dropped(seen ? Result<bool>(false)
                                    : fail(shown(target) + ": " + seen.error()));
            }
            auto still = kept_still(Kept{target, target, **seen, expected.bytes, bytes}, hooks);
            if (!still || !*still) {
                return dropped(still ? Result<bool>(false)
                                     : fail(shown(target) + ": " + still.error()));
            }
            KAVREL_TRY_ASSIGN(placed, renamed());
            if (keep != nullptr) {
                // A look that fails here is made again, and said, when the file is checked.
                auto after = platform::look_at_file(target);
                *keep = Kept{.name = target,
                             .target = target,
                             .seen = after ? after->metadata : platform::Metadata{},
                             .expected = bytes,
                             .ours = bytes,
                             .renamed = true};
            }
            return placed;
        }
        // The temporary name now holds the file that was replaced: exactly what was read, unless
        // another program wrote between the look and the swap, or is still writing into it.
        auto seen = look_as_read(temporary, expected.bytes);
        if (!seen || !*seen) {
            KAVREL_TRY(swap_back(temporary, target, bytes));
            return seen ? Result<bool>(false) : fail(seen.error());
        }
        Kept kept{temporary, target, **seen, expected.bytes, bytes};
        if (keep != nullptr) {
            *keep = kept;
            return true;
        }
        return settle(kept, hooks);
    }
    }
    return dropped(false);
}

// Writes `bytes` to the path through a new private file beside its target, when the file is still
// as expected (else false, nothing changed). See swap_in for `keep`.
Result<bool> replace_file(const fs::path& path, std::string_view bytes, const Expectation& expected,
                          const AtomicWriteHooks& hooks, std::optional<Kept>* keep = nullptr) {
    KAVREL_TRY_ASSIGN(target, prepare_target(path));
    // A folder at the target can never be replaced by a file; refuse before anything is written.
    if (auto existing = platform::metadata(target, true);
        existing && existing->type == platform::FileType::directory) {
        return fail("remove old config failed: " + shown(target) + ": Is a directory");
    }
    fs::path temporary = temporary_name_beside(target);
    if (hooks.before_create) {
        hooks.before_create(temporary);
    }
    bool created = false;
    if (auto written = write_new_private_file(temporary, bytes, created, target); !written) {
        // A name that already existed belongs to someone else: only our own file goes.
        if (created) {
            (void)platform::remove_file(temporary);
        }
        return fail(written.error());
    }
    // One rename (or swap) replaces the old file, so a failure never leaves the target missing.
    if (hooks.before_replace) {
        if (auto ready = hooks.before_replace(temporary, target); !ready) {
            (void)platform::remove_file(temporary);
            return fail("replace config failed: " + ready.error());
        }
    }
    auto replaced = swap_in(temporary, target, expected, bytes, hooks, keep);
    if (!replaced) {
        return fail("replace config failed: " + replaced.error());
    }
    if (*replaced) {
        restrict_to_owner(target);
    }
    return replaced;
}

// Deletes the file (a link itself, not what it leads to) when it is still as expected (else
// false, nothing changed). It is moved aside first and compared there, and kept in `keep` when
// given (the caller settles it), else settled here.
Result<bool> remove_file_checked(const fs::path& path, const Expectation& expected,
                                 const AtomicWriteHooks& hooks,
                                 std::optional<Kept>* keep = nullptr) {
    KAVREL_TRY(check_folder_for_writing(path, folder_of(path)));
    auto removed = [&](Status status) -> Result<bool> {
        if (!status) {
            return fail("remove " + shown(path) + " failed: " + status.error());
        }
        return true;
    };
    if (expected.kind != Expectation::Kind::content) {
        return removed(platform::remove_file(path));
    }
    fs::path aside = temporary_name_beside(path);
    if (auto moved = platform::rename(path, aside); !moved) {
        if (is_missing(path)) {
            return false;
        }
        return removed(moved);
    }
    auto seen = look_as_read(aside, expected.bytes);
    if (!seen || !*seen) {
        KAVREL_TRY(put_back(Kept{aside, path, {}, expected.bytes, std::nullopt}));
        return seen ? Result<bool>(false) : fail(seen.error());
    }
    Kept kept{aside, path, **seen, expected.bytes, std::nullopt};
    if (keep != nullptr) {
        *keep = kept;
        return true;
    }
    return settle(kept, hooks);
}

} // namespace

Status write_private_file(const fs::path& path, std::string_view bytes) {
    bool created = false;
    return write_new_private_file(path, bytes, created, path);
}

Status atomic_write(const fs::path& path, std::string_view bytes, const AtomicWriteHooks& hooks) {
    auto written = replace_file(path, bytes, Expectation{}, hooks);
    if (!written) {
        return fail(written.error());
    }
    return {};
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
    StillSnapshots read;
    for (int attempt = 0; attempt < STILL_LOOKS; ++attempt) {
        if (attempt > 0) {
            pause_for(pause);
        }
        read.snapshots.clear();
        read.changing.reset();
        std::vector<platform::Metadata> seen;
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
        if (read.changing) {
            continue;
        }
        const bool any_file = std::any_of(read.snapshots.begin(), read.snapshots.end(),
                                          [](const FileSnapshot& s) { return s.bytes; });
        if (any_file) {
            pause_for(pause);
        }
        for (std::size_t i = 0; i < read.snapshots.size() && !read.changing; ++i) {
            const FileSnapshot& snapshot = read.snapshots[i];
            if (!snapshot.bytes) {
                continue;
            }
            auto still = still_so(snapshot.path, seen[i], *snapshot.bytes);
            if (!still) {
                return fail("read " + shown(snapshot.path) + " failed: " + still.error());
            }
            if (!*still) {
                read.changing = snapshot.path;
            }
        }
        if (!read.changing) {
            return read;
        }
    }
    read.snapshots.clear();
    return read;
}

std::string changed_meanwhile_text(const fs::path& path) {
    return shown(path) + " was changed by another program while it was being written; nothing " +
           "was changed";
}

Result<ChangedMeanwhile> change_files_checked(const std::vector<FileChange>& changes,
                                              const AtomicWriteHooks& hooks) {
    // A file its owner made read-only is theirs to keep as it is: it is neither replaced (which
    // the folder's write access would allow) nor removed.
    for (const auto& change : changes) {
        auto meta = platform::metadata(change.path, true);
        if (meta && meta->type == platform::FileType::regular && (meta->mode & 0200) == 0) {
            return fail(shown(change.path) + " is read-only; refusing to " +
                        (change.bytes ? "overwrite" : "remove") + " it");
        }
    }
    // A file already changed since it was read stops the changes before any is made.
    for (const auto& change : changes) {
        if (change.read_as != nullptr) {
            auto same = still_as_expected(change.path, expect_read(change.read_as->bytes));
            if (!same) {
                return fail("read " + shown(change.path) + " failed: " + same.error());
            }
            if (!*same) {
                return ChangedFile{change.path};
            }
        }
    }
    struct Done {
        fs::path path;
        const std::optional<std::string>* old_content;
        const std::optional<std::string>* new_content;
        // The file the change replaced or deleted, until it has held still.
        std::optional<Kept> kept;
    };
    std::vector<Done> done;
    // The files read here (for changes made from no read of the caller's), kept for the roll-back.
    std::deque<FileSnapshot> own_reads;
    // A change undone only while its file is still as this call left it: a later change by
    // another program stays. A file still kept goes back in place itself.
    auto undo = [&] {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->kept && !it->kept->renamed) {
                (void)put_back(*it->kept);
                continue;
            }
            const Expectation left = expect_read(*it->new_content);
            if (*it->old_content) {
                (void)replace_file(it->path, **it->old_content, left, {});
            } else {
                (void)remove_file_checked(it->path, left, {});
            }
        }
    };
    for (const auto& change : changes) {
        const FileSnapshot* read = change.read_as;
        if (read == nullptr) {
            auto snapshot = read_snapshot(change.path);
            if (!snapshot) {
                undo();
                return fail(snapshot.error());
            }
            own_reads.push_back(std::move(*snapshot));
            read = &own_reads.back();
        }
        const Expectation expected = expect_read(read->bytes);
        std::optional<Kept> kept;
        Result<bool> made = true;
        if (change.bytes) {
            made = replace_file(change.path, *change.bytes, expected, hooks, &kept);
        } else if (read->bytes) {
            made = remove_file_checked(change.path, expected, hooks, &kept);
        } else {
            continue; // nothing to delete, nothing to undo
        }
        if (!made) {
            undo();
            return fail(made.error());
        }
        if (!*made) {
            undo();
            return ChangedFile{change.path};
        }
        done.push_back({change.path, &read->bytes, &change.bytes, std::move(kept)});
    }
    // The files replaced or deleted are kept until they have held still, all over one pause.
    const bool any_kept =
        std::any_of(done.begin(), done.end(), [](const Done& d) { return d.kept.has_value(); });
    if (any_kept) {
        for (const auto& entry : done) {
            if (entry.kept && hooks.after_compare) {
                hooks.after_compare(entry.kept->name, entry.kept->target);
            }
        }
        pause_for(hooks.still_pause);
        for (const auto& entry : done) {
            if (!entry.kept) {
                continue;
            }
            auto still = entry.kept->renamed
                             ? renamed_file_holds_ours(*entry.kept, hooks.still_pause)
                             : still_so(entry.kept->name, entry.kept->seen, entry.kept->expected);
            if (!still) {
                undo();
                return fail("replace config failed: " + shown(entry.path) + ": " + still.error());
            }
            if (!*still) {
                undo();
                return ChangedFile{entry.path, entry.kept->renamed};
            }
        }
        for (auto& entry : done) {
            if (entry.kept) {
                if (!entry.kept->renamed) {
                    (void)platform::remove_file(entry.kept->name);
                }
                entry.kept.reset();
            }
        }
        // A program that rewrote a file by name after the swap, from what it had read before,
        // undid that change: it is not done.
        for (const auto& entry : done) {
            if (*entry.new_content) {
                auto ours = platform::file_holds(entry.path, **entry.new_content);
                if (!ours || !*ours) {
                    undo();
                    return ChangedFile{entry.path};
                }
            }
        }
    }
    return ChangedMeanwhile();
}

Status change_files_atomically(const std::vector<FileChange>& changes,
                               const AtomicWriteHooks& hooks) {
    KAVREL_TRY_ASSIGN(changed, change_files_checked(changes, hooks));
    if (changed) {
        return fail(changed_meanwhile_text(changed->path));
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
        fs::path folder =
            tool_dir / (name + "-" + digest + (number > 1 ? "-" + std::to_string(number) : ""));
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
    auto index_text = platform::read_file(folder / BACKUP_INDEX_NAME);
    if (!index_text) {
        return {}; // without the order of the copies, none is known to be old
    }
    auto lines = index_lines(*index_text);
    if (!lines) {
        return {};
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

std::string temporary_file_name(const fs::path& target, std::uint32_t pid, std::int64_t nanos) {
    return ".kavrel-tmp-" + std::to_string(pid) + "-" + std::to_string(nanos) + "-" +
           name_tag(target);
}

namespace {

// What the name of a temporary file tells: the process that made it and, but for the names of
// earlier versions of the program, the tag of the file it was for. None for any other name.
struct TemporaryName {
    std::uint32_t pid = 0;
    std::optional<std::string> tag;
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
    auto [end, error] =
        std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), parsed.pid);
    if (error != std::errc() || end != parts[0].data() + parts[0].size()) {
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

} // namespace

void clear_leftovers(std::string_view label, std::span<const fs::path> files) {
    struct Owned {
        fs::path path;   // as the run names it (its backups are made under this path)
        fs::path target; // where it is written (a link followed)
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
            folders[target.parent_path()].push_back({path, target});
        }
    }
    std::optional<fs::path> tool_dir;
    if (auto roaming = platform::roaming_app_data_dir()) {
        tool_dir = *roaming / APP_DATA_FOLDER_NAME / "backups" / std::string(label);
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
            if (entry.type != platform::FileType::regular || !name ||
                platform::may_be_this_program(name->pid)) {
                continue;
            }
            const Owned* owner = nullptr;
            if (name->tag) {
                auto found = std::find_if(owned.begin(), owned.end(), [&](const Owned& file) {
                    return name_tag(file.target) == *name->tag;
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

Status restore_backup(const fs::path& backup, const fs::path& target) {
    auto bytes = platform::read_file(backup);
    if (!bytes) {
        return fail("read backup failed: " + shown(backup) + ": " + bytes.error());
    }
    return atomic_write(target, *bytes);
}

} // namespace kavrel
