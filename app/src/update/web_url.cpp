// A reader of absolute URLs after the WHATWG URL Standard's basic parser (no base URL, no
// state override). Non-ASCII host names go through UTS #46 processing in libidn2.
#include "update/web_url.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include <idn2.h>

#include "lib/utf8.h"

namespace kavrel {
namespace {

constexpr const char* RELATIVE_WITHOUT_BASE = "relative URL without a base";
constexpr const char* EMPTY_HOST = "empty host";
constexpr const char* INVALID_IDN = "invalid international domain name";
constexpr const char* INVALID_PORT = "invalid port number";
constexpr const char* INVALID_IPV4 = "invalid IPv4 address";
constexpr const char* INVALID_IPV6 = "invalid IPv6 address";
constexpr const char* INVALID_DOMAIN_CHARACTER = "invalid domain character";

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The standard's percent-encode sets, by how much each adds to the C0 control set (controls,
// DEL and every non-ASCII byte).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7F) {
        return true;
    }
    auto in = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != chars.npos;
    };
    switch (set) {
    case EncodeSet::c0_control:
        return false;
    case EncodeSet::fragment:
        return in(" \"<>`");
    case EncodeSet::query:
        return in(" \"#<>");
    case EncodeSet::special_query:
        return in(" \"#<>'");
    case EncodeSet::path:
        return in(" \"#<>?`{}");
    case EncodeSet::userinfo:
        return in(" \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            append_percent_byte(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    if (scheme == "ftp") {
        return 21;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Hosts.

// One part of an IPv4 address: decimal, octal after a leading "0", hexadecimal after "0x".
// Values above 2^32 are capped there (they are refused anyway).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = radix == 16 ? (is_hex(c) ? hex_value(c) : -1)
                                : (is_ascii_digit(c) && c - '0' < radix ? c - '0' : -1);
        if (digit < 0) {
            return std::nullopt;
        }
        value = std::min<std::uint64_t>(value * radix + static_cast<std::uint64_t>(digit),
                                        std::uint64_t{1} << 33);
    }
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) {
        return true;
    }
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return fail(INVALID_IPV4);
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = ipv4_number(part);
        if (!number) {
            return fail(INVALID_IPV4);
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return fail(INVALID_IPV4);
        }
    }
    std::uint64_t address = numbers.back();
    if (address >= std::uint64_t{1} << (8 * (5 - numbers.size()))) {
        return fail(INVALID_IPV4);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    if (at(0) == ':') {
        if (at(1) != ':') {
            return fail(INVALID_IPV6);
        }
        p = 2;
        compress = ++piece;
    }
    while (p < input.size()) {
        if (piece == 8) {
            return fail(INVALID_IPV6);
        }
        if (input[p] == ':') {
            if (compress) {
                return fail(INVALID_IPV6);
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < input.size() && is_hex(input[p])) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
            ++p;
            ++length;
        }
        if (p < input.size() && input[p] == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0 || piece > 6) {
                return fail(INVALID_IPV6);
            }
            p -= length;
            int numbers_seen = 0;
            while (p < input.size()) {
                if (numbers_seen > 0) {
                    if (input[p] != '.' || numbers_seen >= 4) {
                        return fail(INVALID_IPV6);
                    }
                    ++p;
                }
                if (p >= input.size() || !is_ascii_digit(input[p])) {
                    return fail(INVALID_IPV6);
                }
                std::optional<unsigned> number;
                while (p < input.size() && is_ascii_digit(input[p])) {
                    unsigned digit = static_cast<unsigned>(input[p] - '0');
                    if (number && *number == 0) {
                        return fail(INVALID_IPV6);
                    }
                    number = number ? *number * 10 + digit : digit;
                    if (*number > 255) {
                        return fail(INVALID_IPV6);
                    }
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *number);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return fail(INVALID_IPV6);
            }
            break;
        }
        if (p < input.size() && input[p] == ':') {
            ++p;
            if (p >= input.size()) {
                return fail(INVALID_IPV6);
            }
        } else if (p < input.size()) {
            return fail(INVALID_IPV6);
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail(INVALID_IPV6);
    }
    // The longest run of two or more zero pieces (the first of equal ones) becomes "::".
    std::size_t best_start = 8;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        std::string digits;
        for (unsigned v = address[i]; v > 0 || digits.empty(); v >>= 4) {
            digits.insert(digits.begin(), HEX_DIGITS_LOWER[v & 15]);
        }
        out += digits;
        if (i != 7) {
            out += ":";
        }
    }
    return out + "]";
}

// UTS #46 to-ASCII for a host with non-ASCII characters; ASCII hosts are only lower-cased.
Result<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        return ascii_lower(domain);
    }
    char* output = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &output, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || output == nullptr) {
        std::free(output);
        return fail(INVALID_IDN);
    }
    std::string result = ascii_lower(output);
    idn2_free(output);
    return result;
}

bool is_forbidden_host_char(char c, bool domain) {
    auto u = static_cast<unsigned char>(c);
    if (std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18).find(c) != std::string_view::npos) {
        return true;
    }
    return domain && (u < 0x20 || u == '%' || u == 0x7F);
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) {
            return fail(INVALID_IPV6);
        }
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        // An opaque host: kept as written, non-ASCII bytes percent-encoded.
        if (std::any_of(input.begin(), input.end(),
                        [](char c) { return is_forbidden_host_char(c, false); })) {
            return fail(INVALID_DOMAIN_CHARACTER);
        }
        return percent_encode(input, EncodeSet::c0_control);
    }
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) {
        return ascii;
    }
    if (ascii->empty()) {
        return fail(EMPTY_HOST);
    }
    if (std::any_of(ascii->begin(), ascii->end(),
                    [](char c) { return is_forbidden_host_char(c, true); })) {
        return fail(INVALID_DOMAIN_CHARACTER);
    }
    if (ends_in_number(*ascii)) {
        return parse_ipv4(*ascii);
    }
    return ascii;
}

// ---------------------------------------------------------------------------------------------
// Paths.

bool is_single_dot(std::string_view segment) {
    return segment == "." || ascii_iequals(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    std::string s = ascii_lower(std::string(segment));
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// A hierarchical path ("/a/./b/../c"), percent-encoded, with dot segments resolved. For special
// schemes a backslash separates segments too.
std::string parse_path(std::string_view input, bool special) {
    auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
    std::vector<std::string> segments;
    if (!input.empty() && is_separator(input.front())) {
        input.remove_prefix(1);
    }
    while (true) {
        auto end = std::find_if(input.begin(), input.end(), is_separator);
        bool last = end == input.end();
        std::string segment = percent_encode(
            input.substr(0, static_cast<std::size_t>(end - input.begin())), EncodeSet::path);
        if (is_double_dot(segment)) {
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (last) {
                segments.emplace_back();
            }
        } else if (is_single_dot(segment)) {
            if (last) {
                segments.emplace_back();
            }
        } else {
            segments.push_back(std::move(segment));
        }
        if (last) {
            break;
        }
        input.remove_prefix(static_cast<std::size_t>(end - input.begin()) + 1);
    }
    std::string path;
    for (const auto& segment : segments) {
        path += "/" + segment;
    }
    return path.empty() ? "/" : path;
}

// "user:pass@host:port" of an authority.
Status parse_authority(std::string_view authority, bool special, WebUrl& url) {
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
            url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
        }
        authority.remove_prefix(at + 1);
        if (authority.empty()) {
            return fail(EMPTY_HOST);
        }
    }
    // The port starts at the first ":" outside brackets.
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') {
            in_brackets = true;
        } else if (authority[i] == ']') {
            in_brackets = false;
        } else if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty() && (special || colon != std::string_view::npos || !url.username.empty() ||
                              !url.password.empty())) {
        if (url.scheme != "file" || colon != std::string_view::npos) {
            return fail(EMPTY_HOST);
        }
    }
    if (colon != std::string_view::npos) {
        std::string_view digits = authority.substr(colon + 1);
        std::uint32_t port = 0;
        for (char c : digits) {
            if (!is_ascii_digit(c)) {
                return fail(INVALID_PORT);
            }
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) {
                return fail(INVALID_PORT);
            }
        }
        if (!digits.empty() && default_port(url.scheme) != port) {
            url.port = static_cast<std::uint16_t>(port);
        }
    }
    if (host_text.empty()) {
        url.host = std::string();
        return {};
    }
    auto host = parse_host(host_text, special);
    if (!host) {
        return fail(host.error());
    }
    url.host = url.scheme == "file" && *host == "localhost" ? std::string() : std::move(*host);
    return {};
}

} // namespace

std::string WebUrl::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ":" + password;
            }
            out += "@";
        }
        out += *host;
        if (port) {
            out += ':';
            out += std::to_string(*port);
        }
    } else if (path.starts_with("//")) {
        out += "/."; // keeps a path that starts with "//" from reading back as an authority
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

Result<WebUrl> parse_web_url(std::string_view text) {
    // Leading and trailing controls and spaces go; tabs and line breaks inside are dropped.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_c0_or_space(text.back())) {
        text.remove_suffix(1);
    }
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input.push_back(c);
        }
    }

    WebUrl url;
    std::size_t colon = 0;
    if (input.empty() || !is_alpha(input[0])) {
        return fail(RELATIVE_WITHOUT_BASE);
    }
    while (colon < input.size() &&
           (is_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
            input[colon] == '-' || input[colon] == '.')) {
        ++colon;
    }
    if (colon == input.size() || input[colon] != ':') {
        return fail(RELATIVE_WITHOUT_BASE);
    }
    url.scheme = ascii_lower(input.substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    bool special = is_special(url.scheme);

    // The fragment and the query come off the end first: neither is part of what comes before.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = percent_encode(rest.substr(question + 1),
                                   special ? EncodeSet::special_query : EncodeSet::query);
        rest = rest.substr(0, question);
    }

    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    bool has_authority = false;
    if (special && url.scheme != "file") {
        // Any number of slashes (or none) may stand before the authority.
        while (!rest.empty() && is_slash(rest.front())) {
            rest.remove_prefix(1);
        }
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }
    if (has_authority) {
        auto end = std::find_if(rest.begin(), rest.end(), is_slash);
        auto length = static_cast<std::size_t>(end - rest.begin());
        KAVREL_TRY(parse_authority(rest.substr(0, length), special, url));
        rest.remove_prefix(length);
    }
    if (special || has_authority || rest.starts_with('/')) {
        url.path = special || !rest.empty() ? parse_path(rest, special) : std::string();
    } else {
        url.path = percent_encode(rest, EncodeSet::c0_control); // an opaque path (mailto:...)
    }
    return url;
}

} // namespace kavrel
