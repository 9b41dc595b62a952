// Lets a test see a folder's or file's permission bits hold as they do for a user, also when the
// tests run as root (as CI does): root's capabilities to read and search past them
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are taken out of the calling thread's effective set for
// the life of the object, and put back after. Other threads keep theirs.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kavrel::test {

class NoAccessOverride {
public:
    NoAccessOverride() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~NoAccessOverride() {
        if (m_lowered) {
            (void)::syscall(SYS_capset, &m_header, m_saved);
        }
    }
    NoAccessOverride(const NoAccessOverride&) = delete;
    NoAccessOverride& operator=(const NoAccessOverride&) = delete;

    // Whether permission bits now hold for this thread: it had no override, or gave it up.
    bool active() const { return ::geteuid() != 0 || m_lowered; }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

} // namespace kavrel::test
