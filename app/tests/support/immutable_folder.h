// A folder made immutable with `chattr +i` for the length of a test: nothing can be created,
// renamed or removed in it, not even by root. This needs root (or CAP_LINUX_IMMUTABLE) and a
// file system that keeps the flag (ext4, xfs, btrfs; not tmpfs or overlayfs).
#pragma once

#include <filesystem>
#include <string>

namespace kavrel::test {

class ImmutableFolder {
public:
    // Tries to set the flag; `active()` says whether it took, `why_not()` why it did not.
    explicit ImmutableFolder(std::filesystem::path folder);
    // Clears the flag again (so that the temporary home can be removed).
    ~ImmutableFolder();
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;

    bool active() const { return m_active; }
    const std::string& why_not() const { return m_why_not; }
    // Clears the flag before the end of the test.
    void release();

private:
    std::filesystem::path m_folder;
    bool m_active = false;
    std::string m_why_not;
};

} // namespace kavrel::test

// Skips the current test, with a line saying why, when the folder could not be made immutable.
#define KAVREL_SKIP_UNLESS_IMMUTABLE(folder)                                                       \
    do {                                                                                           \
        if (!(folder).active()) {                                                                  \
            GTEST_SKIP() << "no immutable folder here (" << (folder).why_not() << ")";             \
        }                                                                                          \
    } while (false)
