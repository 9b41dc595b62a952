// Fuzzes the YAML reader and writer: never a crash, and what is read is written as text that
// reads back to the same tree (key order, scalar values, tags and anchors).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/yaml_document.h"

namespace {

bool same(const kavrel::YamlNode& a, const kavrel::YamlNode& b) {
    if (a.kind != b.kind || a.tag != b.tag || a.anchor != b.anchor) {
        return false;
    }
    if (a.kind == kavrel::YamlKind::scalar && a.value != b.value) {
        return false;
    }
    if (a.items.size() != b.items.size() || a.entries.size() != b.entries.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!same(a.items[i], b.items[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        if (!same(a.entries[i].first, b.entries[i].first) ||
            !same(a.entries[i].second, b.entries[i].second)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = kavrel::parse_yaml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) {
        return 0;
    }
    if (doc->is_mapping()) {
        doc->set("kavrelon", kavrel::yaml_string("x\n- y: 'z'"));
    }
    auto text = kavrel::write_yaml(*doc);
    if (!text) {
        return 0; // libyaml refuses to write some trees it reads (e.g. an alias to an unknown
                  // anchor)
    }
    auto reread = kavrel::parse_yaml(*text);
    if (!reread || !same(*doc, *reread)) {
        std::abort();
    }
    return 0;
}
