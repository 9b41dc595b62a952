// Safe writes, one file: replaced or removed only while it is still as it was read, the file it
// held kept until it has held still, and put back when it has not.
#include "backup/safe_files.h"

#include <algorithm>

#include "backup/safe_files_internal.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

Expectation safe_files_internal::expect_read(const std::optional<std::string>& read) {
    return read ? Expectation{Expectation::Kind::content, *read}
                : Expectation{Expectation::Kind::absent, {}};
}

namespace {

// Whether nothing is at the path (links followed). A look that fails (a folder on the way without
// search permission, a failing disk) is said as it is: it tells nothing about the file.
Result<bool> nothing_at(const fs::path& path) {
    KAVREL_TRY_ASSIGN(meta, platform::metadata(path, true));
    return meta.type == platform::FileType::missing;
}

} // namespace

Result<bool> safe_files_internal::move_if_free(const fs::path& from, const fs::path& to) {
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

Result<bool> safe_files_internal::still_as_expected(const fs::path& path,
                                                    const Expectation& expected) {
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

namespace {

// Whether the kept file holds still as it was put aside, `hooks.still_pause` later.
Result<bool> kept_still(const Kept& kept, const AtomicWriteHooks& hooks) {
    if (hooks.after_compare) {
        hooks.after_compare(kept.name, kept.target);
    }
    return held_still(kept.as_seen(), hooks.still_pause);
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

// Whether the target is still the file `linked` (its second name) leads to, looked at right before
// the rename over it. A rename replaces whatever has the name by then and tells nothing of it: a
// file another program renamed over the target since the link would go unseen. A file system may
// give two names of one file different numbers; the target then counts as that file when it holds
// exactly what was read, with nobody writing into it, since replacing it loses nothing.
Result<bool> still_linked(const fs::path& target, const platform::Metadata& linked,
                          std::string_view read) {
    KAVREL_TRY_ASSIGN(now, platform::metadata(target, true));
    if (now.type == platform::FileType::regular && now.device == linked.device &&
        now.inode == linked.inode) {
        return true;
    }
    KAVREL_TRY_ASSIGN(seen, look_as_read(target, read));
    return seen.has_value();
}

// The last change another program made to the target's name, as the watch of its folder tells:
// since the watch was last asked, and up to the rename of `own` over the target when given.
enum class NameSince { untouched, came, went, untold };
NameSince others_since(platform::NameWatch& watch, const fs::path& target,
                       const fs::path* own = nullptr) {
    auto changes = watch.changes();
    if (!changes) {
        return NameSince::untold;
    }
    const std::string name = target.filename().string();
    const std::string own_name = own != nullptr ? own->filename().string() : std::string();
    std::uint32_t own_rename = 0;
    NameSince last = NameSince::untouched;
    for (const auto& change : *changes) {
        if (own != nullptr && !change.came && change.rename != 0 && change.name == own_name) {
            own_rename = change.rename;
        } else if (change.name == name) {
            if (own_rename != 0 && change.came && change.rename == own_rename) {
                return last;
            }
            last = change.came ? NameSince::came : NameSince::went;
        }
    }
    return own == nullptr ? last : NameSince::untold;
}

// Whether a rename was made where the file system cannot swap, and what it replaced besides the
// file it was meant to (see LostSave).
struct Renamed {
    bool done = false;
    LostSave lost = LostSave::none;
};

// Renames `from` over the target where the file system cannot swap, once the last look (`look`)
// finds the target as it must be. A rename replaces whatever has the name by then and tells
// nothing of it. So the look waits first for a rename under way in the folder (another program's
// save, whose file it would not see yet), and the watch of the folder, started before, tells
// whether another program put a file at the name (or took it away) meanwhile: before the rename,
// nothing is renamed; after it, the rename replaced that program's file, which is gone (told). A
// watch that lost track of the folder (more names came and went there than the system queues)
// cannot tell: before the rename that counts as a change, after it the rename may have replaced
// a save (untold). A look or a rename that fails is said as it is. Nothing is removed here.
Result<Renamed> rename_watched(const fs::path& from, const fs::path& target,
                               platform::NameWatch& watch,
                               const std::function<Result<bool>()>& look,
                               const AtomicWriteHooks& hooks) {
    platform::wait_for_renames_at(target);
    KAVREL_TRY_ASSIGN(as_looked, look());
    if (!as_looked || others_since(watch, target) != NameSince::untouched) {
        return Renamed{};
    }
    if (hooks.after_last_look) {
        hooks.after_last_look(target);
    }
    KAVREL_TRY(platform::rename(from, target));
    switch (others_since(watch, target, &from)) {
    case NameSince::came:
        return Renamed{.done = true, .lost = LostSave::told};
    case NameSince::untold:
        return Renamed{.done = true, .lost = LostSave::untold};
    case NameSince::untouched:
    case NameSince::went:
        break;
    }
    return Renamed{.done = true};
}

// A kept file that could not go back: the move failed (a failing disk, a folder that can no longer
// be written), and the file stays under its temporary name.
std::string not_put_back_text(const Kept& kept, const std::string& cause) {
    return "putting back " + shown(kept.target) + " failed: " + cause + "; the file it held is " +
           "kept as " + shown(kept.name);
}

// A kept file that another program's version took the place of: that version stays, and the kept
// file goes when it still holds what was read (else it stays, named).
Status leave_to_theirs(const Kept& kept) {
    auto read = platform::file_holds(kept.name, kept.expected);
    if (read && *read) {
        (void)platform::remove_file(kept.name);
        return {};
    }
    return fail(shown(kept.target) + " was changed by two programs while it was being written; " +
                "one version is kept as " + shown(kept.name));
}

// The second name the new file got before a kept file was put back over it: it goes when it still
// holds the new file's content, else it holds another program's version, which stays, named.
Status drop_second_name(const Kept& kept, const std::optional<fs::path>& mine) {
    if (!mine) {
        return {};
    }
    auto ours = platform::file_holds(*mine, *kept.ours);
    if (ours && *ours) {
        (void)platform::remove_file(*mine);
        return {};
    }
    return fail(shown(kept.target) + " was changed by two programs while it was being written; " +
                "one version is kept as " + shown(*mine));
}

// The file a change replaced was not the one expected: it goes back in place, and the new file it
// had displaced in turn is dropped. A file kept by a second name (no swap on this file system) is
// renamed back over the new one, which gets a second name first where it can, while the new file
// is still there at a last look (see rename_watched; else another program's version took its
// place, and stays). Answers what the rename back replaced besides the new file: a version
// another program saved just then, lost (or possibly so). Answers an error when a third version
// turned up meanwhile, which is then kept under a temporary name, or when the file could not be
// moved back (not_put_back_text).
Result<LostSave> swap_back(const Kept& kept, const AtomicWriteHooks& hooks,
                           FolderWatches& watches) {
    std::optional<fs::path> mine = kept.name;
    if (kept.linked) {
        auto watch = watches.take(kept.target, hooks);
        if (!watch) {
            return fail(not_put_back_text(kept, watch.error()));
        }
        mine = temporary_name_beside(kept.target);
        platform::Metadata ours_as; // no file: only the new file's content can tell it
        if (!(hooks.link ? hooks.link(kept.target, *mine)
                         : platform::hard_link(kept.target, *mine))) {
            mine.reset();
        } else if (auto meta = platform::metadata(*mine, false)) {
            ours_as = *meta;
        }
        auto back = rename_watched(
            kept.name, kept.target, **watch,
            [&] { return still_linked(kept.target, ours_as, *kept.ours); }, hooks);
        if (!back) {
            if (mine) {
                (void)platform::remove_file(*mine);
            }
            return fail(not_put_back_text(kept, back.error()));
        }
        if (!back->done) {
            KAVREL_TRY(drop_second_name(kept, mine));
            // Another program touched the name, yet the new file is there: it is not put back.
            auto still_ours = platform::file_holds(kept.target, *kept.ours);
            if (!still_ours || *still_ours) {
                return fail(not_put_back_text(kept, still_ours ? "another program changed it "
                                                                 "meanwhile"
                                                               : still_ours.error()));
            }
            KAVREL_TRY(leave_to_theirs(kept));
            return LostSave::none;
        }
        KAVREL_TRY(drop_second_name(kept, mine));
        return back->lost;
    }
    if (auto back = platform::exchange(kept.name, kept.target); !back) {
        return fail(not_put_back_text(kept, back.error()));
    } else if (!*back) {
        // The file system swapped a moment ago: this cannot happen short of a failing disk.
        return fail(not_put_back_text(kept, "the file system cannot swap two files"));
    }
    KAVREL_TRY(drop_second_name(kept, mine));
    return LostSave::none;
}

} // namespace

std::optional<ReplacedSave> safe_files_internal::replaced_save(const fs::path& path, LostSave lost,
                                                               bool putting_back) {
    if (lost == LostSave::none) {
        return std::nullopt;
    }
    return ReplacedSave{
        .path = path, .putting_back = putting_back, .possible = lost == LostSave::untold};
}

std::string replaced_save_text(const ReplacedSave& lost) {
    const std::string moment = lost.putting_back ? "put back" : "replaced";
    if (lost.possible) {
        return shown(lost.path) + " was changed by another program while it was being written; " +
               "whether it saved a version just as the file was " + moment + " could not be " +
               "told (more changed in its folder at once than the system reports), and such a " +
               "version may be lost";
    }
    return shown(lost.path) + " was changed by another program while it was being written; the " +
           "version it saved just as the file was " + moment + " is lost";
}

Result<platform::NameWatch*>
safe_files_internal::FolderWatches::take(const fs::path& target, const AtomicWriteHooks& hooks) {
    // Without a watch, a save another program makes by rename in the instant before a rename
    // could be replaced unseen: no such rename is made.
    auto start = [&](const fs::path& folder) -> Result<platform::NameWatch> {
        auto watch = hooks.watch ? hooks.watch(folder) : platform::NameWatch::start(folder);
        if (!watch) {
            return fail("cannot watch the folder " + shown(folder) + " for a save of another " +
                        "program, which a rename could replace unseen: " + watch.error());
        }
        return watch;
    };
    const fs::path folder = folder_of(target);
    if (!m_started) {
        std::vector<fs::path> folders = m_folders;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
        std::list<Watched> started;
        for (const auto& each : folders) {
            KAVREL_TRY_ASSIGN(watch, start(each));
            started.push_back({each, std::move(watch)});
        }
        m_watches = std::move(started);
        m_started = true;
    }
    for (auto& watched : m_watches) {
        if (watched.folder == folder) {
            // What it saw before is not this rename's; a folder that went is watched again.
            if (!watched.watch.forget()) {
                KAVREL_TRY_ASSIGN(again, start(folder));
                watched.watch = std::move(again);
            }
            return &watched.watch;
        }
    }
    KAVREL_TRY_ASSIGN(watch, start(folder));
    m_watches.push_back({folder, std::move(watch)});
    return &m_watches.back().watch;
}

Result<LostSave> safe_files_internal::put_back(const Kept& kept, const AtomicWriteHooks& hooks,
                                               FolderWatches* watches) {
    if (kept.ours) {
        auto ours = platform::file_holds(kept.target, *kept.ours);
        if (ours && !*ours) {
            KAVREL_TRY(leave_to_theirs(kept));
            return LostSave::none;
        }
        FolderWatches own;
        return swap_back(kept, hooks, watches != nullptr ? *watches : own);
    }
    auto back = move_if_free(kept.name, kept.target);
    if (!back) {
        return fail(not_put_back_text(kept, back.error()));
    }
    if (!*back) {
        return fail(shown(kept.target) + " was changed by another program while it was being " +
                    "removed; its version is kept as " + shown(kept.name));
    }
    return LostSave::none;
}

namespace {

// The outcome of putting a kept file back where a version lost to the rename back must be said:
// as replaced_save_text.
Status said(const Result<LostSave>& back, const Kept& kept) {
    if (!back) {
        return fail(back.error());
    }
    if (auto lost = replaced_save(kept.target, *back, true)) {
        return fail(replaced_save_text(*lost));
    }
    return {};
}

// Removes a kept file once it has held still, or puts it back (false: the change is undone).
Result<bool> settle(const Kept& kept, const AtomicWriteHooks& hooks, FolderWatches& watches) {
    auto still = kept_still(kept, hooks);
    if (!still || !*still) {
        KAVREL_TRY(said(put_back(kept, hooks, &watches), kept));
        return still ? Result<bool>(false) : fail(still.error());
    }
    (void)platform::remove_file(kept.name);
    return true;
}

// The change is not made and its temporary file goes: false when a check found the target
// changed, or the check's failure, naming the target.
template <typename T>
Result<bool> dropped(const fs::path& temporary, const fs::path& target, const Result<T>& check) {
    (void)platform::remove_file(temporary);
    if (!check) {
        return fail(shown(target) + ": " + check.error());
    }
    return false;
}

// Renames the complete temporary file over the target; on a failure it is removed.
Result<bool> rename_over(const fs::path& temporary, const fs::path& target) {
    if (auto moved = platform::rename(temporary, target); !moved) {
        return dropped(temporary, target, moved);
    }
    return true;
}

// Where the file system can neither swap nor link, the rename drops the old file at once, so it
// must hold still as read right up to it, and still be that file at a last look just before the
// rename (see rename_watched). Whatever another program writes into it after that look is lost
// with it, and a program may write over the new file by name: the new file is looked at again
// once it holds still (by the caller, with `keep`). False, with the temporary file removed, when
// the file did not hold still as read. A file another program put at the name in the moment
// before the rename was replaced by it (or may have been): the change is given back undone in
// `keep`, or, with no `keep`, said as a failure.
Result<bool> rename_unkept(const fs::path& temporary, const fs::path& target,
                           const Expectation& expected, std::string_view bytes,
                           const AtomicWriteHooks& hooks, std::optional<Kept>* keep,
                           platform::NameWatch& watch) {
    auto seen = look_as_read(target, expected.bytes);
    if (!seen || !*seen) {
        return dropped(temporary, target, seen);
    }
    auto still = kept_still(Kept{.name = target,
                                 .target = target,
                                 .seen = **seen,
                                 .expected = expected.bytes,
                                 .ours = bytes},
                            hooks);
    if (!still || !*still) {
        return dropped(temporary, target, still);
    }
    if (hooks.before_rename) {
        hooks.before_rename(target);
    }
    auto renamed = rename_watched(
        temporary, target, watch,
        [&]() -> Result<bool> {
            KAVREL_TRY_ASSIGN(last, platform::metadata(target, true));
            return same_state(last, **seen);
        },
        hooks);
    if (!renamed || !renamed->done) {
        return dropped(temporary, target, renamed);
    }
    if (keep == nullptr) {
        if (auto lost = replaced_save(target, renamed->lost, false)) {
            return fail(replaced_save_text(*lost));
        }
        return true;
    }
    // A look that fails here is made again, and said, when the file is checked.
    auto after = platform::look_at_file(target);
    *keep = Kept{.name = target,
                 .target = target,
                 .seen = after ? after->metadata : platform::Metadata{},
                 .expected = bytes,
                 .ours = bytes,
                 .renamed = true,
                 .lost = renamed->lost};
    return true;
}

// Puts the complete temporary file in place of a target that still holds what was read, the file
// it replaces kept: swapped out to the temporary name, or, where the file system cannot swap,
// given a second name (a hard link) before the new file is renamed over it, while the target is
// still that file at a last look (else nothing is changed: false; see rename_watched). The kept
// file must be exactly what was read, with nobody writing into it, else the change is put back
// (false; with `keep`, it is given back there marked not_as_read, for the caller to put back with
// its other changes). It is kept in `keep` when given (the caller makes it hold still), else made
// to hold still here. A file another program put at the name in the moment before the rename was
// replaced by it (or may have been): the change is given back in `keep` to be undone, or, with no
// `keep`, put back here and said as a failure. Without a watch of the folder nothing is changed
// (FolderWatches::take's failure).
Result<bool> replace_as_read(const fs::path& temporary, const fs::path& target,
                             const Expectation& expected, std::string_view bytes,
                             const AtomicWriteHooks& hooks, std::optional<Kept>* keep,
                             FolderWatches& watches) {
    auto unchanged = platform::file_holds(target, expected.bytes);
    if (!unchanged || !*unchanged) {
        return dropped(temporary, target, unchanged);
    }
    if (hooks.after_check) {
        hooks.after_check(target);
    }
    auto swapped =
        hooks.exchange ? hooks.exchange(temporary, target) : platform::exchange(temporary, target);
    if (!swapped) {
        return dropped(temporary, target, swapped);
    }
    Kept kept{.name = temporary, .target = target, .expected = expected.bytes, .ours = bytes};
    if (!*swapped) {
        const fs::path aside = temporary_name_beside(target);
        auto watch = watches.take(target, hooks);
        if (!watch) {
            return dropped(temporary, target, watch);
        }
        auto linked = hooks.link ? hooks.link(target, aside) : platform::hard_link(target, aside);
        if (!linked) {
            return rename_unkept(temporary, target, expected, bytes, hooks, keep, **watch);
        }
        auto kept_as = platform::metadata(aside, false);
        if (hooks.before_rename) {
            hooks.before_rename(target);
        }
        auto renamed = rename_watched(
            temporary, target, **watch,
            [&]() -> Result<bool> {
                KAVREL_TRY_ASSIGN(linked_as, kept_as);
                return still_linked(target, linked_as, expected.bytes);
            },
            hooks);
        if (!renamed || !renamed->done) {
            (void)platform::remove_file(aside);
            return dropped(temporary, target, renamed);
        }
        kept.name = aside;
        kept.linked = true;
        if (auto lost = replaced_save(target, renamed->lost, false)) {
            kept.lost = renamed->lost;
            if (keep != nullptr) {
                *keep = kept;
                return true;
            }
            // Both are said: the version the change's rename replaced, and what putting the file
            // back replaced in turn or could not do.
            if (auto back = said(put_back(kept, hooks, &watches), kept); !back) {
                return fail(replaced_save_text(*lost) + "; " + back.error());
            }
            return fail(replaced_save_text(*lost));
        }
    }
    // The kept name now holds the file that was replaced: exactly what was read, unless another
    // program wrote between the look and the swap (or the rename), or is still writing into it.
    auto seen = look_as_read(kept.name, expected.bytes);
    if (seen && !*seen && keep != nullptr) {
        // Put back by the caller with its other changes, which tells what that may replace.
        kept.not_as_read = true;
        *keep = kept;
        return true;
    }
    if (!seen || !*seen) {
        KAVREL_TRY(said(swap_back(kept, hooks, watches), kept));
        return seen ? Result<bool>(false) : fail(seen.error());
    }
    kept.seen = **seen;
    if (keep != nullptr) {
        *keep = kept;
        return true;
    }
    return settle(kept, hooks, watches);
}

// Puts the complete temporary file in the target's place when the target is still as expected.
// False when it is not: the temporary file is removed and the target left as the other program
// made it. On a failure the temporary file is removed too, unless it holds another program's
// version (the text then says so). See replace_as_read for `keep`.
Result<bool> swap_in(const fs::path& temporary, const fs::path& target, const Expectation& expected,
                     std::string_view bytes, const AtomicWriteHooks& hooks,
                     std::optional<Kept>* keep, FolderWatches& watches) {
    switch (expected.kind) {
    case Expectation::Kind::anything:
        return rename_over(temporary, target);
    case Expectation::Kind::absent: {
        if (hooks.after_check) {
            hooks.after_check(target);
        }
        auto moved = move_if_free(temporary, target);
        if (!moved || !*moved) {
            return dropped(temporary, target, moved);
        }
        return true;
    }
    case Expectation::Kind::content:
        return replace_as_read(temporary, target, expected, bytes, hooks, keep, watches);
    }
    (void)platform::remove_file(temporary);
    return false;
}

} // namespace

Result<bool> safe_files_internal::replace_file(const fs::path& path, std::string_view bytes,
                                               const Expectation& expected,
                                               const AtomicWriteHooks& hooks,
                                               std::optional<Kept>* keep, FolderWatches* watches) {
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
    FolderWatches own;
    auto replaced = swap_in(temporary, target, expected, bytes, hooks, keep,
                            watches != nullptr ? *watches : own);
    if (!replaced) {
        return fail("replace config failed: " + replaced.error());
    }
    if (*replaced) {
        restrict_to_owner(target);
    }
    return replaced;
}

Result<bool> safe_files_internal::remove_file_checked(const fs::path& path,
                                                      const Expectation& expected,
                                                      const AtomicWriteHooks& hooks,
                                                      std::optional<Kept>* keep) {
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
        const Kept moved{.name = aside, .target = path, .expected = expected.bytes};
        KAVREL_TRY(said(put_back(moved, hooks), moved));
        return seen ? Result<bool>(false) : fail(seen.error());
    }
    const Kept kept{.name = aside, .target = path, .seen = **seen, .expected = expected.bytes};
    if (keep != nullptr) {
        *keep = kept;
        return true;
    }
    FolderWatches none; // a deleted file goes back by a rename that never replaces anything
    return settle(kept, hooks, none);
}

Status atomic_write(const fs::path& path, std::string_view bytes, const AtomicWriteHooks& hooks) {
    auto written = replace_file(path, bytes, Expectation{}, hooks);
    if (!written) {
        return fail(written.error());
    }
    return {};
}

} // namespace kavrel
