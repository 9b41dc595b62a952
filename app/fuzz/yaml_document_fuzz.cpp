// Fuzzes the YAML reader and writer: never a crash; what is read is written as text that reads
// back with the same meaning (the writer checks that itself and must never refuse a document it
// read), also after the edits a configurator makes, through aliases included; and writing what
// was written gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/yaml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto doc = kavrel::parse_yaml(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc) {
        return 0;
    }
    if (doc->is_mapping()) {
        // Edit inside the first mapping held by a key (a copy of it, when that is an alias), then
        // add a key of our own.
        for (std::size_t i = 0; i < doc->entries.size(); ++i) {
            const kavrel::YamlNode& key = doc->entries[i].first.resolved();
            if (key.kind != kavrel::YamlKind::scalar || !doc->entries[i].second.is_mapping()) {
                continue;
            }
            if (kavrel::YamlNode* inner = doc->find(key.value); inner && inner->is_mapping()) {
                inner->set("kavrelon", kavrel::yaml_string("edited"));
            }
            break;
        }
        doc->set("kavrelon", kavrel::yaml_string("x\n- y: 'z'"));
    }
    auto text = kavrel::write_yaml(*doc);
    if (!text) {
        std::abort();
    }
    auto reread = kavrel::parse_yaml(*text);
    if (!reread || !kavrel::same_yaml_meaning(*doc, *reread)) {
        std::abort();
    }
    auto again = kavrel::write_yaml(*reread);
    if (!again || *again != *text) {
        std::abort();
    }
    return 0;
}
