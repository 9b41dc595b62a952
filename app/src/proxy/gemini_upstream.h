// The service side of the gateway's Gemini routes: the model action named in the path, the local
// token count, and the chat-completions exchange, either read whole (generateContent) or handed
// to a stream task that translates the answer into Gemini frames as it arrives
// (streamGenerateContent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "net/http.h"
#include "proxy/frame_channel.h"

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
// compactly, rounded up, and at least 1.
std::uint64_t count_gemini_tokens(const Json& body);

// The chat-completions body sent to the service for a Gemini request body (JSON text). Fails with
// the JSON reader's message when the body is not JSON.
Result<std::string> chat_request_body(std::string_view gemini_request, std::string_view model,
                                      bool stream);

// A whole upstream answer. The body of a status outside 200..299 is read and dropped.
struct UpstreamAnswer {
    int status = 0;
    std::string body;
    // Set when a 2xx body could not be read to its end (or passed MAX_UPSTREAM_ANSWER_BYTES).
    std::optional<std::string> body_error;
};

// Sends the request and reads the answer. Fails with the client's text when no answer head
// arrived (or the request's cancel ended it first).
Result<UpstreamAnswer> fetch_upstream_answer(const HttpRequest& request);

// A streamed answer once its head is in: the status, and for a 2xx status the channel on which
// the stream task delivers Gemini frames (closed by the task when the answer is over).
struct UpstreamStream {
    int status = 0;
    std::shared_ptr<FrameChannel> frames;
};

// Starts the stream task on a thread of its own and waits until the answer head is in. A 2xx
// head is answered at once and the task goes on translating the body into the channel (a full
// channel stops it reading; a closed receiver ends it and drops the upstream request). Any other
// status is answered once its body has been read and dropped. Fails with the client's text when
// no answer head arrived; the request's cancel ends the wait (and the request) at once.
Result<UpstreamStream> start_gemini_stream(HttpRequest request);

} // namespace kavrel::proxy
