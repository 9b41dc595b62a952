// The operating-system layer. Every OS call of the program lives behind these declarations; the
// POSIX backend is in posix/. Error texts are the system's own message (strerror style), which
// callers put after their own words ("create private file failed: {}").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace kavrel::platform {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Environment store.
//
// The process environment is copied once into a guarded store; every later read and change goes
// through it, and child processes get their environment from it. setenv is never called, so
// changing a value is safe while other threads run (and tests can point HOME at a temporary
// folder without touching the real environment).

std::optional<std::string> env_get(std::string_view name);
void env_set(std::string_view name, std::string_view value);
void env_unset(std::string_view name);
// "NAME=value" entries of the whole store, for a child process.
std::vector<std::string> env_block();

// ---------------------------------------------------------------------------------------------
// Known folders (from the environment store; see the platform mapping in docs/platform.md).

std::optional<fs::path> home_dir();             // the user's profile folder
std::optional<fs::path> roaming_app_data_dir(); // $XDG_CONFIG_HOME, else ~/.config
std::optional<fs::path> local_app_data_dir();   // $XDG_DATA_HOME, else ~/.local/share
fs::path temp_dir();                            // $TMPDIR, else /tmp
std::optional<fs::path> cache_dir();            // $XDG_CACHE_HOME, else ~/.cache
// The session's own folder for files that live no longer than it ($XDG_RUNTIME_DIR, which the
// system makes for the user alone, in memory, and empties at logout); none when it is not set.
std::optional<fs::path> runtime_dir();
// The system's data folders: the absolute entries of $XDG_DATA_DIRS, else /usr/local/share and
// /usr/share.
std::vector<fs::path> system_data_dirs();

// ---------------------------------------------------------------------------------------------
// Files and folders.

enum class FileType { missing, regular, directory, symlink, other };

struct Metadata {
    FileType type = FileType::missing;
    std::uint64_t size = 0;
    // Last modification, nanoseconds since the UNIX epoch.
    std::int64_t modified_ns = 0;
    // Last change of the content or the file's own attributes (ctime), the same way.
    std::int64_t changed_ns = 0;
    // Which file this is: a file replaced by another (a rename over it) has another identity.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The owning user and group, and the permission bits (with set-id and sticky bits).
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};

// Metadata of a path. A path that does not exist (or whose parent is not a folder) is a success
// with type `missing`; other failures are errors. With follow_links false a symbolic link is
// reported as `symlink`.
Result<Metadata> metadata(const fs::path& path, bool follow_links);

// One open descriptor of the system (a file, a folder, a watch), closed when its owner goes or
// takes another one: moved, never copied.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // Closes the descriptor held, if any, and holds `fd` from now on.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// An open file created new and private (mode 0600 from the first byte).
class PrivateFile {
public:
    PrivateFile() = default;

    // Creates the file; fails when anything (even a dangling link) exists at the path.
    static Result<PrivateFile> create_new(const fs::path& path);

    Status write_all(std::string_view bytes);
    // Flushes the file's data to the disk.
    Status flush();
    // Access for the owner only, set on the open file.
    void restrict_to_owner();
    void close() { m_fd.reset(); }

private:
    explicit PrivateFile(int fd) : m_fd(fd) {}
    Descriptor m_fd;
};

// Read and write for the owner only (0600 for files, 0700 for folders). Never fails and never
// follows a link: a symbolic link at the path is left alone.
void restrict_to_owner(const fs::path& path);

// Creates one folder (mode 0700); fails when the name exists.
Status create_dir(const fs::path& path);
// Creates one folder (mode 0700) as its only creator: false, not an error, when anything (even a
// dangling link) already has the name.
Result<bool> create_dir_exclusive(const fs::path& path);

// An open handle on a folder, kept to tell later whether a path still names that very folder.
// While the handle is open the system cannot give the folder's identity to a new one, so a
// folder removed and made again by someone else is never mistaken for it.
class FolderHandle {
public:
    FolderHandle() = default;

    // Opens the folder at the path; a symbolic link there is not followed (and fails).
    static Result<FolderHandle> open(const fs::path& path);

    // Whether `path` (its last part not followed) is this folder.
    bool is_at(const fs::path& path) const;
    // An exclusive lock on the folder against every other handle on it, in this process or
    // another; it ends with `unlock`, with the handle, or with the process. `try_lock` answers
    // whether it is now held; `lock` waits for it at most `wait`. A file system without locks
    // gives it at once.
    bool try_lock();
    bool lock(std::chrono::milliseconds wait);
    void unlock();
    void close() { m_fd.reset(); }

private:
    friend class ScratchFile;
    explicit FolderHandle(int fd) : m_fd(fd) {}
    Descriptor m_fd;
};

// A file for data too large to keep in memory while it is used (a request body on its way), that
// nobody else can open and that outlives nothing: private (0600) from the first byte, and without a
// name. Where the file system allows it, it is made unnamed in the folder (Linux's O_TMPFILE, with
// O_EXCL so that it can never be given a name either); elsewhere under a random name that is
// removed at once. The system frees it with its last descriptor, also when the process ends or is
// killed. Writes go to its end; reads take any part of it.
class ScratchFile {
public:
    ScratchFile() = default;

    // Makes the file in the folder; with `allow_unnamed` false always the named way (what a file
    // system without unnamed files gets).
    static Result<ScratchFile> create(const FolderHandle& folder, bool allow_unnamed = true);

    // Appends the bytes; fails with the system's text ("No space left on device"), and then what
    // was written of them stays.
    Status append(std::string_view bytes);
    // Copies up to `into.size()` bytes from `offset` on: the count copied, 0 at the end.
    Result<std::size_t> read_at(std::uint64_t offset, std::span<char> into) const;
    // Its whole content (at most `max_bytes`: "larger than {n} bytes" beyond).
    Result<std::string> read_all(std::uint64_t max_bytes) const;
    std::uint64_t size() const { return m_size; }

private:
    explicit ScratchFile(int fd) : m_fd(fd) {}
    Descriptor m_fd;
    std::uint64_t m_size = 0;
};

// A file being written that takes its name only once it is complete, private (0600) from the
// first byte. Where the file system allows it (Linux's O_TMPFILE) it has no name at all until
// `publish`: the system frees it when it is closed, also when the process ends or is killed
// mid-write. Elsewhere it has a name of its own in the folder (the prefix and a random part),
// which `remove_unheld_files` removes once no live writer holds the file.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Creates the file in `dir`; with `allow_unnamed` false it always has a name of its own (what
    // a file system without unnamed files gets).
    static Result<PendingFile> create(const fs::path& dir, std::string_view prefix,
                                      bool allow_unnamed = true);

    Status write_all(std::string_view bytes);
    // Flushes the file's data to the disk.
    Status flush();
    // Whether the file has no name yet.
    bool unnamed() const { return m_fd >= 0 && !m_published && m_own_name.empty(); }
    // Its own name while it has one and is not published.
    const fs::path& own_name() const { return m_own_name; }
    // Gives the file the name `path` (in the same folder) in one step, replacing whatever file
    // had that name: nobody ever sees it there incomplete. The file stays open and held.
    Status publish(const fs::path& path);
    // Closes the file. One not published loses its own name, or, unnamed, is freed by the system.
    void close();

private:
    int m_fd = -1;
    fs::path m_dir;
    std::string m_prefix;
    fs::path m_own_name;
    bool m_published = false;
};

// Removes the entries of a folder (links not followed, subfolders left alone) whose names begin
// with `prefix` (every name when it is empty), except files a live PendingFile holds, here or in
// another process. Failures are ignored: what cannot be removed stays.
void remove_unheld_files(const fs::path& dir, std::string_view prefix = {});
// Whether the user may create and remove entries in the folder (an existing folder only).
bool is_writable_dir(const fs::path& path);
// Creates a folder and its missing parents (new ones 0700); an existing folder is fine. A file in
// the folder's place fails with "File exists", a file in a parent's place with "Not a directory",
// as mkdir -p says.
Status create_dirs(const fs::path& path);
Status remove_file(const fs::path& path);
Status remove_empty_dir(const fs::path& path);
// Removes a folder with everything in it (links are removed, not followed).
Status remove_all(const fs::path& path);
// Renames in one step, replacing a file at `to`.
Status rename(const fs::path& from, const fs::path& to);
// Renames in one step only when nothing has the name `to` yet.
enum class RenameOutcome {
    done,
    target_exists, // nothing was renamed
    unsupported,   // the file system cannot rename this way; nothing was renamed
};
Result<RenameOutcome> rename_no_replace(const fs::path& from, const fs::path& to);
// Waits for a rename that another program has under way in the folder of `path` (an existing
// file's name) to end, so that a look made next sees what it did: the system renames within one
// folder one at a time, and renaming the name onto itself waits its turn and changes nothing.
void wait_for_renames_at(const fs::path& path);
// Swaps what the two names lead to in one step (both must exist). False, with nothing changed,
// when the file system cannot swap.
Result<bool> exchange(const fs::path& a, const fs::path& b);
// Gives the file at `existing` (a link there itself, not followed) the second name `name`, which
// must be free. Fails where the file system has no hard links, across file systems and where the
// system refuses (another user's file under protected_hardlinks).
Status hard_link(const fs::path& existing, const fs::path& name);
// Fully resolved absolute path (every link followed); fails for a dangling link.
Result<fs::path> canonical(const fs::path& path);

// The largest file the program reads whole. The biggest agent file seen is a 55 MB config.toml
// (Codex keeps a table per trusted project in it), which a run edits with about 1.5 GB at its
// peak; the limit leaves room for such files to grow four times over, and bounds what a file
// that is no configuration (a log, a link to a device) can make a run hold.
inline constexpr std::uint64_t MAX_READ_BYTES = 256ull << 20;

// A file's whole content, with the metadata of the very file that was read.
struct FileContent {
    std::string bytes;
    Metadata metadata;
};
// Reads a regular file whole (links followed). Anything else at the path (a named pipe, a device,
// a socket, a folder) is refused without waiting on it, and so is a file larger than `max_bytes`:
// "not a regular file (a named pipe)", "larger than 256 MiB". `gone`, when given, tells whether it
// failed because nothing was at the path (any more).
Result<FileContent> read_regular_file(const fs::path& path,
                                      std::uint64_t max_bytes = MAX_READ_BYTES,
                                      bool* gone = nullptr);
// The same, the bytes only.
Result<std::string> read_file(const fs::path& path);
// Whether the path (links followed) is a regular file holding exactly `bytes`; false when it is
// missing, is no regular file or holds anything else. Compared piece by piece, never read whole.
Result<bool> file_holds(const fs::path& path, std::string_view bytes);
// Appends to an existing regular file (never through a link at the path) in one write.
Status append_to_file(const fs::path& path, std::string_view bytes);

// What is at a path (links followed), and whether some process has that file open for writing:
// a program that rewrites a file in place holds it so from its truncation to its last write, and
// so does one that opened it before it was replaced and has yet to write. Told through a read
// lease, which the system grants only while nobody has the file open for writing (and which is
// given up at once); none when that cannot be told (a file of another user, a file system without
// leases) and for anything but a regular file, which is not opened.
struct FileLook {
    Metadata metadata;
    std::optional<bool> open_for_writing;
};
Result<FileLook> look_at_file(const fs::path& path);

// A name that came or went in a watched folder.
struct NameChange {
    std::string name;
    // The name now leads to a file it did not lead to (one made, or renamed to it); else the file
    // it led to went (deleted, or renamed away).
    bool came = false;
    // Pairs the two names of one rename within the folder (the one that went and the one that
    // came); 0 for anything else.
    std::uint32_t rename = 0;
};

// Watches one folder for names that come and go in it (inotify), from `start` on. Only what is
// done through this system is seen: not what another machine does in a shared folder, nor what is
// done to the folder a FUSE mount shows.
class NameWatch {
public:
    NameWatch() = default;

    // Fails where the folder cannot be watched. The system's limits for each user say so with
    // what to do: "the limit of inotify instances for this user is reached
    // (fs.inotify.max_user_instances); to raise it, run as root: sysctl
    // fs.inotify.max_user_instances=1024" (likewise for watches, fs.inotify.max_user_watches,
    // 524288); anything else is the system's message.
    static Result<NameWatch> start(const fs::path& folder);

    // The changes since the last call (or the start, or `forget`), in the order they were made;
    // none when they cannot be told: the system dropped some (more came at once than it queues),
    // the folder itself went, or there is no watch. From then on none are told (until `forget`).
    std::optional<std::vector<NameChange>> changes();

    // Drops every change so far, told or not (a queue that overflowed too): from now on the watch
    // tells what a watch started now would, without taking another of the system's watches. False
    // when it cannot: the folder went, or there is no watch.
    bool forget();

private:
    explicit NameWatch(int fd) : m_fd(fd) {}
    // Reads what is queued: the changes, or none once the queue overflowed or the folder went.
    std::optional<std::vector<NameChange>> read_queued();
    Descriptor m_fd;
    // The system dropped changes: none are told until `forget`.
    bool m_lost = false;
};

// A path on the way to what the program writes, follows, runs or reads that someone besides the
// user (or root) could change, and why: a folder (the one checked or one above it), a link on the
// way, or a file (a program itself, a file it loads or reads its settings from).
struct UnsafePath {
    fs::path path;
    enum class Reason {
        other_owner,
        others_can_write,
        link_of_other_owner,
        file_of_other_owner,
        others_can_write_file,
        // A script whose interpreters lead further than the system follows (the path: the one
        // too many), or programs that start one another through env without end.
        too_many_interpreters,
    } reason;
};
// What is at fault, as a refusal ends: "the folder {} belongs to another user", "other users can
// write to the folder {}", "the link {} belongs to another user", "the file {} belongs to another
// user", "other users can write to the file {}", "the interpreters (#! lines) lead more than 5
// deep, to {}".
std::string unsafe_path_text(const UnsafePath& unsafe);
// Checks that only the user (or the system) can change what lies in `folder`, as ssh checks the
// folders of its own files: the folder and each one above it must belong to the user or to root
// and must not be writable by the group or by everyone, nor by anyone else through its POSIX
// access ACL (a named user or group, within the ACL's mask). A group of the user's own (named as
// the user, with no other member) may write; above the folder itself, a root-owned folder with the
// sticky bit (such as /tmp) is fine, since others cannot rename or remove what the user keeps in
// it. The walk ends after `last` when the folder lies below it (the home folder: what is above it
// is the system's), else at the root. Every link met on the way, as the system follows the path
// one name at a time (a link in the path, and any link in the path of a link's target), must
// belong to the user or root (else link_of_other_owner, naming it), and the folder it lies in is
// checked as the folder holding it (so not even a sticky /tmp will do there); the folders the path
// finally leads to are checked the same way. None when the folder is safe; a folder that does not
// exist is the caller's to create first.
Result<std::optional<UnsafePath>> find_unsafe_folder(const fs::path& folder,
                                                     const std::optional<fs::path>& last);
// Checks a place that may not be there yet (a folder on PATH), as find_unsafe_folder checks a
// folder: when it is there, as that folder; when it (or what a link on the way leads to) is not,
// every link on the way to the first name that is missing, and the folder the system reaches
// before it, as the folder holding what would be made there.
Result<std::optional<UnsafePath>> find_unsafe_place(const fs::path& path,
                                                    const std::optional<fs::path>& last);
// Checks a link at `path` and every link met while following it, as find_unsafe_folder checks
// folders: the link's own folder, then each link it leads through and each link in the path of
// each target, which must belong to the user or to root (else link_of_other_owner, naming that
// link) and lie in a folder that passes as the folder holding it. None when the chain is safe,
// when `path` is no link, and where the chain ends at nothing.
Result<std::optional<UnsafePath>> find_unsafe_link(const fs::path& path,
                                                   const std::optional<fs::path>& last);

// Checks a program before it runs, as find_unsafe_folder checks a folder before a write: the folder
// it is named in (with those above it), every link on the way to it (its own link and those that
// one leads through), the folder it really lies in, and the file that really runs, which must
// belong to the user or root (else file_of_other_owner) and must not be writable by the group
// (unless it is the user's own), by everyone or through an access list (else
// others_can_write_file). A script's interpreter (an absolute name on its "#!" line, which the
// system runs in its place) is checked the same way, and its own, as deep as Linux follows them (5
// levels; a sixth is too_many_interpreters); one that is not there, by the nearest folder of its
// path that is (whoever can change that one could put it there). When an interpreter is env, the
// program env starts is checked too, as env reads the line ("#!/usr/bin/env -S node --flag"): a
// path; or a name, looked up on the PATH env uses: the one the line sets ("-S PATH=/opt/bin
// node"), the C library's own ("/bin:/usr/bin") when the line clears or unsets it, else
// `search_path` (the PATH the program gets; none: not looked up). Each folder of that PATH up to
// the one the name is found in is checked as find_unsafe_place checks a place (another file of the
// name could be put in an earlier one). A line whose program cannot be told (a variable in it, a
// relative path, a relative folder on the PATH it sets, an option env does not know) is a
// failure. None when all pass.
Result<std::optional<UnsafePath>>
find_unsafe_program(const fs::path& program, const std::optional<fs::path>& last,
                    const std::optional<std::string_view>& search_path = std::nullopt);
// Checks a file a program reads its settings from (settings that can make it run code), as
// find_unsafe_program checks a program but without an interpreter: when it is not there, as
// find_unsafe_place checks a place (whoever could make it there could give it any settings).
Result<std::optional<UnsafePath>> find_unsafe_file(const fs::path& file,
                                                   const std::optional<fs::path>& last);

// Checks a folder and everything in it before a program loads code from there: the folder as
// find_unsafe_folder checks it, then every folder and file below it, which must belong to the user
// or root (else other_owner, file_of_other_owner) and must not be writable by the group (unless it
// is the user's own), by everyone or through an access list (else others_can_write,
// others_can_write_file), and every link below it, which must belong to the user or root and is
// judged with what it leads to, as find_unsafe_folder judges a folder and find_unsafe_program a
// program (what lies outside the tree is judged so, not walked; where a link leading nowhere
// leads, as find_unsafe_place judges it). None when all pass; a folder that cannot be read is a
// failure.
Result<std::optional<UnsafePath>> find_unsafe_tree(const fs::path& folder,
                                                   const std::optional<fs::path>& last);

// A setting that names a program to run or a file to load which someone else could have put or
// changed: the setting as the environment or npm names it ("NODE_OPTIONS",
// "npm_config_script_shell", "script-shell"), what it names as written, and what is at fault.
struct UnsafeSetting {
    std::string setting;
    std::string named;
    UnsafePath unsafe;
};
// The program whose settings are judged, as it starts: its path, the folder it starts in (none:
// ours), and the PATH it gets.
struct SettingsReader {
    fs::path program;
    std::optional<fs::path> folder;
    std::string_view search_path;
};
// Checks a setting a program (or a program it starts) reads that names a program to run or a file
// to load, as find_unsafe_program checks that program: NODE_OPTIONS, and npm's node-options (which
// npm hands the programs it runs as NODE_OPTIONS), each module its --require (-r), --import,
// --loader or --experimental-loader names, found as node finds it when it runs in the reader's
// folder (--require as CommonJS: first a package the folder belongs to, by the nearest
// package.json above it, when its name is the one asked for and it has "exports"; then a path,
// from that folder, or a package name in the node_modules folder of that folder and each one
// above it, then in each folder of NODE_PATH, $HOME/.node_modules, $HOME/.node_libraries and the
// lib/node of the Node.js that runs; --import and --loader as ES modules: a path or a file: URL
// from that folder, or a package name in the node_modules folders alone), and the file its
// --openssl-config names (an OpenSSL configuration may load a library), from that folder. Each
// place looked in up to the one the module is found in is judged by who could put it there
// (find_unsafe_place), the folder node runs in as find_unsafe_folder judges it; a file found as a
// file read with the names node tries for it (.js, .json, .node, and .cjs, .mjs, .ts, .cts, .mts of
// later versions), a package's folder as find_unsafe_tree does, with the file its "main" names
// outside it. A module found nowhere passes (node fails to start). npm's script-shell: a path, or a
// name looked up on the reader's PATH as env's program is. npm's settings are named as npm reads
// them from the environment too (npm_config_script_shell or NPM_CONFIG_SCRIPT_SHELL, "_" for "-");
// any other setting names nothing. HOME and NODE_PATH are the store's. What cannot be told (the
// folder node runs in cannot be found, a name leading out of its package's folder, a URL node loads
// no file for) is a failure beginning with the setting's name.
Result<std::optional<UnsafeSetting>> find_unsafe_setting(std::string_view setting,
                                                         std::string_view value,
                                                         const SettingsReader& reader,
                                                         const std::optional<fs::path>& last);
// The same for every "NAME=value" entry of an environment, the first that fails; HOME and
// NODE_PATH are the environment's.
Result<std::optional<UnsafeSetting>>
find_unsafe_settings(const std::vector<std::string>& environment, const SettingsReader& reader,
                     const std::optional<fs::path>& last);
// "refusing to run {program}: {unsafe_path_text}" and "refusing to run {program} with {setting}
// naming {named}: {unsafe_path_text}".
std::string run_refusal_text(const fs::path& program, const UnsafePath& unsafe);
std::string run_refusal_text(const fs::path& program, const UnsafeSetting& unsafe);

struct DirEntry {
    fs::path path;
    // Type of the entry itself (links not followed).
    FileType type = FileType::other;
};

// Entries of a folder in the order the system lists them, without "." and "..".
Result<std::vector<DirEntry>> list_dir(const fs::path& path);

// Display text of a path: its bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string display_path(const fs::path& path);

// ---------------------------------------------------------------------------------------------
// Time and process identity.

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

LocalTime local_time_now();
// Current UNIX time in nanoseconds; 0 when it does not fit a signed 64-bit number.
std::int64_t unix_time_nanos();
std::uint32_t process_id();
// Whether the process may be a copy of this program still running: it is this process, or a
// live one running this program's executable file (the same file, or the same path when either
// was replaced since, by an update). A process that cannot be looked into (another user's), or a
// system without /proc, counts as one, since it cannot be told; a process id that a program now
// uses for something else does not count, nor does one that has ended (a zombie included).
bool may_be_this_program(std::uint32_t pid);
// Whether the process that made something at `made_ns` (UNIX time in nanoseconds) under the
// process id `pid` may still run: may_be_this_program says so, or a live process with that id
// started before then (a second of slack for the two clocks): while it runs, no other process can
// have had the id. So a live copy of this program from another program file (a second install)
// counts, and a process that took the id after the maker ended does not.
bool may_still_run(std::uint32_t pid, std::int64_t made_ns);
// The computer's host name as the system reports it; none when it cannot be read.
std::optional<std::string> host_name();
// The processor architecture as the kernel names it ("x86_64", "aarch64", ...); none when it
// cannot be read.
std::optional<std::string> machine_architecture();
// Whether the machine has a GPU that programs may render with: a DRM render node ("renderD*" in
// `dri_dir`). Without one, OpenGL is Mesa's software rasterizer, which draws on the CPU.
bool has_gpu_render_node(const fs::path& dri_dir = "/dev/dri");

// ---------------------------------------------------------------------------------------------
// Local ports.

// The owner of the socket that keeps 127.0.0.1 from being bound to a TCP port: one bound to
// 127.0.0.1 or to every address (IPv4, or IPv6 that also takes IPv4), a listener first.
struct PortHolder {
    std::uint32_t uid = 0;                // the user the socket belongs to
    std::optional<std::string> user_name; // that user's login name, when the system knows it
    bool same_user = false;               // the socket belongs to this process's user
    // Another process that has the socket open runs this program's executable file (another copy
    // of this program). Known only for the same user: other users' processes are not looked
    // into.
    bool this_program = false;
};

// Who holds `port` on the loopback address in this network namespace; none when no socket holds
// it, or when the system's socket tables cannot be read.
std::optional<PortHolder> loopback_port_holder(std::uint16_t port);

// Whether `port` on the loopback address is kept only by connections that are still closing: no
// process has a socket there, but a program that accepted connections on it and has closed them
// or ended left them behind (waiting for the other end to close, or in TIME_WAIT). The system
// lets them go within about a minute; until then they keep the port from being bound, unless the
// program that made them allowed its address to be reused. False when a process holds the port,
// when nothing does, or when the socket tables cannot be read.
bool loopback_port_closing(std::uint16_t port);

// ---------------------------------------------------------------------------------------------
// Cryptography and encoding.

// Bytes from the operating system's secure generator.
Result<std::string> random_bytes(std::size_t count);
// Raw 32-byte digest.
std::string sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
// A SHA-256 digest computed piece by piece, for data that never sits whole in memory.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed so far as 64 lower-case hexadecimal characters. Ends the
    // computation: call it once.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
// URL-safe alphabet (A-Z a-z 0-9 - _), no padding.
std::string base64url_encode(std::string_view bytes);
// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Processes. Programs are always started from an argument vector, never from a shell string.

// Every child gets its environment from one place, `run_process` and the two `spawn_detached`: the
// store's variables with the options' on top, its PATH judged (see judged_path), its program
// looked up on that PATH and judged as it really runs (find_unsafe_program, with that PATH), and
// the settings of its environment that name a program or a file to load judged too
// (find_unsafe_settings). A refusal is the start's failure, nothing is started: "refusing to run
// {program}: {fault}", "refusing to run {program} with {setting} naming {named}: {fault}", or
// "refusing to run {program}: cannot check it: {why}".
struct ProcessOptions {
    // argv[0] is a path or a name looked up on the child's PATH
    std::vector<std::string> argv;
    std::optional<fs::path> cwd;
    // Extra or replaced variables on top of the environment store.
    std::map<std::string, std::string> env_overrides;
    std::optional<std::chrono::milliseconds> timeout; // the whole process group is killed
    std::string stdin_data;
    bool capture_output = true; // otherwise the child inherits standard output and error
    // Wait, within the time limit, until the captured outputs have ended too: a program it started
    // that still holds them open is waited for. Otherwise the wait ends when the child exits, with
    // what it had written by then.
    bool wait_for_output_end = false;
};

struct ProcessOutput {
    int exit_code = -1; // -1 when killed by a signal or the time limit
    // The signal that ended the child, when one did (SIGKILL after the time limit).
    std::optional<int> signal;
    bool timed_out = false;
    std::string stdout_data;
    std::string stderr_data;
};

// Judges what starting `options` would run and load, as every start does (see ProcessOptions),
// without starting anything: the start's refusal, or its failure to find the program.
Status check_child(const ProcessOptions& options);
// Runs a program and waits for it. Fails when it cannot be started, or when waiting for it or
// reading its output fails (the group is then killed). While it runs, the program and everything
// it starts in its process group are killed by `kill_running_processes`.
Result<ProcessOutput> run_process(const ProcessOptions& options);
// Kills the process group of every `run_process` still running: the application calls it when it
// ends, so that no installer it waited for goes on alone.
void kill_running_processes();
// "SIGKILL" for 9; "signal {n}" for a number without a name.
std::string signal_name(int signal);
// Starts a program without waiting for it (its own session, standard streams to /dev/null).
// Fails when it cannot be started, including when the program cannot be executed.
Status spawn_detached(const ProcessOptions& options);
// The same, then watches the program for at most `watch`: answers its exit code when it ended
// within that time (-1 when a signal ended it), none when it still runs. It is never killed.
Result<std::optional<int>> spawn_detached_watched(const ProcessOptions& options,
                                                  std::chrono::milliseconds watch);

// From now on a write to a pipe or socket whose reader is gone fails with an error instead of
// ending the process with SIGPIPE (servers call it before serving; process runs do it anyway).
void ignore_broken_pipe_signal();

// The signals that end a session (SIGTERM, SIGHUP): held for the window, which stores the page's
// state before it closes. Called first thing in main, before any thread starts: every thread
// then holds them, and so do the web view's helper processes, which inherit the hold and stay
// alive to finish the page's store when the signal was sent to the whole process group (a closed
// terminal) or session; they end when the program does. Programs this process starts get no
// hold. end_signal_fd() answers a descriptor that becomes readable when one arrives (fails when
// the signals are not held); take_end_signal() reads one, answering whether there was one.
// release_end_signals() lets them end the calling thread's process again (a signal that arrived
// meanwhile does so at once).
void hold_end_signals();
Result<int> end_signal_fd();
bool take_end_signal(int fd);
void release_end_signals();

// How long a program that opens a file for the user is watched: xdg-open, or a software centre
// that hands the file to its running instance, ends within it (its exit code says whether the
// file was handed on); one still running at its end is the handler's own window (xdg-open on a
// desktop it does not know runs the handler itself, a software centre with no running instance
// becomes that instance), which counts as opened and is left running.
inline constexpr std::chrono::seconds OPENER_WATCH{20};

// Opens a URL in the user's default browser (xdg-open, started without waiting for it). Fails
// when the opener cannot be started.
Status open_url(const std::string& url);
// Opens a file with the desktop's default handler for its type (xdg-open), watched for `watch`
// (see OPENER_WATCH); fails when the opener cannot be started or ends with a failure.
Status open_path(const fs::path& path, std::chrono::milliseconds watch = OPENER_WATCH);

// ---------------------------------------------------------------------------------------------
// The desktop database and the package installer.

// The "applications" folders of the desktop database, the first taking precedence: the user's
// ($XDG_DATA_HOME, else ~/.local/share) and those of the system data folders.
std::vector<fs::path> application_folders();
// The keys of a desktop entry's "[Desktop Entry]" group, the first of each (a localised key
// such as "Name[de]" is a key of its own), with the escapes \s \n \t \r \\ resolved.
std::map<std::string, std::string> desktop_entry_keys(std::string_view text);

// The failure of `open_package` when this desktop has no installer for Debian packages.
inline constexpr const char* NO_PACKAGE_INSTALLER = "no package installer found";

// The command lines that can install a Debian package on this desktop, best first, each an
// argument vector with the package's path as one argument: the user's own default for the
// package type when it is an installer; the desktop's software centre, GNOME Software
// (`gnome-software --local-filename`) and KDE Discover (`plasma-discover --local-filename`),
// the running desktop's own first; then every other desktop entry of the database that declares
// the package type and is an installer (in the System or PackageManager category: an archive
// viewer that also lists the type is none). Only programs that are there are listed.
std::vector<std::vector<std::string>> package_installer_commands(const fs::path& package);
// Opens a Debian package with the first of those installers that takes it, each watched for
// `watch` like `open_path`. Fails with NO_PACKAGE_INSTALLER when there is none, else with the
// first installer's failure ("gnome-software exited with code 1").
Status open_package(const fs::path& package, std::chrono::milliseconds watch = OPENER_WATCH);

// Whether the path names a regular file (links followed) that the user may execute.
bool is_executable_file(const fs::path& path);

// The folder a searchable PATH entry names: the entry itself when absolute, or "~" replaced by
// the profile folder; none for another entry (empty, relative), or when the profile folder cannot
// be resolved.
std::optional<fs::path> path_entry_folder(std::string_view entry);

// First executable regular file named `name` in the folders of `path_value` (":"-separated).
// Only absolute folders are searched, and folders under "~" (the profile folder): an empty or
// relative entry would let the current folder of the moment decide. With `pathext` set
// (";"-separated extensions, as on Windows), a name without an extension is also tried with each
// of them.
std::optional<fs::path> find_in_path(std::string_view name, std::string_view path_value,
                                     std::optional<std::string_view> pathext = std::nullopt);
// The same against the store's current PATH.
std::optional<fs::path> find_executable(std::string_view name);

// The PATH a child gets from `path_value`: its searchable entries (see path_entry_folder), as
// written and in their order, only those whose folder nobody but the user or root could have put
// programs in (find_unsafe_place, the walk ending after the home folder; an entry that cannot be
// judged is left off too). Whatever a child starts by name is found there.
std::string judged_path(std::string_view path_value);
// The judged PATH of the store's: what a child gets unless its options name another PATH.
std::string child_path();
// The program a child started by `name` runs: found on child_path; none when it is not there.
std::optional<fs::path> find_program(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Threads.

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. Fails, with
// the system's message, only when the thread cannot be started.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// ---------------------------------------------------------------------------------------------
// Memory.

// Hands the memory the allocator keeps free (in every thread's arena) back to the system; after
// one large piece of work, the process need not keep the peak it reached.
void release_free_memory();

// From now on large blocks come straight from the system and go straight back when freed, and
// the allocator keeps little free memory at the end of its heaps (glibc otherwise raises both
// limits after large blocks were freed, and keeps tens of MB per thread). For a long-running
// server whose requests are sometimes large.
void keep_little_free_memory();

} // namespace kavrel::platform
