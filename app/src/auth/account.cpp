// Session check, key provisioning, catalog, account balance, password change and studio
// passages, each one or two requests through the service client.
#include "auth/account.h"

#include "auth/credentials.h"
#include "auth/wire_decode.h"

namespace kavrel {
namespace {

constexpr const char* NOT_SIGNED_IN = "not signed in; please sign in again";
constexpr const char* SESSION_CHANGED =
    "the account changed while the API key was requested; please try again";

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

HttpRequest bearer_request(const HttpClient& client, std::string method, std::string_view path,
                           const std::string& token) {
    HttpRequest request = client.request(std::move(method), path);
    request.headers.emplace_back("Authorization", "Bearer " + token);
    return request;
}

// A device-token request: the stored token (absent: not signed in), a fresh client, and the
// request with its Authorization header.
struct SignedInRequest {
    std::string token;
    HttpRequest request;
};

Result<SignedInRequest> signed_in_request(const ServiceSettings& settings, std::string method,
                                          std::string_view path) {
    auto token = credential_get(CRED_DEVICE_TOKEN);
    if (!token) {
        return fail(NOT_SIGNED_IN);
    }
    auto client = http_client(settings);
    if (!client) {
        return fail(client.error());
    }
    HttpRequest request = bearer_request(*client, std::move(method), path, *token);
    return SignedInRequest{std::move(*token), std::move(request)};
}

Result<std::string> as_json_text(Result<Json> value) {
    if (!value) {
        return fail(value.error());
    }
    return dump_compact(*value);
}

} // namespace

SessionInfo session_info(const ServiceSettings& settings) {
    SessionInfo signed_out{false, std::nullopt};
    auto token = credential_get(CRED_DEVICE_TOKEN);
    if (!token) {
        return signed_out;
    }
    auto email = credential_get(CRED_DEVICE_EMAIL);
    if (!email) {
        return signed_out;
    }
    auto client = http_client(settings);
    if (!client) {
        return signed_out;
    }
    // Only the status matters: the transfer is ended as soon as the head is known.
    int status = 0;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](const HttpHead& head) {
        status = head.status;
        return false;
    };
    auto sent =
        http_stream(bearer_request(*client, "GET", "/api/desktop/devices", *token), handlers);
    SessionInfo signed_in{true, *email};
    if (!sent || !sent->head_received) {
        return signed_in;
    }
    if (status == 401 || status == 403) {
        // Only the refused token's session goes; a newer sign-in meanwhile stays.
        logout_if_device_token(*token);
        return signed_out;
    }
    return signed_in;
}

bool is_safe_api_key(std::string_view key) {
    if (key.empty() || key.size() > API_KEY_MAX_LENGTH) {
        return false;
    }
    for (char ch : key) {
        auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == '\\') {
            return false;
        }
    }
    return true;
}

Result<KeyInfo> provision_key(const ServiceSettings& settings) {
    auto prepared = signed_in_request(settings, "POST", "/api/desktop/keys/ensure");
    if (!prepared) {
        return fail(prepared.error());
    }
    const std::string* token = &prepared->token;
    HttpRequest& request = prepared->request;
    request.body = "{}";
    request.headers.emplace_back("Content-Type", "application/json");
    auto answer = send_request(request);
    if (!answer) {
        return fail(transport_failure("key provisioning request failed: ", answer.error()));
    }
    if (!is_success(answer->status)) {
        std::string text = service_error_text(answer->status, answer->body, true);
        if (answer->status == 401) {
            logout_if_device_token(*token);
        }
        return fail("could not provision API key: " + text);
    }
    auto decoded = decode_ensure_response(answer->body);
    if (!decoded) {
        return fail("invalid key response: " + decoded.error());
    }
    // The key goes into agent files (TOML, YAML, JSON) and HTTP headers: refuse anything that
    // could break out of a quoted value or a header line.
    if (!is_safe_api_key(decoded->key)) {
        return fail("invalid key response: the API key contains characters that are not allowed");
    }
    // Store the key only while the device token that asked for it is still the stored one: an
    // answer that arrives after a newer sign-in belongs to the previous account.
    bool same_session = false;
    auto stored = credential_update([&](CredentialMap& map) {
        auto current = map.find(CRED_DEVICE_TOKEN);
        same_session = current != map.end() && current->second == *token;
        if (!same_session) {
            return false;
        }
        map.insert_or_assign(CRED_API_KEY, decoded->key);
        return true;
    });
    if (!stored) {
        return fail(stored.error());
    }
    if (!same_session) {
        return fail(SESSION_CHANGED);
    }
    return KeyInfo{decoded->key_masked, decoded->key_type, decoded->created, decoded->spend_limit};
}

Result<std::vector<CatalogModel>> fetch_catalog(const ServiceSettings& settings) {
    auto prepared = signed_in_request(settings, "GET", "/api/desktop/catalog");
    if (!prepared) {
        return fail(prepared.error());
    }
    auto answer = send_request(prepared->request);
    if (!answer) {
        return fail(transport_failure("catalog request failed: ", answer.error()));
    }
    if (!is_success(answer->status)) {
        return fail("could not load model catalog: HTTP " +
                    http_status_with_reason(answer->status));
    }
    auto decoded = decode_catalog_response(answer->body);
    if (!decoded) {
        return fail("invalid catalog response: " + decoded.error());
    }
    return std::move(decoded->models);
}

Result<AccountResponse> account_info(const ServiceSettings& settings) {
    auto prepared = signed_in_request(settings, "GET", "/api/desktop/account");
    if (!prepared) {
        return fail(prepared.error());
    }
    auto answer = send_request(prepared->request);
    if (!answer) {
        return fail(transport_failure("account request failed: ", answer.error()));
    }
    if (answer->status == 404 || answer->status == 405) {
        return query_key_balance(settings);
    }
    if (!is_success(answer->status)) {
        return fail("could not load account balance: HTTP " +
                    http_status_with_reason(answer->status));
    }
    auto decoded = decode_account_response(answer->body);
    if (!decoded) {
        return fail("invalid account response: " + decoded.error());
    }
    return decoded;
}

Result<AccountResponse> query_key_balance(const ServiceSettings& settings) {
    auto key = credential_get(CRED_API_KEY);
    if (!key) {
        return fail("no API key is available for balance lookup");
    }
    auto client = http_client(settings);
    if (!client) {
        return fail(client.error());
    }
    HttpRequest request = client->request("POST", "/api/key-query");
    request.body = dump_compact(Json{{"key", *key}, {"offset", 0}});
    request.headers.emplace_back("Content-Type", "application/json");
    auto answer = send_request(request);
    if (!answer) {
        return fail(transport_failure("balance fallback request failed: ", answer.error()));
    }
    if (!is_success(answer->status)) {
        return fail("could not load account balance: HTTP " +
                    http_status_with_reason(answer->status));
    }
    auto parsed = parse_json(answer->body);
    if (!parsed) {
        return fail("invalid balance response: " + parsed.error());
    }
    if (!parsed->is_object()) {
        return fail("balance response is missing balance");
    }
    auto balance = parsed->find("balance");
    if (balance == parsed->end() || !balance->is_number()) {
        return fail("balance response is missing balance");
    }
    return AccountResponse{credential_get(CRED_DEVICE_EMAIL).value_or(""), balance->get<double>(),
                           "USD"};
}

std::string session_info_command(const ServiceSettings& settings) {
    return serialize_session_info(session_info(settings));
}

Result<std::string> ensure_key(const ServiceSettings& settings) {
    auto info = provision_key(settings);
    if (!info) {
        return fail(info.error());
    }
    return serialize_key_info(*info);
}

Result<std::string> load_catalog(const ServiceSettings& settings) {
    auto models = fetch_catalog(settings);
    if (!models) {
        return fail(models.error());
    }
    return serialize_catalog(*models);
}

Result<std::string> account_info_command(const ServiceSettings& settings) {
    auto account = account_info(settings);
    if (!account) {
        return fail(account.error());
    }
    return serialize_account(*account);
}

Result<std::string> change_password(std::string_view old_password, std::string_view new_password,
                                    const ServiceSettings& settings,
                                    const CredentialRemover& remove) {
    Json body = {{"newPassword", std::string(new_password)},
                 {"oldPassword", std::string(old_password)}};
    auto answer = service_request("POST", "/api/desktop/change-password", body, settings);
    if (!answer) {
        return fail(answer.error());
    }
    // The service has taken the new password whatever happens here; the answer must still not
    // claim a signed-out device while its secrets stay on disk.
    if (auto signed_out = remove_session_credentials(remove); !signed_out) {
        return fail("the password was changed, but signing out did not complete: " +
                    signed_out.error());
    }
    return std::string("null");
}

Result<std::string> studio_models(const ServiceSettings& settings) {
    return as_json_text(
        service_request("GET", "/api/desktop/studio/models", std::nullopt, settings));
}

Result<std::string> studio_tasks(const ServiceSettings& settings) {
    return as_json_text(
        service_request("GET", "/api/desktop/studio/tasks", std::nullopt, settings));
}

Result<std::string> studio_submit(const Json& body, const ServiceSettings& settings) {
    return as_json_text(service_request("POST", "/api/desktop/studio/tasks", body, settings));
}

std::string studio_task_path(std::string_view id) {
    std::string segment = percent_encode(id);
    // "." and ".." would be dot segments that the URL is resolved against; written as escapes
    // they are just an id.
    if (!id.empty() && id.find_first_not_of('.') == std::string_view::npos) {
        segment.clear();
        for (std::size_t i = 0; i < id.size(); ++i) {
            segment += "%2E";
        }
    }
    return "/api/desktop/studio/tasks/" + segment;
}

Result<std::string> studio_task(std::string_view id, const ServiceSettings& settings) {
    return as_json_text(service_request("GET", studio_task_path(id), std::nullopt, settings));
}

} // namespace kavrel
