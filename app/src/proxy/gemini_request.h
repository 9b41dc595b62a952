// Gemini generateContent requests, as Gemini CLI sends them to the local gateway, rewritten as
// chat-completions requests for the service. Pure functions: no I/O, no failure; members that are
// missing or of another JSON type are skipped.
#pragma once

#include <string_view>

#include "lib/json.h"

namespace kavrel::proxy {

// The chat-completions request body (without `stream`) for one Gemini request body and the model
// id taken from the request path. Only the members this translation knows are read; everything
// else in the request stays behind.
Json gemini_to_chat_request(const Json& request, std::string_view model);

// Lower-cases every string-valued `type` member at any depth (Gemini schemas say "OBJECT",
// chat-completions tools expect JSON Schema's "object").
void lowercase_schema_types(Json& value);

} // namespace kavrel::proxy
