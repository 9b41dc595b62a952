// Files and folders on POSIX: private creation, metadata, renames, reads, listings and path text
// (which folders and links others could change is judged in unsafe_paths.cpp).
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/utf8.h"

namespace kavrel::platform {
namespace {

std::string errno_text(int error) {
    return std::string(std::strerror(error));
}

FileType type_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileType::regular;
    }
    if (S_ISDIR(mode)) {
        return FileType::directory;
    }
    if (S_ISLNK(mode)) {
        return FileType::symlink;
    }
    return FileType::other;
}

Metadata metadata_of(const struct stat& st) {
    Metadata m;
    m.type = type_of(st.st_mode);
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    m.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    m.device = static_cast<std::uint64_t>(st.st_dev);
    m.inode = static_cast<std::uint64_t>(st.st_ino);
    m.owner = static_cast<std::uint32_t>(st.st_uid);
    m.group = static_cast<std::uint32_t>(st.st_gid);
    m.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    return m;
}

// Why a file that is not a regular one is refused, in the words a user knows.
std::string not_regular_text(mode_t mode) {
    if (S_ISDIR(mode)) {
        return errno_text(EISDIR);
    }
    const char* kind = S_ISFIFO(mode)   ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a file";
    return std::string("not a regular file (") + kind + ")";
}

std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = 1ull << 20;
    if (bytes >= MIB && bytes % MIB == 0) {
        return std::to_string(bytes / MIB) + " MiB";
    }
    return std::to_string(bytes) + " bytes";
}

// Opens a regular file for reading, refusing anything else without waiting on it: the type is
// looked at before the open (opening some devices does something) and again on what was opened.
// O_NONBLOCK keeps the open of a named pipe from waiting for a writer; it is cleared again for the
// regular file. `gone` is set when it fails because nothing is at the path (any more).
Result<int> open_regular(const fs::path& path, struct stat& st, bool* gone = nullptr) {
    auto failed = [&](int error) -> Result<int> {
        if (gone != nullptr) {
            *gone = error == ENOENT || error == ENOTDIR;
        }
        return fail(errno_text(error));
    };
    if (::stat(path.c_str(), &st) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(not_regular_text(st.st_mode));
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return failed(errno);
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        ::close(fd);
        return fail(S_ISREG(st.st_mode) ? errno_text(error) : not_regular_text(st.st_mode));
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        ::close(fd);
        return fail(errno_text(error));
    }
    return fd;
}

// Reads up to `size` bytes at the descriptor's position; fewer only at the end of the file.
Result<std::size_t> read_some(int fd, char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

Result<Metadata> metadata(const fs::path& path, bool follow_links) {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return Metadata{};
        }
        return fail(errno_text(error));
    }
    return metadata_of(st);
}

void Descriptor::reset(int fd) {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = fd;
}

Result<PrivateFile> PrivateFile::create_new(const fs::path& path) {
    // O_EXCL with O_CREAT also refuses a dangling symbolic link at the path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(errno_text(errno));
    }
    return PrivateFile(fd);
}

Status PrivateFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status PrivateFile::flush() {
    if (::fsync(m_fd.get()) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

void PrivateFile::restrict_to_owner() {
    if (m_fd.is_open()) {
        (void)::fchmod(m_fd.get(), 0600);
    }
}

void restrict_to_owner(const fs::path& path) {
    // O_PATH | O_NOFOLLOW opens a link as itself; fchmod then refuses it, so links stay as they
    // are.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        (void)::fchmod(fd, S_ISDIR(st.st_mode) ? 0700 : 0600);
    }
    ::close(fd);
}

Status create_dir(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

Result<bool> create_dir_exclusive(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
        int error = errno;
        if (error == EEXIST) {
            return false;
        }
        return fail(errno_text(error));
    }
    return true;
}

Result<FolderHandle> FolderHandle::open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno_text(errno));
    }
    return FolderHandle(fd);
}

bool FolderHandle::is_at(const fs::path& path) const {
    struct stat held {};
    struct stat named {};
    if (!m_fd.is_open() || ::fstat(m_fd.get(), &held) != 0 || ::lstat(path.c_str(), &named) != 0) {
        return false;
    }
    return S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool is_writable_dir(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

Status create_dirs(const fs::path& path) {
    if (path.empty()) {
        return {};
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return {};
        }
        return fail(errno_text(EEXIST));
    }
    // Something on the way is no folder: nothing can be made beneath it.
    if (errno == ENOTDIR) {
        return fail(errno_text(ENOTDIR));
    }
    if (path.has_parent_path() && path.parent_path() != path) {
        if (auto parent = create_dirs(path.parent_path()); !parent) {
            return parent;
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0) {
        int error = errno;
        if (error == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return {};
        }
        return fail(errno_text(error));
    }
    return {};
}

Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

Status remove_empty_dir(const fs::path& path) {
    if (::rmdir(path.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

Status remove_all(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    return {};
}

Status rename(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

void wait_for_renames_at(const fs::path& path) {
    (void)::rename(path.c_str(), path.c_str());
}

Result<RenameOutcome> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return RenameOutcome::done;
    }
    int error = errno;
    if (error == EEXIST) {
        return RenameOutcome::target_exists;
    }
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        return RenameOutcome::unsupported;
    }
    return fail(errno_text(error));
}

Result<bool> exchange(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) {
        return true;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        return false;
    }
    return fail(errno_text(error));
}

Status hard_link(const fs::path& existing, const fs::path& name) {
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, name.c_str(), 0) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

Result<fs::path> canonical(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(errno_text(errno));
    }
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

Result<FileContent> read_regular_file(const fs::path& path, std::uint64_t max_bytes, bool* gone) {
    struct stat st {};
    if (gone != nullptr) {
        *gone = false;
    }
    auto opened = open_regular(path, st, gone);
    if (!opened) {
        return fail(opened.error());
    }
    Descriptor file(*opened);
    const std::string too_large = "larger than " + size_text(max_bytes);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        return fail(too_large);
    }
    FileContent content;
    content.metadata = metadata_of(st);
    // The size may change while the file is read: read until its end, but never beyond the limit.
    content.bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.bytes.size()) {
            if (filled > max_bytes) {
                return fail(too_large);
            }
            content.bytes.resize(std::min<std::uint64_t>(max_bytes + 1, filled * 2 + 65536));
        }
        auto n =
            read_some(file.get(), content.bytes.data() + filled, content.bytes.size() - filled);
        if (!n) {
            return fail(n.error());
        }
        filled += *n;
        if (filled < content.bytes.size()) {
            break;
        }
    }
    if (filled > max_bytes) {
        return fail(too_large);
    }
    content.bytes.resize(filled);
    return content;
}

Result<std::string> read_file(const fs::path& path) {
    auto content = read_regular_file(path);
    if (!content) {
        return fail(content.error());
    }
    return std::move(content->bytes);
}

Result<bool> file_holds(const fs::path& path, std::string_view bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        return fail(errno_text(errno));
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    const struct stat looked = st;
    bool gone = false;
    auto opened = open_regular(path, st, &gone);
    if (!opened) {
        // Gone or replaced by something else since the look: not the file that was read (a path
        // based FUSE file system answers the open of a file renamed over since with "No such
        // file or directory", while its look still finds it). The same file that cannot be
        // opened (no permission, a failing disk) is said as it is.
        if (gone) {
            return false;
        }
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return false;
            }
            return fail(errno_text(errno));
        }
        if (!S_ISREG(now.st_mode) || now.st_dev != looked.st_dev || now.st_ino != looked.st_ino) {
            return false;
        }
        return fail(opened.error());
    }
    Descriptor file(*opened);
    char buffer[65536];
    std::size_t at = 0;
    for (;;) {
        auto n = read_some(file.get(), buffer, sizeof buffer);
        if (!n) {
            return fail(n.error());
        }
        if (*n == 0) {
            return at == bytes.size();
        }
        if (at + *n > bytes.size() || bytes.compare(at, *n, std::string_view(buffer, *n)) != 0) {
            return false;
        }
        at += *n;
    }
}

Status append_to_file(const fs::path& path, std::string_view bytes) {
    int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno_text(errno));
    }
    Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(errno_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(not_regular_text(st.st_mode));
    }
    // One write: appends of other writers land before or after it, never inside.
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<FileLook> look_at_file(const fs::path& path) {
    FileLook look;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return look;
        }
        return fail(errno_text(error));
    }
    if (!S_ISREG(st.st_mode)) {
        look.metadata = metadata_of(st);
        return look;
    }
    auto opened = open_regular(path, st);
    if (!opened) {
        // Gone or replaced by something else since the first look: look again.
        auto meta = metadata(path, true);
        if (!meta) {
            return fail(meta.error());
        }
        look.metadata = *meta;
        return look;
    }
    Descriptor file(*opened);
    look.metadata = metadata_of(st);
    // A program that opens the file for writing while the lease is held breaks it, and the system
    // tells this process with a signal: SIGURG, which is ignored unless a handler is set, instead
    // of SIGIO, which would end the process.
    if (::fcntl(file.get(), F_SETSIG, SIGURG) != 0) {
        return look;
    }
    if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) {
        (void)::fcntl(file.get(), F_SETLEASE, F_UNLCK);
        look.open_for_writing = false;
    } else if (errno == EAGAIN) {
        look.open_for_writing = true;
    }
    return look;
}

Result<std::vector<DirEntry>> list_dir(const fs::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return fail(errno_text(errno));
    }
    std::vector<DirEntry> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        DirEntry item;
        item.path = path / fs::path(std::string(name));
        struct stat st {};
        item.type = ::lstat(item.path.c_str(), &st) == 0 ? type_of(st.st_mode) : FileType::other;
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return entries;
}

std::string display_path(const fs::path& path) {
    return to_valid_utf8(path.native());
}

} // namespace kavrel::platform
