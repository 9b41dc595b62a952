// Which folders, links and files someone else could change on POSIX: the walks behind
// find_unsafe_folder, find_unsafe_link, find_unsafe_place and find_unsafe_tree, which judge
// owners, write bits, POSIX access lists and every link met on the way. The judging of programs
// (what a script's interpreters and env run, the PATH a program is looked up on) builds on them
// in unsafe_programs.cpp.
#include "platform/posix/unsafe_walks.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>

namespace kavrel::platform {
namespace unsafe {
namespace {

// Whether nobody but the user and root is in the group: each member it lists is one of them, and
// so is each account whose primary group it is.
bool only_user_and_root_in(const struct group& group, gid_t gid, uid_t uid,
                           const std::string& name) {
    for (char** member = group.gr_mem; member != nullptr && *member != nullptr; ++member) {
        if (name != *member && std::string_view(*member) != "root") {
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
        if (entry.pw_gid == gid && entry.pw_uid != uid && entry.pw_uid != 0) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Whether the group's write access is the user's own: the user's own group (their primary group,
// named as the user), or root's group, when nobody but the user and root is in it. User-private
// groups (Debian's default) let a home folder be group-writable without letting anyone else write
// to it; Debian's ssh accepts such a folder for the same reason. A folder of root's group that
// only root and the user are in is writable by nobody else either.
bool group_counts_as_users(gid_t gid, uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* found_user = nullptr;
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found_user) != 0 ||
        found_user == nullptr) {
        return false;
    }
    const std::string name = user.pw_name;
    std::vector<char> group_buffer(65536);
    struct group group {};
    struct group* found_group = nullptr;
    if (::getgrgid_r(gid, &group, group_buffer.data(), group_buffer.size(), &found_group) != 0 ||
        found_group == nullptr) {
        return false;
    }
    const bool users_own = user.pw_gid == gid && name == group.gr_name;
    return (users_own || gid == 0) && only_user_and_root_in(group, gid, uid, name);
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
Result<std::optional<UnsafePath>> walk_up(fs::path folder, const std::optional<fs::path>& last,
                                          Judge& judge) {
    const bool stop_at_last = last && is_within(folder, *last);
    bool holding = true;
    for (;;) {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            return fail(std::strerror(errno));
        }
        if (!judge.trusted_owner(st)) {
            return std::optional<UnsafePath>(
                UnsafePath{folder, S_ISLNK(st.st_mode) ? UnsafePath::Reason::link_of_other_owner
                                                       : UnsafePath::Reason::other_owner});
        }
        // A link's own bits mean nothing; where it leads is walked on its own.
        if (!S_ISLNK(st.st_mode)) {
            const bool sticky_system = !holding && st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0;
            auto others_write = judge.others_can_write(folder, st);
            if (!others_write) {
                return fail(others_write.error());
            }
            if (*others_write && !sticky_system) {
                return std::optional<UnsafePath>(
                    UnsafePath{folder, UnsafePath::Reason::others_can_write});
            }
        }
        if ((stop_at_last && folder == *last) || is_root_path(folder) ||
            !folder.has_parent_path()) {
            return std::optional<UnsafePath>();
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
Result<std::optional<UnsafePath>> link_check(const fs::path& path,
                                             const std::optional<fs::path>& stop, Judge& judge) {
    auto at = absolute_path(path);
    if (!at) {
        return fail(at.error());
    }
    auto link = is_link(*at);
    if (!link) {
        return fail(link.error());
    }
    if (!*link) {
        return std::optional<UnsafePath>();
    }
    // The folder the link is named in, as named (a link on the way to it is judged there too)...
    auto folder = folder_check(at->parent_path(), stop, judge);
    if (!folder || *folder) {
        return folder;
    }
    // ...then every link the path leads through, itself first.
    return judge_links_on_the_way(*at, real_stop(stop), /*follow_last=*/true, judge);
}

} // namespace

bool Judge::group_is_own(gid_t gid) {
    auto known = own_groups.find(gid);
    if (known == own_groups.end()) {
        known = own_groups.emplace(gid, group_counts_as_users(gid, uid)).first;
    }
    return known->second;
}

// Whether someone besides the user (or root) may write to a file or folder through its POSIX
// access ACL: a named user, the owning group or a named group whose entry grants write within the
// ACL's mask. None when it has no extended ACL (its mode's group bits then are the owning
// group's); with one, those bits are the mask, and "rwx" there may stand for a named user's entry
// alone. The attribute is read as the kernel stores it: a version word (2), then entries of a
// tag, the permission bits and a user or group id, all little-endian.
Result<std::optional<bool>> Judge::acl_lets_others_write(const fs::path& path,
                                                         const struct stat& st) {
    constexpr const char* ACL_ATTRIBUTE = "system.posix_acl_access";
    std::vector<unsigned char> blob(256);
    for (;;) {
        ssize_t got = ::lgetxattr(path.c_str(), ACL_ATTRIBUTE, blob.data(), blob.size());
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
        ssize_t needed = ::lgetxattr(path.c_str(), ACL_ATTRIBUTE, nullptr, 0);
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
                            (tag == GROUP_OBJ && !group_is_own(st.st_gid)) ||
                            (tag == GROUP && !group_is_own(id));
        if (others) {
            return std::optional<bool>(true);
        }
    }
    return std::optional<bool>(false);
}

Result<bool> Judge::others_can_write(const fs::path& path, const struct stat& st) {
    // With an access list, the mode's group bits are its mask, and no entry grants more than the
    // mask: without a group write bit nobody but the owner (and others, by the mode) can write, and
    // the list need not be read (most files of a tree have none).
    if ((st.st_mode & S_IWGRP) == 0) {
        return (st.st_mode & S_IWOTH) != 0;
    }
    auto acl = acl_lets_others_write(path, st);
    if (!acl) {
        return fail(acl.error());
    }
    const bool group_writes =
        *acl ? **acl : (st.st_mode & S_IWGRP) != 0 && !group_is_own(st.st_gid);
    return (st.st_mode & S_IWOTH) != 0 || group_writes;
}

// Follows an absolute path as the system does, one name at a time, and judges every link met on
// the way, wherever it lies: in the path itself, or in what a link leads to (a link in the middle
// of another link's target). Each must belong to the user or to root, and the folder it lies in
// (a real folder, reached without links) must pass walk_up as the folder holding it: whoever can
// change that folder can put another link in its place. The last name is followed only with
// `follow_last`. The walk ends at the first name that does not exist (the rest is the caller's to
// make or to fail on); names it cannot look at are failures. `reached`, when given, is set to the
// last folder the walk reached (without links): the path itself, or the nearest folder of it that
// is there.
Result<std::optional<UnsafePath>> judge_links_on_the_way(const fs::path& path,
                                                         const std::optional<fs::path>& last,
                                                         bool follow_last, Judge& judge,
                                                         fs::path* reached) {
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
                if (reached != nullptr) {
                    *reached = done;
                }
                return std::optional<UnsafePath>();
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
        if (!judge.trusted_owner(st)) {
            return std::optional<UnsafePath>(
                UnsafePath{at, UnsafePath::Reason::link_of_other_owner});
        }
        auto folder = walk_up(done, last, judge);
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
    if (reached != nullptr) {
        *reached = done;
    }
    return std::optional<UnsafePath>();
}

std::optional<fs::path> real_stop(const std::optional<fs::path>& last) {
    if (!last) {
        return std::nullopt;
    }
    auto resolved = platform::canonical(*last);
    return resolved ? std::optional<fs::path>(*resolved) : std::nullopt;
}

Result<fs::path> absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    return at;
}

std::optional<fs::path> stop_of(const std::optional<fs::path>& last) {
    std::error_code ec;
    if (!last) {
        return std::nullopt;
    }
    fs::path stop = without_trailing_separator(fs::absolute(*last, ec));
    return ec ? std::nullopt : std::optional<fs::path>(stop);
}

Result<std::optional<UnsafePath>> folder_check(const fs::path& folder,
                                               const std::optional<fs::path>& stop, Judge& judge) {
    auto absolute = absolute_path(folder);
    if (!absolute) {
        return fail(absolute.error());
    }
    const fs::path named = without_trailing_separator(*absolute);
    // The folders as named, links on the way included...
    auto as_named = walk_up(named, stop, judge);
    if (!as_named || *as_named) {
        return as_named;
    }
    // ...every link met on the way to the folder, those inside the links' targets too...
    const std::optional<fs::path> resolved_stop = real_stop(stop);
    auto links = judge_links_on_the_way(named, resolved_stop, /*follow_last=*/true, judge);
    if (!links || *links) {
        return links;
    }
    // ...and the real folders the links lead to.
    auto real = platform::canonical(named);
    if (!real) {
        return fail(real.error());
    }
    return walk_up(*real, resolved_stop, judge);
}

Result<bool> is_link(const fs::path& at) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        return fail(std::strerror(errno));
    }
    return S_ISLNK(st.st_mode);
}

Result<std::optional<UnsafePath>> file_check(const fs::path& file, const struct stat& st,
                                             Judge& judge) {
    if (!judge.trusted_owner(st)) {
        return std::optional<UnsafePath>(
            UnsafePath{file, S_ISLNK(st.st_mode)   ? UnsafePath::Reason::link_of_other_owner
                             : S_ISDIR(st.st_mode) ? UnsafePath::Reason::other_owner
                                                   : UnsafePath::Reason::file_of_other_owner});
    }
    if (S_ISLNK(st.st_mode)) {
        return std::optional<UnsafePath>();
    }
    auto others_write = judge.others_can_write(file, st);
    if (!others_write) {
        return fail(others_write.error());
    }
    if (*others_write) {
        return std::optional<UnsafePath>(
            UnsafePath{file, S_ISDIR(st.st_mode) ? UnsafePath::Reason::others_can_write
                                                 : UnsafePath::Reason::others_can_write_file});
    }
    return std::optional<UnsafePath>();
}
// A place as it is, or when it is not there (or a link on the way leads nowhere): the links on
// the way to the first name that is missing, and the folder the system gets to before it, which
// decides who can make the rest.
Result<std::optional<UnsafePath>> place_check(const fs::path& named,
                                              const std::optional<fs::path>& stop, Judge& judge) {
    struct stat st {};
    if (::stat(named.c_str(), &st) == 0) {
        return folder_check(named, stop, judge);
    }
    if (errno != ENOENT && errno != ENOTDIR) {
        return fail(std::strerror(errno));
    }
    const std::optional<fs::path> resolved_stop = real_stop(stop);
    fs::path reached;
    auto links = judge_links_on_the_way(without_trailing_separator(named), resolved_stop,
                                        /*follow_last=*/true, judge, &reached);
    if (!links || *links) {
        return links;
    }
    return walk_up(reached, resolved_stop, judge);
}

Result<std::optional<UnsafePath>> tree_check(const fs::path& folder,
                                             const std::optional<fs::path>& stop, Judge& judge) {
    auto top = folder_check(folder, stop, judge);
    if (!top || *top) {
        return top;
    }
    auto root = platform::canonical(folder);
    if (!root) {
        return fail(root.error());
    }
    // Each folder is read through its descriptor, so the names listed are those looked at.
    std::vector<fs::path> pending{*root};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
        if (!listing) {
            return fail("read folder " + display_path(dir) + ": " + std::strerror(errno));
        }
        errno = 0;
        while (const struct dirent* entry = ::readdir(listing.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            const fs::path at = dir / entry->d_name;
            struct stat st {};
            if (::fstatat(::dirfd(listing.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail(display_path(at) + ": " + std::strerror(errno));
            }
            Result<std::optional<UnsafePath>> judged = std::optional<UnsafePath>();
            if (S_ISLNK(st.st_mode)) {
                // The link, the links it leads through and what it leads to, which is walked with
                // the tree when it lies inside it and judged alone (not walked) when outside.
                struct stat target {};
                if (!judge.trusted_owner(st)) {
                    judged = std::optional<UnsafePath>(
                        UnsafePath{at, UnsafePath::Reason::link_of_other_owner});
                } else if (::stat(at.c_str(), &target) != 0) {
                    // Leads nowhere yet: by who could put something where it leads.
                    if (errno == ENOENT || errno == ENOTDIR) {
                        judged = place_check(at, stop, judge);
                    }
                } else if (S_ISDIR(target.st_mode)) {
                    judged = folder_check(at, stop, judge);
                } else {
                    judged = linked_program_check(at, stop, judge);
                }
            } else {
                judged = file_check(at, st, judge);
                if (judged && !*judged && S_ISDIR(st.st_mode)) {
                    pending.push_back(at);
                }
            }
            if (!judged || *judged) {
                return judged;
            }
            errno = 0;
        }
        if (errno != 0) {
            return fail("read folder " + display_path(dir) + ": " + std::strerror(errno));
        }
    }
    return std::optional<UnsafePath>();
}

} // namespace unsafe

using namespace unsafe;

std::string unsafe_path_text(const UnsafePath& unsafe) {
    const std::string at = display_path(unsafe.path);
    switch (unsafe.reason) {
    case UnsafePath::Reason::other_owner:
        return "the folder " + at + " belongs to another user";
    case UnsafePath::Reason::link_of_other_owner:
        return "the link " + at + " belongs to another user";
    case UnsafePath::Reason::file_of_other_owner:
        return "the file " + at + " belongs to another user";
    case UnsafePath::Reason::others_can_write_file:
        return "other users can write to the file " + at;
    case UnsafePath::Reason::too_many_interpreters:
        return "the interpreters (#! lines) lead more than " + std::to_string(MAX_INTERPRETERS) +
               " deep, to " + at;
    case UnsafePath::Reason::others_can_write:
        break;
    }
    return "other users can write to the folder " + at;
}

Result<std::optional<UnsafePath>> find_unsafe_folder(const fs::path& folder,
                                                     const std::optional<fs::path>& last) {
    Judge judge;
    return folder_check(folder, stop_of(last), judge);
}

Result<std::optional<UnsafePath>> find_unsafe_link(const fs::path& path,
                                                   const std::optional<fs::path>& last) {
    Judge judge;
    return link_check(path, stop_of(last), judge);
}

Result<std::optional<UnsafePath>> find_unsafe_place(const fs::path& path,
                                                    const std::optional<fs::path>& last) {
    Judge judge;
    auto named = absolute_path(path);
    if (!named) {
        return fail(named.error());
    }
    return place_check(*named, stop_of(last), judge);
}

Result<std::optional<UnsafePath>> find_unsafe_tree(const fs::path& folder,
                                                   const std::optional<fs::path>& last) {
    Judge judge;
    return tree_check(folder, stop_of(last), judge);
}

} // namespace kavrel::platform