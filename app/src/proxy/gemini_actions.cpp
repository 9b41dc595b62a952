// The Gemini model actions: guard, action split, body parse, then the local token count or the
// exchange with the service's chat completions.
#include "proxy/gemini_actions.h"

#include <chrono>
#include <string>
#include <utility>

#include "lib/json.h"
#include "proxy/chat_response.h"
#include "proxy/gemini_upstream.h"
#include "proxy/guard.h"

namespace kavrel::proxy {
namespace {

// The most queued frame bytes written to the client at once.
constexpr std::size_t WRITE_BATCH_BYTES = 256 * 1024;

GatewayReply json_reply(const Json& value) {
    return GatewayReply{.status = 200,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = dump_compact(value)};
}

GatewayReply upstream_status_reply(int status) {
    return gateway_error_response(status >= 100 && status <= 999 ? status : 502,
                                  "upstream returned HTTP " + std::to_string(status));
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// Closes the channel's receiving end however the body ends, so the task never waits for a reader
// that has gone.
struct ReceiverGuard {
    FrameChannel& frames;
    ~ReceiverGuard() { frames.close_receiver(); }
};

} // namespace

void gateway_stream_body(FrameChannel& frames, ReplyStream& stream) {
    ReceiverGuard guard{frames};
    if (!stream.start(200, {{"Content-Type", "text/event-stream"}})) {
        return;
    }
    std::string pending;
    while (true) {
        pending.clear();
        // Frames leave as soon as they are queued; when the client's connection is slower than
        // the upstream, those that queued meanwhile go out together in one chunk.
        switch (frames.receive_all(pending, WRITE_BATCH_BYTES, std::chrono::milliseconds(100))) {
        case FrameChannel::Receive::frame:
            if (!stream.write(pending)) {
                return;
            }
            break;
        case FrameChannel::Receive::timed_out:
            // Nothing to send: look whether the client is still there.
            if (stream.client_gone()) {
                return;
            }
            break;
        case FrameChannel::Receive::closed:
            stream.finish();
            return;
        }
    }
}

GatewayReply handle_gemini_action(const GatewayState& state, GatewayRequest& request,
                                  ReplyStream& stream) {
    auto action = split_gemini_action(request.param);
    if (!action) {
        return gateway_error_response(400, "invalid Gemini model action");
    }
    const std::string& method = action->method;
    bool count_tokens = method == "countTokens";
    bool streaming = method == "streamGenerateContent";
    if (!count_tokens && !streaming && method != "generateContent") {
        return gateway_error_response(404, "unsupported Gemini method");
    }
    if (count_tokens) {
        auto body = parse_json(request.body);
        if (!body) {
            return gateway_error_response(400, "invalid JSON: " + body.error());
        }
        return json_reply({{"totalTokens", count_gemini_tokens(*body)}});
    }

    auto chat_body = chat_request_body(request.body, action->model, streaming);
    if (!chat_body) {
        return gateway_error_response(400, "invalid JSON: " + chat_body.error());
    }
    // Only the translation goes on: the body's memory goes back before the exchange.
    std::string().swap(request.body);
    auto authorized = authorized_upstream_post(state, "/api/v1/chat/completions");
    if (!authorized) {
        return std::move(authorized.error());
    }
    HttpRequest upstream = std::move(*authorized);
    upstream.body = std::move(*chat_body);
    // Gemini CLI going away ends the upstream request at once, so no one pays for output no one
    // reads.
    upstream.cancel = std::make_shared<HttpCancel>();
    stream.when_gone([cancel = upstream.cancel] { cancel->cancel(); });

    if (streaming) {
        auto started = start_gemini_stream(std::move(upstream));
        if (!started) {
            return gateway_error_response(502, "upstream request failed: " + started.error());
        }
        if (!is_success(started->status)) {
            return upstream_status_reply(started->status);
        }
        // A stream task waiting for room in the channel is released at once as well.
        stream.when_gone([frames = started->frames] { frames->close_receiver(); });
        gateway_stream_body(*started->frames, stream);
        return {};
    }

    auto answer = fetch_upstream_answer(upstream);
    if (!answer) {
        return gateway_error_response(502, "upstream request failed: " + answer.error());
    }
    if (!is_success(answer->status)) {
        return upstream_status_reply(answer->status);
    }
    if (answer->body_error) {
        return gateway_error_response(502, "invalid upstream JSON: " + *answer->body_error);
    }
    auto parsed = parse_json(answer->body);
    if (!parsed) {
        return gateway_error_response(502, "invalid upstream JSON: " + parsed.error());
    }
    return json_reply(chat_to_gemini_response(*parsed));
}

} // namespace kavrel::proxy
