// Strict decoding of the desktop API answers into their records. An answer is exactly one JSON
// value; members may come in any order, unknown ones are skipped, a repeated known member or a
// missing required one is an error. Error texts follow one fixed style ("missing field `key`",
// "duplicate field `key`", "invalid type: null, expected struct SpendLimit", JSON syntax errors)
// and end with " at line {} column {}"; the caller puts its own words in front.
#pragma once

#include <string_view>

#include "auth/wire_types.h"
#include "lib/result.h"

namespace kavrel {

Result<ExchangeResponse> decode_exchange_response(std::string_view text);
Result<EnsureResponse> decode_ensure_response(std::string_view text);
Result<CatalogResponse> decode_catalog_response(std::string_view text);
Result<AccountResponse> decode_account_response(std::string_view text);

} // namespace kavrel
