// Gemini generateContent requests, as Gemini CLI sends them to the local gateway, rewritten as
// chat-completions requests for the service. Pure functions: no I/O, and no failure but a body that
// is not JSON; members that are missing or of another JSON type are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace kavrel::proxy {

// The chat-completions request body (without `stream`) for one Gemini request body and the model
// id taken from the request path. Only the members this translation knows are read; everything
// else in the request stays behind.
Json gemini_to_chat_request(const Json& request, std::string_view model);

// The same request written as compact JSON text (members sorted, as a free-form value is written),
// straight from the Gemini body's text, with the member `stream` when `stream` is given. Only one
// part of the conversation is held parsed at a time, so a large body costs little more than its
// own text and the text written. Fails with the JSON reader's message when the body is not one
// JSON document.
Result<std::string> gemini_to_chat_body(std::string_view request_json, std::string_view model,
                                        std::optional<bool> stream);

// Lower-cases every string-valued `type` member at any depth (Gemini schemas say "OBJECT",
// chat-completions tools expect JSON Schema's "object").
void lowercase_schema_types(Json& value);

} // namespace kavrel::proxy
