// Fuzzes the Gemini request translation with arbitrary request bodies: it must never crash, must
// read a body's text exactly as its parsed value, and always produce a chat request whose model and
// messages are present and whose tool-call ids and argument texts are well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json.h"
#include "proxy/gemini_request.h"

using kavrel::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = kavrel::parse_json(text);
    // The body is translated from its own text: it must fail exactly when parsing fails, and
    // otherwise give what translating its parsed value gives.
    auto written = kavrel::proxy::gemini_to_chat_body(text, "model", true);
    if (!request) {
        if (written || written.error() != request.error()) {
            std::abort();
        }
        return 0;
    }
    if (!written) {
        std::abort();
    }
    Json chat = kavrel::proxy::gemini_to_chat_request(*request, "model");
    Json streamed = chat;
    streamed["stream"] = true;
    if (kavrel::dump_compact(streamed) != *written) {
        std::abort();
    }
    if (!chat.is_object() || chat["model"] != "model" || !chat["messages"].is_array()) {
        std::abort();
    }
    for (const auto& message : chat["messages"]) {
        auto calls = message.find("tool_calls");
        if (calls == message.end()) {
            continue;
        }
        for (const auto& call : *calls) {
            const auto& id = call["id"].get_ref<const std::string&>();
            // Argument texts are compact JSON that reads back.
            if (!id.starts_with("call_") ||
                !kavrel::parse_json(call["function"]["arguments"].get_ref<const std::string&>())) {
                std::abort();
            }
        }
    }
    (void)kavrel::dump_compact(chat);
    Json schema = *request;
    kavrel::proxy::lowercase_schema_types(schema);
    return 0;
}
