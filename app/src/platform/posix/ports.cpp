// Who holds a loopback TCP port: the kernel's socket tables (/proc/net/tcp and tcp6) name each
// socket's owner and inode; the owner's own processes show which of them has that inode open.
// Also whether a process is another copy of this program (/proc/{pid}/exe), or may be the one that
// made a file (/proc/{pid}/stat: when it started).
#include "platform/platform.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kavrel::platform {
namespace {

// A socket bound to the port. One with no inode belongs to no process any more: a connection
// still closing after its program closed it or ended.
struct SocketEntry {
    std::uint32_t uid = 0;
    std::uint64_t inode = 0;
    bool listening = false;
};

template <typename T> bool parse_number(std::string_view text, T& value, int base) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// An address of the tables: 32-bit words in hexadecimal, each printed from the machine's own
// byte order, so that copying the parsed words back gives the address's bytes in network order.
template <std::size_t N>
bool parse_address(std::string_view hex, std::array<unsigned char, N>& out) {
    if (hex.size() != N * 2) {
        return false;
    }
    for (std::size_t word = 0; word < N / 4; ++word) {
        std::uint32_t value = 0;
        if (!parse_number(hex.substr(word * 8, 8), value, 16)) {
            return false;
        }
        std::memcpy(out.data() + word * 4, &value, 4);
    }
    return true;
}

// Whether a socket bound to this address keeps 127.0.0.1 from being bound to the same port:
// 127.0.0.1 itself or every address; in the IPv6 table also "::" (a dual-stack socket) and the
// IPv4-mapped forms of those two.
bool covers_loopback_v4(const std::array<unsigned char, 4>& a) {
    return a == std::array<unsigned char, 4>{127, 0, 0, 1} ||
           a == std::array<unsigned char, 4>{0, 0, 0, 0};
}

bool covers_loopback_v6(const std::array<unsigned char, 16>& a) {
    static constexpr std::array<unsigned char, 16> any{};
    if (a == any) {
        return true;
    }
    static constexpr std::array<unsigned char, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a.data(), mapped.data(), mapped.size()) != 0) {
        return false;
    }
    std::array<unsigned char, 4> v4{a[12], a[13], a[14], a[15]};
    return covers_loopback_v4(v4);
}

// The sockets of one table bound to `port` on an address that covers 127.0.0.1, those that no
// process holds any more included.
void scan_table(const char* file, bool v6, std::uint16_t port, std::vector<SocketEntry>& found) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line); // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        std::size_t colon = local.find(':');
        std::uint16_t local_port = 0;
        if (colon == std::string::npos ||
            !parse_number(std::string_view(local).substr(colon + 1), local_port, 16) ||
            local_port != port) {
            continue;
        }
        std::string_view address = std::string_view(local).substr(0, colon);
        bool covers = false;
        if (v6) {
            std::array<unsigned char, 16> bytes{};
            covers = parse_address(address, bytes) && covers_loopback_v6(bytes);
        } else {
            std::array<unsigned char, 4> bytes{};
            covers = parse_address(address, bytes) && covers_loopback_v4(bytes);
        }
        SocketEntry entry;
        if (!covers || !parse_number(std::string_view(uid), entry.uid, 10) ||
            !parse_number(std::string_view(inode), entry.inode, 10)) {
            continue;
        }
        entry.listening = state == "0A";
        found.push_back(entry);
    }
}

// The sockets bound to `port` that keep 127.0.0.1 from being bound, in both tables.
std::vector<SocketEntry> sockets_on(std::uint16_t port) {
    std::vector<SocketEntry> found;
    scan_table("/proc/net/tcp", false, port, found);
    scan_table("/proc/net/tcp6", true, port, found);
    return found;
}

std::optional<std::string> user_name_of(std::uint32_t uid) {
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
        result->pw_name != nullptr && result->pw_name[0] != '\0') {
        return std::string(result->pw_name);
    }
    return std::nullopt;
}

std::string link_text(const std::string& path) {
    std::array<char, 4096> target{};
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return {};
    }
    return std::string(target.data(), static_cast<std::size_t>(n));
}

// Whether the process runs the same executable file as this one: the same file, or, when one of
// them was replaced on disk since (an update), the same path.
bool runs_this_program(const std::string& pid) {
    std::string exe = "/proc/" + pid + "/exe";
    struct stat theirs {};
    struct stat ours {};
    if (::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
        theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) {
        return true;
    }
    constexpr std::string_view DELETED = " (deleted)";
    auto without_mark = [&](std::string path) {
        if (path.ends_with(DELETED)) {
            path.resize(path.size() - DELETED.size());
        }
        return path;
    };
    std::string their_path = without_mark(link_text(exe));
    return !their_path.empty() && their_path == without_mark(link_text("/proc/self/exe"));
}

// Whether another process that has the socket open runs this program. Only this user's own
// processes can be looked into, which is all that is asked.
bool held_by_this_program(std::uint64_t inode) {
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    const std::string own_pid = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (!found) {
        dirent* process = ::readdir(proc);
        if (process == nullptr) {
            break;
        }
        std::string pid = process->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == own_pid) {
            continue;
        }
        std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) {
            continue;
        }
        while (dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] != '.' && link_text(fd_dir + "/" + fd->d_name) == wanted) {
                found = runs_this_program(pid);
                if (found) {
                    break;
                }
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return found;
}

} // namespace

bool may_be_this_program(std::uint32_t pid) {
    if (pid == process_id()) {
        return true;
    }
    struct stat ours {};
    if (::stat("/proc/self/exe", &ours) != 0) {
        return true; // no /proc: it cannot be told
    }
    const std::string id = std::to_string(pid);
    std::array<char, 1> start{};
    if (::readlink(("/proc/" + id + "/exe").c_str(), start.data(), start.size()) < 0) {
        // No such process, one that has ended and is not reaped yet, or a kernel thread: none
        // of them holds anything. Another user's process cannot be looked into.
        return errno != ENOENT && errno != ESRCH;
    }
    return runs_this_program(id);
}

bool may_still_run(std::uint32_t pid, std::int64_t made_ns) {
    if (may_be_this_program(pid)) {
        return true;
    }
    // The fields after the command's name, which may hold spaces and parentheses itself: the
    // state (the first) and the start in clock ticks after the boot (the twentieth).
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat_text((std::istreambuf_iterator<char>(stat_file)),
                          std::istreambuf_iterator<char>());
    auto name_end = stat_text.rfind(')');
    if (name_end == std::string::npos) {
        return false; // no such process
    }
    std::istringstream fields(stat_text.substr(name_end + 1));
    std::string state;
    std::string field;
    fields >> state;
    for (int skipped = 0; skipped < 18 && fields >> field; ++skipped) {
    }
    std::uint64_t start_ticks = 0;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    timespec boot{};
    timespec real{};
    if (state == "Z" || state == "X") {
        return false; // ended
    }
    if (!(fields >> start_ticks) || ticks_per_second <= 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0 ||
        ::clock_gettime(CLOCK_REALTIME, &real) != 0) {
        return true; // it runs, and when it started cannot be told
    }
    constexpr std::int64_t NANOS = 1'000'000'000;
    const std::int64_t since_boot = static_cast<std::int64_t>(boot.tv_sec) * NANOS + boot.tv_nsec;
    const std::int64_t now = static_cast<std::int64_t>(real.tv_sec) * NANOS + real.tv_nsec;
    const auto start_since_boot = static_cast<std::int64_t>(
        start_ticks / static_cast<std::uint64_t>(ticks_per_second) * NANOS +
        start_ticks % static_cast<std::uint64_t>(ticks_per_second) * NANOS / ticks_per_second);
    const std::int64_t started = now - (since_boot - start_since_boot);
    return started <= made_ns + NANOS;
}

std::optional<PortHolder> loopback_port_holder(std::uint16_t port) {
    std::vector<SocketEntry> found = sockets_on(port);
    std::erase_if(found, [](const SocketEntry& entry) { return entry.inode == 0; });
    if (found.empty()) {
        return std::nullopt;
    }
    // A listener is what takes the agents' connections; any other socket bound there only keeps
    // the port from being bound.
    const SocketEntry* entry = &found.front();
    for (const auto& candidate : found) {
        if (candidate.listening) {
            entry = &candidate;
            break;
        }
    }
    PortHolder holder;
    holder.uid = entry->uid;
    holder.user_name = user_name_of(entry->uid);
    holder.same_user = entry->uid == ::geteuid();
    holder.this_program = holder.same_user && held_by_this_program(entry->inode);
    return holder;
}

bool loopback_port_closing(std::uint16_t port) {
    std::vector<SocketEntry> found = sockets_on(port);
    for (const auto& entry : found) {
        if (entry.inode != 0) {
            return false;
        }
    }
    return !found.empty();
}

} // namespace kavrel::platform
