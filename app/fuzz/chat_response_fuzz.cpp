// Fuzzes the chat answer translation with arbitrary answers: it must never crash and always give
// exactly one candidate with a known finish reason and whole usage counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json.h"
#include "proxy/chat_response.h"

using kavrel::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto answer = kavrel::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer) {
        return 0;
    }
    Json gemini = kavrel::proxy::chat_to_gemini_response(*answer);
    const Json& candidates = gemini["candidates"];
    if (!candidates.is_array() || candidates.size() != 1) {
        std::abort();
    }
    const Json& reason = candidates[0]["finishReason"];
    if (reason != "STOP" && reason != "MAX_TOKENS") {
        std::abort();
    }
    for (const char* count : {"promptTokenCount", "candidatesTokenCount", "totalTokenCount"}) {
        if (!gemini["usageMetadata"][count].is_number_integer()) {
            std::abort();
        }
    }
    (void)kavrel::dump_compact(gemini);
    return 0;
}
