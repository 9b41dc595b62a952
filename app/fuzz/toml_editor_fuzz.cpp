// Fuzzes the TOML editor with arbitrary documents and the kind of edits a configurator makes: it
// must never crash, a document it reads must always take the edits (or refuse a container of the
// wrong kind), the result must read back as intended, every line of the input must still be there
// in order, and a second run must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "config/toml_document.h"

namespace {

using kavrel::Result;
using kavrel::TomlDocument;

Result<std::string> edit(std::string_view text) {
    auto doc = TomlDocument::parse(text);
    if (!doc) {
        return kavrel::fail("parse: " + doc.error());
    }
    if (auto s = doc->set_value({"kavrelon_root"}, std::string("value \"quoted\"\n[evil]")); !s) {
        std::abort(); // the root is always a table
    }
    // A table the document already has, when it has one: keys and a sub-table go into it.
    for (const auto& key : doc->keys({})) {
        if (key.find("kavrelon") != std::string::npos) {
            continue;
        }
        if (!doc->ensure_table({key}, "not a table")) {
            continue;
        }
        if (!doc->set_value({key, "kavrelon_key"}, std::int64_t{128000}) ||
            !doc->set_table({key, "kavrelon_sub"}, {{"a", true}, {"b", std::string("x")}})) {
            std::abort();
        }
        break;
    }
    if (!doc->ensure_table({"kavrelon_new", "nested"}, "not a table") ||
        !doc->set_table({"kavrelon_new", "nested", "kavrelon"},
                        {{"list", std::vector<std::string>{"a", "]#["}}})) {
        std::abort();
    }
    auto text_out = doc->to_text();
    if (!text_out) {
        std::abort(); // the edit did not read back as intended
    }
    return text_out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3); // the byte-order mark stays first, before any added key
    }
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) {
            line.remove_suffix(1); // a last line without a line end gets the file's CRLF
        }
        lines.push_back(line);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.find("kavrelon") != std::string_view::npos) {
        return 0; // the edits below must only add
    }
    auto first = edit(text);
    if (!first) {
        return 0; // not TOML: refused, and edit() checked that nothing else failed
    }
    // Every input line is still there, in order (edits only added lines).
    auto before = lines_of(text);
    auto after = lines_of(*first);
    std::size_t j = 0;
    for (auto line : before) {
        while (j < after.size() && after[j] != line) {
            ++j;
        }
        if (j == after.size()) {
            std::abort();
        }
        ++j;
    }
    auto second = edit(*first);
    if (!second || *second != *first) {
        std::abort();
    }
    return 0;
}
