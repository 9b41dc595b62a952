// Build-time generator of the embedded asset table. It reads the web UI's build output (a dist
// folder), compresses every file with Brotli, computes the page policy's hash of each script the
// HTML pages load, and writes one C++ source file holding a sorted table (looked up by exact key
// with a binary search) and a function that returns it.
//
//   asset_table_gen <dist-dir> <output.cpp> <qualified::function_name>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

struct Asset {
    std::string key; // "/" followed by the path inside dist, with forward slashes
    std::string content;
    std::string compressed;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "asset_table_gen: %s\n", message.c_str());
    std::exit(1);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        die("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli_compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        die("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

// The policy's hash-source form: 'sha256-' + standard base64 of the digest + '.
std::string script_hash(const std::string& script) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    unsigned char encoded[64] = {};
    int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Value of attribute `name` inside one tag's text, or empty.
std::string attribute(const std::string& tag, const std::string& name) {
    std::string lowered = lower(tag);
    std::size_t at = 0;
    while ((at = lowered.find(name, at)) != std::string::npos) {
        bool starts = at > 0 && std::isspace(static_cast<unsigned char>(lowered[at - 1]));
        std::size_t eq = lowered.find_first_not_of(" \t\r\n", at + name.size());
        if (!starts || eq == std::string::npos || lowered[eq] != '=') {
            at += name.size();
            continue;
        }
        std::size_t value = lowered.find_first_not_of(" \t\r\n", eq + 1);
        if (value == std::string::npos) {
            return {};
        }
        if (tag[value] == '"' || tag[value] == '\'') {
            std::size_t end = tag.find(tag[value], value + 1);
            return tag.substr(value + 1, end == std::string::npos ? end : end - value - 1);
        }
        std::size_t end = tag.find_first_of(" \t\r\n>", value);
        return tag.substr(value, end == std::string::npos ? end : end - value);
    }
    return {};
}

// The keys of the scripts an HTML page loads. A page with an inline script stops the build: the
// served policy allows scripts by origin and by the bundle's hash only, so an inline script would
// silently not run.
std::vector<std::string> page_scripts(const Asset& page) {
    std::vector<std::string> keys;
    std::string lowered = lower(page.content);
    std::size_t at = 0;
    while ((at = lowered.find("<script", at)) != std::string::npos) {
        std::size_t end = lowered.find('>', at);
        if (end == std::string::npos) {
            die(page.key + ": unterminated script tag");
        }
        std::string tag = page.content.substr(at, end - at);
        std::string src = attribute(tag, "src");
        if (src.empty()) {
            die(page.key + ": inline scripts are not supported by the page policy");
        }
        std::size_t query = src.find_first_of("?#");
        if (query != std::string::npos) {
            src.resize(query);
        }
        if (src.starts_with("./")) {
            src.erase(0, 1);
        } else if (!src.starts_with("/")) {
            std::string folder = page.key.substr(0, page.key.rfind('/') + 1);
            src = folder + src;
        }
        keys.push_back(src);
        at = end;
    }
    return keys;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        die("usage: asset_table_gen <dist-dir> <output.cpp> <qualified::function_name>");
    }
    fs::path dist = argv[1];
    fs::path output = argv[2];
    std::string function = argv[3];
    std::size_t split = function.rfind("::");
    std::string space = split == std::string::npos ? "" : function.substr(0, split);
    std::string name = split == std::string::npos ? function : function.substr(split + 2);

    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        die("no web UI build output at " + dist.string());
    }
    std::vector<Asset> assets;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file()) {
            continue;
        }
        std::string relative = fs::relative(it->path(), dist).generic_string();
        if (relative.starts_with(".") || relative.find("/.") != std::string::npos) {
            continue; // stamps and editor files are not part of the page
        }
        std::string content = read_all(it->path());
        assets.push_back({"/" + relative, content, brotli_compress(content)});
    }
    if (ec) {
        die("cannot list " + dist.string() + ": " + ec.message());
    }
    // Sorted by byte order: the lookup is a binary search over exact keys.
    std::sort(assets.begin(), assets.end(),
              [](const Asset& a, const Asset& b) { return a.key < b.key; });
    auto find = [&](const std::string& key) -> const Asset* {
        auto it = std::lower_bound(assets.begin(), assets.end(), key,
                                   [](const Asset& a, const std::string& k) { return a.key < k; });
        return it != assets.end() && it->key == key ? &*it : nullptr;
    };
    if (find("/index.html") == nullptr) {
        die(dist.string() + " has no index.html");
    }

    // One table-wide hash list: the hashes of every script an HTML page loads.
    std::vector<std::string> hashes;
    for (const Asset& asset : assets) {
        if (!asset.key.ends_with(".html")) {
            continue;
        }
        for (const std::string& key : page_scripts(asset)) {
            const Asset* script = find(key);
            if (script == nullptr) {
                die(asset.key + " loads " + key + ", which is not in " + dist.string());
            }
            std::string hash = script_hash(script->content);
            if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) {
                hashes.push_back(hash);
            }
        }
    }

    std::ostringstream out;
    out << "// Generated by asset_table_gen from the web UI's build output. Do not edit.\n"
        << "#include \"context/asset_table.h\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "// " << assets[i].key << ": " << assets[i].content.size() << " bytes, "
            << assets[i].compressed.size() << " compressed\n"
            << "const unsigned char asset_" << i << "[] = {";
        for (std::size_t b = 0; b < assets[i].compressed.size(); ++b) {
            out << (b % 24 == 0 ? "\n    " : "")
                << static_cast<unsigned>(static_cast<unsigned char>(assets[i].compressed[b]))
                << ",";
        }
        out << "\n};\n\n";
    }
    out << "const kavrel::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "    {" << c_string(assets[i].key) << ", asset_" << i << ", sizeof asset_" << i
            << "},\n";
    }
    out << "};\n\nconst std::string_view script_hashes[] = {\n";
    for (const std::string& hash : hashes) {
        out << "    " << c_string(hash) << ",\n";
    }
    if (hashes.empty()) {
        out << "    \"\",\n"; // keeps the array non-empty; the span below excludes it
    }
    out << "};\n\n} // namespace\n\n";
    if (!space.empty()) {
        out << "namespace " << space << " {\n\n";
    }
    out << "kavrel::AssetTable " << name << "() {\n"
        << "    return kavrel::AssetTable{\n"
        << "        .entries = entries,\n"
        << "        .global_script_hashes = std::span<const std::string_view>(script_hashes, "
        << hashes.size() << "),\n"
        << "    };\n}\n";
    if (!space.empty()) {
        out << "\n} // namespace " << space << "\n";
    }

    // Written only when changed, so an unchanged UI does not recompile the table.
    std::string text = out.str();
    if (fs::exists(output, ec) && read_all(output) == text) {
        return 0;
    }
    fs::create_directories(output.parent_path(), ec);
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) {
        die("cannot write " + output.string());
    }
    return 0;
}
