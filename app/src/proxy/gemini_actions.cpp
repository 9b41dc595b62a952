// The Gemini model actions: action split, body parse, then the local token count or the
// exchange with the service's chat completions.
#include "proxy/gemini_actions.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "lib/json.h"
#include "proxy/chat_response.h"
#include "proxy/error_reply.h"
#include "proxy/gemini_stream.h"
#include "proxy/gemini_upstream.h"

namespace kavrel::proxy {
namespace {

// From this size on, a request body is read (counted or translated), and an answer translated,
// off the I/O thread, which would otherwise keep every other connection waiting meanwhile.
constexpr std::size_t OFF_LOOP_BYTES = 256 * 1024;

GatewayReply upstream_status_reply(int status) {
    return gateway_error_response(status >= 100 && status <= 999 ? status : 502,
                                  "upstream returned HTTP " + std::to_string(status));
}

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// The reply to a whole chat answer.
GatewayReply whole_answer_reply(const std::string& body) {
    auto parsed = parse_json(body);
    if (!parsed) {
        return gateway_error_response(502, "invalid upstream JSON: " + parsed.error());
    }
    return json_reply(chat_to_gemini_response(*parsed));
}

// One exchange with the service, shared by its handlers.
struct Exchange {
    AsyncReply reply;
    bool streaming = false;
    int status = 0;
    std::string body; // generateContent: the answer read so far
    std::optional<std::string> body_error;
    StreamTranslationState translation; // streamGenerateContent
    std::optional<HttpTransfer> transfer;

    explicit Exchange(AsyncReply reply) : reply(std::move(reply)) {}
};

HttpLoopHandlers exchange_handlers(const std::shared_ptr<Exchange>& exchange) {
    HttpLoopHandlers handlers;
    handlers.on_head = [exchange](const HttpHead& head) {
        exchange->status = head.status;
        if (exchange->streaming && is_success(head.status)) {
            // The head goes out at once; frames follow as events arrive.
            return exchange->reply.start(200, {{"Content-Type", "text/event-stream"}});
        }
        return true;
    };
    handlers.on_data = [exchange](std::string_view piece) {
        Exchange& x = *exchange;
        if (!is_success(x.status)) {
            return HttpPiece::taken; // any other status's body is read to its end and dropped
        }
        if (!x.streaming) {
            if (x.body.size() + piece.size() > MAX_UPSTREAM_ANSWER_BYTES) {
                x.body_error = "upstream answer larger than " +
                               std::to_string(MAX_UPSTREAM_ANSWER_BYTES) + " bytes";
                return HttpPiece::aborted;
            }
            x.body.append(piece);
            return HttpPiece::taken;
        }
        if (x.reply.congested()) {
            // Gemini CLI reads slower than the service sends: read on once it has caught up.
            x.reply.when_drained([weak = std::weak_ptr(exchange)] {
                if (auto x = weak.lock(); x && x->transfer) {
                    x->transfer->resume();
                }
            });
            return HttpPiece::paused;
        }
        FrameSender send = [&x](std::string frame) { return x.reply.write(frame); };
        return stream_on_chunk(x.translation, piece, send) ? HttpPiece::taken : HttpPiece::aborted;
    };
    handlers.on_end = [exchange](Result<HttpStreamEnd> end) {
        Exchange& x = *exchange;
        x.transfer.reset();
        AsyncReply& reply = x.reply;
        if (!end) {
            reply.respond(gateway_error_response(502, "upstream request failed: " + end.error()));
            return;
        }
        if (!end->head_received) {
            reply.respond(gateway_error_response(502, "upstream request failed: " +
                                                          end->error.value_or("no answer")));
            return;
        }
        if (!is_success(x.status)) {
            reply.respond(upstream_status_reply(x.status));
            return;
        }
        if (x.streaming) {
            FrameSender send = [&x](std::string frame) { return x.reply.write(frame); };
            if (end->aborted) {
                reply.abort();
                return;
            }
            if (end->error) {
                stream_on_error(*end->error, send);
            } else {
                stream_on_end(x.translation, send);
            }
            reply.finish();
            return;
        }
        if (x.body_error || end->error) {
            reply.respond(gateway_error_response(502, "invalid upstream JSON: " +
                                                          x.body_error.value_or(*end->error)));
            return;
        }
        if (x.body.size() < OFF_LOOP_BYTES) {
            reply.respond(whole_answer_reply(x.body));
            return;
        }
        auto answer = std::make_shared<GatewayReply>();
        reply.run_off_loop([exchange, answer] { *answer = whole_answer_reply(exchange->body); },
                           [exchange, answer] { exchange->reply.respond(std::move(*answer)); });
    };
    return handlers;
}

// Sends the translated request to the service, with the key the guard read when it is at hand.
void exchange(const GatewayState& state, std::string chat_body, bool streaming, AsyncReply reply,
              const std::optional<GuardCredentials>& read_by_guard) {
    if (reply.client_gone()) {
        return; // it left while its body was being translated
    }
    auto authorized = authorized_upstream_post(state, "/api/v1/chat/completions", read_by_guard);
    if (!authorized) {
        reply.respond(std::move(authorized.error()));
        return;
    }
    HttpRequest upstream = std::move(*authorized);
    upstream.body = std::move(chat_body);
    auto x = std::make_shared<Exchange>(reply);
    x->streaming = streaming;
    auto transfer = reply.http().start(std::move(upstream), exchange_handlers(x));
    if (!transfer) {
        reply.respond(gateway_error_response(502, "upstream request failed: " + transfer.error()));
        return;
    }
    x->transfer = *transfer;
    // Gemini CLI going away ends the upstream request at once, so no one pays for output no one
    // reads.
    reply.when_gone([transfer = *transfer]() mutable { transfer.cancel(); });
}

} // namespace

void handle_gemini_action(const GatewayState& state, GatewayRequest request, AsyncReply reply) {
    auto action = split_gemini_action(request.param);
    if (!action) {
        reply.respond(gateway_error_response(400, "invalid Gemini model action"));
        return;
    }
    const std::string& method = action->method;
    bool count_tokens = method == "countTokens";
    bool streaming = method == "streamGenerateContent";
    if (!count_tokens && !streaming && method != "generateContent") {
        reply.respond(gateway_error_response(404, "unsupported Gemini method"));
        return;
    }
    // A small body in memory is worked on here; a large one, or one in its spool file, is read
    // whole and worked on off the I/O thread.
    const bool here = !request.body.spooled && request.body.size() < OFF_LOOP_BYTES;
    if (count_tokens) {
        auto count = [](const Result<std::string>& body) {
            if (!body) {
                return gateway_error_response(500, body.error());
            }
            auto tokens = count_gemini_tokens(*body);
            if (!tokens) {
                return gateway_error_response(400, "invalid JSON: " + tokens.error());
            }
            return json_reply({{"totalTokens", *tokens}});
        };
        if (here) {
            reply.respond(count(std::move(request.body.bytes)));
            return;
        }
        auto answer = std::make_shared<GatewayReply>();
        reply.run_on_whole_body(
            std::move(request.body),
            [answer, count](Result<std::string> body) { *answer = count(body); },
            [answer, reply] { reply.respond(std::move(*answer)); });
        return;
    }

    // The chat body, or the reply that ends the request. The body (taken by value) is gone once
    // it is translated: only the translation goes on to the exchange.
    using Translated = std::expected<std::string, GatewayReply>;
    auto translate = [streaming, model = action->model](Result<std::string> body) -> Translated {
        if (!body) {
            return std::unexpected(gateway_error_response(500, body.error()));
        }
        auto chat_body = chat_request_body(*body, model, streaming);
        if (!chat_body) {
            return std::unexpected(
                gateway_error_response(400, "invalid JSON: " + chat_body.error()));
        }
        return std::move(*chat_body);
    };
    auto go_on = [&state, streaming, reply](Translated& chat_body,
                                            const std::optional<GuardCredentials>& read) {
        if (!chat_body) {
            reply.respond(std::move(chat_body.error()));
            return;
        }
        exchange(state, std::move(*chat_body), streaming, reply, read);
    };
    if (here) {
        auto chat_body = translate(std::move(request.body.bytes));
        go_on(chat_body, request.guard_credentials);
        return;
    }
    auto chat_body = std::make_shared<Translated>();
    reply.run_on_whole_body(
        std::move(request.body),
        [chat_body, translate](Result<std::string> body) {
            *chat_body = translate(std::move(body));
        },
        // Translated a while after the guard's look: the key is read afresh.
        [chat_body, go_on]() mutable { go_on(*chat_body, std::nullopt); });
}

} // namespace kavrel::proxy
