// The web UI embedded in the program: its build output, each file stored Brotli-compressed and
// looked up by its exact path, with the page policy's hash of the bundle's script. The table is
// generated at build time (app/tools/asset_table_gen) and is read-only static data.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

struct AssetEntry {
    std::string_view key;      // the served path, with its leading "/"
    const unsigned char* data; // the raw Brotli stream
    std::size_t size;
};

struct AssetTable {
    // Sorted by key in byte order; the lookup is an exact-match binary search.
    std::span<const AssetEntry> entries;
    // Hashes that apply to every HTML page: the bundle's script hash in the policy's
    // hash-source form ('sha256-' + base64 digest + '). The pages have no inline scripts, so
    // there is no per-page list.
    std::span<const std::string_view> global_script_hashes;
};

// The table generated from the web UI's build (defined in the generated source that the
// application executable links; a test links its own fixture table instead).
AssetTable embedded_asset_table();

// The decompressed content of the asset whose key equals `path` exactly, or none when there is
// no such asset or its stream does not decompress.
std::optional<std::string> get_asset(const AssetTable& table, std::string_view path);

// The script hashes the policy must allow for a page: the table-wide list for an HTML key, none
// for other keys.
std::vector<std::string> script_hashes_for_page(const AssetTable& table, std::string_view path);

// The Content-Type an asset is served with, chosen by its extension. Module scripts must carry
// a JavaScript type or the web view refuses to run them.
std::string_view content_type_for(std::string_view path);

} // namespace kavrel
