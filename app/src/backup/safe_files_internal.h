// What the parts of the safe writes share among themselves; private to app/src/backup (other
// modules use safe_files.h). Each part is a file of this folder:
//   folders.cpp        folders and links judged before a write or a run, the data folder, private
//                      files
//   reading.cpp        the hold-still step, files read for a change once they hold still, text
//                      files
//   replace.cpp        one file replaced or removed while it is still as read, and put back
//   change_files.cpp   several changes made as one, with the roll-back
//   backups.cpp        backup copies, their index, pruning and restore
//   leftovers.cpp      temporary files' names, and those that killed runs left
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/safe_files.h"
#include "lib/result.h"
#include "platform/platform.h"

namespace kavrel::safe_files_internal {

namespace fs = std::filesystem;

inline std::string shown(const fs::path& path) {
    return platform::display_path(path);
}

inline fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

inline bool is_missing(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    return meta && meta->type == platform::FileType::missing;
}

// --- folders.cpp ---

// write_private_file, telling the caller whether the file was created (and is so its own). Its
// texts name `named`: the file the user knows, which a temporary file is written for.
Status write_new_private_file(const fs::path& path, std::string_view bytes, bool& created,
                              const fs::path& named);

// --- leftovers.cpp ---

// Eight hex digits of the SHA-256 of the file's name: the tag of its temporary files' names.
std::string name_tag(const fs::path& target);

// A new temporary file's name beside `target` (temporary_file_name, this process, now).
fs::path temporary_name_beside(const fs::path& target);

// --- reading.cpp ---

// Whether two looks found the same file with the same size and times (the change time too,
// unless `change_time` is false).
bool same_state(const platform::Metadata& a, const platform::Metadata& b, bool change_time = true);

void pause_for(std::chrono::microseconds pause);

// A file as it was seen while it held `bytes` (which must outlive this record).
struct SeenFile {
    fs::path path;
    platform::Metadata seen;
    std::string_view bytes;
    // A file that may still be settling (the new file a plain rename put in place, which the
    // program changed itself since it was seen): looked at again, a pause apart, until two looks
    // find it the same (STILL_LOOKS looks at the most), and only then compared with `bytes`.
    bool may_settle = false;
    // A file whose change time the file system may give late: the old file kept by a second name
    // (a hard link) on a file system that cannot swap. Renaming the new file over its first name
    // drops its link count, which sets its change time, and a FUSE file system tells that only
    // once its cached attributes expire (about a second later). Its size, modification time and
    // bytes still tell a write into it.
    bool change_time_late = false;
};

// The first file that did not hold still (see first_not_still).
struct NotStill {
    std::size_t index = 0;              // its place among the files given
    std::optional<std::string> failure; // a look or read at it that failed, said as it is
};

// The hold-still step. `pause` after the files were seen (no pause when there are none), each,
// in order, must still be as it was seen: nobody has it open for writing, and it is the same file
// with the same size, times and bytes. Answers the first that is not, or none when every file
// held still.
std::optional<NotStill> first_not_still(std::span<const SeenFile> files,
                                        std::chrono::microseconds pause);

// The hold-still step for one file: false when it did not hold still; a failed look is an error.
Result<bool> held_still(const SeenFile& file, std::chrono::microseconds pause);

// The file at `path` as it looks while it holds `expected` with nobody writing into it; none when
// it holds anything else or someone has it open for writing (a program that opened it before it
// was replaced may still write into it).
Result<std::optional<platform::Metadata>> look_as_read(const fs::path& path,
                                                       std::string_view expected);

// --- backups.cpp ---

// The lines of a backup folder's index, if it can be read: the file's name, then the copies' in
// the order they were listed.
std::optional<std::vector<std::string>> backup_index(const fs::path& folder);

// --- replace.cpp ---

// What a change expects to find at its file.
struct Expectation {
    enum class Kind { anything, absent, content } kind = Kind::anything;
    std::string_view bytes;
};

Expectation expect_read(const std::optional<std::string>& read);

// Whether the file at `path` is still as expected.
Result<bool> still_as_expected(const fs::path& path, const Expectation& expected);

// Renames when nothing has the name `to`; false (nothing moved) when something has. Where the
// file system cannot refuse in the same step, the name is looked at just before.
Result<bool> move_if_free(const fs::path& from, const fs::path& to);

// What a rename over a file may have replaced besides the file it was meant to replace (on a file
// system that cannot swap): nothing, a save another program made by rename in the instant before
// it (the watch of the folder told), or possibly one (the watch lost track of the folder).
enum class LostSave { none, told, untold };

// The version `lost` of the file at `path`, replaced by the change's own rename or by the rename
// putting the file back (none: nothing lost).
std::optional<ReplacedSave> replaced_save(const fs::path& path, LostSave lost, bool putting_back);

// The watches of the folders that renames over files are made in where the file system cannot
// swap (see rename_watched), one per folder. They are all started at the first one needed, for
// every folder that changes made as one may rename in, before that change is made, and kept
// until the changes are done or undone: putting a file back must never find the system's limit
// reached (another program may take the last watch meanwhile), which would leave the changes made
// and the files they replaced beside them after a refusal.
class FolderWatches {
public:
    FolderWatches() = default;
    explicit FolderWatches(std::vector<fs::path> folders) : m_folders(std::move(folders)) {}

    // The watch of the folder of `target`, telling what a watch started now would: every watch
    // this holds is started at the first call (a failure of any is this call's: "cannot watch the
    // folder {} for a save of another program, which a rename could replace unseen: {}").
    Result<platform::NameWatch*> take(const fs::path& target, const AtomicWriteHooks& hooks);

private:
    struct Watched {
        fs::path folder;
        platform::NameWatch watch;
    };
    std::vector<fs::path> m_folders;
    std::list<Watched> m_watches; // the addresses of the watches given out stay
    bool m_started = false;
};

// A file that a change replaced (swapped out to a temporary name, or given one by a hard link) or
// deleted (moved aside), kept until it has held still: whatever another program writes into it
// meanwhile is not lost.
struct Kept {
    fs::path name;   // where it is now
    fs::path target; // where it was
    platform::Metadata seen;
    std::string_view expected;            // what it held when it was put aside (what was read)
    std::optional<std::string_view> ours; // the new file at the target; none for a deletion
    // Kept by a second name (a hard link) where the file system cannot swap, the new file renamed
    // over the first: it is put back by renaming it over the new file.
    bool linked = false;
    // Nothing is kept: a plain rename (where the file system can neither swap nor link) dropped
    // the replaced file. `name` is the target, `seen` the new file as it looked just after the
    // rename and `expected` its content, which it must still hold once it holds still.
    bool renamed = false;
    // The rename replaced a file another program put at the target in the moment before it (on a
    // file system that cannot swap; the watch of the folder told), or may have (the watch lost
    // track): that program's version is gone, and the change is to be undone.
    LostSave lost = LostSave::none;
    // The file the change replaced was not as read (another program wrote into it between the look
    // and the replacement, or still writes into it): the change is to be put back.
    bool not_as_read = false;

    // The kept file (or the renamed one) as it was seen, for the hold-still step.
    SeenFile as_seen() const {
        return {.path = name,
                .seen = seen,
                .bytes = expected,
                .may_settle = renamed,
                .change_time_late = linked};
    }
};

// Puts a kept file back in its place: a replaced file is swapped (or renamed) back, and the new
// file dropped; a deleted one takes its name again. A new file that another program has changed
// since stays, and the file it replaced goes when it still holds what was read. Answers what the
// rename back (where the file system cannot swap) replaced besides the new file: a version
// another program saved just then, lost. The rename back takes its watch from `watches` (those of
// the changes made as one), else starts one.
Result<LostSave> put_back(const Kept& kept, const AtomicWriteHooks& hooks = {},
                          FolderWatches* watches = nullptr);

// Writes `bytes` to the path through a new private file beside its target, when the file is still
// as expected (else false, nothing changed). The file a swap replaced is kept in `keep` when given
// (the caller makes it hold still and removes it, or puts it back when it was not as read), else
// that is done here. Renames take their watches from `watches`, as put_back does.
Result<bool> replace_file(const fs::path& path, std::string_view bytes, const Expectation& expected,
                          const AtomicWriteHooks& hooks, std::optional<Kept>* keep = nullptr,
                          FolderWatches* watches = nullptr);

// Deletes the file (a link itself, not what it leads to) when it is still as expected (else
// false, nothing changed). It is moved aside first and compared there, and kept in `keep` when
// given, as replace_file keeps a replaced file.
Result<bool> remove_file_checked(const fs::path& path, const Expectation& expected,
                                 const AtomicWriteHooks& hooks,
                                 std::optional<Kept>* keep = nullptr);

} // namespace kavrel::safe_files_internal
