// POSIX access ACLs for tests, in the kernel's extended-attribute form.
#include "support/access_acl.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

namespace kavrel::test {

std::string set_access_acl(const std::filesystem::path& path, std::vector<AclEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const AclEntry& a, const AclEntry& b) {
        return std::tie(a.tag, a.id) < std::tie(b.tag, b.id);
    });
    std::string blob;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            blob.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(2, 4); // the format's version
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.perm, 2);
        put(entry.id, 4);
    }
    if (::setxattr(path.c_str(), "system.posix_acl_access", blob.data(), blob.size(), 0) != 0) {
        return std::strerror(errno);
    }
    return {};
}

} // namespace kavrel::test
