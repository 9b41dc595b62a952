// The model lists that Claude Desktop and Gemini CLI ask the gateway for, built from the
// service's catalog, loaded anew for every request and filtered by protocol.
#pragma once

#include <vector>

#include "lib/json.h"
#include "proxy/gateway_state.h"

namespace kavrel::proxy {

// Catalog models offered over "anthropic", as Anthropic model entries, in catalog order.
std::vector<Json> anthropic_model_entries(const std::vector<CatalogModel>& models);
// Catalog models offered over "gemini", as Gemini model entries, in catalog order.
std::vector<Json> gemini_model_entries(const std::vector<CatalogModel>& models);

// GET "/v1/models" and "/claude-desktop/v1/models".
GatewayReply handle_anthropic_models(const GatewayState& state, const GatewayRequest& request);
// GET "/v1beta/models".
GatewayReply handle_gemini_models(const GatewayState& state, const GatewayRequest& request);
// GET "/v1beta/models/{action}": one model, with or without the "models/" prefix.
GatewayReply handle_gemini_model(const GatewayState& state, const GatewayRequest& request);

} // namespace kavrel::proxy
