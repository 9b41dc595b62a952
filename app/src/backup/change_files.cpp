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
        const std::optional<fs::path>* backup;
        // The file the change replaced or deleted, until it has held still.
        std::optional<Kept> kept;
    };
    std::vector<Done> done;
    // The files read here (for changes made from no read of the caller's), kept for the roll-back.
    std::deque<FileSnapshot> own_reads;

    // The roll-back. A change is undone only while its file is still as this call left it: a
    // later change by another program stays. A file still kept goes back in place itself. Answers
    // the versions of other programs that putting a file back replaced (replaced_another_text),
    // and what could not be put back, said as not_undone_text says it (none when all was undone
    // and nothing was lost).
    std::optional<std::string> undo(const AtomicWriteHooks& hooks) const {
        std::vector<std::string> lost;
        std::vector<std::string> left;
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            Status undone;
            if (it->kept && !it->kept->renamed) {
                auto back = put_back(*it->kept, hooks);
                if (back && !*back) {
                    lost.push_back(replaced_another_text(it->path));
                } else if (!back) {
                    undone = fail(back.error());
                }
            } else {
                const Expectation expected = expect_read(*it->new_content);
                // Changed by another program since: that stays, and there is nothing to undo.
                if (auto ours = still_as_expected(it->path, expected); ours && !*ours) {
                    continue;
                }
                Result<bool> back = *it->old_content
                                        ? replace_file(it->path, **it->old_content, expected, {})
                                        : remove_file_checked(it->path, expected, {});
                if (!back) {
                    undone = fail(back.error());
                }
            }
            if (!undone) {
                left.push_back(not_undone_text(*it, undone.error()));
            }
        }
        if (lost.empty() && left.empty()) {
            return std::nullopt;
        }
        std::string text;
        for (const auto& each : lost) {
            text += (text.empty() ? "" : "; ") + each;
        }
        if (!left.empty()) {
            text += (text.empty() ? "" : "; ") + std::string("the changes could not be undone: ");
            for (std::size_t i = 0; i < left.size(); ++i) {
                text += (i > 0 ? "; " : "") + left[i];
            }
        }
        return text;
    }

    // A change that could not be undone, with the reason: the file that still holds the new content
    // (or is still deleted) is named with where the file as read is kept. A file that holds neither
    // (another program's version) is left to the reason, which says where each version went. A file
    // that cannot be looked at counts as still changed.
    static std::string not_undone_text(const Done& done, const std::string& reason) {
        const bool deleted = !*done.new_content;
        bool ours = true;
        if (deleted) {
            auto meta = platform::metadata(done.path, true);
            ours = !meta || meta->type == platform::FileType::missing;
        } else {
            ours = platform::file_holds(done.path, **done.new_content).value_or(true);
        }
        if (!ours) {
            return reason;
        }
        std::string text =
            shown(done.path) + (deleted ? " is still deleted" : " holds the new content");
        if (!*done.old_content) {
            text += " and did not exist before";
        } else if (*done.backup) {
            text += " and its backup is " + shown(**done.backup);
        }
        return text + " (" + reason + ")";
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
        const bool replaced_another = kept && kept->replaced_another;
        made.done.push_back(
            {change.path, &read->bytes, &change.bytes, &change.backup, std::move(kept)});
        if (replaced_another) {
            return ChangedFile{.path = change.path, .replaced_another = true};
        }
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
// before, undid that change: it is not done. A look that fails tells nothing of the file: it is
// said as it is.
Result<ChangedMeanwhile> rewritten_since(const Changes& made) {
    for (const auto& entry : made.done) {
        if (*entry.new_content) {
            auto ours = platform::file_holds(entry.path, **entry.new_content);
            if (!ours) {
                return fail("replace config failed: " + shown(entry.path) + ": " + ours.error());
            }
            if (!*ours) {
                return ChangedFile{entry.path};
            }
        }
    }
    return ChangedMeanwhile();
}

// A file another program changed meanwhile, said without claiming that nothing was changed. One
// changed only after the change had replaced it holds that program's version, and the file as it
// was read is named where it is kept.
std::string changed_text(const std::vector<FileChange>& changes, const ChangedFile& changed) {
    if (changed.replaced_another) {
        return replaced_another_text(changed.path);
    }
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
    return text;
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
        // What could not be undone, or another program's version that the undoing replaced, turns
        // any outcome into a failure that says so: neither "nothing was changed" nor a change made
        // again on top of it would be true.
        if (auto left = made.undo(hooks)) {
            return fail((outcome ? changed_text(changes, **outcome) : outcome.error()) + "; " +
                        *left);
        }
    }
    return outcome;
}

Status change_files_atomically(const std::vector<FileChange>& changes,
                               const AtomicWriteHooks& hooks) {
    KAVREL_TRY_ASSIGN(changed, change_files_checked(changes, hooks));
    if (changed) {
        return fail(changed->replaced_another ? replaced_another_text(changed->path)
                                              : changed_meanwhile_text(changed->path));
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
