// What both HTTP clients share that is not a transfer: answer heads, status texts and URLs.
#include "net/http.h"

#include <cctype>
#include <map>
#include <memory>

#include <curl/curl.h>

#include "lib/utf8.h"

namespace kavrel {

// Looks through the headers in the order received and returns the first match. Only an absent
// header gives none; a header sent with an empty value gives "".
std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (ascii_iequals(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The table is a function-local static, built once on first call. A code missing from it still
// gets its number, as in "499 <unknown status code>".
std::string http_status_with_reason(int status) {
    static const std::map<int, const char*> reasons = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // Missing codes include 306 and 509, which get the unknown phrase.
    auto it = reasons.find(status);
    return std::to_string(status) + " " +
           (it != reasons.end() ? it->second : "<unknown status code>");
}

// Each byte is tested on its own, so a multi-byte character becomes several escapes. "a b/é" gives
// "a%20b%2F%C3%A9".
std::string percent_encode(std::string_view text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            append_percent_byte(out, c);
        }
    }
    return out;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    // The handle is freed by curl_url_cleanup on every return path.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
    if (!handle) {
        return fail("out of memory");
    }
    std::string input(text);
    // A NUL is refused because c_str() below would silently end the URL at it.
    if (input.find('\0') != std::string::npos) {
        return fail("URL contains a NUL byte");
    }
    if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), 0);
        rc != CURLUE_OK) {
        return fail(curl_url_strerror(rc));
    }
    // Gives none when curl reports the part missing or cannot give it; otherwise it copies curl's
    // string and frees it.
    auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(handle.get(), which, &value, 0) != CURLUE_OK || value == nullptr) {
            return std::nullopt;
        }
        std::string out(value);
        curl_free(value);
        return out;
    };
    ParsedUrl parsed;
    // Reading the whole URL back gives the normalised form, not the text as passed in.
    auto url = part(CURLUPART_URL);
    if (!url) {
        return fail("URL cannot be formed");
    }
    parsed.url = std::move(*url);
    // A URL with no path part is taken as "/".
    parsed.path = part(CURLUPART_PATH).value_or("/");
    // None when the URL has no query.
    parsed.query = part(CURLUPART_QUERY);
    return parsed;
}

} // namespace kavrel
