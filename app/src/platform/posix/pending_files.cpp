// Files written under no name until they are complete, scratch files that never have one, and the
// locks that tell a live writer's file from one a writer left behind when it ended. The locks are
// BSD file locks (flock): the system drops them with the last descriptor of the open file, so a
// process that is killed can never leave one held.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/utf8.h"

namespace kavrel::platform {
namespace {

constexpr int NAME_ATTEMPTS = 16;
constexpr std::chrono::milliseconds LOCK_POLL{20};

// The exclusive lock, without waiting: false when another open file holds it. A file system
// that has no locks (ENOLCK from an NFS mount without its lock service) counts as nobody holding
// one, so that nothing waits there for ever; the named files are then not told apart.
bool take_lock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        if (errno != EINTR) {
            return true;
        }
    }
    return true;
}

// Whether `path` (not followed) names the open file.
bool names_file(const fs::path& path, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The open file as a path a link can be made from, without the privilege linkat's own
// AT_EMPTY_PATH needs.
std::string proc_fd_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

Result<fs::path> random_name(const fs::path& dir, const std::string& prefix) {
    auto random = random_bytes(8);
    if (!random) {
        return fail(random.error());
    }
    return dir / (prefix + hex_lower(*random));
}

} // namespace

bool FolderHandle::try_lock() {
    return m_fd.is_open() && take_lock(m_fd.get());
}

bool FolderHandle::lock(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!try_lock()) {
        if (!m_fd.is_open() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(LOCK_POLL);
    }
    return true;
}

void FolderHandle::unlock() {
    if (m_fd.is_open()) {
        (void)::flock(m_fd.get(), LOCK_UN);
    }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_fd(other.m_fd), m_dir(std::move(other.m_dir)), m_prefix(std::move(other.m_prefix)),
      m_own_name(std::move(other.m_own_name)), m_published(other.m_published) {
    other.m_fd = -1;
    other.m_own_name.clear();
    other.m_published = false;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_dir = std::move(other.m_dir);
        m_prefix = std::move(other.m_prefix);
        m_own_name = std::move(other.m_own_name);
        m_published = other.m_published;
        other.m_fd = -1;
        other.m_own_name.clear();
        other.m_published = false;
    }
    return *this;
}

PendingFile::~PendingFile() {
    close();
}

Result<PendingFile> PendingFile::create(const fs::path& dir, std::string_view prefix,
                                        bool allow_unnamed) {
    PendingFile file;
    file.m_dir = dir;
    file.m_prefix = std::string(prefix);
    if (allow_unnamed) {
        // Without O_EXCL, so that the finished file can be linked into the folder. A kernel or
        // file system without unnamed files (an old kernel, NFS) fails here; without /proc it
        // could never get a name: both take the named way.
        int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (::access(proc_fd_path(fd).c_str(), F_OK) == 0 && take_lock(fd)) {
                file.m_fd = fd;
                return file;
            }
            ::close(fd);
        }
    }
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        auto name = random_name(dir, file.m_prefix);
        if (!name) {
            return fail(name.error());
        }
        int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        // Between the creation and the lock, a cleaner may have found the file unheld and
        // removed it (it then holds the lock or has removed the name): take another name.
        if (take_lock(fd) && names_file(*name, fd)) {
            file.m_fd = fd;
            file.m_own_name = std::move(*name);
            return file;
        }
        ::close(fd);
    }
    return fail(std::strerror(EEXIST));
}

Status PendingFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status PendingFile::flush() {
    if (::fsync(m_fd) != 0) {
        return fail(std::strerror(errno));
    }
    return {};
}

Status PendingFile::publish(const fs::path& path) {
    if (m_fd < 0 || m_published) {
        return fail(std::strerror(EBADF));
    }
    // A link cannot replace a file and a rename can: an unnamed file is linked under a name of
    // its own first. Killed in between, that name is an unheld file for the next cleaning.
    for (int attempt = 0; m_own_name.empty(); ++attempt) {
        auto name = random_name(m_dir, m_prefix);
        if (!name) {
            return fail(name.error());
        }
        if (::linkat(AT_FDCWD, proc_fd_path(m_fd).c_str(), AT_FDCWD, name->c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
            m_own_name = std::move(*name);
        } else if (errno != EEXIST || attempt + 1 == NAME_ATTEMPTS) {
            return fail(std::strerror(errno));
        }
    }
    if (::rename(m_own_name.c_str(), path.c_str()) != 0) {
        return fail(std::strerror(errno));
    }
    m_own_name.clear();
    m_published = true;
    return {};
}

void PendingFile::close() {
    if (m_fd < 0) {
        return;
    }
    // The name goes while the lock is still held, so no cleaner races for it.
    if (!m_published && !m_own_name.empty()) {
        (void)::unlink(m_own_name.c_str());
    }
    ::close(m_fd);
    m_fd = -1;
    m_own_name.clear();
    m_published = false;
}

Result<ScratchFile> ScratchFile::create(const FolderHandle& folder, bool allow_unnamed) {
    const int dir = folder.m_fd.get();
    if (dir < 0) {
        return fail(std::strerror(EBADF));
    }
    if (allow_unnamed) {
        // O_EXCL: the file can never be linked into a folder, by this process or through /proc.
        int fd = ::openat(dir, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return ScratchFile(fd);
        }
        // A kernel or file system without unnamed files takes the named way.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return fail(std::strerror(errno));
        }
    }
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
        auto random = random_bytes(8);
        if (!random) {
            return fail(random.error());
        }
        const std::string name = ".scratch-" + hex_lower(*random);
        int fd =
            ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        // The name goes at once: only this descriptor leads to the file from now on.
        if (::unlinkat(dir, name.c_str(), 0) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(std::strerror(error));
        }
        return ScratchFile(fd);
    }
    return fail(std::strerror(EEXIST));
}

Status ScratchFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written =
            ::pwrite(m_fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(m_size));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::strerror(errno));
        }
        m_size += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<std::size_t> ScratchFile::read_at(std::uint64_t offset, std::span<char> into) const {
    for (;;) {
        ssize_t got = ::pread(m_fd.get(), into.data(), into.size(), static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return fail(std::strerror(errno));
        }
    }
}

Result<std::string> ScratchFile::read_all(std::uint64_t max_bytes) const {
    if (m_size > max_bytes) {
        return fail("larger than " + std::to_string(max_bytes) + " bytes");
    }
    std::string bytes(static_cast<std::size_t>(m_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto got = read_at(done, std::span<char>(bytes.data() + done, bytes.size() - done));
        if (!got) {
            return fail(got.error());
        }
        if (*got == 0) {
            // Shorter than written: only a file system failing underneath does that.
            return fail(std::strerror(EIO));
        }
        done += *got;
    }
    return bytes;
}

void remove_unheld_files(const fs::path& dir, std::string_view prefix) {
    auto entries = list_dir(dir);
    if (!entries) {
        return;
    }
    for (const DirEntry& entry : *entries) {
        if (entry.type == FileType::directory ||
            !entry.path.filename().native().starts_with(prefix)) {
            continue;
        }
        if (entry.type == FileType::regular) {
            int fd = ::open(entry.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // Held: a writer is alive. Another file by now: a writer published over it.
                if (take_lock(fd) && names_file(entry.path, fd)) {
                    (void)::unlink(entry.path.c_str());
                }
                ::close(fd);
                continue;
            }
        }
        (void)::unlink(entry.path.c_str());
    }
}

} // namespace kavrel::platform
