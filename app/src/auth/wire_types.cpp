// Writers of the desktop API records that are handed on to the UI.
#include "auth/wire_types.h"

#include "lib/json.h"

namespace kavrel {
namespace {

// Shared by serialize_catalog_model and serialize_catalog, so both write the same member names, in
// the same order, that catalog_model() reads.
void write_catalog_model(JsonWriter& w, const CatalogModel& model) {
    w.begin_object();
    w.key("id").string(model.id);
    w.key("name").string(model.name);
    w.key("billing").string(model.billing);
    w.key("protocols").begin_array();
    // The protocols are written in their stored order; an empty list gives `[]`.
    for (const auto& protocol : model.protocols) {
        w.string(protocol);
    }
    w.end_array();
    w.key("recommended").boolean(model.recommended);
    w.key("inputPricePerMillion").number(model.input_price_per_million);
    w.key("outputPricePerMillion").number(model.output_price_per_million);
    w.key("cachedInputPricePerMillion").number(model.cached_input_price_per_million);
    w.key("cacheWriteInputPricePerMillion").number(model.cache_write_input_price_per_million);
    w.end_object();
}

} // namespace

std::string serialize_spend_limit(const SpendLimit& limit) {
    JsonWriter w;
    w.begin_object();
    w.key("enabled").boolean(limit.enabled);
    // limit_usd and reset_at are optional values; by the header's rule, an empty one is written as
    // null.
    w.key("limitUsd").number(limit.limit_usd);
    w.key("spentUsd").number(limit.spent_usd);
    w.key("reached").boolean(limit.reached);
    w.key("resetAt").string(limit.reset_at);
    w.end_object();
    return w.take();
}

std::string serialize_catalog_model(const CatalogModel& model) {
    JsonWriter w;
    write_catalog_model(w, model);
    return w.take();
}

// The array is written bare, not wrapped in a models object as in CatalogResponse; an empty vector
// gives `[]`.
std::string serialize_catalog(const std::vector<CatalogModel>& models) {
    JsonWriter w;
    w.begin_array();
    for (const auto& model : models) {
        write_catalog_model(w, model);
    }
    w.end_array();
    return w.take();
}

std::string serialize_account(const AccountResponse& account) {
    JsonWriter w;
    w.begin_object();
    w.key("email").string(account.email);
    w.key("balanceUsd").number(account.balance_usd);
    w.key("currency").string(account.currency);
    w.end_object();
    return w.take();
}

std::string serialize_key_info(const KeyInfo& info) {
    JsonWriter w;
    w.begin_object();
    w.key("keyMasked").string(info.key_masked);
    w.key("keyType").string(info.key_type);
    w.key("created").boolean(info.created);
    // The spend limit is first serialized on its own and then inserted unchanged as the member's
    // value through raw().
    w.key("spendLimit").raw(serialize_spend_limit(info.spend_limit));
    w.end_object();
    return w.take();
}

} // namespace kavrel
