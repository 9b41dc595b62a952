// Files and folders on POSIX: private creation, metadata, renames, listings and path text.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>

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
    Metadata m;
    m.type = type_of(st.st_mode);
    m.size = static_cast<std::uint64_t>(st.st_size);
    m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                    static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    m.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 +
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    m.device = static_cast<std::uint64_t>(st.st_dev);
    m.inode = static_cast<std::uint64_t>(st.st_ino);
    return m;
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

PrivateFile::~PrivateFile() {
    close();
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
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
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
    if (::fsync(m_fd) != 0) {
        return fail(errno_text(errno));
    }
    return {};
}

void PrivateFile::restrict_to_owner() {
    if (m_fd >= 0) {
        (void)::fchmod(m_fd, 0600);
    }
}

void PrivateFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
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

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FolderHandle::~FolderHandle() {
    close();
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
    if (m_fd < 0 || ::fstat(m_fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0) {
        return false;
    }
    return S_ISDIR(named.st_mode) && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void FolderHandle::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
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

Result<fs::path> canonical(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return fail(errno_text(errno));
    }
    fs::path result(resolved);
    std::free(resolved);
    return result;
}

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno_text(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(errno_text(EISDIR));
    }
    std::string data;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int error = errno;
            ::close(fd);
            return fail(errno_text(error));
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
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
