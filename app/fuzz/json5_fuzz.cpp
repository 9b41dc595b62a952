// Fuzzes the JSON5 reader: it must never crash, and whatever it accepts must be written as JSON
// that the strict reader takes back as the same value, written the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/json_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = kavrel::parse_json5(text);
    if (!value) {
        // Errors say where, never what: they end in " at line L column C".
        if (value.error().find(" at line ") == std::string::npos) {
            std::abort();
        }
        return 0;
    }
    std::string pretty = kavrel::write_pretty_json(*value);
    auto reread = kavrel::parse_strict_json(pretty, kavrel::BomPolicy::refuse);
    // Compared as text too: -0.0 equals 0.0 as a number but must keep its sign.
    if (!reread || *reread != *value || kavrel::write_pretty_json(*reread) != pretty) {
        std::abort();
    }
    // Strict JSON is JSON5 too.
    auto again = kavrel::parse_json5(pretty);
    if (!again || *again != *value) {
        std::abort();
    }
    return 0;
}
