// Names that come and go in a folder, told by inotify: a rename tells nothing of the file it
// replaced, but the events of the folder say whether another file had come to the name first.
#include "platform/platform.h"

#include <cerrno>
#include <cstddef>

#include <sys/inotify.h>
#include <unistd.h>

namespace kavrel::platform {

NameWatch::NameWatch(NameWatch&& other) noexcept : m_fd(other.m_fd) {
    other.m_fd = -1;
}

NameWatch& NameWatch::operator=(NameWatch&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

NameWatch::~NameWatch() {
    close();
}

void NameWatch::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

NameWatch NameWatch::start(const fs::path& folder) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return NameWatch();
    }
    if (::inotify_add_watch(fd, folder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(fd);
        return NameWatch();
    }
    return NameWatch(fd);
}

std::optional<std::vector<NameChange>> NameWatch::changes() {
    if (m_fd < 0) {
        return std::nullopt;
    }
    std::vector<NameChange> changes;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return changes;
        }
        if (n <= 0) {
            close();
            return std::nullopt;
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += sizeof(inotify_event) + event->len;
            // Events dropped (the queue was full), or the folder itself gone: nothing more can
            // be told.
            if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0) {
                close();
                return std::nullopt;
            }
            if (event->len == 0) {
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
