// Which folders, links, programs and files someone else could change on POSIX: the walks behind
// find_unsafe_folder, find_unsafe_link, find_unsafe_program, find_unsafe_file and
// find_unsafe_tree, which judge owners, write bits, POSIX access lists, every link met on the way
// and what a script's interpreters run.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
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

// The user judging, and which groups are the user's own (asked once per group: the answer walks
// the password database, and a tree of files in the user's own group asks for every entry).
struct Judge {
    uid_t uid = ::geteuid();
    std::map<gid_t, bool> own_groups;

    bool group_is_own(gid_t gid) {
        auto known = own_groups.find(gid);
        if (known == own_groups.end()) {
            known = own_groups.emplace(gid, group_is_users_own(gid, uid)).first;
        }
        return known->second;
    }
    bool trusted_owner(const struct stat& st) const { return st.st_uid == uid || st.st_uid == 0; }

    // Whether someone besides the user (or root) may write to the file or folder (not a link)
    // through its mode or its access list.
    Result<bool> others_can_write(const fs::path& path, const struct stat& st);

private:
    Result<std::optional<bool>> acl_lets_others_write(const fs::path& path, const struct stat& st);
};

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
                                                         fs::path* reached = nullptr) {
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

// `last` as the system reaches it, links resolved; none when it cannot be resolved.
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

// Whether the absolute `at` is a link (false when nothing is there).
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

// A file or folder itself (reached without links, looked at as `st`): its owner, its write bits
// and its access list.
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

// The interpreter a script names on its first line ("#!/usr/bin/env node"), which the system
// runs in its place, with the one argument the system hands it (the rest of the line, "node");
// none for any other file, for a relative name (the system would look for it from the current
// folder of the moment) and for a file the user cannot read (the system cannot run it as a script
// either).
struct Interpreter {
    fs::path program;
    std::string argument;
};
std::optional<Interpreter> interpreter_of(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    // The system reads at most this much of the line.
    char head[256];
    ssize_t got = 0;
    for (;;) {
        got = ::read(fd, head, sizeof head);
        if (got >= 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    if (got < 2 || head[0] != '#' || head[1] != '!') {
        return std::nullopt;
    }
    constexpr std::string_view BLANK = " \t";
    std::string_view line(head + 2, static_cast<std::size_t>(got) - 2);
    line = line.substr(0, line.find_first_of(std::string_view("\n\0", 2)));
    const std::size_t start = line.find_first_not_of(BLANK);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    line.remove_prefix(start);
    const std::size_t name_end = std::min(line.find_first_of(BLANK), line.size());
    Interpreter interpreter{fs::path(std::string(line.substr(0, name_end))), {}};
    if (!interpreter.program.is_absolute()) {
        return std::nullopt;
    }
    std::string_view argument = line.substr(name_end);
    const std::size_t first = argument.find_first_not_of(BLANK);
    if (first != std::string_view::npos) {
        argument = argument.substr(first, argument.find_last_not_of(BLANK) - first + 1);
        interpreter.argument = std::string(argument);
    }
    return interpreter;
}

// The words of env's split string ("-S node --no-warnings"), as env splits it: at blanks, with
// single quotes taken as they are, double quotes and backslashes escaping, and a "#" beginning a
// word ending the line. None when the text holds what depends on the child (a variable) or ends
// early (an open quote, "\c").
std::optional<std::vector<std::string>> split_env_string(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0 && c == quote) {
            quote = 0;
            continue;
        }
        if (quote == '\'') {
            word += c;
            continue;
        }
        if (c == '$') {
            return std::nullopt;
        }
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == 'c') {
                return std::nullopt;
            }
            in_word = true;
            word += next == '_' ? ' ' : next == 't' ? '\t' : next == 'n' ? '\n' : next;
            continue;
        }
        if (quote == '"') {
            word += c;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) {
                words.push_back(std::move(word));
                word.clear();
                in_word = false;
            }
            continue;
        }
        if (c == '#' && !in_word) {
            break;
        }
        in_word = true;
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        word += c;
    }
    if (quote != 0) {
        return std::nullopt;
    }
    if (in_word) {
        words.push_back(std::move(word));
    }
    return words;
}

// What env runs when a script's line gives it `argument` (the system hands it the rest of the
// line as one argument): env's options (a split string among them, whose words are read as more
// arguments), then its NAME=VALUE settings, then the program, as GNU env reads them. None when the
// line names no program (env is then handed the script's own path after it, and starts the script
// again); an error when it cannot be told (an option this does not know, a split string with a
// variable in it).
Result<std::optional<std::string>> env_program(const std::string& argument) {
    const auto cannot_tell = [&] {
        return fail("cannot tell which program env runs for \"" + argument + "\"");
    };
    // With nothing on the line, or nothing env starts there, env is handed the script itself and
    // starts it again, without end: nothing else runs.
    if (argument.empty()) {
        return std::optional<std::string>();
    }
    std::deque<std::string> args{argument};
    bool options = true;
    // An option's value: the rest of its word, else the next argument.
    const auto value_of = [&](const std::string& rest) -> std::optional<std::string> {
        if (!rest.empty()) {
            return rest;
        }
        if (args.empty()) {
            return std::nullopt;
        }
        std::string next = std::move(args.front());
        args.pop_front();
        return next;
    };
    const auto split_into_args = [&](const std::string& text) {
        auto words = split_env_string(text);
        if (!words) {
            return false;
        }
        args.insert(args.begin(), words->begin(), words->end());
        return true;
    };
    while (!args.empty()) {
        std::string arg = std::move(args.front());
        args.pop_front();
        if (options && arg == "--") {
            options = false;
            continue;
        }
        if (options && arg == "-") { // the same as -i
            continue;
        }
        if (options && arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            const std::string inline_value =
                equals == std::string::npos ? std::string() : arg.substr(equals + 1);
            if (name == "ignore-environment" || name == "null" || name == "debug" ||
                name == "default-signal" || name == "ignore-signal" || name == "block-signal") {
                continue;
            }
            if (name == "unset" || name == "chdir" || name == "argv0") {
                if (!value_of(inline_value)) {
                    return std::optional<std::string>();
                }
                continue;
            }
            if (name == "split-string") {
                auto text = value_of(inline_value);
                if (!text) {
                    return std::optional<std::string>();
                }
                if (!split_into_args(*text)) {
                    return cannot_tell();
                }
                continue;
            }
            return cannot_tell();
        }
        if (options && arg.starts_with('-')) {
            for (std::size_t i = 1; i < arg.size(); ++i) {
                const char option = arg[i];
                if (option == 'i' || option == '0' || option == 'v') {
                    continue;
                }
                if (option != 'u' && option != 'C' && option != 'a' && option != 'S') {
                    return cannot_tell();
                }
                auto value = value_of(arg.substr(i + 1));
                if (!value) {
                    return std::optional<std::string>();
                }
                if (option == 'S' && !split_into_args(*value)) {
                    return cannot_tell();
                }
                break;
            }
            continue;
        }
        options = false;
        if (arg.find('=') != std::string::npos) {
            continue; // a variable set for the program
        }
        return std::optional<std::string>(arg);
    }
    return std::optional<std::string>();
}

// Whether an interpreter is env, which runs the program its argument names: by the name the line
// gives it (a multi-call binary acts on it) or by the file it really is.
bool is_env(const Interpreter& interpreter) {
    if (interpreter.program.filename() == "env") {
        return true;
    }
    auto real = platform::canonical(interpreter.program);
    return real && real->filename() == "env";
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

// Linux runs a script's interpreter, and the interpreter's own, five deep (its exec gives up past
// that); a sixth is refused rather than left unjudged where a system follows more.
constexpr int MAX_INTERPRETERS = 5;
// Programs one starts another through env ("#!/usr/bin/env /opt/tool/run"), each with a chain of
// its own: more than this is refused (a script that starts itself so would never end).
constexpr int MAX_STARTED = 16;

// One judging of a program and what it runs: where the walks end, the judge, the PATH the program
// gets (which a name env starts is looked up on; none: such names are not looked up), and how
// many programs env has started on the way.
struct ProgramWalk {
    std::optional<fs::path> stop;
    Judge& judge;
    std::optional<std::string_view> search_path;
    int started = 0;
};

// How a file is judged: as a program that runs (its interpreter too), or as a file read.
enum class Use { runs, read };

Result<std::optional<UnsafePath>> program_check(const fs::path& program, ProgramWalk& walk,
                                                int depth = 0, Use use = Use::runs,
                                                bool may_be_missing = false);

// The program env starts for a script: a path, or a name looked up on the program's PATH.
Result<std::optional<UnsafePath>> started_check(const std::string& command, ProgramWalk& walk) {
    if (++walk.started > MAX_STARTED) {
        return std::optional<UnsafePath>(
            UnsafePath{fs::path(command), UnsafePath::Reason::too_many_interpreters});
    }
    if (command.find('/') != std::string::npos) {
        if (!fs::path(command).is_absolute()) {
            return fail("cannot tell which program env runs: " + command +
                        " is relative to a folder not known yet");
        }
        return program_check(command, walk, 0, Use::runs, /*may_be_missing=*/true);
    }
    if (!walk.search_path) {
        return std::optional<UnsafePath>();
    }
    // Not found: env starts nothing.
    auto found = find_in_path(command, *walk.search_path);
    if (!found) {
        return std::optional<UnsafePath>();
    }
    return program_check(*found, walk, 0);
}

Result<std::optional<UnsafePath>> program_check(const fs::path& program, ProgramWalk& walk,
                                                int depth, Use use, bool may_be_missing) {
    const std::optional<fs::path>& stop = walk.stop;
    Judge& judge = walk.judge;
    auto named = absolute_path(program);
    if (!named) {
        return fail(named.error());
    }
    if (struct stat st{}; (depth > 0 || may_be_missing) && ::stat(named->c_str(), &st) != 0 &&
                          (errno == ENOENT || errno == ENOTDIR)) {
        // An interpreter (or a file) that is not there runs nothing (the script fails to start)
        // and holds no settings, unless someone else can put it there.
        return place_check(*named, stop, judge);
    }
    auto folder = folder_check(named->parent_path(), stop, judge);
    if (!folder || *folder) {
        return folder;
    }
    // A link: every link the path leads through, itself first (its folder has just passed).
    auto link = is_link(*named);
    if (!link) {
        return fail(link.error());
    }
    if (*link) {
        auto links = judge_links_on_the_way(*named, real_stop(stop), /*follow_last=*/true, judge);
        if (!links || *links) {
            return links;
        }
    }
    auto real = platform::canonical(*named);
    if (!real) {
        return fail(real.error());
    }
    auto real_folder = folder_check(real->parent_path(), stop, judge);
    if (!real_folder || *real_folder) {
        return real_folder;
    }
    struct stat st {};
    if (::lstat(real->c_str(), &st) != 0) {
        return fail(std::strerror(errno));
    }
    auto file = file_check(*real, st, judge);
    if (!file || *file) {
        return file;
    }
    // Only a regular file is read: opening a device or a pipe can have effects of its own.
    if (use == Use::read || !S_ISREG(st.st_mode)) {
        return std::optional<UnsafePath>();
    }
    auto interpreter = interpreter_of(*real);
    if (!interpreter) {
        return std::optional<UnsafePath>();
    }
    if (depth == MAX_INTERPRETERS) {
        return std::optional<UnsafePath>(
            UnsafePath{interpreter->program, UnsafePath::Reason::too_many_interpreters});
    }
    auto inner = program_check(interpreter->program, walk, depth + 1);
    if (!inner || *inner || !is_env(*interpreter)) {
        return inner;
    }
    // env starts a program of its own (a new start, with a chain of its own).
    auto command = env_program(interpreter->argument);
    if (!command) {
        return fail(command.error());
    }
    if (!*command) {
        return std::optional<UnsafePath>();
    }
    return started_check(**command, walk);
}

} // namespace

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

Result<std::optional<UnsafePath>>
find_unsafe_program(const fs::path& program, const std::optional<fs::path>& last,
                    const std::optional<std::string_view>& search_path) {
    Judge judge;
    ProgramWalk walk{.stop = stop_of(last), .judge = judge, .search_path = search_path};
    return program_check(program, walk);
}

Result<std::optional<UnsafePath>> find_unsafe_file(const fs::path& file,
                                                   const std::optional<fs::path>& last) {
    Judge judge;
    ProgramWalk walk{.stop = stop_of(last), .judge = judge, .search_path = std::nullopt};
    return program_check(file, walk, 0, Use::read, /*may_be_missing=*/true);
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
    const std::optional<fs::path> stop = stop_of(last);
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
                    ProgramWalk walk{.stop = stop, .judge = judge, .search_path = std::nullopt};
                    judged = program_check(at, walk);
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

} // namespace kavrel::platform
