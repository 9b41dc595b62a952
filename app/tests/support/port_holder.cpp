#include "support/port_holder.h"

#include "support/time_scale.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kavrel::test {
namespace {

// Runs in the forked child of a threaded test program: only system calls from here on.
[[noreturn]] void child(const PortHolderOptions& options, int report) {
    std::uint16_t port = 0;
    if (options.uid) {
        gid_t group = *options.uid;
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.uid) != 0) {
            (void)!::write(report, &port, sizeof port);
            ::_exit(1);
        }
    }
    int fd = -1;
    int bound = -1;
    if (options.dual_stack) {
        fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        int off = 0;
        (void)::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(options.port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(options.port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (fd < 0 || bound != 0 || ::listen(fd, 16) != 0) {
        (void)!::write(report, &port, sizeof port);
        ::_exit(1);
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(options.dual_stack ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    (void)!::write(report, &port, sizeof port);
    if (options.other_program) {
        const auto delay = options.handover_delay.count();
        timespec pause_for{.tv_sec = delay / 1000, .tv_nsec = (delay % 1000) * 1'000'000};
        while (::nanosleep(&pause_for, &pause_for) != 0 && errno == EINTR) {
        }
        // The socket stays open across exec: the holder is then another program. The report
        // pipe closes with the exec (O_CLOEXEC), which tells the parent that it happened.
        const char* argv[] = {"sleep", "600", nullptr};
        ::execvp("sleep", const_cast<char* const*>(argv));
        const char failed = 1;
        (void)!::write(report, &failed, sizeof failed);
        ::_exit(1);
    }
    ::close(report);
    while (options.serve) {
        int client = ::accept(fd, nullptr, nullptr);
        if (client >= 0) {
            (void)!::write(client, "k", 1);
        }
    }
    ::pause();
    ::_exit(1);
}

} // namespace

ChildListener::ChildListener(const PortHolderOptions& options) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        m_why_not = std::strerror(errno);
        return;
    }
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(pipe_fds[0]);
        child(options, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    if (m_pid < 0) {
        m_why_not = std::strerror(errno);
        ::close(pipe_fds[0]);
        return;
    }
    // The port, then the end of the pipe: the child closes it once it holds the port as asked
    // (after its exec, for another program); anything more says the exec failed.
    std::uint16_t port = 0;
    ssize_t n = 0;
    do {
        n = ::read(pipe_fds[0], &port, sizeof port);
    } while (n < 0 && errno == EINTR);
    char more = 0;
    ssize_t after = 0;
    do {
        after = ::read(pipe_fds[0], &more, sizeof more);
    } while (after < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    if (n != static_cast<ssize_t>(sizeof port) || port == 0) {
        m_why_not = "the child could not bind the port";
        release();
    } else if (after != 0) {
        m_why_not = "the child could not start sleep";
        release();
    } else {
        m_port = port;
    }
}

ChildListener::~ChildListener() {
    release();
}

void ChildListener::release() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    m_port = 0;
}

GreetedClient::GreetedClient(std::uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return;
    }
    pollfd ready{.fd = m_fd, .events = POLLIN, .revents = 0};
    const auto limit = static_cast<int>(scaled(std::chrono::seconds(10)).count());
    char greeting = 0;
    m_greeted = ::poll(&ready, 1, limit) == 1 && ::read(m_fd, &greeting, 1) == 1;
}

GreetedClient::~GreetedClient() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<std::string> why_no_other_user() {
    if (::geteuid() != 0) {
        return "the tests do not run as root, so they cannot start a program as user " +
               std::to_string(OTHER_UID);
    }
    return std::nullopt;
}

} // namespace kavrel::test
