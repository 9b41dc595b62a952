// Work a test runs in a child process of its own: a run killed at a moment of the test's choosing
// (kill -9), and runs that need what only a process of its own may change: a small file system of
// its own (a full disk) or a limit of the system set for it alone (inotify's). The child reports
// the failures it found as text; the test checks that report.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kavrel::test {

// How a child's work ended.
struct ChildReport {
    // The child could not be set up here (no privilege, no user namespaces): why.
    std::string skipped;
    // What `body` answered (its failures, empty when none), or how the child ended otherwise
    // ("killed by SIGKILL", "exited with 3").
    std::string text;
};

// Runs `body` in a forked child (this process's memory and environment store, one thread) and
// waits for it. `body` answers the failures it found, empty when none.
ChildReport run_in_child(const std::function<std::string()>& body);

// The same in a child with a mount namespace of its own (and a user namespace, when this is not
// root) where a tmpfs of `size` ("2m") is mounted at `where` (made first): nobody else sees it,
// and it goes with the child.
ChildReport run_on_own_tmpfs(const std::filesystem::path& where, std::string_view size,
                             const std::function<std::string()>& body);

// The same in a child with a user namespace of its own (mapped to this user) in which the inotify
// limit `limit` ("max_inotify_instances", "max_inotify_watches") is `value`: the system's
// limits, set for that child alone.
ChildReport run_with_inotify_limit(std::string_view limit, int value,
                                   const std::function<std::string()>& body);

// Fills the file system of `folder` until at most `left` bytes are free, with a file of its own
// there (its path is answered; remove it to free the space); an empty path when the space could
// not be given back, the file system left as it was.
std::filesystem::path fill_file_system(const std::filesystem::path& folder, std::size_t left);

} // namespace kavrel::test
