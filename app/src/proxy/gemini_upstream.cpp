// The Gemini routes' action names, token count and chat request body.
#include "proxy/gemini_upstream.h"

#include "proxy/gemini_request.h"

namespace kavrel::proxy {

std::optional<GeminiAction> split_gemini_action(std::string_view action) {
    // Model ids may hold colons themselves ("qwen3-coder:480b"); method names never do.
    std::size_t colon = action.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return GeminiAction{std::string(action.substr(0, colon)),
                        std::string(action.substr(colon + 1))};
}

std::uint64_t count_gemini_tokens(const Json& body) {
    std::string text = dump_compact(body);
    std::uint64_t characters = 0;
    for (char c : text) {
        // Every byte but a UTF-8 continuation byte starts a character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++characters;
        }
    }
    std::uint64_t tokens = (characters + 3) / 4;
    return tokens == 0 ? 1 : tokens;
}

Result<std::string> chat_request_body(std::string_view gemini_request, std::string_view model,
                                      bool stream) {
    return gemini_to_chat_body(gemini_request, model, stream);
}

} // namespace kavrel::proxy
