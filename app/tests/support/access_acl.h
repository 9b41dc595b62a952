// A POSIX access ACL set on a file or folder for a test, written straight into the extended
// attribute the kernel keeps it in (as setfacl does), so no ACL tool is needed. The kernel checks
// the list and sets the mode's group bits to its mask, as setfacl would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::test {

struct AclEntry {
    enum Tag : std::uint16_t {
        user_obj = 0x01,
        user = 0x02,
        group_obj = 0x04,
        group = 0x08,
        mask = 0x10,
        other = 0x20,
    };
    Tag tag;
    std::uint16_t perm;             // r = 4, w = 2, x = 1
    std::uint32_t id = 0xFFFFFFFFu; // a named user's or group's id; none for the others
};

// Sets the list (in any order: sorted as the kernel wants it). Empty when it took, else why not.
std::string set_access_acl(const std::filesystem::path& path, std::vector<AclEntry> entries);

} // namespace kavrel::test
