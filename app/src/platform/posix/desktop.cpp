// The desktop session: the computer's name, processor and GPU, handing URLs and files to the
// programs that open them, and finding the desktop's package installer in its desktop database.
//
// A downloaded Debian package must not go to the default handler of its type: on GNOME that is
// the Archive Manager, which shows the package's files and installs nothing. It goes to a
// software centre or another installer, started from an argument vector with the package's path
// as one argument (desktop entries' Exec lines are split here, never given to a shell).
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>

#include "platform/platform.h"

namespace kavrel::platform {
namespace {

// The Debian package type and the older name the desktop database may still list it under.
constexpr std::array<std::string_view, 2> DEBIAN_PACKAGE_TYPES = {
    "application/vnd.debian.binary-package", "application/x-deb"};
// Desktop entries larger than this are not launchers; they are not read.
constexpr std::uint64_t DESKTOP_FILE_MAX_BYTES = 1 << 20;

// Starts a program that opens something for the user and watches it (see OPENER_WATCH).
Status run_opener(const std::vector<std::string>& argv, std::chrono::milliseconds watch) {
    ProcessOptions options;
    options.argv = argv;
    options.capture_output = false;
    auto ended = spawn_detached_watched(options, watch);
    if (!ended) {
        return fail(ended.error());
    }
    if (!*ended || **ended == 0) {
        return {}; // handed on, or still running as the handler's own window
    }
    std::string name = fs::path(argv.front()).filename().string();
    if (**ended == -1) {
        return fail(name + " was ended by a signal");
    }
    return fail(name + " exited with code " + std::to_string(**ended));
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The lines of a key file's group as key and raw value, in order ("[Group]" headers, comments
// and lines without "=" skipped).
std::vector<std::pair<std::string_view, std::string_view>> group_lines(std::string_view text,
                                                                       std::string_view group) {
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    bool inside = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            inside = line.size() == group.size() + 2 && line.substr(1, group.size()) == group &&
                     line.back() == ']';
            continue;
        }
        auto eq = line.find('=');
        if (inside && !line.starts_with('#') && eq != std::string_view::npos) {
            lines.emplace_back(trim_blanks(line.substr(0, eq)), trim_blanks(line.substr(eq + 1)));
        }
    }
    return lines;
}

// A string value with the escapes \s \n \t \r \\ resolved.
std::string unescape_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (char c = value[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        default:
            out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

// The items of a ";"-separated list value, empty ones dropped.
std::vector<std::string> list_items(std::string_view value) {
    std::vector<std::string> items;
    while (!value.empty()) {
        auto sep = value.find(';');
        if (auto item = trim_blanks(value.substr(0, sep)); !item.empty()) {
            items.emplace_back(item);
        }
        value = sep == std::string_view::npos ? std::string_view{} : value.substr(sep + 1);
    }
    return items;
}

bool lists_package_type(const std::vector<std::string>& types) {
    return std::any_of(types.begin(), types.end(), [](const std::string& type) {
        return std::find(DEBIAN_PACKAGE_TYPES.begin(), DEBIAN_PACKAGE_TYPES.end(), type) !=
               DEBIAN_PACKAGE_TYPES.end();
    });
}

std::optional<std::string> read_small_file(const fs::path& path) {
    auto meta = metadata(path, /*follow_links=*/true);
    if (!meta || meta->type != FileType::regular || meta->size > DESKTOP_FILE_MAX_BYTES) {
        return std::nullopt;
    }
    auto text = read_file(path);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// The desktop-file ids a key file lists for the package type in one group, in order, each once.
std::vector<std::string> ids_for_package_type(const fs::path& file, std::string_view group) {
    std::vector<std::string> ids;
    auto text = read_small_file(file);
    if (!text) {
        return ids;
    }
    for (auto type : DEBIAN_PACKAGE_TYPES) {
        for (const auto& [key, value] : group_lines(*text, group)) {
            if (key != type) {
                continue;
            }
            for (auto& id : list_items(value)) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
                    ids.push_back(std::move(id));
                }
            }
        }
    }
    return ids;
}

// An absolute program path, or a bare name found where a child started by it would find it; a
// relative path is never used.
std::optional<fs::path> resolve_program(const std::string& program) {
    if (program.find('/') == std::string::npos) {
        return find_program(program);
    }
    if (program.front() == '/' && is_executable_file(program)) {
        return fs::path(program);
    }
    return std::nullopt;
}

// An Exec value split into arguments: blanks separate them, a double-quoted argument keeps its
// blanks and resolves the escapes \" \` \$ \\. None when a quote is left open.
std::optional<std::vector<std::string>> split_exec(std::string_view exec) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (true) {
        while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) {
            ++i;
        }
        if (i == exec.size()) {
            return args;
        }
        std::string arg;
        if (exec[i] == '"') {
            for (++i; i < exec.size() && exec[i] != '"'; ++i) {
                if (exec[i] == '\\' && i + 1 < exec.size()) {
                    ++i;
                }
                arg.push_back(exec[i]);
            }
            if (i == exec.size()) {
                return std::nullopt;
            }
            ++i;
        } else {
            for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
                arg.push_back(exec[i]);
            }
        }
        args.push_back(std::move(arg));
    }
}

// The command line of a desktop entry that installs Debian packages, with the package in place
// of its file field code; none when the entry is not such an installer or cannot be run.
std::optional<std::vector<std::string>> installer_command(const fs::path& entry_path,
                                                          const fs::path& package) {
    auto text = read_small_file(entry_path);
    if (!text) {
        return std::nullopt;
    }
    auto keys = desktop_entry_keys(*text);
    auto value = [&](const char* key) {
        auto it = keys.find(key);
        return it == keys.end() ? std::string() : it->second;
    };
    auto categories = list_items(value("Categories"));
    bool installer = std::any_of(categories.begin(), categories.end(), [](const std::string& c) {
        return c == "System" || c == "PackageManager";
    });
    if (value("Type") != "Application" || value("Hidden") == "true" || !installer ||
        !lists_package_type(list_items(value("MimeType")))) {
        return std::nullopt;
    }
    if (auto try_exec = value("TryExec"); !try_exec.empty() && !resolve_program(try_exec)) {
        return std::nullopt;
    }
    auto args = split_exec(value("Exec"));
    if (!args || args->empty()) {
        return std::nullopt;
    }
    std::vector<std::string> argv;
    bool takes_file = false;
    for (const auto& arg : *args) {
        if (arg == "%f" || arg == "%F" || arg == "%u" || arg == "%U") {
            if (!takes_file) {
                argv.push_back(package.native());
            }
            takes_file = true;
        } else if (arg == "%i") {
            if (auto icon = value("Icon"); !icon.empty()) {
                argv.insert(argv.end(), {"--icon", icon});
            }
        } else if (arg == "%d" || arg == "%D" || arg == "%n" || arg == "%N" || arg == "%v" ||
                   arg == "%m") {
            // Deprecated codes: dropped.
        } else {
            std::string expanded;
            for (std::size_t i = 0; i < arg.size(); ++i) {
                if (arg[i] != '%') {
                    expanded.push_back(arg[i]);
                    continue;
                }
                char code = i + 1 < arg.size() ? arg[++i] : '\0';
                if (code == '%') {
                    expanded.push_back('%');
                } else if (code == 'c') {
                    expanded += value("Name");
                } else if (code == 'k') {
                    expanded += entry_path.native();
                } else {
                    return std::nullopt; // a code that does not belong inside an argument
                }
            }
            argv.push_back(std::move(expanded));
        }
    }
    auto program = resolve_program(argv.front());
    if (!takes_file || !program) {
        return std::nullopt;
    }
    argv.front() = program->native();
    return argv;
}

// The entry file of a desktop-file id: the first folder that holds it decides, so a user's own
// entry (one that hides the system's, say) takes the place of the system's.
std::optional<fs::path> entry_for_id(const std::string& id, const std::vector<fs::path>& folders) {
    if (id.empty() || id.find('/') != std::string::npos || id.starts_with('.')) {
        return std::nullopt;
    }
    for (const auto& folder : folders) {
        fs::path path = folder / id;
        if (auto meta = metadata(path, /*follow_links=*/true);
            meta && meta->type != FileType::missing) {
            return path;
        }
    }
    return std::nullopt;
}

bool running_desktop_is_kde() {
    auto desktops = env_get("XDG_CURRENT_DESKTOP").value_or("");
    std::string_view rest = desktops;
    while (!rest.empty()) {
        auto sep = rest.find(':');
        if (rest.substr(0, sep) == "KDE") {
            return true;
        }
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
    }
    return false;
}

} // namespace

std::optional<std::string> host_name() {
    char buffer[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) {
        return std::nullopt;
    }
    return std::string(buffer);
}

std::optional<std::string> machine_architecture() {
    struct utsname names {};
    if (::uname(&names) != 0 || names.machine[0] == '\0') {
        return std::nullopt;
    }
    return std::string(names.machine);
}

bool has_gpu_render_node(const fs::path& dri_dir) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dri_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

Status open_url(const std::string& url) {
    // xdg-open knows no "--": a text starting with "-" would be read as one of its options.
    if (url.empty() || url.front() == '-') {
        return fail("not a URL");
    }
    ProcessOptions options;
    options.argv = {"xdg-open", url};
    options.capture_output = false;
    return spawn_detached(options);
}

Status open_path(const fs::path& path, std::chrono::milliseconds watch) {
    // An absolute path never starts with "-", so xdg-open cannot read it as an option.
    if (!path.is_absolute()) {
        return fail("not an absolute path");
    }
    return run_opener({"xdg-open", path.native()}, watch);
}

std::vector<fs::path> application_folders() {
    std::vector<fs::path> folders;
    if (auto local = local_app_data_dir()) {
        folders.push_back(*local / "applications");
    }
    for (const auto& dir : system_data_dirs()) {
        folders.push_back(dir / "applications");
    }
    return folders;
}

std::map<std::string, std::string> desktop_entry_keys(std::string_view text) {
    std::map<std::string, std::string> keys;
    for (const auto& [key, value] : group_lines(text, "Desktop Entry")) {
        keys.try_emplace(std::string(key), unescape_value(value));
    }
    return keys;
}

std::vector<std::vector<std::string>> package_installer_commands(const fs::path& package) {
    std::vector<std::vector<std::string>> commands;
    auto add = [&](std::vector<std::string> argv) {
        if (std::find(commands.begin(), commands.end(), argv) == commands.end()) {
            commands.push_back(std::move(argv));
        }
    };
    auto folders = application_folders();
    auto add_entries = [&](const std::vector<std::string>& ids) {
        for (const auto& id : ids) {
            if (auto path = entry_for_id(id, folders)) {
                if (auto argv = installer_command(*path, package)) {
                    add(std::move(*argv));
                }
            }
        }
    };

    // The user's own choice for the type.
    if (auto config = roaming_app_data_dir()) {
        add_entries(ids_for_package_type(*config / "mimeapps.list", "Default Applications"));
    }
    if (!folders.empty()) {
        add_entries(
            ids_for_package_type(folders.front() / "mimeapps.list", "Default Applications"));
    }
    // The software centres, the running desktop's own first.
    std::array<std::string_view, 2> centres = {"gnome-software", "plasma-discover"};
    if (running_desktop_is_kde()) {
        std::swap(centres[0], centres[1]);
    }
    for (auto centre : centres) {
        if (auto program = find_program(centre)) {
            add({program->native(), "--local-filename", package.native()});
        }
    }
    // Every other installer the desktop database knows for the type.
    for (const auto& folder : folders) {
        add_entries(ids_for_package_type(folder / "mimeinfo.cache", "MIME Cache"));
    }
    return commands;
}

Status open_package(const fs::path& package, std::chrono::milliseconds watch) {
    if (!package.is_absolute()) {
        return fail("not an absolute path");
    }
    auto commands = package_installer_commands(package);
    if (commands.empty()) {
        return fail(NO_PACKAGE_INSTALLER);
    }
    std::optional<std::string> first_failure;
    for (const auto& argv : commands) {
        auto opened = run_opener(argv, watch);
        if (opened) {
            return {};
        }
        if (!first_failure) {
            first_failure = opened.error();
        }
    }
    return fail(*first_failure);
}

} // namespace kavrel::platform
