// The Anthropic Messages relay, answered on the gateway's I/O thread.
#include "proxy/messages_relay.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "proxy/body_spool.h"
#include "proxy/error_reply.h"
#include "proxy/guard.h"

namespace kavrel::proxy {

void handle_messages(const GatewayState& state, GatewayRequest request, AsyncReply reply) {
    auto authorized =
        authorized_upstream_post(state, "/api/v1/messages", request.guard_credentials);
    if (!authorized) {
        reply.respond(std::move(authorized.error()));
        return;
    }
    HttpRequest upstream = std::move(*authorized);
    for (const char* name : {"anthropic-version", "anthropic-beta"}) {
        if (auto value = request.text_header(name)) {
            upstream.headers.emplace_back(name, std::move(*value));
        }
    }
    // A body in its spool file goes out from there as the request is sent.
    attach_body(std::move(request.body), upstream);

    struct Relay {
        int status = 0;
        bool relaying = false;
        std::optional<HttpTransfer> transfer;
    };
    auto relay = std::make_shared<Relay>();
    HttpLoopHandlers handlers;
    handlers.on_head = [relay, reply](const HttpHead& head) {
        relay->status = head.status;
        if (head.status < 200 || head.status > 299) {
            return true; // the body is read to its end and dropped
        }
        std::string content_type = "text/event-stream";
        if (auto upstream_type = head.header("content-type");
            upstream_type && is_header_text(*upstream_type)) {
            content_type = std::move(*upstream_type);
        }
        relay->relaying = true;
        return reply.start(head.status, {{"Content-Type", content_type}});
    };
    handlers.on_data = [relay, reply](std::string_view piece) {
        if (!relay->relaying) {
            return HttpPiece::taken;
        }
        if (reply.congested()) {
            // The agent reads slower than the service sends: read on once it has caught up.
            reply.when_drained([relay] {
                if (relay->transfer) {
                    relay->transfer->resume();
                }
            });
            return HttpPiece::paused;
        }
        return reply.write(piece) ? HttpPiece::taken : HttpPiece::aborted;
    };
    handlers.on_end = [relay, reply](Result<HttpStreamEnd> end) {
        relay->transfer.reset();
        if (!end) {
            reply.respond(gateway_error_response(502, "upstream request failed: " + end.error()));
        } else if (relay->relaying) {
            // A body that broke off midway leaves the reply without its final chunk.
            if (end->error) {
                reply.abort();
            } else {
                reply.finish();
            }
        } else if (!end->head_received) {
            // Aborted before any answer arrived: the agent is gone and hears nothing.
            reply.respond(gateway_error_response(502, "upstream request failed: " +
                                                          end->error.value_or("no answer")));
        } else {
            int status = relay->status;
            int reply_status = status >= 100 && status <= 999 ? status : 502;
            reply.respond(gateway_error_response(reply_status, "upstream returned HTTP " +
                                                                   std::to_string(status)));
        }
    };

    auto transfer = reply.http().start(std::move(upstream), std::move(handlers));
    if (!transfer) {
        reply.respond(gateway_error_response(502, "upstream request failed: " + transfer.error()));
        return;
    }
    relay->transfer = *transfer;
    // The agent going away ends the upstream request at once, so no one pays for output no one
    // reads.
    reply.when_gone([transfer = *transfer]() mutable { transfer.cancel(); });
}

} // namespace kavrel::proxy
