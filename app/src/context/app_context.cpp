// Assembly of the application context and the checks the window shell makes with it.
#include "context/app_context.h"

#include "backup/safe_files.h"
#include "lib/app_info.h"
#include "platform/platform.h"

namespace kavrel {

std::string content_security_policy() {
    return std::string("default-src 'self'; connect-src 'self' ") + SERVICE_ORIGIN +
           "; img-src 'self' data: https:; media-src 'self' data: blob: https:; "
           "style-src 'self' 'unsafe-inline'";
}

std::optional<WindowIcon> load_window_icon() {
    // The Linux build carries no icon resource in its executable; the window then shows the
    // desktop's default icon.
    return std::nullopt;
}

AppContext build_context(AssetTable assets) {
    AppContext context;
    context.config.version = APP_VERSION;
    context.config.windows.push_back(MainWindowSettings{});
    context.config.content_security_policy = content_security_policy();
    context.assets = assets;
    context.icon = load_window_icon();
    context.package.version = SemanticVersion{0, 2, 6};
    return context;
}

AppContext generate_context(AssetTable assets) {
    return build_context(assets);
}

std::string page_url(const MainWindowSettings& window) {
    return std::string(APP_SCHEME) + "://" + std::string(APP_HOST) + "/" + window.page;
}

bool is_app_uri(std::string_view uri) {
    // Exact scheme and host followed by the path: "kavrel://app.evil/" or "kavrel://app@x/" are
    // other hosts. The web view gives URIs in normalised form (lower-case scheme and host).
    std::string prefix = std::string(APP_SCHEME) + "://" + std::string(APP_HOST) + "/";
    return uri.starts_with(prefix);
}

std::optional<std::string> page_policy(const AppContext& context, std::string_view path) {
    if (!path.ends_with(".html")) {
        return std::nullopt;
    }
    std::string policy = context.config.content_security_policy + "; script-src 'self'";
    for (const std::string& hash : script_hashes_for_page(context.assets, path)) {
        policy += " " + hash;
    }
    return policy;
}

bool command_allowed(std::string_view window_label, std::string_view page_uri) {
    return window_label == MAIN_WINDOW_LABEL && is_app_uri(page_uri);
}

std::optional<std::filesystem::path> web_data_dir(const AppContext& context) {
    std::optional<std::filesystem::path> base = platform::local_app_data_dir();
    if (!base) {
        return std::nullopt;
    }
    return *base / context.config.identifier;
}

std::optional<std::filesystem::path> web_cache_dir(const AppContext& context) {
    std::optional<std::filesystem::path> base = platform::cache_dir();
    if (!base) {
        return std::nullopt;
    }
    return *base / context.config.identifier;
}

Status prepare_web_folders(const AppContext& context) {
    for (const auto& dir : {web_data_dir(context), web_cache_dir(context)}) {
        if (!dir) {
            continue;
        }
        // Judged as named before anything is made or made private, as every folder the program
        // writes in: what another account could place there (a link named like a database, or
        // one under the folder's own name, dangling or leading where the user cannot look) would
        // decide where the web view writes. A folder that cannot be made is not used either.
        KAVREL_TRY(make_folder_for_writing(*dir, *dir, "create web view folder failed"));
        // It may have been made by an earlier run, under a looser umask.
        platform::restrict_to_owner(*dir);
    }
    return {};
}

std::optional<std::filesystem::path> old_web_cache_dir(const AppContext& context) {
    std::optional<std::filesystem::path> data = web_data_dir(context);
    std::optional<std::filesystem::path> cache = web_cache_dir(context);
    if (!data || !cache || *cache == *data / "cache") {
        return std::nullopt;
    }
    return *data / "cache";
}

} // namespace kavrel
