// Lookup and decompression of the embedded web assets.
#include "context/asset_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <brotli/decode.h>

namespace kavrel {

namespace {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(size);
    std::array<uint8_t, 4096> buffer{};
    const uint8_t* next_in = data;
    std::size_t available_in = size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // A stream that stops early (needs more input) or is corrupt counts as missing; so does
    // trailing data after the end of the stream.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view path) {
    auto it = std::lower_bound(
        table.entries.begin(), table.entries.end(), path,
        [](const AssetEntry& entry, std::string_view key) { return entry.key < key; });
    if (it == table.entries.end() || it->key != path) {
        return nullptr;
    }
    return &*it;
}

} // namespace

std::optional<std::string> get_asset(const AssetTable& table, std::string_view path) {
    const AssetEntry* entry = find_entry(table, path);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return brotli_decompress(entry->data, entry->size);
}

std::vector<std::string> script_hashes_for_page(const AssetTable& table, std::string_view path) {
    if (!path.ends_with(".html") || find_entry(table, path) == nullptr) {
        return {};
    }
    return {table.global_script_hashes.begin(), table.global_script_hashes.end()};
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},  {".webp", "image/webp"},       {".ico", "image/x-icon"},
        {".woff", "font/woff"}, {".woff2", "font/woff2"},      {".ttf", "font/ttf"},
        {".txt", "text/plain"}, {".wasm", "application/wasm"},
    };
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

} // namespace kavrel
