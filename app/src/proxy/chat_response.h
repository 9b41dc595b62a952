// Chat-completions answers from the service turned into Gemini generateContent answers, for the
// gateway's Gemini routes. Pure functions: no I/O, no failure; members that are missing or of
// another JSON type are skipped.
#pragma once

#include <string_view>

#include "lib/json.h"

namespace kavrel::proxy {

// The Gemini answer for one complete chat-completions answer: one candidate built from the first
// choice (text part, then one functionCall part per tool call) and the usage counts.
Json chat_to_gemini_response(const Json& answer);

// The Gemini `usageMetadata` object for a chat `usage` object; nullptr (no usage) gives zeros.
Json usage_to_gemini(const Json* usage);

// Tool-call arguments as a JSON value: the parsed text, or an empty object when it is not JSON.
Json parse_tool_arguments(std::string_view arguments);

// "MAX_TOKENS" for the chat finish reason "length", "STOP" for anything else.
const char* gemini_finish_reason(const std::string* finish_reason);

} // namespace kavrel::proxy
