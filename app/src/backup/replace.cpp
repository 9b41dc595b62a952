// Safe writes, one file: replaced or removed only while it is still as it was read, the file it
// held kept until it has held still, and put back when it has not.
#include "backup/safe_files.h"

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

} // namespace

Status safe_files_internal::put_back(const Kept& kept) {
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

namespace {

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

} // namespace

Result<bool> safe_files_internal::replace_file(const fs::path& path, std::string_view bytes,
                                               const Expectation& expected,
                                               const AtomicWriteHooks& hooks,
                                               std::optional<Kept>* keep) {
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

Status atomic_write(const fs::path& path, std::string_view bytes, const AtomicWriteHooks& hooks) {
    auto written = replace_file(path, bytes, Expectation{}, hooks);
    if (!written) {
        return fail(written.error());
    }
    return {};
}

} // namespace kavrel
