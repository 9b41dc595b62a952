// Which settings a program reads name a program to run or a file to load that someone else could
// have put or changed on POSIX: NODE_OPTIONS and npm's node-options (the modules node loads first),
// npm's script-shell, BASH_ENV and BROWSER, each program or file judged as unsafe_programs.cpp
// judges a program (a module node loads, found as unsafe_modules.cpp finds it). Every child's
// environment is judged so before it starts (process.cpp).
#include "platform/posix/unsafe_walks.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/utf8.h"

namespace kavrel::platform {
namespace unsafe {
namespace {

// The words of a NODE_OPTIONS value as node splits it: at spaces, double quotes joining (and
// dropped), a backslash inside them escaping the next character. None when node would refuse the
// value (an open quote, a backslash at its end) and so run nothing.
std::optional<std::vector<std::string>> node_options_words(std::string_view text) {
    std::vector<std::string> words;
    bool quoted = false;
    bool new_word = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && quoted) {
            if (i + 1 == text.size()) {
                return std::nullopt;
            }
            c = text[++i];
        } else if (c == ' ' && !quoted) {
            new_word = true;
            continue;
        } else if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (new_word) {
            words.emplace_back();
            new_word = false;
        }
        words.back() += c;
    }
    if (quoted) {
        return std::nullopt;
    }
    return words;
}

// The modules node loads before a program for NODE_OPTIONS-style options, each with how it loads
// it: the values of --require (-r), found as CommonJS finds them, and of --import, --loader and
// --experimental-loader, found as ES modules are; and the file of --openssl-config, read as named
// (an OpenSSL configuration can load a library of its choice). Each given after "=" or as the next
// word (node reads "_" in a name as "-").
std::vector<std::pair<std::string, Loader>>
node_option_modules(const std::vector<std::string>& words) {
    constexpr std::string_view ESM_LOADING[] = {"--import", "--loader", "--experimental-loader"};
    std::vector<std::pair<std::string, Loader>> modules;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        const std::size_t equals = word.find('=');
        if (word.starts_with("--")) {
            std::replace(word.begin() + 2, word.begin() + std::min(equals, word.size()), '_', '-');
        }
        const std::string name = word.substr(0, equals);
        const bool esm = std::find(std::begin(ESM_LOADING), std::end(ESM_LOADING), name) !=
                         std::end(ESM_LOADING);
        const bool config = name == "--openssl-config";
        if (!esm && !config && name != "-r" && name != "--require") {
            continue;
        }
        const Loader loader = esm ? Loader::esm : config ? Loader::file : Loader::commonjs;
        if (equals != std::string::npos) {
            modules.emplace_back(word.substr(equals + 1), loader);
        } else if (i + 1 < words.size()) {
            modules.emplace_back(words[++i], loader);
        }
    }
    return modules;
}

// A program a setting names to run: a path, or a name looked up on the PATH the program reading
// it gets, as env's program is; a relative path (looked for from the folder of the moment) cannot
// be told.
Result<std::optional<UnsafePath>> named_program_check(const std::string& program,
                                                      ProgramWalk& walk) {
    if (program.find('/') == std::string::npos) {
        return lookup_check(program, walk.search_path.value_or(""), /*exact=*/false, walk);
    }
    if (!fs::path(program).is_absolute()) {
        return fail("cannot tell which program " + program +
                    " is: it is relative to a folder not known yet");
    }
    return program_check(program, walk, 0, Use::runs, /*may_be_missing=*/true);
}

// The programs of a BROWSER list as xdg-open and sensible-browser run them: ":" between command
// lines, each split at blanks, its first word the program. A word the shell would expand as a
// pattern cannot be told.
Result<std::vector<std::string>> browser_programs(std::string_view list) {
    std::vector<std::string> programs;
    for (std::string_view rest = list;;) {
        const std::size_t sep = rest.find(':');
        std::string_view command = rest.substr(0, sep);
        const std::size_t start = command.find_first_not_of(" \t\n");
        if (start != std::string_view::npos) {
            command.remove_prefix(start);
            const std::string program(command.substr(0, command.find_first_of(" \t\n")));
            if (program.find_first_of("*?[") != std::string::npos) {
                return fail("cannot tell which program " + program + " is");
            }
            programs.push_back(program);
        }
        if (sep == std::string_view::npos) {
            return programs;
        }
        rest.remove_prefix(sep + 1);
    }
}

// What a setting's name says it names: modules node loads (NODE_OPTIONS, and npm's node-options,
// which npm hands the programs it runs as NODE_OPTIONS), the shell npm runs scripts with (its
// script-shell), the file bash reads before a script (BASH_ENV), the browsers xdg-open runs
// (BROWSER), or nothing known. npm reads its settings from variables named npm_config_ and the
// setting in any letter case, "_" for "-".
enum class Names { nothing, node_modules, shell, startup_file, browsers };
Names what_setting_names(std::string_view setting) {
    if (setting == "NODE_OPTIONS") {
        return Names::node_modules;
    }
    if (setting == "BASH_ENV") {
        return Names::startup_file;
    }
    if (setting == "BROWSER") {
        return Names::browsers;
    }
    std::string key(setting);
    constexpr std::string_view NPM_PREFIX = "npm_config_";
    if (key.size() > NPM_PREFIX.size() &&
        ascii_lower(key.substr(0, NPM_PREFIX.size())) == NPM_PREFIX) {
        key = ascii_lower(key.substr(NPM_PREFIX.size()));
        std::replace(key.begin(), key.end(), '_', '-');
    }
    if (key == "node-options") {
        return Names::node_modules;
    }
    if (key == "script-shell") {
        return Names::shell;
    }
    return Names::nothing;
}

// A file node reads as named: a relative name from the folder node runs in.
Result<std::optional<UnsafePath>> read_file_check(const std::string& name, NodeLookup& lookup,
                                                  ProgramWalk& walk) {
    fs::path file(name);
    if (file.is_relative()) {
        if (!lookup.reader.folder) {
            return fail("cannot tell which file " + name +
                        " is: the folder node runs in is not known");
        }
        file = *lookup.reader.folder / file;
    }
    return program_check(file, walk, 0, Use::read, /*may_be_missing=*/true);
}

Result<std::optional<UnsafeSetting>> setting_check(std::string_view setting, std::string_view value,
                                                   NodeLookup& lookup, ProgramWalk& walk) {
    const auto unsafe = [&](const std::string& named,
                            const Result<std::optional<UnsafePath>>& judged)
        -> Result<std::optional<UnsafeSetting>> {
        if (!judged) {
            return fail(std::string(setting) + ": " + judged.error());
        }
        if (!*judged) {
            return std::optional<UnsafeSetting>();
        }
        return std::optional<UnsafeSetting>(UnsafeSetting{std::string(setting), named, **judged});
    };
    const std::string text(value);
    switch (what_setting_names(setting)) {
    case Names::node_modules: {
        // Options node would refuse make it run nothing.
        auto words = node_options_words(value);
        for (const auto& [module, loader] :
             words ? node_option_modules(*words) : std::vector<std::pair<std::string, Loader>>()) {
            auto judged =
                unsafe(module, loader == Loader::file ? read_file_check(module, lookup, walk)
                                                      : module_check(module, loader, lookup, walk));
            if (!judged || *judged) {
                return judged;
            }
        }
        break;
    }
    case Names::shell:
        // Empty or "null": npm's own shell, /bin/sh.
        if (!text.empty() && text != "null") {
            return unsafe(text, named_program_check(text, walk));
        }
        break;
    case Names::startup_file:
        if (text.empty()) {
            break;
        }
        // bash expands variables and commands in the name first, and reads a relative one from
        // the folder it runs in.
        if (text.find_first_of("$`") != std::string::npos || !text.starts_with('/')) {
            return fail(std::string(setting) + ": cannot tell which file " + text + " is");
        }
        return unsafe(text, program_check(text, walk, 0, Use::read, /*may_be_missing=*/true));
    case Names::browsers: {
        auto programs = browser_programs(value);
        if (!programs) {
            return fail(std::string(setting) + ": " + programs.error());
        }
        for (const auto& program : *programs) {
            auto judged = unsafe(program, named_program_check(program, walk));
            if (!judged || *judged) {
                return judged;
            }
        }
        break;
    }
    case Names::nothing:
        break;
    }
    return std::optional<UnsafeSetting>();
}

} // namespace
} // namespace unsafe

using namespace unsafe;

Result<std::optional<UnsafeSetting>> find_unsafe_setting(std::string_view setting,
                                                         std::string_view value,
                                                         const SettingsReader& reader,
                                                         const std::optional<fs::path>& last) {
    Judge judge;
    ProgramWalk walk{.stop = stop_of(last), .judge = judge, .search_path = reader.search_path};
    NodeLookup lookup{.reader = reader, .home = env_get("HOME"), .node_path = env_get("NODE_PATH")};
    return setting_check(setting, value, lookup, walk);
}

Result<std::optional<UnsafeSetting>>
find_unsafe_settings(const std::vector<std::string>& environment, const SettingsReader& reader,
                     const std::optional<fs::path>& last) {
    Judge judge;
    ProgramWalk walk{.stop = stop_of(last), .judge = judge, .search_path = reader.search_path};
    // What node reads of the same environment (the first entry of a name, as getenv finds it).
    NodeLookup lookup{.reader = reader};
    for (const std::string& entry : environment) {
        if (entry.starts_with("HOME=") && !lookup.home) {
            lookup.home = entry.substr(5);
        } else if (entry.starts_with("NODE_PATH=") && !lookup.node_path) {
            lookup.node_path = entry.substr(10);
        }
    }
    for (const std::string& entry : environment) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        auto judged = setting_check(std::string_view(entry).substr(0, equals),
                                    std::string_view(entry).substr(equals + 1), lookup, walk);
        if (!judged || *judged) {
            return judged;
        }
    }
    return std::optional<UnsafeSetting>();
}

std::string run_refusal_text(const fs::path& program, const UnsafeSetting& unsafe) {
    return "refusing to run " + display_path(program) + " with " + unsafe.setting + " naming " +
           unsafe.named + ": " + unsafe_path_text(unsafe.unsafe);
}

} // namespace kavrel::platform
