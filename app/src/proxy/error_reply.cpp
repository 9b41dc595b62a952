// The gateway's error replies.
#include "proxy/error_reply.h"

#include <cstdio>
#include <exception>

#include "lib/json.h"

namespace kavrel::proxy {

GatewayReply gateway_error_response(int status, std::string_view message) {
    GatewayReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = "{\"error\":{\"message\":" + json_quote(message) + "}}";
    return reply;
}

GatewayReply handler_failure_reply() {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[proxy] handler failed: %s\n", e.what());
    } catch (...) {
        // Nothing to say about it beyond the reply.
    }
    return gateway_error_response(500, "internal gateway error");
}

} // namespace kavrel::proxy
