// The gateway's model lists.
#include "proxy/model_lists.h"

#include <algorithm>
#include <string>
#include <utility>

#include "auth/account.h"
#include "proxy/error_reply.h"

namespace kavrel::proxy {
namespace {

bool offered_over(const CatalogModel& model, std::string_view protocol) {
    return std::find(model.protocols.begin(), model.protocols.end(), protocol) !=
           model.protocols.end();
}

Json gemini_entry(const CatalogModel& model) {
    return Json{{"displayName", model.name},
                {"name", "models/" + model.id},
                {"supportedGenerationMethods",
                 Json::array({"generateContent", "streamGenerateContent", "countTokens"})}};
}

Result<std::vector<CatalogModel>> load_catalog(const GatewayState& state) {
    if (!state.fetch_catalog) {
        return fetch_catalog();
    }
    return state.fetch_catalog();
}

} // namespace

std::vector<Json> anthropic_model_entries(const std::vector<CatalogModel>& models) {
    std::vector<Json> entries;
    for (const auto& model : models) {
        if (offered_over(model, "anthropic")) {
            entries.push_back(
                Json{{"display_name", model.name}, {"id", model.id}, {"type", "model"}});
        }
    }
    return entries;
}

std::vector<Json> gemini_model_entries(const std::vector<CatalogModel>& models) {
    std::vector<Json> entries;
    for (const auto& model : models) {
        if (offered_over(model, "gemini")) {
            entries.push_back(gemini_entry(model));
        }
    }
    return entries;
}

GatewayReply handle_anthropic_models(const GatewayState& state, const GatewayRequest&) {
    auto catalog = load_catalog(state);
    if (!catalog) {
        return gateway_error_response(502, catalog.error());
    }
    auto entries = anthropic_model_entries(*catalog);
    Json first = entries.empty() ? Json(nullptr) : entries.front()["id"];
    Json last = entries.empty() ? Json(nullptr) : entries.back()["id"];
    return json_reply(Json{{"data", Json(std::move(entries))},
                           {"first_id", std::move(first)},
                           {"has_more", false},
                           {"last_id", std::move(last)}});
}

GatewayReply handle_gemini_models(const GatewayState& state, const GatewayRequest&) {
    auto catalog = load_catalog(state);
    if (!catalog) {
        return gateway_error_response(502, catalog.error());
    }
    return json_reply(Json{{"models", Json(gemini_model_entries(*catalog))}});
}

GatewayReply handle_gemini_model(const GatewayState& state, const GatewayRequest& request) {
    std::string_view wanted = request.param;
    if (wanted.starts_with("models/")) {
        wanted.remove_prefix(7);
    }
    auto catalog = load_catalog(state);
    if (!catalog) {
        return gateway_error_response(502, catalog.error());
    }
    for (const auto& model : *catalog) {
        if (model.id == wanted && offered_over(model, "gemini")) {
            return json_reply(gemini_entry(model));
        }
    }
    return gateway_error_response(404, "unknown Gemini model");
}

} // namespace kavrel::proxy
