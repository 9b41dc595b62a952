// A TCP listener on the loopback held by a child process for the length of a test: the program
// that took a port first. The child can run as another user (which needs root), or hand the
// socket to another program, so that a test sees the holders the gateway tells apart.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kavrel::test {

struct PortHolderOptions {
    std::uint16_t port = 0; // 0: a free port chosen by the system
    // Bind as this user (setuid in the child); needs root.
    std::optional<std::uint32_t> uid;
    // Bind "::" (IPv6 that also takes IPv4) instead of 127.0.0.1.
    bool dual_stack = false;
    // Hand the socket to another program (sleep) instead of keeping it in a copy of the test.
    bool other_program = false;
    // How long the child waits before it hands the socket on: a child slow to get there, as on a
    // busy machine.
    std::chrono::milliseconds handover_delay{0};
    // Accept every connection and greet it with one byte, keeping it open until the child ends
    // (a server that has clients). The listener does not allow its address to be reused, as a
    // program's own server often does not.
    bool serve = false;
};

// The constructor answers once the child is the holder the options ask for: for another program,
// once the child has become that program.
class ChildListener {
public:
    explicit ChildListener(const PortHolderOptions& options);
    // Ends the child, which frees the port.
    ~ChildListener();
    ChildListener(const ChildListener&) = delete;
    ChildListener& operator=(const ChildListener&) = delete;

    // Whether the child holds the port; `why_not()` says why it does not.
    bool active() const { return m_port != 0; }
    const std::string& why_not() const { return m_why_not; }
    std::uint16_t port() const { return m_port; }
    void release();

private:
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::string m_why_not;
};

// A client of a `serve` listener: connected once the server has greeted it, and kept open, without
// a word sent, until it is destroyed.
class GreetedClient {
public:
    explicit GreetedClient(std::uint16_t port);
    ~GreetedClient();
    GreetedClient(const GreetedClient&) = delete;
    GreetedClient& operator=(const GreetedClient&) = delete;
    bool greeted() const { return m_greeted; }

private:
    int m_fd = -1;
    bool m_greeted = false;
};

// The user id that tests use for "another user": nobody.
inline constexpr std::uint32_t OTHER_UID = 65534;

// Why a listener of another user cannot be made here (not root), or none when it can.
std::optional<std::string> why_no_other_user();

} // namespace kavrel::test

// Skips the current test, with one line saying why, when another user's listener cannot be made.
#define KAVREL_SKIP_UNLESS_OTHER_USER()                                                            \
    do {                                                                                           \
        if (auto why = ::kavrel::test::why_no_other_user()) {                                      \
            GTEST_SKIP() << "skipped: no listener of another user here (" << *why << ")";          \
        }                                                                                          \
    } while (false)
