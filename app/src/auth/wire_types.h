// Records of the service's desktop API answers. Decoding lives in wire_decode.h; the two records
// that go on to the UI unchanged (SpendLimit, CatalogModel) are written here.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavrel {

struct ExchangeUser {
    std::string email;
};

struct ExchangeResponse {
    std::string token;
    ExchangeUser user;
};

struct SpendLimit {
    bool enabled = false;
    std::optional<double> limit_usd;
    double spent_usd = 0;
    bool reached = false;
    std::optional<std::string> reset_at;
};

struct EnsureResponse {
    std::string key;
    std::string key_masked;
    std::string key_type;
    bool created = false;
    SpendLimit spend_limit;
};

struct CatalogModel {
    std::string id;
    std::string name;
    std::string billing;
    std::vector<std::string> protocols;
    bool recommended = false;
    double input_price_per_million = 0;
    double output_price_per_million = 0;
    double cached_input_price_per_million = 0;
    double cache_write_input_price_per_million = 0;
};

struct CatalogResponse {
    std::vector<CatalogModel> models;
};

struct AccountResponse {
    std::string email;
    double balance_usd = 0;
    std::string currency;
};

// What the UI learns of the API key: everything of EnsureResponse except the key itself.
struct KeyInfo {
    std::string key_masked;
    std::string key_type;
    bool created = false;
    SpendLimit spend_limit;
};

// Compact JSON, members in declared order, absent values as null.
std::string serialize_spend_limit(const SpendLimit& limit);
std::string serialize_catalog_model(const CatalogModel& model);
std::string serialize_catalog(const std::vector<CatalogModel>& models);
std::string serialize_account(const AccountResponse& account);
std::string serialize_key_info(const KeyInfo& info);

} // namespace kavrel
