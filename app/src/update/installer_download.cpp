// The installer download. The body streams piece by piece into a private file (0600) of the run's
// own in a private folder (0700) of the user's cache; the running size and the SHA-256 are
// computed on the way, so the installer is never whole in memory and never read back. The file
// has no name while it grows, where the file system allows it, so a run that fails, or a program
// that is closed or killed mid-download, leaves nothing on the disk; only a verified installer
// gets the installer's name, and a second copy of the program running the same update cannot
// touch a run's file. The verified package goes to the
// desktop's package installer, which reads it as the same user (or as root, through PackageKit
// or apt), so the private file needs no wider access.
#include "update/installer_download.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

#include "backup/safe_files.h"
#include "lib/utf8.h"
#include "net/http.h"
#include "platform/platform.h"

namespace kavrel {
namespace {

namespace fs = std::filesystem;

// A character a page or a terminal does not show as itself: a control (a tab, a line break), a
// space other than the plain one, or a format character (direction marks and overrides, zero-width
// characters, the soft hyphen). Drawn as a space or not at all, and copied as a space.
bool unseen(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
        return true;
    }
    if (c != U' ' && is_unicode_space(c)) {
        return true;
    }
    return c == 0xad || (c >= 0x600 && c <= 0x605) || c == 0x61c || c == 0x6dd || c == 0x70f ||
           c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2060 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
           (c >= 0xe0000 && c <= 0xe007f);
}

// A path as one word of a command the user copies into a terminal, naming exactly that path: as
// it is when nothing in it means anything to a shell; else in single quotes, a quote written
// '\''; and when it holds a character that is not seen as itself, or bytes that are not UTF-8, in
// $'…' quotes with each such byte written \xHH, so that the command shows it and a copy keeps it
// (bash, zsh, ksh and, since its 2024 edition, the POSIX shell read $'…'). The page quotes the
// folders of the commands it words the same way (ui/src/texts/failures.js).
std::string shell_word(std::string_view path) {
    bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("/._+-,:@%=").find(c) != std::string_view::npos;
    });
    if (plain) {
        return std::string(path);
    }
    bool shows_itself = true;
    for (std::size_t at = 0; at < path.size() && shows_itself;) {
        CodePoint point = decode_utf8(path, at);
        shows_itself = point.length != 0 && !unseen(point.value);
        at += point.length;
    }
    std::string quoted;
    if (shows_itself) {
        quoted = "'";
        for (char c : path) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    quoted = "$'";
    for (std::size_t at = 0; at < path.size();) {
        CodePoint point = decode_utf8(path, at);
        std::size_t length = point.length == 0 ? 1 : point.length;
        if (point.length == 0 || unseen(point.value)) {
            for (std::size_t i = at; i < at + length; ++i) {
                auto byte = static_cast<unsigned char>(path[i]);
                quoted += "\\x";
                quoted += HEX_DIGITS_LOWER[byte >> 4];
                quoted += HEX_DIGITS_LOWER[byte & 0xf];
            }
        } else if (path[at] == '\\' || path[at] == '\'') {
            quoted += '\\';
            quoted += path[at];
        } else {
            quoted.append(path.substr(at, length));
        }
        at += length;
    }
    return quoted + "'";
}

constexpr const char* TOO_LARGE = "installer is larger than the 250 MB limit";

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           ascii_iequals(text.substr(text.size() - suffix.size()), suffix);
}

bool valid_digest(const std::string& digest) {
    return digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<fs::path> update_dir(const UpdateSettings& settings) {
    if (settings.update_dir) {
        return *settings.update_dir;
    }
    auto cache = platform::cache_dir();
    if (!cache) {
        return fail("cannot resolve home directory");
    }
    return *cache / UPDATE_DIR_NAME;
}

std::string shown(const fs::path& path) {
    return platform::display_path(path);
}

// A package the app put into the update folder, as DOWNLOADED_PACKAGES_LIST lists it.
struct ListedPackage {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::string name;
};

// The packages the list names; lines of another form are left out.
std::vector<ListedPackage> read_package_list(const fs::path& dir) {
    std::vector<ListedPackage> listed;
    auto text = platform::read_file(dir / DOWNLOADED_PACKAGES_LIST);
    if (!text) {
        return listed;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ListedPackage package;
        std::uint64_t* numbers[] = {&package.device, &package.inode, &package.size};
        bool whole = true;
        for (std::uint64_t* number : numbers) {
            auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), *number);
            whole =
                whole && error == std::errc() && next != line.data() + line.size() && *next == ' ';
            line.remove_prefix(whole ? next - line.data() + 1 : line.size());
        }
        auto [next, error] =
            std::from_chars(line.data(), line.data() + line.size(), package.modified_ns);
        whole = whole && error == std::errc() && next != line.data() + line.size() && *next == ' ';
        if (!whole) {
            continue;
        }
        package.name = std::string(line.substr(next - line.data() + 1));
        if (!package.name.empty() && package.name.find('/') == std::string::npos) {
            listed.push_back(std::move(package));
        }
    }
    return listed;
}

// Whether the folder's entry of that name is still the very file the list names.
bool still_listed_file(const fs::path& dir, const ListedPackage& package) {
    auto meta = platform::metadata(dir / package.name, /*follow_links=*/false);
    return meta && meta->type == platform::FileType::regular && meta->device == package.device &&
           meta->inode == package.inode && meta->size == package.size &&
           meta->modified_ns == package.modified_ns;
}

// Writes the list whole under a name of its own and then puts it in place in one step. A list
// that cannot be written leaves the packages it would name unlisted: they then stay.
void write_package_list(const fs::path& dir, const std::vector<ListedPackage>& listed) {
    std::string text;
    for (const auto& package : listed) {
        text += std::to_string(package.device) + " " + std::to_string(package.inode) + " " +
                std::to_string(package.size) + " " + std::to_string(package.modified_ns) + " " +
                package.name + "\n";
    }
    auto file = platform::PendingFile::create(dir, PARTIAL_INSTALLER_PREFIX);
    if (file && file->write_all(text) && file->flush()) {
        (void)file->publish(dir / DOWNLOADED_PACKAGES_LIST);
    }
}

// Lists the package just put in place as the app's own (in place of any entry of its name).
// Called while the folder is locked, as every change of the list is.
void list_package(const fs::path& dir, const fs::path& package) {
    auto meta = platform::metadata(package, /*follow_links=*/false);
    if (!meta || meta->type != platform::FileType::regular) {
        return;
    }
    std::vector<ListedPackage> listed;
    for (auto& entry : read_package_list(dir)) {
        if (entry.name != package.filename().native() && still_listed_file(dir, entry)) {
            listed.push_back(std::move(entry));
        }
    }
    listed.push_back(
        {meta->device, meta->inode, meta->size, meta->modified_ns, package.filename().native()});
    write_package_list(dir, listed);
}

// Removes the packages the app put into the folder for earlier updates, all but `kept` (the
// package just handed over), once a newer package is with the package installer. Only a listed
// package that is still the file the app put there goes: a package of the user's own, another
// file, a subfolder or a link stays. Called while the folder is locked.
void remove_earlier_packages(const fs::path& dir, const fs::path& kept) {
    std::vector<ListedPackage> listed;
    for (auto& entry : read_package_list(dir)) {
        if (entry.name == kept.filename().native()) {
            listed.push_back(std::move(entry));
        } else if (still_listed_file(dir, entry) && !platform::remove_file(dir / entry.name)) {
            listed.push_back(std::move(entry)); // tried again after the next update
        }
    }
    write_package_list(dir, listed);
}

// One download in progress: what the HTTP handlers decide is kept here for the command.
struct Download {
    const UpdateSettings& settings;
    fs::path dir;
    fs::path path;
    std::optional<std::string> failure;
    platform::FolderHandle folder;
    platform::PendingFile file;
    bool file_created = false;
    platform::Sha256 digest;
    std::uint64_t received = 0;

    bool stop(std::string message) {
        failure = std::move(message);
        return false;
    }

    // The answer's head: status and announced size first, then the folder and the run's file.
    bool on_head(const HttpHead& head) {
        if (head.status < 200 || head.status > 299) {
            return stop("installer download returned HTTP " + std::to_string(head.status));
        }
        if (auto length = head.header("Content-Length")) {
            std::uint64_t announced = 0;
            auto [end, error] =
                std::from_chars(length->data(), length->data() + length->size(), announced);
            bool parsed = error == std::errc() && end == length->data() + length->size();
            if ((parsed && announced > settings.max_installer_bytes) ||
                error == std::errc::result_out_of_range) {
                return stop(TOO_LARGE);
            }
        }
        // Judged before it is made or made private, as every folder the program writes in:
        // another account that can change it (its owner, a group or ACL that may write, a link on
        // the way) could swap the verified package before the package installer reads it.
        if (auto made = make_folder_for_writing(path, dir, "create update dir failed"); !made) {
            return stop(made.error());
        }
        platform::restrict_to_owner(dir);
        auto opened = platform::FolderHandle::open(dir);
        if (!opened) {
            return stop("create update dir failed: " + shown(dir) + ": " + opened.error());
        }
        folder = std::move(*opened);
        // The partial files of downloads that ended go, never one a live run (of this or another
        // copy of the program) still writes. Packages stay: the one handed to the package
        // installer is opened again when the user installs it. While another run hands its
        // installer on, the folder is left as it is.
        if (folder.try_lock()) {
            platform::remove_unheld_files(dir, PARTIAL_INSTALLER_PREFIX);
            folder.unlock();
        }
        // Something that is no file has the installer's name, and a rename could not replace it.
        auto existing = platform::metadata(path, /*follow_links=*/false);
        if (existing && existing->type != platform::FileType::missing &&
            existing->type != platform::FileType::regular &&
            existing->type != platform::FileType::symlink) {
            return stop("create installer file failed: " + shown(path) + ": File exists");
        }
        auto created =
            platform::PendingFile::create(dir, PARTIAL_INSTALLER_PREFIX, settings.unnamed_download);
        if (!created) {
            return stop("create installer file failed: " + shown(path) + ": " + created.error());
        }
        file = std::move(*created);
        file_created = true;
        return true;
    }

    bool on_data(std::string_view piece) {
        received += piece.size();
        if (received > settings.max_installer_bytes) {
            return stop(TOO_LARGE);
        }
        digest.update(piece);
        if (auto written = file.write_all(piece); !written) {
            return stop("write installer failed: " + shown(path) + ": " + written.error());
        }
        return true;
    }
};

} // namespace

Result<WebUrl> validate_installer_url(std::string_view text, const UpdateSettings& settings) {
    auto url = parse_web_url(text);
    if (!url) {
        return fail("invalid installer URL: " + url.error());
    }
    if (url->scheme != "https" && !(settings.allow_http && url->scheme == "http")) {
        return fail("installer URL must use https");
    }
    std::string host = ascii_lower(url->host.value_or(""));
    const auto& allowed = settings.allowed_hosts;
    if (host.empty() || std::find(allowed.begin(), allowed.end(), host) == allowed.end()) {
        return fail("installer URL is not on an allowed Kavrel host");
    }
    return url;
}

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
        out.push_back(kept ? static_cast<char>(c) : '_');
        // A multi-byte character becomes one "_"; a byte that is not valid UTF-8, one of its own.
        i += std::max<std::size_t>(decode_utf8(text, i).length, 1);
    }
    return out;
}

std::string installer_file_name(const WebUrl& url) {
    std::string_view path = url.path;
    std::string name = sanitize_file_name(path.substr(path.rfind('/') + 1));
    if (name.empty() || name == "." || name == "..") {
        name = DEFAULT_INSTALLER_NAME;
    }
    if (name.find('.') == std::string::npos) {
        name += DEFAULT_INSTALLER_EXTENSION;
    }
    return name;
}

bool is_installable_package(std::string_view file_name) {
    return ends_with_ignoring_case(file_name, ".deb");
}

std::string manual_install_command(const std::filesystem::path& package) {
    // The path's own bytes: a name that is not UTF-8 is written with escapes, not replaced.
    return "sudo apt install " + shell_word(package.native());
}

Result<std::string> install_update(const UpdateSettings& settings) {
    auto stored = settings.status_slot().copy();
    if (!stored) {
        return fail("run an update check before installing");
    }
    if (!stored->download_url) {
        return fail("no installer is available for this platform");
    }
    if (!stored->sha256 || !valid_digest(*stored->sha256)) {
        return fail("installer SHA-256 is missing or invalid");
    }
    auto url = validate_installer_url(*stored->download_url, settings);
    if (!url) {
        return fail(url.error());
    }
    std::string name = installer_file_name(*url);
    if (!is_installable_package(name)) {
        return fail("installer " + name + " is not a .deb package");
    }
    auto dir = update_dir(settings);
    if (!dir) {
        return fail("create update dir failed: " + dir.error());
    }

    HttpRequest request;
    request.url = url->href();
    request.user_agent = USER_AGENT;
    request.connect_timeout = settings.connect_timeout;
    request.idle_timeout = settings.read_timeout;
    request.max_redirects = 0;

    // Runs side by side, in this copy of the program or another, each into a file of its own;
    // only a whole, verified installer ever has the installer's name.
    Download download{settings, *dir, *dir / name};
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) { return download.on_head(head); };
    handlers.on_data = [&](std::string_view piece) { return download.on_data(piece); };
    auto end = http_stream(request, handlers);
    if (!end) {
        if (end.error().starts_with("http client failed")) {
            return fail("update download client failed: builder error");
        }
        return fail("installer download failed: error sending request for url (" + request.url +
                    ")");
    }
    // Every failure from here on closes the run's file, which takes it off the disk.
    if (download.failure) {
        return fail(*download.failure);
    }
    if (end->error || !download.file_created) {
        return fail("read installer failed: error decoding response body");
    }
    if (auto flushed = download.file.flush(); !flushed) {
        return fail("flush installer failed: " + shown(download.path) + ": " + flushed.error());
    }
    if (!ascii_iequals(download.digest.finish_hex(), *stored->sha256)) {
        return fail("installer SHA-256 does not match");
    }
    // The name is taken, and the installer opened, while no other run can put its own file
    // there: the package installer is handed this run's verified file.
    if (!download.folder.lock(settings.folder_wait)) {
        return fail(
            "another copy of Kavrelon Desktop is opening an installer; try again when it is done");
    }
    if (auto placed = download.file.publish(download.path); !placed) {
        return fail("create installer file failed: " + shown(download.path) + ": " +
                    placed.error());
    }
    list_package(download.dir, download.path);
    auto opened = settings.open_installer
                      ? settings.open_installer(download.path)
                      : platform::open_package(download.path, platform::OPENER_WATCH);
    if (!opened) {
        // The verified package stays; the user can install it by hand. So do the earlier ones: the
        // package installer may still be reading the one it was given.
        return fail("could not open installer: " + opened.error() + MANUAL_INSTALL_MARK +
                    manual_install_command(download.path));
    }
    // The newer package is with the package installer now: the earlier ones go.
    remove_earlier_packages(download.dir, download.path);
    return platform::display_path(download.path);
}

void remove_abandoned_installer_downloads(const UpdateSettings& settings) {
    // Nothing is removed from a folder that another account could change (or that is missing):
    // its next download refuses it and says why.
    if (auto dir = update_dir(settings); dir && check_folder_for_writing(*dir, *dir)) {
        platform::remove_unheld_files(*dir, PARTIAL_INSTALLER_PREFIX);
    }
}

} // namespace kavrel
