// npm's version ranges, read the way npm reads `engines.node`: every form becomes an interval of
// versions, a set of comparators the intersection of its intervals, and the range the union of
// its sets.
#include "installer/node_range.h"

#include <cstdint>
#include <string>
#include <vector>

#include "lib/utf8.h"
#include "update/versions.h"

namespace kavrel::installer {
namespace {

// A version whose later parts may be left open: "22" gives one part, "22.19" two, "*" none. The
// open parts are 0 in `version`.
struct Partial {
    int parts = 0;
    Semver version;
};

struct Bound {
    Semver version;
    bool inclusive = true;
};

// The versions between two bounds; no bound: open on that side.
struct Interval {
    std::optional<Bound> low;
    std::optional<Bound> high;
    bool empty = false;
};

bool is_wildcard(std::string_view part) {
    return part == "x" || part == "X" || part == "*";
}

std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || text.size() > 15) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

std::uint64_t& part_of(Semver& version, int index) {
    return index == 0 ? version.major : (index == 1 ? version.minor : version.patch);
}

std::optional<Partial> parse_partial(std::string_view text) {
    while (text.starts_with('v') || text.starts_with('=')) {
        text.remove_prefix(1);
    }
    std::size_t tail_at = text.find_first_of("-+");
    std::string_view core = text.substr(0, tail_at);
    std::string_view tail = tail_at == std::string_view::npos ? "" : text.substr(tail_at);
    Partial partial;
    if (core.empty()) {
        return tail.empty() ? std::optional<Partial>(partial) : std::nullopt;
    }
    bool open = false;
    int index = 0;
    while (true) {
        std::size_t dot = core.find('.');
        std::string_view piece = core.substr(0, dot);
        if (index == 3) {
            return std::nullopt;
        }
        if (is_wildcard(piece)) {
            open = true;
        } else {
            auto value = number(piece);
            if (!value || open) {
                return std::nullopt;
            }
            part_of(partial.version, index) = *value;
            partial.parts = index + 1;
        }
        ++index;
        if (dot == std::string_view::npos) {
            break;
        }
        core.remove_prefix(dot + 1);
    }
    if (!tail.empty()) {
        if (partial.parts != 3) {
            return std::nullopt;
        }
        auto full = parse_semver(text);
        if (!full) {
            return std::nullopt;
        }
        partial.version = *full;
    }
    return partial;
}

// The first version past the partial's open parts: "22" gives 23.0.0, "22.19" gives 22.20.0.
Semver next_after(const Partial& partial) {
    Semver next;
    next.major = partial.version.major;
    if (partial.parts == 1) {
        next.major += 1;
    } else {
        next.minor = partial.version.minor + 1;
    }
    return next;
}

Semver release(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
    Semver version;
    version.major = major;
    version.minor = minor;
    version.patch = patch;
    return version;
}

Interval comparison(std::string_view op, const Partial& partial) {
    Interval interval;
    const Semver& base = partial.version;
    if (partial.parts == 0) {
        interval.empty = op == "<" || op == ">";
        return interval;
    }
    bool whole = partial.parts == 3;
    if (op == ">=") {
        interval.low = Bound{base, true};
    } else if (op == ">") {
        interval.low = whole ? Bound{base, false} : Bound{next_after(partial), true};
    } else if (op == "<") {
        interval.high = Bound{base, false};
    } else if (op == "<=") {
        interval.high = whole ? Bound{base, true} : Bound{next_after(partial), false};
    } else {
        interval.low = Bound{base, true};
        interval.high = whole ? Bound{base, true} : Bound{next_after(partial), false};
    }
    return interval;
}

// From the partial version up to `high` (not included); any version for "*".
Interval up_to(const Partial& partial, const Semver& high) {
    Interval interval;
    if (partial.parts > 0) {
        interval.low = Bound{partial.version, true};
        interval.high = Bound{high, false};
    }
    return interval;
}

// "~1.2.3": the same minor version; "~1": the same major version.
Interval tilde(const Partial& partial) {
    const Semver& v = partial.version;
    return up_to(partial, partial.parts == 1 ? release(v.major + 1, 0, 0)
                                             : release(v.major, v.minor + 1, 0));
}

// "^1.2.3": no change of the left-most non-zero part.
Interval caret(const Partial& partial) {
    const Semver& v = partial.version;
    if (v.major > 0 || partial.parts == 1) {
        return up_to(partial, release(v.major + 1, 0, 0));
    }
    if (v.minor > 0 || partial.parts == 2) {
        return up_to(partial, release(0, v.minor + 1, 0));
    }
    return up_to(partial, release(0, 0, v.patch + 1));
}

std::optional<Interval> hyphen(std::string_view from, std::string_view to) {
    auto low = parse_partial(from);
    auto high = parse_partial(to);
    if (!low || !high) {
        return std::nullopt;
    }
    Interval interval;
    if (low->parts > 0) {
        interval.low = Bound{low->version, true};
    }
    if (high->parts == 3) {
        interval.high = Bound{high->version, true};
    } else if (high->parts > 0) {
        interval.high = Bound{next_after(*high), false};
    }
    return interval;
}

constexpr std::string_view OPERATORS[] = {"~>", ">=", "<=", "~", "^", ">", "<", "="};

std::optional<Interval> comparator(std::string_view token) {
    std::string_view op;
    for (auto candidate : OPERATORS) {
        if (token.starts_with(candidate)) {
            op = candidate;
            break;
        }
    }
    auto partial = parse_partial(token.substr(op.size()));
    if (!partial) {
        return std::nullopt;
    }
    if (op == "~" || op == "~>") {
        return tilde(*partial);
    }
    if (op == "^") {
        return caret(*partial);
    }
    return comparison(op, *partial);
}

bool is_operator(std::string_view token) {
    for (auto op : OPERATORS) {
        if (token == op) {
            return true;
        }
    }
    return false;
}

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The intervals of one comparator set; an operator standing apart from its version (">= 22")
// belongs to the next word.
std::optional<std::vector<Interval>> comparator_set(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_ascii_space(text[at])) {
            ++at;
        }
        std::size_t start = at;
        while (at < text.size() && !is_ascii_space(text[at])) {
            ++at;
        }
        if (at == start) {
            break;
        }
        std::string_view word = text.substr(start, at - start);
        if (!tokens.empty() && is_operator(tokens.back())) {
            tokens.back().append(word);
        } else {
            tokens.emplace_back(word);
        }
    }
    std::vector<Interval> intervals;
    if (tokens.size() == 3 && tokens[1] == "-") {
        auto range = hyphen(tokens[0], tokens[2]);
        if (!range) {
            return std::nullopt;
        }
        intervals.push_back(*range);
        return intervals;
    }
    for (const auto& token : tokens) {
        auto interval = comparator(token);
        if (!interval) {
            return std::nullopt;
        }
        intervals.push_back(*interval);
    }
    return intervals;
}

bool within(const Interval& interval, const Semver& version) {
    if (interval.empty) {
        return false;
    }
    if (interval.low) {
        auto order = semver_order(version, interval.low->version);
        if (order < 0 || (order == 0 && !interval.low->inclusive)) {
            return false;
        }
    }
    if (interval.high) {
        auto order = semver_order(version, interval.high->version);
        if (order > 0 || (order == 0 && !interval.high->inclusive)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<bool> node_version_satisfies(std::string_view range, std::string_view version) {
    version = trim_unicode_space(version);
    while (version.starts_with('v')) {
        version.remove_prefix(1);
    }
    auto parsed = parse_semver(version);
    if (!parsed) {
        return std::nullopt;
    }
    bool satisfied = false;
    while (true) {
        std::size_t bar = range.find("||");
        auto set = comparator_set(range.substr(0, bar));
        if (!set) {
            return std::nullopt;
        }
        bool all = true;
        for (const auto& interval : *set) {
            all = all && within(interval, *parsed);
        }
        satisfied = satisfied || all;
        if (bar == std::string_view::npos) {
            return satisfied;
        }
        range.remove_prefix(bar + 2);
    }
}

} // namespace kavrel::installer
