// Names that come and go in a folder, told by inotify: a rename tells nothing of the file it
// replaced, but the events of the folder say whether another file had come to the name first.
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kavrel::platform {
namespace {

// A limit of the system for each user, with what raises it.
std::string limit_text(std::string_view what, std::string_view setting, std::string_view raised) {
    return "the limit of inotify " + std::string(what) + " for this user is reached (" +
           std::string(setting) + "); to raise it, run as root: sysctl " + std::string(setting) +
           "=" + std::string(raised);
}

// Whether this process could still open a descriptor: when it cannot, "Too many open files" is
// its own limit, not the one of inotify instances.
bool can_open_another() {
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

} // namespace

Result<NameWatch> NameWatch::start(const fs::path& folder) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EMFILE && can_open_another()) {
            return fail(limit_text("instances", "fs.inotify.max_user_instances", "1024"));
        }
        return fail(std::strerror(error));
    }
    NameWatch watch(fd);
    if (::inotify_add_watch(fd, folder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        const int error = errno;
        if (error == ENOSPC) {
            return fail(limit_text("watches", "fs.inotify.max_user_watches", "524288"));
        }
        return fail(std::strerror(error));
    }
    return watch;
}

std::optional<std::vector<NameChange>> NameWatch::changes() {
    if (m_lost) {
        return std::nullopt;
    }
    return read_queued();
}

bool NameWatch::forget() {
    // What is queued is read and dropped; a queue that overflowed is left behind with it.
    m_lost = false;
    (void)read_queued();
    m_lost = false;
    return m_fd.is_open();
}

std::optional<std::vector<NameChange>> NameWatch::read_queued() {
    if (!m_fd.is_open()) {
        return std::nullopt;
    }
    std::vector<NameChange> changes;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return m_lost ? std::nullopt : std::optional(std::move(changes));
        }
        if (n <= 0) {
            m_fd.reset();
            return std::nullopt;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            // The folder itself gone (the watch with it): nothing more can be told.
            if ((event->mask & IN_IGNORED) != 0) {
                m_fd.reset();
                return std::nullopt;
            }
            // Events dropped (the queue was full): the rest is read, so that the queue takes new
            // ones, but nothing is told until the watch forgets.
            if ((event->mask & IN_Q_OVERFLOW) != 0) {
                m_lost = true;
            }
            if (m_lost || event->len == 0) {
                continue;
            }
            const bool moved = (event->mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0;
            changes.push_back({.name = event->name,
                               .came = (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0,
                               .rename = moved ? event->cookie : 0});
        }
    }
}

} // namespace kavrel::platform
