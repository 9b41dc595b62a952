// Safe writes, several files: changes made as one, each only while its file is still as it was
// read, and all of them undone when one cannot be made.
#include "backup/safe_files.h"

#include <algorithm>
#include <vector>

#include "backup/safe_files_internal.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

namespace {

std::string join_parts(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        text += (text.empty() ? "" : "; ") + part;
    }
    return text;
}

// A file its owner made read-only is theirs to keep as it is: it is neither replaced (which the
// folder's write access would allow) nor removed.
Status refuse_read_only(const std::vector<FileChange>& changes) {
    for (const auto& change : changes) {
        auto meta = platform::metadata(change.path, true);
        if (meta && meta->type == platform::FileType::regular && (meta->mode & 0200) == 0) {
            return fail(shown(change.path) + " is read-only; refusing to " +
                        (change.bytes ? "overwrite" : "remove") + " it");
        }
    }
    return {};
}

// A file already changed since it was read stops the changes before any is made.
Result<ChangedMeanwhile> changed_since_read(const std::vector<FileChange>& changes) {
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
    return ChangedMeanwhile();
}

// The folders the changes may rename over a file in (a link followed to its final target): those
// of the files that are there to be replaced. A file that is not there is put in place by a
// rename that replaces nothing, and its folder may not be there yet.
std::vector<fs::path> rename_folders(const std::vector<FileChange>& changes) {
    std::vector<fs::path> folders;
    for (const auto& change : changes) {
        auto own = platform::metadata(change.path, false);
        if (!change.bytes || !own || own->type == platform::FileType::missing) {
            continue;
        }
        fs::path target = change.path;
        if (own->type == platform::FileType::symlink) {
            auto resolved = platform::canonical(change.path);
            if (!resolved) {
                continue;
            }
            target = *resolved;
        }
        const fs::path folder = folder_of(target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
    }
    return folders;
}

// The changes made so far, with what undoing them needs: each refers to its change in the
// caller's list, which outlives them, and to the file as it was read, the caller's or one read
// here. What the kept files' views point into (the caller's texts and `own_reads`) never moves.
// The watches of the folders renamed in are the changes' for as long as they may be undone.
struct Changes {
    explicit Changes(const std::vector<FileChange>& list)
        : changes(list), own_reads(list.size()), watches(rename_folders(list)) {}

    struct Done {
        std::size_t index; // the change's place in the caller's list
        // The file the change replaced or deleted, until it has held still.
        std::optional<Kept> kept;
    };
    const std::vector<FileChange>& changes;
    // The files read here for changes made from no read of the caller's, one place per change,
    // all made up front.
    std::vector<std::optional<FileSnapshot>> own_reads;
    std::vector<Done> done;
    FolderWatches watches;

    const FileChange& change(const Done& entry) const { return changes[entry.index]; }
    // The file as the change at `index` was made from.
    const std::optional<std::string>& old_content(std::size_t index) const {
        const FileChange& each = changes[index];
        return each.read_as != nullptr ? each.read_as->bytes : own_reads[index]->bytes;
    }

    // What the roll-back did not undo: the versions of other programs that putting a file back
    // replaced, and what could not be put back, each said as not_undone_text says it.
    struct Undone {
        std::vector<ReplacedSave> lost;
        std::vector<std::string> left;
    };

    // The roll-back. A change is undone only while its file is still as this call left it: a
    // later change by another program stays. A file still kept goes back in place itself.
    Undone undo(const AtomicWriteHooks& hooks) {
        Undone undone_all;
        auto& [lost, left] = undone_all;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const FileChange& made = change(*it);
            Status undone;
            if (it->kept && !it->kept->renamed) {
                auto back = put_back(*it->kept, hooks, &watches);
                if (!back) {
                    undone = fail(back.error());
                } else if (auto replaced = replaced_save(made.path, *back, true)) {
                    lost.push_back(*replaced);
                }
            } else {
                const Expectation expected = expect_read(made.bytes);
                // Changed by another program since: that stays, and there is nothing to undo.
                if (auto ours = still_as_expected(made.path, expected); ours && !*ours) {
                    continue;
                }
                const auto& old = old_content(it->index);
                Result<bool> back =
                    old ? replace_file(made.path, *old, expected, {}, nullptr, &watches)
                        : remove_file_checked(made.path, expected, {});
                if (!back) {
                    undone = fail(back.error());
                }
            }
            if (!undone) {
                left.push_back(not_undone_text(*it, undone.error()));
            }
        }
        return undone_all;
    }

    // A change that could not be undone, with the reason: the file that still holds the new content
    // (or is still deleted) is named with where the file as read is kept. A file that holds neither
    // (another program's version) is left to the reason, which says where each version went. A file
    // that cannot be looked at counts as still changed.
    std::string not_undone_text(const Done& entry, const std::string& reason) const {
        const FileChange& made = change(entry);
        const bool deleted = !made.bytes;
        bool ours = true;
        if (deleted) {
            auto meta = platform::metadata(made.path, true);
            ours = !meta || meta->type == platform::FileType::missing;
        } else {
            ours = platform::file_holds(made.path, *made.bytes).value_or(true);
        }
        if (!ours) {
            return reason;
        }
        std::string text =
            shown(made.path) + (deleted ? " is still deleted" : " holds the new content");
        if (!old_content(entry.index)) {
            text += " and did not exist before";
        } else if (made.backup) {
            text += " and its backup is " + shown(*made.backup);
        }
        return text + " (" + reason + ")";
    }
};

// Makes the changes in order, each only while its file is still as it was read (read here when
// the caller did not), keeping the files they replace or delete.
Result<ChangedMeanwhile> make_changes(const AtomicWriteHooks& hooks, Changes& made) {
    for (std::size_t index = 0; index < made.changes.size(); ++index) {
        const FileChange& change = made.changes[index];
        const FileSnapshot* read = change.read_as;
        if (read == nullptr) {
            KAVREL_TRY_ASSIGN(snapshot, read_snapshot(change.path));
            read = &made.own_reads[index].emplace(std::move(snapshot));
        }
        const Expectation expected = expect_read(read->bytes);
        std::optional<Kept> kept;
        Result<bool> done = true;
        if (change.bytes) {
            done = replace_file(change.path, *change.bytes, expected, hooks, &kept, &made.watches);
        } else if (read->bytes) {
            done = remove_file_checked(change.path, expected, hooks, &kept);
        } else {
            continue; // nothing to delete, nothing to undo
        }
        if (!done) {
            return fail(done.error());
        }
        if (!*done) {
            return ChangedFile{change.path};
        }
        const LostSave lost = kept ? kept->lost : LostSave::none;
        const bool not_as_read = kept && kept->not_as_read;
        made.done.push_back({index, std::move(kept)});
        if (auto replaced = replaced_save(change.path, lost, false)) {
            return ChangedFile{.path = change.path, .lost = {*replaced}};
        }
        if (not_as_read) {
            return ChangedFile{change.path};
        }
    }
    return ChangedMeanwhile();
}

// The settle pause: the files replaced or deleted are kept until they have held still, all over
// one pause, and only then removed; a new file a plain rename put in place must hold its new
// content once it holds still.
Result<ChangedMeanwhile> settle_kept(Changes& made, const AtomicWriteHooks& hooks) {
    std::vector<SeenFile> seen;
    std::vector<std::size_t> whose; // the place in `made.done` of each file seen
    for (std::size_t at = 0; at < made.done.size(); ++at) {
        if (const auto& kept = made.done[at].kept) {
            if (hooks.after_compare) {
                hooks.after_compare(kept->name, kept->target);
            }
            seen.push_back(kept->as_seen());
            whose.push_back(at);
        }
    }
    if (auto moved = first_not_still(seen, hooks.still_pause)) {
        const Changes::Done& entry = made.done[whose[moved->index]];
        const fs::path& path = made.change(entry).path;
        if (moved->failure) {
            return fail("replace config failed: " + shown(path) + ": " + *moved->failure);
        }
        return ChangedFile{path, entry.kept->renamed};
    }
    for (auto& entry : made.done) {
        if (entry.kept) {
            if (!entry.kept->renamed) {
                (void)platform::remove_file(entry.kept->name);
            }
            entry.kept.reset();
        }
    }
    return ChangedMeanwhile();
}

// The re-check after: a program that rewrote a file by name after the swap, from what it had read
// before, undid that change: it is not done. A look that fails tells nothing of the file: it is
// said as it is.
Result<ChangedMeanwhile> rewritten_since(const Changes& made) {
    for (const auto& entry : made.done) {
        const FileChange& change = made.change(entry);
        if (change.bytes) {
            auto ours = platform::file_holds(change.path, *change.bytes);
            if (!ours) {
                return fail("replace config failed: " + shown(change.path) + ": " + ours.error());
            }
            if (!*ours) {
                return ChangedFile{change.path};
            }
        }
    }
    return ChangedMeanwhile();
}

// A file another program changed meanwhile, said without claiming that nothing was changed, with
// each version of another program's that was lost (that alone when the change's own rename lost
// one). One changed only after the change had replaced it holds that program's version, and the
// file as it was read is named where it is kept.
std::string changed_text(const std::vector<FileChange>& changes, const ChangedFile& changed) {
    std::vector<std::string> parts;
    const bool own_rename_lost = !changed.lost.empty() &&
                                 changed.lost.front().path == changed.path &&
                                 !changed.lost.front().putting_back;
    if (!own_rename_lost) {
        std::string text =
            shown(changed.path) + " was changed by another program while it was being written";
        if (changed.after_replace) {
            text += "; it now holds what that program wrote";
            for (const auto& change : changes) {
                if (change.path == changed.path && change.backup) {
                    text += ", and the file as it was read is kept as " + shown(*change.backup);
                    break;
                }
            }
        }
        parts.push_back(std::move(text));
    }
    for (const auto& lost : changed.lost) {
        parts.push_back(replaced_save_text(lost));
    }
    return join_parts(parts);
}

} // namespace

std::string changed_meanwhile_text(const fs::path& path) {
    return shown(path) + " was changed by another program while it was being written; nothing " +
           "was changed";
}

Result<ChangedMeanwhile> change_files_checked(const std::vector<FileChange>& changes,
                                              const AtomicWriteHooks& hooks) {
    KAVREL_TRY(refuse_read_only(changes));
    KAVREL_TRY_ASSIGN(changed_before, changed_since_read(changes));
    if (changed_before) {
        return changed_before;
    }
    Changes made(changes);
    auto outcome = [&]() -> Result<ChangedMeanwhile> {
        KAVREL_TRY_ASSIGN(changed, make_changes(hooks, made));
        if (changed) {
            return changed;
        }
        // Nothing replaced or deleted (only new files): nothing to wait for.
        if (std::none_of(made.done.begin(), made.done.end(),
                         [](const Changes::Done& done) { return done.kept.has_value(); })) {
            return ChangedMeanwhile();
        }
        KAVREL_TRY_ASSIGN(moved, settle_kept(made, hooks));
        if (moved) {
            return moved;
        }
        return rewritten_since(made);
    }();
    if (!outcome || *outcome) {
        auto [lost, left] = made.undo(hooks);
        if (outcome && left.empty()) {
            // Undone: another program's versions that putting the files back replaced are told
            // with the file it changed.
            ChangedFile changed = **outcome;
            changed.lost.insert(changed.lost.end(), lost.begin(), lost.end());
            return ChangedMeanwhile(std::move(changed));
        }
        // What could not be undone turns any outcome into a failure that says so, as does a
        // failure that lost another program's version: neither "nothing was changed" nor a change
        // made again on top of it would be true.
        if (!lost.empty() || !left.empty()) {
            std::vector<std::string> parts;
            if (outcome) {
                ChangedFile changed = **outcome;
                changed.lost.insert(changed.lost.end(), lost.begin(), lost.end());
                parts.push_back(changed_text(changes, changed));
            } else {
                parts.push_back(outcome.error());
                for (const auto& each : lost) {
                    parts.push_back(replaced_save_text(each));
                }
            }
            if (!left.empty()) {
                parts.push_back("the changes could not be undone: " + join_parts(left));
            }
            return fail(join_parts(parts));
        }
    }
    return outcome;
}

Status change_files_atomically(const std::vector<FileChange>& changes,
                               const AtomicWriteHooks& hooks) {
    KAVREL_TRY_ASSIGN(changed, change_files_checked(changes, hooks));
    if (changed) {
        return fail(changed->lost.empty() ? changed_meanwhile_text(changed->path)
                                          : changed_text(changes, *changed));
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

} // namespace kavrel
