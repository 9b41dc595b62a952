// npm's version ranges, as packages state the Node.js they need in `engines.node`: whether a
// Node.js version satisfies one, before a package is installed to run on it.
#pragma once

#include <optional>
#include <string_view>

namespace kavrel::installer {

// Whether `version` (as "node --version" prints it; leading "v"s and white space allowed)
// satisfies the npm range: sets of comparators joined by "||", each set a white-space separated
// list of ">=", ">", "<=", "<" or "=" and a version, "~" or "^" and a version, a partial version
// or x-range ("22", "22.x", "*"), or a hyphen range ("20.19 - 24"). An empty range is any version.
// None when the range or the version cannot be read. Pre-release versions are compared by
// precedence only (Node.js releases have none).
std::optional<bool> node_version_satisfies(std::string_view range, std::string_view version);

} // namespace kavrel::installer
