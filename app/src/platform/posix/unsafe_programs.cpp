// Which programs someone else could have put or changed on POSIX, judged as they really run: the
// file a name leads to, a script's interpreters (as deep as Linux follows them), the program env
// starts for a script and the PATH it looks it up on, and the PATH a child process gets. Built on
// the walks of folders, links and files in unsafe_paths.cpp; the settings that name programs for
// a child are judged with these in unsafe_settings.cpp.
#include "platform/posix/unsafe_walks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include <fcntl.h>

#include "lib/utf8.h"

namespace kavrel::platform {
namespace unsafe {
namespace {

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

// What env starts for a script: the program as the line names it, and the PATH env looks a name
// up on when the line changes it (none: the PATH the program gets).
struct EnvStart {
    std::string command;
    std::optional<std::string> path;
};

// The PATH the C library searches when a program is started by name with none set (execvp).
constexpr std::string_view DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

// What env starts when a script's line gives it `argument` (the system hands it the rest of the
// line as one argument): env's options (a split string among them, whose words are read as more
// arguments), then its NAME=VALUE settings, then the program, as GNU env reads them. A setting of
// PATH is the PATH env looks the program up on; one cleared (-i) or unset (-u PATH) and not set
// again, the C library's own. None when the line names no program (env is then handed the
// script's own path after it, and starts the script again); an error when it cannot be told (an
// option this does not know, a split string with a variable in it).
Result<std::optional<EnvStart>> env_start(const std::string& argument) {
    const auto cannot_tell = [&] {
        return fail("cannot tell which program env runs for \"" + argument + "\"");
    };
    // With nothing on the line, or nothing env starts there, env is handed the script itself and
    // starts it again, without end: nothing else runs.
    if (argument.empty()) {
        return std::optional<EnvStart>();
    }
    std::deque<std::string> args{argument};
    bool options = true;
    // GNU env clears or unsets first, then makes the settings in their order, whatever the order
    // on the line.
    bool path_cleared = false;
    std::optional<std::string> path_set;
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
            path_cleared = true;
            continue;
        }
        if (options && arg.starts_with("--")) {
            const std::size_t equals = arg.find('=');
            const std::string name =
                arg.substr(2, equals == std::string::npos ? equals : equals - 2);
            const std::string inline_value =
                equals == std::string::npos ? std::string() : arg.substr(equals + 1);
            if (name == "ignore-environment") {
                path_cleared = true;
                continue;
            }
            if (name == "null" || name == "debug" || name == "default-signal" ||
                name == "ignore-signal" || name == "block-signal") {
                continue;
            }
            if (name == "unset" || name == "chdir" || name == "argv0") {
                auto value = value_of(inline_value);
                if (!value) {
                    return std::optional<EnvStart>();
                }
                path_cleared = path_cleared || (name == "unset" && *value == "PATH");
                continue;
            }
            if (name == "split-string") {
                auto text = value_of(inline_value);
                if (!text) {
                    return std::optional<EnvStart>();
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
                if (option == 'i') {
                    path_cleared = true;
                    continue;
                }
                if (option == '0' || option == 'v') {
                    continue;
                }
                if (option != 'u' && option != 'C' && option != 'a' && option != 'S') {
                    return cannot_tell();
                }
                auto value = value_of(arg.substr(i + 1));
                if (!value) {
                    return std::optional<EnvStart>();
                }
                if (option == 'S' && !split_into_args(*value)) {
                    return cannot_tell();
                }
                path_cleared = path_cleared || (option == 'u' && *value == "PATH");
                break;
            }
            continue;
        }
        options = false;
        if (const std::size_t equals = arg.find('='); equals != std::string::npos) {
            // A variable set for the program; PATH is where env looks the program up.
            if (arg.substr(0, equals) == "PATH") {
                path_set = arg.substr(equals + 1);
            }
            continue;
        }
        std::optional<std::string> path = path_set;
        if (!path && path_cleared) {
            path = std::string(DEFAULT_SEARCH_PATH);
        }
        return std::optional<EnvStart>(EnvStart{std::move(arg), std::move(path)});
    }
    return std::optional<EnvStart>();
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
// Programs one starts another through env ("#!/usr/bin/env /opt/tool/run"), each with a chain of
// its own: more than this is refused (a script that starts itself so would never end).
constexpr int MAX_STARTED = 16;

} // namespace

// A program started by name on `path_value`, as the C library finds it (execvp): the first
// executable file of that name in the PATH's folders, judged as a program; each folder up to the
// one it lies in is judged first as a PATH folder (find_unsafe_place), since whoever could put a
// file of that name in an earlier one decides what runs. Not found anywhere: nothing runs. A PATH
// env sets (`exact`) is searched as written: an entry that is no absolute folder would be looked
// for from the folder of the moment, which cannot be told; in the PATH a program gets, such
// entries are not searched (see path_entry_folder).
Result<std::optional<UnsafePath>> lookup_check(const std::string& name, std::string_view path_value,
                                               bool exact, ProgramWalk& walk) {
    for (std::string_view rest = path_value;;) {
        const std::size_t sep = rest.find(':');
        const std::string_view entry = rest.substr(0, sep);
        std::optional<fs::path> folder;
        if (!exact) {
            folder = path_entry_folder(entry);
        } else if (entry.starts_with('/')) {
            folder = fs::path(std::string(entry));
        } else {
            return fail("cannot tell which program env runs: its PATH names the folder \"" +
                        std::string(entry) + "\", relative to a folder not known yet");
        }
        if (folder) {
            auto judged = place_check(*folder, walk.stop, walk.judge);
            if (!judged || *judged) {
                return judged;
            }
            if (is_executable_file(*folder / name)) {
                return program_check(*folder / name, walk);
            }
        }
        if (sep == std::string_view::npos) {
            return std::optional<UnsafePath>();
        }
        rest.remove_prefix(sep + 1);
    }
}

namespace {

// The program env starts for a script: a path, or a name looked up on the PATH env uses.
Result<std::optional<UnsafePath>> started_check(const EnvStart& start, ProgramWalk& walk) {
    const std::string& command = start.command;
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
    if (start.path) {
        return lookup_check(command, *start.path, /*exact=*/true, walk);
    }
    if (!walk.search_path) {
        return std::optional<UnsafePath>();
    }
    return lookup_check(command, *walk.search_path, /*exact=*/false, walk);
}

} // namespace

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
    auto start = env_start(interpreter->argument);
    if (!start) {
        return fail(start.error());
    }
    if (!*start) {
        return std::optional<UnsafePath>();
    }
    return started_check(**start, walk);
}

Result<std::optional<UnsafePath>>
linked_program_check(const fs::path& link, const std::optional<fs::path>& stop, Judge& judge) {
    ProgramWalk walk{.stop = stop, .judge = judge, .search_path = std::nullopt};
    return program_check(link, walk);
}

} // namespace unsafe

using namespace unsafe;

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

std::string judged_path(std::string_view path_value) {
    Judge judge;
    const std::optional<fs::path> stop = stop_of(home_dir());
    std::string kept;
    for (std::string_view rest = path_value;;) {
        const std::size_t sep = rest.find(':');
        const std::string_view entry = rest.substr(0, sep);
        if (auto folder = path_entry_folder(entry)) {
            auto unsafe = place_check(*folder, stop, judge);
            if (unsafe && !*unsafe) {
                // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for
                // "literal" + std::string here.
                if (!kept.empty()) {
                    kept += ':';
                }
                kept += entry;
            }
        }
        if (sep == std::string_view::npos) {
            return kept;
        }
        rest.remove_prefix(sep + 1);
    }
}

std::string child_path() {
    return judged_path(env_get("PATH").value_or(""));
}

std::optional<fs::path> find_program(std::string_view name) {
    return find_in_path(name, child_path());
}

std::string run_refusal_text(const fs::path& program, const UnsafePath& unsafe) {
    return "refusing to run " + display_path(program) + ": " + unsafe_path_text(unsafe);
}

} // namespace kavrel::platform
