// Which folders, links and programs someone else could change on POSIX: the walks behind
// find_unsafe_folder, find_unsafe_link and find_unsafe_program, which judge owners, write bits,
// POSIX access lists and every link met on the way.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace kavrel::platform {
namespace {

// Whether the group is the user's own: their primary group, named as the user, with no other
// member (listed or by its primary group). User-private groups (Debian's default) let a home
// folder be group-writable without letting anyone else write to it; Debian's ssh accepts such a
// folder for the same reason.
bool group_is_users_own(gid_t gid, uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* found_user = nullptr;
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found_user) != 0 ||
        found_user == nullptr || user.pw_gid != gid) {
        return false;
    }
    const std::string name = user.pw_name;
    std::vector<char> group_buffer(65536);
    struct group group {};
    struct group* found_group = nullptr;
    if (::getgrgid_r(gid, &group, group_buffer.data(), group_buffer.size(), &found_group) != 0 ||
        found_group == nullptr || name != group.gr_name) {
        return false;
    }
    for (char** member = group.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member) {
            return false;
        }
    }
    // The password database is walked through one shared cursor.
    static std::mutex walk;
    std::lock_guard lock(walk);
    bool alone = true;
    ::setpwent();
    struct passwd entry {};
    struct passwd* next = nullptr;
    std::vector<char> entry_buffer(16384);
    while (::getpwent_r(&entry, entry_buffer.data(), entry_buffer.size(), &next) == 0 &&
           next != nullptr) {
        if (entry.pw_gid == gid && entry.pw_uid != uid) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Whether someone besides the user (or root) may write to a folder through its POSIX access ACL:
// a named user, the owning group or a named group whose entry grants write within the ACL's mask.
// None when the folder has no extended ACL (its mode's group bits then are the owning group's);
// with one, those bits are the mask, and "rwx" there may stand for a named user's entry alone.
// The attribute is read as the kernel stores it: a version word (2), then entries of a tag, the
// permission bits and a user or group id, all little-endian.
Result<std::optional<bool>> acl_lets_others_write(const fs::path& folder, const struct stat& st,
                                                  uid_t uid) {
    constexpr const char* ACL_ATTRIBUTE = "system.posix_acl_access";
    std::vector<unsigned char> blob(256);
    for (;;) {
        ssize_t got = ::lgetxattr(folder.c_str(), ACL_ATTRIBUTE, blob.data(), blob.size());
        if (got >= 0) {
            blob.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno == ENODATA || errno == ENOTSUP) {
            return std::optional<bool>();
        }
        if (errno != ERANGE) {
            return fail(std::string("read access list: ") + std::strerror(errno));
        }
        ssize_t needed = ::lgetxattr(folder.c_str(), ACL_ATTRIBUTE, nullptr, 0);
        if (needed < 0) {
            return fail(std::string("read access list: ") + std::strerror(errno));
        }
        blob.resize(static_cast<std::size_t>(needed) + 64);
    }
    auto word = [&](std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint32_t>(blob[at + i]) << (8 * i);
        }
        return value;
    };
    constexpr std::size_t HEADER = 4, ENTRY = 8;
    if (blob.size() < HEADER || (blob.size() - HEADER) % ENTRY != 0 || word(0, 4) != 2) {
        return fail("read access list: unknown format");
    }
    enum : std::uint32_t {
        USER_OBJ = 0x01,
        USER = 0x02,
        GROUP_OBJ = 0x04,
        GROUP = 0x08,
        MASK = 0x10,
        OTHER = 0x20
    };
    constexpr std::uint32_t WRITE = 0x02;
    std::uint32_t mask = 0x07;
    bool extended = false;
    for (std::size_t at = HEADER; at < blob.size(); at += ENTRY) {
        const std::uint32_t tag = word(at, 2);
        if (tag == MASK) {
            mask = word(at + 2, 2);
        }
        extended = extended || tag == USER || tag == GROUP || tag == MASK;
    }
    if (!extended) {
        return std::optional<bool>();
    }
    for (std::size_t at = HEADER; at < blob.size(); at += ENTRY) {
        const std::uint32_t tag = word(at, 2);
        const std::uint32_t id = word(at + 4, 4);
        if ((word(at + 2, 2) & mask & WRITE) == 0) {
            continue;
        }
        const bool others = (tag == USER && id != uid && id != 0) ||
                            (tag == GROUP_OBJ && !group_is_users_own(st.st_gid, uid)) ||
                            (tag == GROUP && !group_is_users_own(id, uid));
        if (others) {
            return std::optional<bool>(true);
        }
    }
    return std::optional<bool>(false);
}

bool is_root_path(const fs::path& path) {
    return path == path.root_path();
}

// Whether `path` is `last` or lies below it, comparing whole components.
bool is_within(const fs::path& path, const fs::path& last) {
    auto p = path.begin();
    for (auto l = last.begin(); l != last.end(); ++l, ++p) {
        if (l->empty()) {
            continue; // a trailing separator
        }
        if (p == path.end() || *p != *l) {
            return false;
        }
    }
    return true;
}

// One walk from `folder` up to `last` or the root (see find_unsafe_folder), each name looked at
// as it is: a link by its owner only.
Result<std::optional<UnsafeFolder>> walk_up(fs::path folder, const std::optional<fs::path>& last) {
    const uid_t uid = ::geteuid();
    const bool stop_at_last = last && is_within(folder, *last);
    bool holding = true;
    for (;;) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            return fail(std::strerror(errno));
        }
        const bool trusted_owner = st.st_uid == uid || st.st_uid == 0;
        if (!trusted_owner) {
            return std::optional<UnsafeFolder>(
                UnsafeFolder{folder, S_ISLNK(st.st_mode) ? UnsafeFolder::Reason::link_of_other_owner
                                                         : UnsafeFolder::Reason::other_owner});
        }
        // A link's own bits mean nothing; where it leads is walked on its own.
        if (!S_ISLNK(st.st_mode)) {
            const bool sticky_system = !holding && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
            const bool others_write = (st.st_mode & S_IWOTH) != 0;
            auto acl = acl_lets_others_write(folder, st, uid);
            if (!acl) {
                return fail(acl.error());
            }
            const bool group_writes =
                *acl ? **acl : (st.st_mode & S_IWGRP) != 0 && !group_is_users_own(st.st_gid, uid);
            if ((others_write || group_writes) && !sticky_system) {
                return std::optional<UnsafeFolder>(
                    UnsafeFolder{folder, UnsafeFolder::Reason::others_can_write});
            }
        }
        if ((stop_at_last && folder == *last) || is_root_path(folder) ||
            !folder.has_parent_path()) {
            return std::optional<UnsafeFolder>();
        }
        folder = folder.parent_path();
        holding = false;
    }
}

fs::path without_trailing_separator(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

// Follows an absolute path as the system does, one name at a time, and judges every link met on
// the way, wherever it lies: in the path itself, or in what a link leads to (a link in the middle
// of another link's target). Each must belong to the user or to root, and the folder it lies in
// (a real folder, reached without links) must pass walk_up as the folder holding it: whoever can
// change that folder can put another link in its place. The last name is followed only with
// `follow_last`. The walk ends at the first name that does not exist (the rest is the caller's to
// make or to fail on); names it cannot look at are failures.
Result<std::optional<UnsafeFolder>> judge_links_on_the_way(const fs::path& path,
                                                           const std::optional<fs::path>& last,
                                                           bool follow_last) {
    const uid_t uid = ::geteuid();
    std::deque<fs::path> names;
    for (const auto& part : path.relative_path()) {
        names.push_back(part);
    }
    fs::path done = path.root_path();
    // The kernel's own bound on links followed in one lookup.
    int links = 0;
    while (!names.empty()) {
        const fs::path name = names.front();
        names.pop_front();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            // `done` holds no link, so its parent is the one the system goes to.
            done = done.parent_path();
            continue;
        }
        const fs::path at = done / name;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return std::optional<UnsafeFolder>();
            }
            return fail(std::strerror(errno));
        }
        if (!S_ISLNK(st.st_mode) || (names.empty() && !follow_last)) {
            done = at;
            continue;
        }
        if (++links > 40) {
            return fail(std::strerror(ELOOP));
        }
        if (st.st_uid != uid && st.st_uid != 0) {
            return std::optional<UnsafeFolder>(
                UnsafeFolder{at, UnsafeFolder::Reason::link_of_other_owner});
        }
        auto folder = walk_up(done, last);
        if (!folder || *folder) {
            return folder;
        }
        std::vector<char> text(static_cast<std::size_t>(st.st_size) + 2);
        ssize_t length = ::readlink(at.c_str(), text.data(), text.size());
        if (length < 0) {
            return fail(std::strerror(errno));
        }
        if (static_cast<std::size_t>(length) >= text.size()) {
            return fail("the link changed while it was read");
        }
        const fs::path target(std::string(text.data(), static_cast<std::size_t>(length)));
        const fs::path relative = target.relative_path();
        std::vector<fs::path> parts(relative.begin(), relative.end());
        names.insert(names.begin(), parts.begin(), parts.end());
        if (target.is_absolute()) {
            done = target.root_path();
        }
    }
    return std::optional<UnsafeFolder>();
}

// `last` as the system reaches it, links resolved; none when it cannot be resolved.
std::optional<fs::path> real_stop(const std::optional<fs::path>& last) {
    if (!last) {
        return std::nullopt;
    }
    auto resolved = platform::canonical(*last);
    return resolved ? std::optional<fs::path>(*resolved) : std::nullopt;
}

} // namespace

Result<std::optional<UnsafeFolder>> find_unsafe_folder(const fs::path& folder,
                                                       const std::optional<fs::path>& last) {
    std::error_code ec;
    fs::path named = without_trailing_separator(fs::absolute(folder, ec));
    if (ec) {
        return fail(ec.message());
    }
    std::optional<fs::path> stop;
    if (last) {
        stop = without_trailing_separator(fs::absolute(*last, ec));
    }
    // The folders as named, links on the way included...
    auto as_named = walk_up(named, stop);
    if (!as_named || *as_named) {
        return as_named;
    }
    // ...every link met on the way to the folder, those inside the links' targets too...
    const std::optional<fs::path> resolved_stop = real_stop(stop);
    auto links = judge_links_on_the_way(named, resolved_stop, /*follow_last=*/true);
    if (!links || *links) {
        return links;
    }
    // ...and the real folders the links lead to.
    auto real = platform::canonical(named);
    if (!real) {
        return fail(real.error());
    }
    return walk_up(*real, resolved_stop);
}

Result<std::optional<UnsafeFolder>> find_unsafe_link(const fs::path& path,
                                                     const std::optional<fs::path>& last) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    std::optional<fs::path> stop;
    if (last) {
        stop = without_trailing_separator(fs::absolute(*last, ec));
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::optional<UnsafeFolder>();
        }
        return fail(std::strerror(errno));
    }
    if (!S_ISLNK(st.st_mode)) {
        return std::optional<UnsafeFolder>();
    }
    // The folder the link is named in, as named (a link on the way to it is judged there too)...
    auto folder = find_unsafe_folder(at.parent_path(), stop);
    if (!folder || *folder) {
        return folder;
    }
    // ...then every link the path leads through, itself first.
    return judge_links_on_the_way(at, real_stop(stop), /*follow_last=*/true);
}

Result<std::optional<UnsafeFolder>> find_unsafe_program(const fs::path& program,
                                                        const std::optional<fs::path>& last) {
    std::error_code ec;
    const fs::path named = fs::absolute(program, ec);
    if (ec) {
        return fail(ec.message());
    }
    auto folder = find_unsafe_folder(named.parent_path(), last);
    if (!folder || *folder) {
        return folder;
    }
    auto links = find_unsafe_link(named, last);
    if (!links || *links) {
        return links;
    }
    auto real = platform::canonical(named);
    if (!real) {
        return fail(real.error());
    }
    return find_unsafe_folder(real->parent_path(), last);
}

} // namespace kavrel::platform
