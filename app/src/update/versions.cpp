// The version parser and order. The parser reads left to right and stops at the first fault, so
// its description always names the part being read and, where there is one, the character found.
#include "update/versions.h"

#include <cstdio>
#include <optional>

#include "lib/utf8.h"

namespace kavrel {
namespace {

enum class Part { major, minor, patch, pre, build };

const char* part_name(Part part) {
    switch (part) {
    case Part::major:
        return "major version number";
    case Part::minor:
        return "minor version number";
    case Part::patch:
        return "patch version number";
    case Part::pre:
        return "pre-release identifier";
    case Part::build:
        return "build metadata";
    }
    return "";
}

// The character between single quotes, control characters escaped: '\n', '\0', '\u{7f}'.
std::string quoted_char(std::string_view rest) {
    CodePoint decoded = decode_utf8(rest, 0);
    char32_t c = decoded.length == 0 ? U'\uFFFD' : decoded.value;
    std::string out = "'";
    switch (c) {
    case U'\0':
        out += "\\0";
        break;
    case U'\t':
        out += "\\t";
        break;
    case U'\n':
        out += "\\n";
        break;
    case U'\r':
        out += "\\r";
        break;
    case U'\'':
        out += "\\'";
        break;
    case U'\\':
        out += "\\\\";
        break;
    default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(c));
            out += escaped;
        } else {
            append_utf8(out, c);
        }
    }
    out += "'";
    return out;
}

std::string unexpected_end(Part part) {
    return std::string("unexpected end of input while parsing ") + part_name(part);
}

std::string unexpected_char(Part part, std::string_view rest) {
    return "unexpected character " + quoted_char(rest) + " while parsing " + part_name(part);
}

std::string unexpected_char_after(Part part, std::string_view rest) {
    return "unexpected character " + quoted_char(rest) + " after " + part_name(part);
}

std::string empty_segment(Part part) {
    return std::string("empty identifier segment in ") + part_name(part);
}

// MAJOR, MINOR or PATCH: digits without a leading zero, at most 2^64 - 1.
Result<std::uint64_t> numeric_identifier(std::string_view& text, Part part) {
    std::uint64_t value = 0;
    std::size_t length = 0;
    while (length < text.size() && is_ascii_digit(text[length])) {
        if (value == 0 && length > 0) {
            return fail(std::string("invalid leading zero in ") + part_name(part));
        }
        auto digit = static_cast<std::uint64_t>(text[length] - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return fail(std::string("value of ") + part_name(part) + " exceeds u64::MAX");
        }
        value = value * 10 + digit;
        ++length;
    }
    if (length == 0) {
        return fail(text.empty() ? unexpected_end(part) : unexpected_char(part, text));
    }
    text.remove_prefix(length);
    return value;
}

Status dot(std::string_view& text, Part part) {
    if (text.starts_with('.')) {
        text.remove_prefix(1);
        return {};
    }
    return fail(text.empty() ? unexpected_end(part) : unexpected_char_after(part, text));
}

// Dot-separated identifiers of letters, digits and "-". Reading stops before the first other
// character; an empty list is returned when that character comes first (and is not a dot).
Result<std::vector<std::string>> identifiers(std::string_view& text, Part part) {
    std::vector<std::string> list;
    std::size_t pos = 0;
    while (true) {
        std::size_t start = pos;
        bool has_nondigit = false;
        while (pos < text.size()) {
            char c = text[pos];
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-') {
                has_nondigit = true;
            } else if (!is_ascii_digit(c)) {
                break;
            }
            ++pos;
        }
        std::size_t length = pos - start;
        bool at_dot = pos < text.size() && text[pos] == '.';
        if (length == 0) {
            if (list.empty() && !at_dot) {
                return list;
            }
            return fail(empty_segment(part));
        }
        if (part == Part::pre && length > 1 && !has_nondigit && text[start] == '0') {
            return fail(std::string("invalid leading zero in ") + part_name(part));
        }
        list.emplace_back(text.substr(start, length));
        if (!at_dot) {
            text.remove_prefix(pos);
            return list;
        }
        ++pos;
    }
}

bool is_numeric(const std::string& identifier) {
    for (char c : identifier) {
        if (!is_ascii_digit(c)) {
            return false;
        }
    }
    return true;
}

std::strong_ordering identifier_order(const std::string& a, const std::string& b) {
    bool a_numeric = is_numeric(a);
    bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Without leading zeros a longer number is a larger one, however many digits it has.
        if (auto by_length = a.size() <=> b.size(); by_length != 0) {
            return by_length;
        }
        return a.compare(b) <=> 0;
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

Result<Semver> parse_semver(std::string_view text) {
    if (text.empty()) {
        return fail("empty string, expected a semver version");
    }
    Semver version;
    auto major = numeric_identifier(text, Part::major);
    if (!major) {
        return fail(major.error());
    }
    KAVREL_TRY(dot(text, Part::major));
    auto minor = numeric_identifier(text, Part::minor);
    if (!minor) {
        return fail(minor.error());
    }
    KAVREL_TRY(dot(text, Part::minor));
    auto patch = numeric_identifier(text, Part::patch);
    if (!patch) {
        return fail(patch.error());
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    Part last = Part::patch;
    if (text.starts_with('-')) {
        text.remove_prefix(1);
        last = Part::pre;
        auto pre = identifiers(text, Part::pre);
        if (!pre) {
            return fail(pre.error());
        }
        if (pre->empty()) {
            return fail(empty_segment(Part::pre));
        }
        version.pre = std::move(*pre);
    }
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        last = Part::build;
        auto build = identifiers(text, Part::build);
        if (!build) {
            return fail(build.error());
        }
        if (build->empty()) {
            return fail(empty_segment(Part::build));
        }
        version.build = std::move(*build);
    }
    if (!text.empty()) {
        return fail(unexpected_char_after(last, text));
    }
    return version;
}

std::strong_ordering semver_order(const Semver& a, const Semver& b) {
    if (auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    if (a.pre.empty() || b.pre.empty()) {
        // A release ranks above every pre-release of the same numbers.
        return a.pre.empty() <=> b.pre.empty();
    }
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        if (auto c = identifier_order(a.pre[i], b.pre[i]); c != 0) {
            return c;
        }
    }
    return a.pre.size() <=> b.pre.size();
}

Result<std::strong_ordering> compare_versions(std::string_view current, std::string_view other) {
    auto prepare = [](std::string_view text) -> Result<Semver> {
        std::string_view rest = trim_unicode_space(text);
        while (rest.starts_with('v')) {
            rest.remove_prefix(1);
        }
        auto parsed = parse_semver(rest);
        if (!parsed) {
            return fail("invalid version " + std::string(text) + ": " + parsed.error());
        }
        return parsed;
    };
    auto a = prepare(current);
    if (!a) {
        return fail(a.error());
    }
    auto b = prepare(other);
    if (!b) {
        return fail(b.error());
    }
    return semver_order(*a, *b);
}

} // namespace kavrel
