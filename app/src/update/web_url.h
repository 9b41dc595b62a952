// Absolute URLs read the way browsers read them: the scheme and host are lower-cased,
// international domain names become their ASCII form, IPv4 and IPv6 hosts are normalised, the
// default port is dropped, characters that need it are percent-encoded and "." and ".." path
// segments are resolved. The installer download checks and requests the address in this form,
// so what is checked is exactly what is fetched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace kavrel {

struct WebUrl {
    std::string scheme; // lower case, without ":"
    std::string username;
    std::string password;
    // Serialised host: a lower-case ASCII domain, a dotted IPv4 address or "[v6]"; none for a URL
    // without an authority (mailto:...).
    std::optional<std::string> host;
    std::optional<std::uint16_t> port; // none also when it was the scheme's default
    // Percent-encoded; starts with "/" for http(s) and the other special schemes.
    std::string path;
    std::optional<std::string> query;    // without "?"
    std::optional<std::string> fragment; // without "#"

    // The whole URL in its normalised form.
    std::string href() const;
};

// Parses an absolute URL. The error is one of the parser's descriptions: "relative URL without
// a base" (empty text or no scheme), "empty host", "invalid international domain name",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain
// character".
Result<WebUrl> parse_web_url(std::string_view text);

} // namespace kavrel
