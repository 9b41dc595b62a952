// Safe writes, several files: changes made as one, each only while its file is still as it was
// read, and all of them undone when one cannot be made.
#include "backup/safe_files.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "backup/safe_files_internal.h"
#include "platform/platform.h"

namespace kavrel {
using namespace safe_files_internal;

namespace {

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

// The changes made so far, with what undoing them needs.
struct Changes {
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

    // The roll-back. A change is undone only while its file is still as this call left it: a
    // later change by another program stays. A file still kept goes back in place itself.
    void undo() const {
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
    }
};

// Makes the changes in order, each only while its file is still as it was read (read here when
// the caller did not), keeping the files they replace or delete.
Result<ChangedMeanwhile> make_changes(const std::vector<FileChange>& changes,
                                      const AtomicWriteHooks& hooks, Changes& made) {
    for (const auto& change : changes) {
        const FileSnapshot* read = change.read_as;
        if (read == nullptr) {
            KAVREL_TRY_ASSIGN(snapshot, read_snapshot(change.path));
            made.own_reads.push_back(std::move(snapshot));
            read = &made.own_reads.back();
        }
        const Expectation expected = expect_read(read->bytes);
        std::optional<Kept> kept;
        Result<bool> done = true;
        if (change.bytes) {
            done = replace_file(change.path, *change.bytes, expected, hooks, &kept);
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
        made.done.push_back({change.path, &read->bytes, &change.bytes, std::move(kept)});
    }
    return ChangedMeanwhile();
}

// The settle pause: the files replaced or deleted are kept until they have held still, all over
// one pause, and only then removed; a new file a plain rename put in place must hold its new
// content once it holds still.
Result<ChangedMeanwhile> settle_kept(Changes& made, const AtomicWriteHooks& hooks) {
    std::vector<SeenFile> seen;
    std::vector<const Changes::Done*> whose;
    for (const auto& entry : made.done) {
        if (entry.kept) {
            if (hooks.after_compare) {
                hooks.after_compare(entry.kept->name, entry.kept->target);
            }
            seen.push_back(entry.kept->as_seen());
            whose.push_back(&entry);
        }
    }
    if (auto moved = first_not_still(seen, hooks.still_pause)) {
        const Changes::Done& entry = *whose[moved->index];
        if (moved->failure) {
            return fail("replace config failed: " + shown(entry.path) + ": " + *moved->failure);
        }
        return ChangedFile{entry.path, entry.kept->renamed};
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
// before, undid that change: it is not done.
ChangedMeanwhile rewritten_since(const Changes& made) {
    for (const auto& entry : made.done) {
        if (*entry.new_content) {
            auto ours = platform::file_holds(entry.path, **entry.new_content);
            if (!ours || !*ours) {
                return ChangedFile{entry.path};
            }
        }
    }
    return ChangedMeanwhile();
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
    Changes made;
    auto outcome = [&]() -> Result<ChangedMeanwhile> {
        KAVREL_TRY_ASSIGN(changed, make_changes(changes, hooks, made));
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
        made.undo();
    }
    return outcome;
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

} // namespace kavrel
