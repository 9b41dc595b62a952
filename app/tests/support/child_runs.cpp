// Work in a child process of its own: forked, given a mount or user namespace where it needs one,
// and reporting its failures through a pipe.
#include "support/child_runs.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include "platform/platform.h"

namespace kavrel::test {
namespace {

namespace fs = std::filesystem;

// The exit code of a child that could not be set up; its report is the reason.
constexpr int SKIPPED = 77;

bool write_text(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A user namespace of its own in which this process is root, mapped to the user it was: the
// files it owns stay its own.
std::string enter_user_namespace(int more_flags) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | more_flags) != 0) {
        return errno_text("cannot make a user namespace");
    }
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return errno_text("cannot map this user into a user namespace");
    }
    return {};
}

// Forks; the child runs `setup` (an empty answer: ready, else why it cannot run here) and then
// `body`, and the parent collects the report.
ChildReport run_forked(const std::function<std::string()>& setup,
                       const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return {.skipped = "", .text = errno_text("pipe")};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {.skipped = "", .text = errno_text("fork")};
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        int code = 0;
        std::string text;
        try {
            text = setup ? setup() : std::string();
            if (!text.empty()) {
                code = SKIPPED;
            } else {
                text = body();
            }
        } catch (const std::exception& error) {
            text = std::string("threw: ") + error.what();
        }
        for (std::string_view left = text; !left.empty();) {
            ssize_t n = ::write(pipe_fds[1], left.data(), left.size());
            if (n <= 0) {
                break;
            }
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        ::_exit(code);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        return {.skipped = "", .text = "killed by " + platform::signal_name(WTERMSIG(status))};
    }
    if (WEXITSTATUS(status) == SKIPPED) {
        return {.skipped = text, .text = ""};
    }
    if (WEXITSTATUS(status) != 0) {
        return {.skipped = "", .text = "exited with " + std::to_string(WEXITSTATUS(status))};
    }
    return {.skipped = "", .text = text};
}

} // namespace

ChildReport run_in_child(const std::function<std::string()>& body) {
    return run_forked({}, body);
}

ChildReport run_on_own_tmpfs(const fs::path& where, std::string_view size,
                             const std::function<std::string()>& body) {
    const std::string options = "size=" + std::string(size) + ",mode=0700";
    return run_forked(
        [&]() -> std::string {
            if (::geteuid() == 0) {
                if (::unshare(CLONE_NEWNS) != 0) {
                    return errno_text("cannot make a mount namespace");
                }
            } else if (auto entered = enter_user_namespace(CLONE_NEWNS); !entered.empty()) {
                return entered;
            }
            // Nothing mounted here reaches the mount namespace the child came from.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return errno_text("cannot make the mounts private");
            }
            std::error_code error;
            fs::create_directories(where, error);
            if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) {
                return errno_text("cannot mount a tmpfs");
            }
            return {};
        },
        body);
}

ChildReport run_with_inotify_limit(std::string_view limit, int value,
                                   const std::function<std::string()>& body) {
    return run_forked(
        [&]() -> std::string {
            if (auto entered = enter_user_namespace(0); !entered.empty()) {
                return entered;
            }
            const std::string file = "/proc/sys/user/" + std::string(limit);
            if (!write_text(file, std::to_string(value) + "\n")) {
                return errno_text("cannot set " + file + " in a user namespace");
            }
            return {};
        },
        body);
}

fs::path fill_file_system(const fs::path& folder, std::size_t left) {
    const fs::path filler = folder / "filler";
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return filler;
    }
    const std::string block(4096, 'f');
    off_t size = 0;
    for (;;) {
        ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) {
            break;
        }
        size += n;
    }
    // The file system counts whole blocks: `left` rounded up to one is given back.
    struct statvfs fs_info {};
    const off_t unit = ::fstatvfs(fd, &fs_info) == 0 && fs_info.f_bsize > 0
                           ? static_cast<off_t>(fs_info.f_bsize)
                           : 4096;
    const off_t given_back = (static_cast<off_t>(left) + unit - 1) / unit * unit;
    const bool given = ::ftruncate(fd, size > given_back ? size - given_back : 0) == 0;
    ::close(fd);
    if (!given) {
        std::error_code ignored;
        fs::remove(filler, ignored);
        return {};
    }
    return filler;
}

} // namespace kavrel::test
