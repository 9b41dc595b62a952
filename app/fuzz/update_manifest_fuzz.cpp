// Fuzzes what the update check reads from the service: the version manifest, its two versions
// and the installer's address. Nothing may crash; an address that parses must come out in a form
// that parses again to the same form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/version_manifest.h"
#include "update/versions.h"
#include "update/web_url.h"

namespace {

void check_url(std::string_view text) {
    auto url = kavrel::parse_web_url(text);
    if (!url) {
        return;
    }
    std::string href = url->href();
    auto again = kavrel::parse_web_url(href);
    if (!again || again->href() != href) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = kavrel::read_version_manifest(text);
    if (manifest) {
        (void)kavrel::compare_versions(manifest->min_supported_version, manifest->latest_version);
        for (const auto* entry : {&manifest->windows, &manifest->macos, &manifest->linux_entry}) {
            if (*entry && (*entry)->url) {
                check_url(*(*entry)->url);
            }
        }
    }
    // The raw bytes as a version and as an address too.
    (void)kavrel::compare_versions(text, "0.2.6");
    check_url(text);
    return 0;
}
