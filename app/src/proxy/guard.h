// The gateway's access guard. The gateway listens on loopback, where any local program and any web
// page in a browser can reach it; the guard admits only requests that come from no browser page,
// name a loopback host and carry the gateway token that the program wrote into the settings of its
// own agents. Its refusals are the gateway's error replies (error_reply.h).
#pragma once

#include <optional>
#include <string_view>

#include "proxy/gateway_server.h"

namespace kavrel::proxy {

// None when the request is admitted; otherwise the reply to send as the whole answer (403 for a
// browser origin, 401 "invalid gateway token" for everything else). Reads the stored gateway
// token afresh on every call (after the Origin check), so a sign-out takes effect at once.
std::optional<GatewayReply> check_gateway_access(const GatewayRequest& request);

// The router's guard: `check_gateway_access`, reading the stored API key in the same look at the
// credential store as the token; an admitted request carries it in `guard_credentials`, so that
// a relayed request looks at the store once.
std::optional<GatewayReply> admit_gateway_request(GatewayRequest& request);

// Equal texts, compared in time that depends only on the length, never on where the first
// difference lies.
bool tokens_equal(std::string_view offered, std::string_view stored);

// Every byte a tab or between 0x20 and 0x7E: safe to place in a header line as it is.
bool is_header_text(std::string_view value);

} // namespace kavrel::proxy
