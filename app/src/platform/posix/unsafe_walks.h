// What the parts of the judge share: the judging user with the groups that count as theirs, the
// walks over folders, links and files (unsafe_paths.cpp), and the judging of programs
// (unsafe_programs.cpp) that the settings a program reads (unsafe_settings.cpp, the modules node
// loads in unsafe_modules.cpp) and the links in a tree are judged with. Internal to the POSIX
// backend.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "platform/platform.h"

namespace kavrel::platform::unsafe {

// Linux runs a script's interpreter, and the interpreter's own, five deep (its exec gives up past
// that); a sixth is refused rather than left unjudged where a system follows more.
inline constexpr int MAX_INTERPRETERS = 5;

// The user judging, and which groups count as theirs (asked once per group: the answer walks the
// password database, and a tree of files in the user's own group asks for every entry).
struct Judge {
    uid_t uid = ::geteuid();
    std::map<gid_t, bool> own_groups;

    bool group_is_own(gid_t gid);
    bool trusted_owner(const struct stat& st) const { return st.st_uid == uid || st.st_uid == 0; }

    // Whether someone besides the user (or root) may write to the file or folder (not a link)
    // through its mode or its access list.
    Result<bool> others_can_write(const fs::path& path, const struct stat& st);

private:
    Result<std::optional<bool>> acl_lets_others_write(const fs::path& path, const struct stat& st);
};

// The absolute form of a path, against the current folder.
Result<fs::path> absolute_path(const fs::path& path);
// Where a walk ends: `last` absolute, without a trailing separator.
std::optional<fs::path> stop_of(const std::optional<fs::path>& last);
// `last` as the system reaches it, links resolved; none when it cannot be resolved.
std::optional<fs::path> real_stop(const std::optional<fs::path>& last);

// A folder as find_unsafe_folder judges it, the walks ending at `stop`.
Result<std::optional<UnsafePath>> folder_check(const fs::path& folder,
                                               const std::optional<fs::path>& stop, Judge& judge);
// A place as find_unsafe_place judges it (`named` absolute).
Result<std::optional<UnsafePath>> place_check(const fs::path& named,
                                              const std::optional<fs::path>& stop, Judge& judge);
// Every link met on the way to the absolute `path`, as the system follows it (the last name
// only with `follow_last`); see find_unsafe_link.
Result<std::optional<UnsafePath>> judge_links_on_the_way(const fs::path& path,
                                                         const std::optional<fs::path>& last,
                                                         bool follow_last, Judge& judge,
                                                         fs::path* reached = nullptr);
// A file or folder itself (reached without links, looked at as `st`): its owner, its write bits
// and its access list.
Result<std::optional<UnsafePath>> file_check(const fs::path& file, const struct stat& st,
                                             Judge& judge);
// Whether the absolute `at` is a link (false when nothing is there).
Result<bool> is_link(const fs::path& at);
// A folder and everything in it, as find_unsafe_tree judges them.
Result<std::optional<UnsafePath>> tree_check(const fs::path& folder,
                                             const std::optional<fs::path>& stop, Judge& judge);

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

// From unsafe_programs.cpp: a program (or a file read), as find_unsafe_program judges it; `depth`
// is the interpreters followed so far, and one that may be missing is judged by who could put it
// there.
Result<std::optional<UnsafePath>> program_check(const fs::path& program, ProgramWalk& walk,
                                                int depth = 0, Use use = Use::runs,
                                                bool may_be_missing = false);

// A program started by name on `path_value` as the C library finds it, the folders up to it
// judged first (see find_unsafe_program); `exact`: a PATH env sets, searched as written.
Result<std::optional<UnsafePath>> lookup_check(const std::string& name, std::string_view path_value,
                                               bool exact, ProgramWalk& walk);

// Where node looks for the modules a child's settings name by a relative path or a package name:
// the child as it starts, the HOME and NODE_PATH node gets, and once judged, the folder node runs
// in as the system resolves it.
struct NodeLookup {
    const SettingsReader& reader;
    std::optional<std::string> home;
    std::optional<std::string> node_path;
    std::optional<fs::path> start;
};
// How node loads a module: CommonJS (--require) or as an ES module (--import, --loader).
// How node loads a file a setting names: a module found as CommonJS or as ES modules find it, or
// a file read as named (an OpenSSL configuration, which may name a library to load).
enum class Loader { commonjs, esm, file };

// From unsafe_modules.cpp: the files node may load for a module it is told to load first, found
// as node finds them, with every place looked in on the way up to the one it is found in.
Result<std::optional<UnsafePath>> module_check(const std::string& spec, Loader loader,
                                               NodeLookup& lookup, ProgramWalk& walk);

// What a link in a tree leads to when that is a file, judged as a program (it may be run), with a
// name env starts not looked up.
Result<std::optional<UnsafePath>>
linked_program_check(const fs::path& link, const std::optional<fs::path>& stop, Judge& judge);

} // namespace kavrel::platform::unsafe
