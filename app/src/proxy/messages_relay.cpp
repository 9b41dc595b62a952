// The Anthropic Messages relay.
#include "proxy/messages_relay.h"

#include <string>
#include <utility>

#include "proxy/guard.h"

namespace kavrel::proxy {

GatewayReply handle_messages(const GatewayState& state, GatewayRequest& request,
                             ReplyStream& stream) {
    auto authorized = authorized_upstream_post(state, "/api/v1/messages");
    if (!authorized) {
        return std::move(authorized.error());
    }
    HttpRequest upstream = std::move(*authorized);
    for (const char* name : {"anthropic-version", "anthropic-beta"}) {
        if (auto value = request.text_header(name)) {
            upstream.headers.emplace_back(name, std::move(*value));
        }
    }
    upstream.body = std::move(request.body);
    // The agent going away ends the upstream request at once, so no one pays for output no one
    // reads.
    upstream.cancel = std::make_shared<HttpCancel>();
    stream.when_gone([cancel = upstream.cancel] { cancel->cancel(); });

    int status = 0;
    bool relaying = false;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        status = head.status;
        if (status < 200 || status > 299) {
            return true; // the body is read to its end and dropped
        }
        std::string content_type = "text/event-stream";
        if (auto upstream_type = head.header("content-type");
            upstream_type && is_header_text(*upstream_type)) {
            content_type = std::move(*upstream_type);
        }
        relaying = true;
        return stream.start(status, {{"Content-Type", content_type}});
    };
    handlers.on_data = [&](std::string_view piece) {
        return relaying ? stream.write(piece) : true;
    };

    auto end = http_stream(upstream, handlers);
    if (!end) {
        return gateway_error_response(502, "upstream request failed: " + end.error());
    }
    if (relaying) {
        // A body that broke off midway leaves the reply without its final chunk.
        if (!end->error) {
            stream.finish();
        }
        return {};
    }
    if (!end->head_received) {
        // Aborted before any answer arrived: the agent is gone and hears nothing.
        return gateway_error_response(502, "upstream request failed: " +
                                               end->error.value_or("no answer"));
    }
    int reply_status = status >= 100 && status <= 999 ? status : 502;
    return gateway_error_response(reply_status, "upstream returned HTTP " + std::to_string(status));
}

} // namespace kavrel::proxy
