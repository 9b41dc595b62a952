// Private, atomic file writing and timestamped backups. Every file the program writes goes
// through here: the credential file and the agents' configuration files. The functions are
// defined by job in the files of this folder (safe_files_internal.h lists them).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"
#include "platform/platform.h"

namespace kavrel {

namespace fs = std::filesystem;

inline constexpr const char* BACKUP_TIMESTAMP_FORMAT = "%Y%m%d-%H%M%S-%3f";
// Versions kept of each backed-up file besides its first copy: the newest ten.
inline constexpr std::size_t MAX_BACKUPS_PER_TOOL = 10;
// The file in each file's backup folder that names the file (first line) and lists its copies in
// the order they were made (one line each), every line a JSON string.
inline constexpr const char* BACKUP_INDEX_NAME = "index.txt";

// "Kavrelon Desktop" in the roaming application-data folder, created and made private.
Result<fs::path> app_data_dir();

// Access for the current user only. Never fails.
void restrict_to_owner(const fs::path& path);

// Creates the file new (failing when anything exists there), writes, flushes; private from the
// first byte.
Status write_private_file(const fs::path& path, std::string_view bytes);

// Refuses a folder that someone else could change while the program writes in it (see
// platform::find_unsafe_folder; the walk ends after the home folder): "refusing to write {file}:
// the folder {} belongs to another user" or "...: other users can write to the folder {}".
Status check_folder_for_writing(const fs::path& file, const fs::path& folder);

// Refuses a file that is a link someone else could redirect (see platform::find_unsafe_link): the
// link, and each link it leads through (those in the middle of a target's path too), must be the
// user's or root's and lie in folders that check_folder_for_writing accepts: "refusing to write
// {file}: the link {} belongs to another user", or the folder texts above.
Status check_link_for_writing(const fs::path& file);

// Makes `folder` (and its missing parents, 0700) for writing `file` in it, judging before anything
// is made: the nearest part of the path that exists (a link there too, dangling or not) must pass
// check_folder_for_writing, and so must `folder` once it is there. A refusal leaves nothing made:
// folders this call made are removed again. A folder that cannot be made: "{failure}: {folder}:
// {cause}" (`failure` is the caller's step, such as "create update dir failed"; with none, the
// text begins with the folder).
Status make_folder_for_writing(const fs::path& file, const fs::path& folder,
                               std::string_view failure);

// Refuses to run a program that someone else could have put or changed, as
// check_folder_for_writing refuses to write (see platform::find_unsafe_program): the folder it is
// named in and every folder above it, every link on the way to it (the program's own link and
// those it leads through), the folder it really lies in, the file itself, and a script's
// interpreter likewise: "refusing to run {program}: the folder {} belongs to another user", "...:
// other users can write to the folder {}", "...: the link {} belongs to another user", "...: the
// file {} belongs to another user", "...: other users can write to the file {}", "...: the
// interpreters (#! lines) lead more than 5 deep, to {}". A name env starts for a script is looked
// up on the PATH its line sets, else on `search_path`, the PATH the program gets (none: not looked
// up).
Status check_program_for_running(const fs::path& program,
                                 const std::optional<std::string_view>& search_path = std::nullopt);

// Refuses to run a program that reads `file` (a settings file that can make it load code) when
// someone else could have put or changed it, or could put it there (see
// platform::find_unsafe_file), in the words of check_program_for_running; one that cannot be
// judged: "refusing to run {program}: cannot check the file {file}: {}".
Status check_file_for_running(const fs::path& program, const fs::path& file);

// Refuses to run a program that loads code from `tree` when someone else could have put or
// changed anything there (see platform::find_unsafe_tree), in the words of
// check_program_for_running; a tree that cannot be read: "refusing to run {program}: cannot check
// the folder {tree}: {}".
Status check_tree_for_running(const fs::path& program, const fs::path& tree);

// Refuses a PATH folder someone else could have put programs in: the folder, or when it is not
// there (a link leading nowhere yet too) the links on the way and the folder that would hold it
// (see platform::find_unsafe_place), judged as check_folder_for_writing judges a folder:
// "leaving {folder} off PATH: the folder {} belongs to another user", "...: other users can write
// to the folder {}", "...: the link {} belongs to another user", "...: cannot check it: {}".
Status check_path_folder(const fs::path& folder);
// How long a file must hold still (the same file, size, times and bytes, and nobody writing into
// it) before the program takes its text, and before it removes a file it replaced. A program
// that rewrites a file in place truncates it and then writes: in between, the file is empty or
// half written, and whatever wrote into the replaced file after it was replaced would be lost.
inline constexpr std::chrono::milliseconds STILL_PAUSE{2};
// How often a file is looked at for a text before the run counts it as changing.
inline constexpr int STILL_LOOKS = 3;

// Test seams of the writes.
struct AtomicWriteHooks {
    // Called with the temporary file's name just before it is created.
    std::function<void(const fs::path& temporary)> before_create;
    // Called after the temporary file is complete and before it replaces the target.
    std::function<Status(const fs::path& temporary, const fs::path& target)> before_replace;
    // Called when a checked change is about to replace a target found still as read (or a missing
    // one), between the look and the replacement.
    std::function<void(const fs::path& target)> after_check;
    // Called when the file a checked change replaced (or, where the file system can neither swap
    // nor link, the file about to be replaced) has been compared with what was read, before it is
    // watched for STILL_PAUSE and compared again.
    std::function<void(const fs::path& replaced, const fs::path& target)> after_compare;
    // Swaps two names as platform::exchange does (false: the file system cannot swap).
    std::function<Result<bool>(const fs::path& a, const fs::path& b)> exchange;
    // Gives a file a second name as platform::hard_link does (a failure: the file system cannot),
    // where the file system cannot swap: the file about to be replaced, or the new file before the
    // old one is put back over it.
    std::function<Status(const fs::path& existing, const fs::path& name)> link;
    // Called where the file system cannot swap, just before the new file is renamed over the
    // target (after the file there got a second name, where it could), before the last look at
    // the target.
    std::function<void(const fs::path& target)> before_rename;
    // Called where the file system cannot swap, after the last look at the target, right before
    // the new file is renamed over it (or the old file, to put it back).
    std::function<void(const fs::path& target)> after_last_look;
    // Called when a file to be read has been looked at, before it is read.
    std::function<void(const fs::path& path)> after_look;
    // Starts the watch of a folder as platform::NameWatch::start does: where the file system
    // cannot swap, the watches of every folder that changes made as one may rename in, before the
    // first such rename.
    std::function<Result<platform::NameWatch>(const fs::path& folder)> watch;
    // The pause a file must hold still for (STILL_PAUSE unless a measurement changes it).
    std::chrono::microseconds still_pause = STILL_PAUSE;
};

// Replaces the file's content as a whole through a temporary file beside it; a symbolic link is
// followed to its final target and itself kept. Whatever is at the target is replaced.
Status atomic_write(const fs::path& path, std::string_view bytes,
                    const AtomicWriteHooks& hooks = {});

// The name of a temporary file for `target`, in its folder: ".kavrel-tmp-{pid}-{nanos}-{tag}",
// the tag being eight hex digits of the SHA-256 of the target's name, so that a temporary file a
// killed run left tells which file it was for.
std::string temporary_file_name(const fs::path& target, std::uint32_t pid, std::int64_t nanos);

// Clears what killed runs left in the folders the files' temporary files go to (a link followed
// to its final target): the temporary files of runs that have ended (the process whose id is in
// the name, from the time in the name on, runs no more; see platform::may_still_run). One whose
// bytes are kept elsewhere (the file itself, a backup copy under `label`) is removed; one holding
// bytes found nowhere else is first copied into the backups of the file it was for (backup_copy),
// and stays when that file cannot be told (a name without a tag) or the copy fails. A temporary
// file for a file not among `files` is left to that file's own runs. In the backup folders under
// `label`, the temporary name a new folder's index was written under goes when the index holds
// its bytes (the file's name) or is not there yet, and a copy written under a temporary name goes
// the same way as a temporary file beside the file the folder's index names. Nothing is touched
// in a folder check_folder_for_writing refuses. Failures are not reported: what cannot be cleared
// stays.
void clear_leftovers(std::string_view label, std::span<const fs::path> files);

// A file as it was read: its bytes, or none when nothing was there. A change made from it is made
// only while the file is still so, and its backup holds exactly these bytes.
struct FileSnapshot {
    fs::path path;
    std::optional<std::string> bytes;
};

// Reads the file for a change (links followed). Nothing at the path (nothing there, a dangling
// link) is a snapshot without bytes; a file that cannot be looked at or read, is no regular file
// or is larger than platform::MAX_READ_BYTES is "read {} failed: {}". A file that goes between
// the look and the read (deleted, or replaced on a file system that then cannot open the name it
// looked at) is looked at again.
Result<FileSnapshot> read_snapshot(const fs::path& path);

// Files read together for a change (see read_snapshot), each text taken only once its file has
// held still: nobody had it open for writing when it was looked at and read, and `pause` after
// the last read it was the same file with the same size, times and bytes. `changing` names a
// file that has not held still after STILL_LOOKS tries (each a pause apart): another program is
// writing it, and nothing is answered. A file that goes between the look and the read counts as
// one that did not hold still. A look or a read that fails is "read {} failed: {}" (a folder on
// the way without search permission is no missing file). `after_look` is the test seam of
// AtomicWriteHooks.
struct StillSnapshots {
    std::vector<FileSnapshot> snapshots; // in the order of the paths
    std::optional<fs::path> changing;
};
Result<StillSnapshots>
read_still_snapshots(std::span<const fs::path> paths, std::chrono::microseconds pause,
                     const std::function<void(const fs::path&)>& after_look = {});

// One change for change_files_atomically: the file's new content, or none to delete it.
struct FileChange {
    fs::path path;
    std::optional<std::string> bytes;
    // The file as the new content was made from; when given, the change is made only while the
    // file is still exactly so (else it is read just before the change, for the roll-back).
    const FileSnapshot* read_as = nullptr;
    // Where a copy of the file as read is kept, for the failure that names a file whose change
    // could not be undone (none when there is none).
    std::optional<fs::path> backup;
};

// A version of a file that another program saved by rename (a file of its own renamed over it)
// in the moment before a rename of the checked changes, on a file system that cannot swap, and
// that this rename replaced: it is gone.
struct ReplacedSave {
    fs::path path;
    // Replaced by the rename that put the file back as it was read (the changes being undone),
    // not by the change's own.
    bool putting_back = false;
    // Could not be told: the watch of the folder lost track of that moment (more names came and
    // went there at once than the system reports), so such a version may be lost.
    bool possible = false;
    bool operator==(const ReplacedSave&) const = default;
};

// A file that another program changed while checked changes were made.
struct ChangedFile {
    fs::path path;
    // Changed only after the change had replaced it, on a file system that can neither swap nor
    // link: the file the change replaced is gone (with whatever that program wrote into it
    // meanwhile), and the file holds that program's version. Making the change again would risk the
    // same.
    bool after_replace = false;
    // Every version of another program's that a rename replaced, in the order replaced: the
    // change's own rename over `path` first when it was that (another program put a file of its
    // own at the name between the last look and the rename; the change is then undone), then those
    // that putting files back replaced. Making the changes again would risk the same.
    std::vector<ReplacedSave> lost;
    bool operator==(const ChangedFile&) const = default;
};

// The outcome of checked changes: none when every change was made, else the file that another
// program changed since it was read; then nothing of the changes stays (but that program's own
// version of the file).
using ChangedMeanwhile = std::optional<ChangedFile>;

// Makes the changes in order; when one fails, or finds its file changed since it was read, the
// earlier ones are undone (old content written back, a created file deleted) as long as nobody
// changed them after this call did. Deleting a file that is not there does nothing. The check
// and the replacement are one step where the file system can swap two names (Linux file systems
// do): the new file is swapped in and the file it displaced is compared with what was read, then
// kept for STILL_PAUSE and compared again, and removed only when nobody has it open for writing
// (a program that opened it before the swap may still write into it); otherwise, the two are
// swapped back. A replaced file that another program rewrites right after the swap counts as
// changed meanwhile too. Where the file system cannot swap, the file is given a second name (a
// hard link) and the new file renamed over it while a last look, right before the rename, still
// finds the file that got the second name at the target (else nothing is changed and the file
// counts as changed meanwhile); the file under the second name is then held to the same rule as
// one a swap displaced (and renamed back to put it back, the same way). Where it cannot link
// either, the file must hold still in the same way just before the rename, and after it, once it
// holds still again, it must hold the new content (else the outcome is after_replace). Unlike a
// swap, the rename replaces whatever has the name by then: a file another program puts there in
// the moment after the last look is gone. The watch of the folder (platform::NameWatch, started
// before the second name is made) tells it: the outcome names the file with that version in
// `lost` (the changes undone), and each version that a rename putting a file back replaced is
// added there too. A watch that lost track (its queue overflowed) counts as a change before the
// rename (nothing is changed: the file counts as changed meanwhile) and as a possible loss after
// it. The watches of all the folders the changes may rename over a file in are started at the
// first such rename, before it is made, and kept until the changes are done or undone: putting a
// file back never needs a watch the system may no longer give. Without them no rename is made:
// "replace config failed: {}: cannot watch the folder {} for a save of another program, which a
// rename could replace unseen: {}" with the system's reason (NameWatch::start). A file deleted
// is moved aside and held to the same rule. A look at a replaced file after the changes that
// fails ends them as a failure: "replace config failed: {}: {}".
//
// Before anything is changed, a file its owner may not write to (no owner write bit, as
// `chmod a-w` leaves it) is refused: "{} is read-only; refusing to overwrite it" (or "...
// refusing to remove it" for a deletion).
//
// When a change cannot be undone (a disk that fails midway), the outcome is a failure whatever it
// was (a file changed meanwhile: "{} was changed by another program while it was being
// written", with "; it now holds what that program wrote, and the file as it was read is kept as
// {backup}" for one changed only after its replacement), followed by "; the changes could not be
// undone: " and, for each such file, "{} holds the new content" (or "is still deleted"), " and
// its backup is {backup}" (or " and did not exist before") and the reason in brackets; one that
// holds another program's version by then is told by the reason alone, which names where each
// version went. A file that cannot be looked at any more counts as holding the new content. Each
// version of another program's that a rename replaced is told before that part, in
// replaced_save_text's words. A failure of the changes is followed by those words too.
Result<ChangedMeanwhile> change_files_checked(const std::vector<FileChange>& changes,
                                              const AtomicWriteHooks& hooks = {});

// "{} was changed by another program while it was being written; nothing was changed"
std::string changed_meanwhile_text(const fs::path& path);

// "{} was changed by another program while it was being written; the version it saved just as
// the file was replaced is lost" ("... put back is lost" for one the rename putting it back
// replaced); for a possible one "...; whether it saved a version just as the file was replaced
// (put back) could not be told (more changed in its folder at once than the system reports), and
// such a version may be lost".
std::string replaced_save_text(const ReplacedSave& lost);

// change_files_checked, a file changed meanwhile being a failure: changed_meanwhile_text, or,
// where a version of another program's was lost, "{} was changed by another program while it was
// being written" (unless the change's own rename lost it) and replaced_save_text for each, joined
// by "; ".
Status change_files_atomically(const std::vector<FileChange>& changes,
                               const AtomicWriteHooks& hooks = {});

// Writes the files in order; when one fails, the earlier ones get their old content back (or are
// deleted when they did not exist).
Status write_files_atomically(const std::vector<std::pair<fs::path, std::string>>& files,
                              const AtomicWriteHooks& hooks = {});

// The whole file as UTF-8 text (a byte-order mark stays part of it); only a regular file, and one
// no larger than platform::MAX_READ_BYTES.
Result<std::string> read_text_file(const fs::path& path);

// Test seams of the backups.
struct BackupHooks {
    // The local time a backup is named after (the system's when unset).
    std::function<platform::LocalTime()> local_time;
    // Called with a copy's name just before its bytes are written (under a temporary name).
    std::function<void(const fs::path& copy)> before_copy_written;
    // Called with a copy's name once the index lists it, before it has that name.
    std::function<void(const fs::path& copy)> after_copy_listed;
};

// Copies the file into its backup folder (see backup_copy); none when there is no file.
Result<std::optional<fs::path>> backup_file(std::string_view label, const fs::path& path,
                                            const BackupHooks& hooks = {});

// Copies `bytes`, the content of `path` as it was just read, into the backup folder of that path:
// a folder of its own in the tool's folder ("backups/<label>/<file name>-<16 hex digits of the
// path's SHA-256>"), whose index names the path and lists its copies in the order they were made.
// A copy is written whole under a temporary name, listed in the index, and only then given its
// own name: a copy under a backup's name holds all its bytes, and a copy that failed (a full
// disk) or was cut short (a killed run) is never taken for one. Then prunes that folder, never
// deleting the new copy nor those in `keep` (the copies the current run made). Answers the copy's
// path. When the newest copy the index lists holds exactly these bytes, nothing is added or
// pruned and that copy is answered: a file backed up again unchanged (a run refused before it
// writes, tried again) never pushes its older versions out.
Result<fs::path> backup_copy(std::string_view label, const fs::path& path, std::string_view bytes,
                             std::span<const fs::path> keep = {}, const BackupHooks& hooks = {});

// Prunes one file's backup folder: keeps its first copy (the first the index lists that is
// there: the file as it was before the program first changed it), the newest copy of each of the
// MAX_BACKUPS_PER_TOOL newest versions (an older copy of the same bytes goes) and those in
// `keep`, and deletes the others. The order is the order in which the copies were made, as the
// index lists them, whatever the clock said when they were named; copies the index does not list
// count as older than those it lists, in the order of their modification times. Nothing is
// deleted when the index cannot be read. Files whose names are not of the backup form are left
// alone.
Status prune_backups(const fs::path& folder, std::span<const fs::path> keep = {});

// The backed-up file's name within a backup's name ("20260304-050607-008-auth.json": "auth.json");
// none for a name of another form.
std::optional<std::string> backed_up_name(std::string_view backup_name);

Status restore_backup(const fs::path& backup, const fs::path& target);

// The name a backup made at `time` gets: the timestamp, "-", the file's name (or "config").
std::string backup_file_name(const fs::path& path, int year, int month, int day, int hour,
                             int minute, int second, int millisecond);

} // namespace kavrel
