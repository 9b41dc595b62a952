// Version texts of the update manifest: a Semantic Versioning 2.0.0 parser whose error texts
// name the part and the character where reading stopped, and the precedence order used to decide
// whether an update exists or is required.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kavrel {

struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated identifiers after "-"; empty for a release.
    std::vector<std::string> pre;
    // After "+"; kept, but never part of the order.
    std::vector<std::string> build;
};

// Parses exactly one version ("1.2.3", "1.2.3-rc.1+build.5"): no white space, no leading "v".
// The error is the parser's description, for example "unexpected end of input while parsing
// minor version number".
Result<Semver> parse_semver(std::string_view text);

// Precedence: major, minor, patch numerically, then a release above any pre-release, then the
// pre-release identifiers from the left (numeric ones numerically and below alphanumeric ones,
// which compare by ASCII bytes; a shorter prefix list ranks below). Build metadata is ignored.
std::strong_ordering semver_order(const Semver& a, const Semver& b);

// The order of `current` relative to `other`. Each text is trimmed of Unicode white space and of
// every leading lower-case "v" before it is parsed; a text that does not parse fails with
// "invalid version {text as passed in}: {description}".
Result<std::strong_ordering> compare_versions(std::string_view current, std::string_view other);

} // namespace kavrel
