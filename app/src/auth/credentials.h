// The credential store: the four secrets of the signed-in user in the private file
// "credentials.json", under one process-wide lock. A lookup answers the content last read for as
// long as the file is provably unchanged (one stat instead of a read); a change reads the file
// afresh and writes it whole.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kavrel {

inline constexpr const char* CRED_DEVICE_TOKEN = "device-token";
inline constexpr const char* CRED_DEVICE_EMAIL = "device-email";
inline constexpr const char* CRED_API_KEY = "api-key";
inline constexpr const char* CRED_GATEWAY_TOKEN = "gateway-token";
// Set when the gateway token was replaced because the agents that hold it may have sent it to
// another user's program on the gateway's port: their files still hold the old one until the
// gateway next starts and gives them the new one.
inline constexpr const char* CRED_GATEWAY_TOKEN_EXPOSED = "gateway-token-exposed";
inline constexpr const char* CREDENTIALS_FILE_NAME = "credentials.json";

using CredentialMap = std::map<std::string, std::string>;

std::optional<std::string> credential_get(std::string_view key);
// Several credentials from one look at the file, under one hold of the lock: for each key what
// `credential_get` answers, in the order asked, for the cost of one call (the gateway reads its
// token and the API key for every request).
std::vector<std::optional<std::string>>
credential_get_several(std::initializer_list<std::string_view> keys);
Status credential_set(std::string_view key, std::string_view value);
// Removes the key when it is stored. Fails with the load's or the save's text when the file could
// not be read or rewritten: the credential is then still stored.
Status credential_remove(std::string_view key);

// One load-modify-save under a single hold of the lock. The change function edits the map and
// says whether anything changed; only then is the file written. A file that exists but cannot
// be read fails the update and is left untouched.
Status credential_update(const std::function<bool(CredentialMap&)>& change);

// Under the lock; used by the operations above (exposed for tests).
Result<CredentialMap> load_credentials();
Status save_credentials(const CredentialMap& credentials);
// The file's exact text for a map.
std::string credentials_file_text(const CredentialMap& credentials);

// `count` secure random bytes as unpadded URL-safe base64.
Result<std::string> random_token(std::size_t count);

// A new gateway token: "qtx_" and 32 secure random bytes as unpadded URL-safe base64 (43
// characters).
Result<std::string> new_gateway_token();

// The local gateway's access token, made with `new_gateway_token` and stored on first use. An
// empty stored token counts as absent.
Result<std::string> gateway_token();

// Removes one credential: credential_remove, or a stand-in given by a test.
using CredentialRemover = std::function<Status(std::string_view key)>;

// Signs the device out: removes device-token, device-email, api-key and gateway-token, in this
// order, each on its own. A removal that fails does not stop the others; the answer is then the
// first failure, "remove credential {key} failed: {text}", and that credential is still stored.
Status remove_session_credentials(const CredentialRemover& remove = credential_remove);

// The logout command: remove_session_credentials.
Status logout();

// Signs the device out after the service refused `sent_token`: removes the four credentials in
// one locked update, but only while the stored device token is still `sent_token`. A refusal
// that arrives late, after a newer sign-in stored another token, changes nothing. Never fails.
void logout_if_device_token(std::string_view sent_token);

} // namespace kavrel
