// Which files node loads for the modules a setting tells it to load before a program
// (NODE_OPTIONS' --require, --import and --loader), found the way node finds them from the folder
// it runs in, and judged with every place node looks in on the way: whoever could put a file where
// node looks first decides what loads, even when nothing is there yet. Judged for every child in
// unsafe_settings.cpp.
#include "platform/posix/unsafe_walks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "lib/json.h"
#include "lib/utf8.h"

namespace kavrel::platform {
namespace unsafe {
namespace {

// The endings node tries after a name given without one, in its order: the first four every
// supported version tries (a lookup ends at the first that is there), the others later versions
// may try as well, judged alike but never ending a lookup.
constexpr std::string_view ENDINGS[] = {"",     ".js", ".json", ".node", ".cjs",
                                        ".mjs", ".ts", ".cts",  ".mts"};
constexpr std::span<const std::string_view> SURE_ENDINGS = std::span(ENDINGS).first(4);

fs::path with_ending(fs::path path, std::string_view ending) {
    path += std::string(ending);
    return path;
}

// A path as node makes one (path.resolve, or a URL's path): "." and ".." taken out by name, no
// trailing separator.
fs::path normal(const fs::path& path) {
    fs::path result = path.lexically_normal();
    while (!result.has_filename() && result.has_relative_path()) {
        result = result.parent_path();
    }
    return result;
}

// Whether the normal `inner` is `outer` or lies below it.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first ==
           outer.end();
}

// What is at a path, links followed.
enum class Kind { nothing, folder, file };
Result<Kind> kind_at(const fs::path& at) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Kind::nothing;
        }
        return fail(display_path(at) + ": " + std::strerror(errno));
    }
    return S_ISDIR(st.st_mode) ? Kind::folder : Kind::file;
}

// The package.json of a folder, as node reads it; none when there is none or node could not read
// it (a lookup that would end on it goes on, judging more).
std::optional<Json> package_json(const fs::path& folder) {
    constexpr std::uint64_t LARGEST = 16u << 20;
    auto content = read_regular_file(folder / "package.json", LARGEST);
    if (!content) {
        return std::nullopt;
    }
    std::string_view text = content->bytes;
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    auto json = JsonReader(text).parse_document();
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    return std::move(*json);
}

std::optional<std::string> text_member(const Json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string() || member->get<std::string>().empty()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

bool has_exports(const std::optional<Json>& package) {
    return package && package->contains("exports") && !(*package)["exports"].is_null();
}

// A %XX escape's value, or -1.
int escaped(std::string_view text, std::size_t at) {
    const auto digit = [&](std::size_t i) -> int {
        const char c = i < text.size() ? ascii_lower(text[i]) : '\0';
        return is_ascii_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    const int high = digit(at + 1);
    const int low = digit(at + 2);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// The file a URL's path leads to, resolved against the folder `base` unless it begins at the
// root, as node's URL parser and fileURLToPath read it: tabs and line breaks dropped, "\" read as
// "/", the query and fragment dropped, "." and ".." segments (also written with %2e) taken out by
// name, the rest %XX-decoded (blanks and controls around it trimmed). None where node turns it into
// no file (a bad escape, an encoded "/" or NUL).
std::optional<fs::path> url_file(const fs::path& base, std::string_view url_path) {
    while (!url_path.empty() && static_cast<unsigned char>(url_path.front()) <= ' ') {
        url_path.remove_prefix(1);
    }
    while (!url_path.empty() && static_cast<unsigned char>(url_path.back()) <= ' ') {
        url_path.remove_suffix(1);
    }
    std::string text;
    for (const char c : url_path.substr(0, url_path.find_first_of("?#"))) {
        if (c != '\t' && c != '\n' && c != '\r') {
            text += c == '\\' ? '/' : c;
        }
    }
    fs::path file = text.starts_with('/') ? base.root_path() : base;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const std::string_view segment = rest.substr(0, slash);
        rest.remove_prefix(std::min(slash + 1, rest.size()));
        const std::string named = ascii_lower(std::string(segment));
        if (named.empty() || named == "." || named == "%2e") {
            continue;
        }
        if (named == ".." || named == ".%2e" || named == "%2e." || named == "%2e%2e") {
            file = file.parent_path();
            continue;
        }
        std::string decoded;
        for (std::size_t i = 0; i < segment.size(); ++i) {
            if (segment[i] != '%') {
                decoded += segment[i];
                continue;
            }
            const int value = escaped(segment, i);
            if (value <= 0 || value == '/') {
                return std::nullopt;
            }
            decoded += static_cast<char>(value);
            i += 2;
        }
        file /= decoded;
    }
    return normal(file);
}

// The file a file: URL names (what follows "file:"), a relative one against `base`; none for
// another host, which node turns into no file.
std::optional<fs::path> file_url_file(const fs::path& base, std::string_view rest) {
    std::string text(rest);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (!text.starts_with("//")) {
        return url_file(base, text);
    }
    const std::size_t slash = text.find('/', 2);
    const std::string host = ascii_lower(text.substr(2, slash - 2));
    if (!host.empty() && host != "localhost") {
        return std::nullopt;
    }
    return url_file(base, slash == std::string::npos ? "/" : text.substr(slash));
}

// A URL's scheme, lower-cased, when the text begins with one.
std::optional<std::string> url_scheme(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    for (const char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return ascii_lower(std::string(text.substr(0, colon)));
}

using Judged = Result<std::optional<UnsafePath>>;

// Whether node's lookup of a module ends in a place (a package there, or a package that fails).
struct Place {
    Judged judged = std::optional<UnsafePath>();
    bool ends = false;
};

Judged path_module_check(const fs::path& path, Loader loader, ProgramWalk& walk, bool reads_main);

// The "main" file a package.json names, when it leads out of the package's folder (otherwise it
// was judged with the folder): judged as node tries it, without a package.json of its own.
Judged main_check(const fs::path& folder, const fs::path& package, Loader loader,
                  ProgramWalk& walk) {
    const auto json = package_json(folder);
    const auto main = json ? text_member(*json, "main") : std::nullopt;
    if (!main) {
        return std::optional<UnsafePath>();
    }
    const auto file = loader == Loader::esm ? url_file(folder, "./" + *main)
                                            : std::optional(normal(folder / *main));
    if (!file || lies_within(*file, package)) {
        return std::optional<UnsafePath>();
    }
    return path_module_check(*file, Loader::commonjs, walk, /*reads_main=*/false);
}

// A folder node may load a package from: every folder, file and link in it (node may load any
// file of it: its package.json decides which), and the file its "main" names outside it.
Judged package_check(const fs::path& folder, Loader loader, ProgramWalk& walk, bool reads_main) {
    auto tree = tree_check(folder, walk.stop, walk.judge);
    if (!tree || *tree || !reads_main) {
        return tree;
    }
    return main_check(folder, folder, loader, walk);
}

// A module named by its path (made absolute and normal): the folder it lies in, where anyone who
// could write could give node a file of a name it tries, then what node tries there: for
// CommonJS the name with each ending, a folder as a package; for ES modules the file itself (a
// folder is not loaded).
Judged path_module_check(const fs::path& path, Loader loader, ProgramWalk& walk, bool reads_main) {
    auto place = place_check(path.parent_path(), walk.stop, walk.judge);
    if (!place || *place) {
        return place;
    }
    const auto judge_file = [&](const fs::path& candidate, bool folder_too) -> Judged {
        auto kind = kind_at(candidate);
        if (!kind) {
            return fail(kind.error());
        }
        if (*kind == Kind::file) {
            return program_check(candidate, walk, 0, Use::read);
        }
        if (*kind == Kind::folder && folder_too) {
            return package_check(candidate, loader, walk, reads_main);
        }
        return std::optional<UnsafePath>();
    };
    if (loader == Loader::esm) {
        return judge_file(path, /*folder_too=*/false);
    }
    for (const std::string_view ending : ENDINGS) {
        auto judged = judge_file(with_ending(path, ending), ending.empty());
        if (!judged || *judged) {
            return judged;
        }
    }
    return std::optional<UnsafePath>();
}

// Whether CommonJS finds a file for `base` (a place's path for the name): a file of one of the
// names it tries, or a folder with a "main" (found, or node fails) or an index file.
Result<bool> commonjs_finds(const fs::path& base) {
    for (const std::string_view ending : SURE_ENDINGS) {
        auto kind = kind_at(with_ending(base, ending));
        if (!kind) {
            return fail(kind.error());
        }
        if (*kind == Kind::file) {
            return true;
        }
        if (*kind == Kind::folder && ending.empty()) {
            const auto json = package_json(base);
            if (json && text_member(*json, "main")) {
                return true;
            }
            for (const std::string_view index_ending : SURE_ENDINGS.subspan(1)) {
                auto index = kind_at(with_ending(base / "index", index_ending));
                if (!index) {
                    return fail(index.error());
                }
                if (*index == Kind::file) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Judges one place node looks in for a package (a node_modules folder, a global folder):
// whoever could put the package there (the place itself, or the scope folder of "@scope/name"),
// then what node may load of it there. The lookup ends where CommonJS finds a file for the name
// (or a package whose "exports" then decides), and for ES modules at the first folder of the
// package's name.
Place package_place_check(const fs::path& place, const std::string& name,
                          const std::string& subpath, Loader loader, ProgramWalk& walk) {
    const fs::path package = place / name;
    Place result;
    auto kind = kind_at(package);
    if (!kind) {
        result.judged = fail(kind.error());
        return result;
    }
    const fs::path base = normal(place / (name + subpath));
    if (loader == Loader::commonjs && base == package) {
        // The name alone: a file of a name node tries for it, or the package's folder.
        result.judged = path_module_check(package, loader, walk, /*reads_main=*/true);
    } else {
        result.judged = place_check(package.parent_path(), walk.stop, walk.judge);
        if (result.judged && !*result.judged && *kind == Kind::folder) {
            result.judged = package_check(package, loader, walk, subpath.empty());
        }
        if (result.judged && !*result.judged && loader == Loader::commonjs) {
            result.judged = main_check(base, package, loader, walk);
        }
    }
    if (loader == Loader::esm || !result.judged || *result.judged) {
        result.ends = *kind == Kind::folder;
        return result;
    }
    auto finds = commonjs_finds(base);
    if (!finds) {
        result.judged = fail(finds.error());
        return result;
    }
    result.ends = *finds || (*kind == Kind::folder && has_exports(package_json(package)));
    return result;
}

// The package the folder node runs in belongs to: node reads the nearest package.json above it
// (none past a node_modules folder), and a package of the name asked for with "exports" is
// loaded from its own folder before any other (CommonJS asks so for every name, even a path).
// Each place a package.json could be put on the way is judged.
Place own_package_check(const fs::path& start, const std::string& request, ProgramWalk& walk) {
    Place result;
    for (fs::path folder = start;; folder = folder.parent_path()) {
        if (folder.filename() == "node_modules") {
            return result;
        }
        result.judged = program_check(folder / "package.json", walk, 0, Use::read,
                                      /*may_be_missing=*/true);
        if (!result.judged || *result.judged) {
            return result;
        }
        if (const auto json = package_json(folder)) {
            const auto name = text_member(*json, "name");
            result.ends =
                name && has_exports(json) && (request == *name || request.starts_with(*name + "/"));
            if (result.ends) {
                result.judged = tree_check(folder, walk.stop, walk.judge);
            }
            return result;
        }
        if (folder == folder.root_path()) {
            return result;
        }
    }
}

// The folder node runs in, judged once as a folder (whoever could change it decides what a
// relative name and its node_modules hold, and which package it belongs to) and resolved as node
// sees it (the current folder the system gives node has no links in it).
Judged judge_start(const std::string& spec, NodeLookup& lookup, ProgramWalk& walk) {
    if (lookup.start) {
        return std::optional<UnsafePath>();
    }
    fs::path named;
    if (lookup.reader.folder) {
        named = *lookup.reader.folder;
    } else {
        std::error_code ec;
        named = fs::current_path(ec);
        if (ec) {
            return fail("cannot tell which file " + spec +
                        " is: the folder node runs in cannot be found: " + ec.message());
        }
    }
    auto real = platform::canonical(named);
    if (!real) {
        return fail("cannot tell which file " + spec + " is: the folder node runs in, " +
                    display_path(named) + ", cannot be found: " + real.error());
    }
    auto judged = folder_check(named, walk.stop, walk.judge);
    if (!judged) {
        return fail("cannot tell which file " + spec + " is: the folder node runs in, " +
                    display_path(named) + ", cannot be checked: " + judged.error());
    }
    if (!*judged) {
        lookup.start = *real;
    }
    return judged;
}

// The global folders CommonJS looks in last: each folder of NODE_PATH (a relative one from the
// folder node runs in), then $HOME/.node_modules and $HOME/.node_libraries, then the lib/node
// folder of the Node.js that runs (beside the bin folder of the node program: the program the
// child is when it is node, and the node on its PATH).
std::vector<fs::path> global_folders(const NodeLookup& lookup) {
    std::vector<fs::path> folders;
    const std::string node_path = lookup.node_path.value_or("");
    for (std::string_view rest = node_path;;) {
        const std::size_t sep = rest.find(':');
        if (const std::string_view entry = rest.substr(0, sep); !entry.empty()) {
            folders.push_back(normal(*lookup.start / std::string(entry)));
        }
        if (sep == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(sep + 1);
    }
    if (lookup.home && !lookup.home->empty()) {
        const fs::path home = *lookup.start / *lookup.home;
        folders.push_back(normal(home / ".node_modules"));
        folders.push_back(normal(home / ".node_libraries"));
    }
    std::vector<fs::path> nodes;
    if (auto real = platform::canonical(lookup.reader.program);
        real && real->filename() == "node") {
        nodes.push_back(*real);
    }
    if (auto found = find_in_path("node", lookup.reader.search_path)) {
        if (auto real = platform::canonical(*found)) {
            nodes.push_back(*real);
        }
    }
    for (const fs::path& node : nodes) {
        const fs::path lib = node.parent_path().parent_path() / "lib" / "node";
        if (std::find(folders.begin(), folders.end(), lib) == folders.end()) {
            folders.push_back(lib);
        }
    }
    return folders;
}

// A module named by a package name ("dotenv/config", "@scope/pkg"): the package the folder node
// runs in belongs to, then the node_modules folder of that folder and of each one above it
// (CommonJS passing over a folder itself named node_modules), then for CommonJS the global
// folders; every place up to the one the package is found in.
Judged package_module_check(const std::string& spec, Loader loader, NodeLookup& lookup,
                            ProgramWalk& walk) {
    // The package's name: its first part, two for a scope; ES modules refuse a name that is none.
    std::size_t name_end = spec.find('/');
    if (spec.starts_with('@') && name_end != std::string::npos) {
        name_end = spec.find('/', name_end + 1);
    }
    const std::string name = spec.substr(0, name_end);
    const std::string subpath = name_end == std::string::npos ? "" : spec.substr(name_end);
    if (loader == Loader::esm &&
        (name.starts_with('.') || name.find_first_of("%\\") != std::string::npos ||
         (name.starts_with('@') && name.find('/') == std::string::npos))) {
        return std::optional<UnsafePath>();
    }
    // Node's own way of joining the rest to the package's folder must stay inside it.
    const fs::path probe = fs::path("/") / name;
    const auto inside = loader == Loader::esm ? url_file(probe, "." + subpath)
                                              : std::optional(normal(probe / ("." + subpath)));
    if (name.empty() || name == "." || name == ".." || (inside && !lies_within(*inside, probe))) {
        return fail("cannot tell which file " + spec +
                    " is: its name leads out of the package's folder");
    }
    auto own = own_package_check(*lookup.start, spec, walk);
    if (!own.judged || *own.judged || own.ends) {
        return own.judged;
    }
    std::vector<fs::path> places;
    for (fs::path folder = *lookup.start;; folder = folder.parent_path()) {
        if (loader == Loader::esm || folder.filename() != "node_modules") {
            places.push_back(folder / "node_modules");
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    if (loader == Loader::commonjs) {
        const auto global = global_folders(lookup);
        places.insert(places.end(), global.begin(), global.end());
    }
    for (const fs::path& place : places) {
        auto judged = package_place_check(place, name, subpath, loader, walk);
        if (!judged.judged || *judged.judged || judged.ends) {
            return judged.judged;
        }
    }
    // Found nowhere: node fails to start, and nothing of anyone's loads.
    return std::optional<UnsafePath>();
}

} // namespace

Result<std::optional<UnsafePath>> module_check(const std::string& spec, Loader loader,
                                               NodeLookup& lookup, ProgramWalk& walk) {
    const auto started = [&]() -> Judged { return judge_start(spec, lookup, walk); };
    if (spec.empty() || spec.starts_with("node:")) {
        return std::optional<UnsafePath>();
    }
    if (loader == Loader::commonjs) {
        const bool relative =
            spec.starts_with('.') && (spec.size() == 1 || spec[1] == '.' || spec[1] == '/');
        auto start = started();
        if (!start && spec.starts_with('/')) {
            // Node cannot ask for its folder either, and looks for no package of its own.
            return path_module_check(normal(spec), loader, walk, true);
        }
        if (!start || *start) {
            return start;
        }
        if (!relative && !spec.starts_with('/')) {
            return package_module_check(spec, loader, lookup, walk);
        }
        auto own = own_package_check(*lookup.start, spec, walk);
        if (!own.judged || *own.judged || own.ends) {
            return own.judged;
        }
        return path_module_check(normal(*lookup.start / spec), loader, walk, true);
    }
    // ES modules: a path or a URL, read as a URL; a package name otherwise.
    const bool relative =
        spec == "." || spec == ".." || spec.starts_with("./") || spec.starts_with("../");
    const auto scheme = url_scheme(spec);
    if (scheme == "data" || scheme == "node") {
        return std::optional<UnsafePath>();
    }
    if (scheme && scheme != "file") {
        return fail("cannot tell which file " + spec + " is: it is the URL of no file");
    }
    if (!relative && !scheme && spec.starts_with('#')) {
        return fail("cannot tell which file " + spec +
                    " is: the package of the folder node runs in maps it");
    }
    const std::string_view url =
        scheme ? std::string_view(spec).substr(scheme->size() + 1) : std::string_view(spec);
    // Only what is not a path from the root is found from the folder node runs in.
    if (!url.starts_with('/') && !url.starts_with('\\')) {
        auto start = started();
        if (!start || *start) {
            return start;
        }
    }
    if (!scheme && !relative && !spec.starts_with('/')) {
        return package_module_check(spec, loader, lookup, walk);
    }
    const fs::path base = lookup.start.value_or("/");
    const auto file =
        scheme || spec.starts_with("//") ? file_url_file(base, url) : url_file(base, url);
    if (!file) {
        return fail("cannot tell which file " + spec + " is");
    }
    return path_module_check(*file, loader, walk, true);
}

} // namespace unsafe
} // namespace kavrel::platform
