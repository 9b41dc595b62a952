// The application context: the fixed configuration the window shell runs the program with
// (product identity, the one window and its page, the page policy, who may call commands, where
// the web view keeps its data) together with the embedded asset table. Every value is a constant
// of the build; the context is built once at start-up and read-only afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"
#include "lib/result.h"

namespace kavrel {

// The shell serves the asset table under its own scheme; the page's origin is "kavrel://app".
inline constexpr std::string_view APP_SCHEME = "kavrel";
inline constexpr std::string_view APP_HOST = "app";
inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";

struct MainWindowSettings {
    std::string label{MAIN_WINDOW_LABEL};
    std::string page = "index.html"; // a page of the asset table, never an external address
    std::string title = "Kavrelon Desktop";
    int width = 1080; // logical pixels
    int height = 760;
    int min_width = 760;
    int min_height = 600;
    bool resizable = true;
    bool decorated = true;
    bool visible = true;
    bool centered = false;         // the system places the window
    bool maximized = false;        // at start
    bool fullscreen = false;       // at start
    bool private_browsing = false; // local storage and IndexedDB persist between runs
    bool zoom_hotkeys = false;
};

struct AppConfiguration {
    std::string product_name = "Kavrelon Desktop";
    std::string version;
    std::string identifier = "com.kavrelon.desktop";
    std::vector<MainWindowSettings> windows;
    std::string content_security_policy;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct PackageInformation {
    std::string name = "Kavrelon Desktop";
    SemanticVersion version;
    std::string authors = "Kavrelon";
    std::string description = "Kavrelon desktop onboarding";
    std::string package_name = "kavrel-desktop";
};

struct WindowIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // width * height * 4 bytes
};

struct AppContext {
    AppConfiguration config;
    AssetTable assets;
    std::optional<WindowIcon> icon;
    PackageInformation package;
};

// "default-src 'self'; connect-src 'self' <SERVICE_ORIGIN>; img-src ...; style-src ...": the
// page policy without a script-src directive (the shell adds one per page). The shell's command
// bridge is a script message handler, not a network request, so connect-src needs no bridge
// sources.
std::string content_security_policy();

// Builds the whole context around the asset table, which it takes over.
AppContext build_context(AssetTable assets);
// The start-up entry: builds the context (it has no failure of its own).
AppContext generate_context(AssetTable assets);

// The default window icon from the program's own icon resources; none when it has none.
std::optional<WindowIcon> load_window_icon();

// The address the window loads: "kavrel://app/" followed by the window's page.
std::string page_url(const MainWindowSettings& window);

// Whether `uri` is a page of the application's own assets (scheme "kavrel", host "app").
bool is_app_uri(std::string_view uri);

// The policy served with an asset: for an HTML page the configured policy followed by a
// script-src directive holding 'self' and the bundle's script hashes; none for other assets.
std::optional<std::string> page_policy(const AppContext& context, std::string_view path);

// Who may call the application's commands: only the window labelled "main", and only while it
// shows a page of the application's own assets. The shell offers no built-in commands of its
// own, so there is nothing else to grant.
bool command_allowed(std::string_view window_label, std::string_view page_uri);

// Where the web view keeps the page's local storage and databases: the folder named by the
// identifier inside the user's local application-data folder; none when that folder cannot be
// resolved (the web view then uses its own default).
std::optional<std::filesystem::path> web_data_dir(const AppContext& context);
// Where the web view keeps what it can fetch again (its HTTP and compiled-code caches): the folder
// named by the identifier inside the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), so
// that it is never taken for data; none when that folder cannot be resolved.
std::optional<std::filesystem::path> web_cache_dir(const AppContext& context);
// Makes the web view's two folders above private to the user before the web view starts: each one
// created 0700 where it is missing (its missing parents too), an existing one restricted to 0700
// (a link there is left alone). The web view would otherwise create the cache folder itself, with
// the process's umask: 0777 under umask 000. Each folder is judged as named before anything is
// made, as every folder the program writes in (make_folder_for_writing): one that another
// account could change (a link of another account's under its name, dangling or not, among
// them), or that cannot be judged or made, is not used, and the failure is answered ("refusing
// to write …", "create web view folder failed: {folder}: {cause}"); the web view then keeps the
// page's storage in memory only.
Status prepare_web_folders(const AppContext& context);
// Earlier versions kept those caches in a "cache" folder inside the data folder: that folder,
// to be removed, when the caches now live elsewhere (nothing in it is data: the web view fetches
// or compiles it again); none otherwise.
std::optional<std::filesystem::path> old_web_cache_dir(const AppContext& context);

} // namespace kavrel
