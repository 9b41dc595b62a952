// The service side of the gateway's Gemini routes: the model action named in the path, the local
// token count and the chat-completions request body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::proxy {

// The largest unstreamed chat answer read for generateContent.
inline constexpr std::size_t MAX_UPSTREAM_ANSWER_BYTES = std::size_t{32} << 20;

// "gemini-2.5-pro:generateContent" → model "gemini-2.5-pro", method "generateContent": split at
// the first colon (the method keeps any further colons). Nullopt when there is no colon.
struct GeminiAction {
    std::string model;
    std::string method;
};
std::optional<GeminiAction> split_gemini_action(std::string_view action);

// countTokens, answered without the service: a quarter of the characters of the body written
// compactly (as `dump_compact` writes the parsed value), rounded up, and at least 1. Reads the
// JSON text without building the value, so a large body costs little more memory than itself.
// Fails with the JSON reader's message when the body is not one JSON document.
Result<std::uint64_t> count_gemini_tokens(std::string_view body);

// The chat-completions body sent to the service for a Gemini request body (JSON text). Fails with
// the JSON reader's message when the body is not JSON.
Result<std::string> chat_request_body(std::string_view gemini_request, std::string_view model,
                                      bool stream);

} // namespace kavrel::proxy
