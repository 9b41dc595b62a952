// The gateway's Gemini model actions: POST "/v1beta/models/{model}:{method}" from Gemini CLI.
// countTokens is answered locally; generateContent and streamGenerateContent become one
// chat-completions request to the service, answered in Gemini's form, whole or as a stream of
// "data:" frames.
#pragma once

#include "proxy/frame_channel.h"
#include "proxy/gateway.h"

namespace kavrel::proxy {

// POST "/v1beta/models/{action}".
GatewayReply handle_gemini_action(const GatewayState& state, GatewayRequest& request,
                                  ReplyStream& stream);

// The streamed reply body: sends a 200 "text/event-stream" head, then each frame of the channel as
// soon as it arrives (frames that queued while a write was under way go out together in one
// chunk), and ends the reply when the stream task closes the channel.
// When the client goes away the channel's receiving end is closed, which ends the task and its
// upstream request.
void gateway_stream_body(FrameChannel& frames, ReplyStream& stream);

} // namespace kavrel::proxy
