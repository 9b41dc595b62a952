// The signed-in device's dealings with the service: the session check, the API-key provisioning,
// the model catalog, the account balance (with the key-balance fallback), the password change
// and the studio passages. Each operation reads the credentials afresh and makes its own
// requests; the functions named after a command answer the JSON text the UI receives.
// All of them block their thread while the service answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/credentials.h"
#include "auth/service_client.h"
#include "auth/wire_types.h"
#include "lib/json.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

// Whether the user is signed in. Never fails: only a 401 or 403 answer to the device check signs
// the user out (and removes the four credentials); an unreachable service keeps the user in.
SessionInfo session_info(const ServiceSettings& settings = {});

// The longest API key accepted from the service.
inline constexpr std::size_t API_KEY_MAX_LENGTH = 512;

// Whether a key may be stored and later written into agent files and HTTP headers: 1 to
// API_KEY_MAX_LENGTH printable ASCII characters, without whitespace, quotes or backslashes.
bool is_safe_api_key(std::string_view key);

// Asks the service for the account's API key, stores it as `api-key` and answers the key's
// description without the key. A 401 answer removes the four credentials.
Result<KeyInfo> provision_key(const ServiceSettings& settings = {});

// The model catalog in the service's order. Removes no credential.
Result<std::vector<CatalogModel>> fetch_catalog(const ServiceSettings& settings = {});

// The account's e-mail and balance; a service without the account endpoint (404 or 405) is asked
// for the stored key's balance instead.
Result<AccountResponse> account_info(const ServiceSettings& settings = {});
Result<AccountResponse> query_key_balance(const ServiceSettings& settings = {});

// Command bodies: the JSON text answered to the UI, or the error text.
std::string session_info_command(const ServiceSettings& settings = {});
Result<std::string> ensure_key(const ServiceSettings& settings = {});
Result<std::string> load_catalog(const ServiceSettings& settings = {});
Result<std::string> account_info_command(const ServiceSettings& settings = {});

// Changes the password; on success signs the device out as logout does and answers "null". When
// a credential cannot be removed after the service took the new password, fails with "the
// password was changed, but signing out did not complete: {}" and the removal's text.
Result<std::string> change_password(std::string_view old_password, std::string_view new_password,
                                    const ServiceSettings& settings = {},
                                    const CredentialRemover& remove = credential_remove);

// The studio passages: the service's JSON answer written compactly (members sorted).
Result<std::string> studio_models(const ServiceSettings& settings = {});
Result<std::string> studio_tasks(const ServiceSettings& settings = {});
Result<std::string> studio_submit(const Json& body, const ServiceSettings& settings = {});
Result<std::string> studio_task(std::string_view id, const ServiceSettings& settings = {});

// The path of one studio task: the id travels as a single percent-encoded path segment, so no id
// can name another endpoint.
std::string studio_task_path(std::string_view id);

} // namespace kavrel
