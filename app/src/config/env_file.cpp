// The dotenv reader's rules and the entry editor built on them. See env_file.h.
#include "config/env_file.h"

#include <algorithm>
#include <array>

#include "lib/utf8.h"

namespace kavrel {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// JavaScript's \s: Unicode white space without NEL, and U+FEFF.
bool is_js_space(char32_t cp) {
    return cp != 0x85 && (is_unicode_space(cp) || cp == 0xFEFF);
}

bool is_key_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

bool is_quote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// The length of the white-space character at `at`, 0 when there is none.
std::size_t space_at(std::string_view s, std::size_t at) {
    if (at >= s.size()) {
        return 0;
    }
    CodePoint cp = decode_utf8(s, at);
    return cp.length != 0 && is_js_space(cp.value) ? cp.length : 0;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
    while (std::size_t length = space_at(s, at)) {
        at += length;
    }
    return at;
}

std::string_view js_trim(std::string_view s) {
    s = s.substr(skip_space(s, 0));
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t length = space_at(s, i);
        if (length == 0) {
            // One character of text (a byte that is not valid UTF-8 counts as one).
            i += std::max<std::size_t>(decode_utf8(s, i).length, 1);
            end = i;
        } else {
            i += length;
        }
    }
    return s.substr(0, end);
}

// The text as the reader sees it: leading byte-order marks gone, CRLF and lone CR made LF.
std::string normalise(std::string_view text) {
    while (text.starts_with(BOM)) {
        text.remove_prefix(BOM.size());
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string replace_escape(std::string_view text, char letter, char replacement) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == letter) {
            out.push_back(replacement);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The value the reader makes of the matched text.
std::string decode_value(std::string_view raw) {
    std::string_view value = js_trim(raw);
    char first = value.empty() ? '\0' : value.front();
    if (value.size() >= 2 && is_quote(first) && value.back() == first) {
        value = value.substr(1, value.size() - 2);
    }
    if (first != '"') {
        return std::string(value);
    }
    return replace_escape(replace_escape(value, 'n', '\n'), 'r', '\r');
}

struct Assignment {
    std::size_t begin = 0;     // where the name starts (an "export" before it may be a line up)
    std::size_t value_end = 0; // just after the value (or the separator, when there is none)
    std::size_t end = 0;       // where the reader goes on looking
    std::string key;
    std::string value;
};

// Finds every assignment of a normalised text in one pass.
class Reader {
public:
    explicit Reader(std::string_view text) : m_s(text) {}

    std::vector<Assignment> read() {
        std::vector<Assignment> out;
        std::size_t p = 0; // always a line start
        while (p < m_s.size()) {
            std::size_t start = skip_space(m_s, p);
            if (start >= m_s.size()) {
                break;
            }
            if (auto found = assignment_at(start)) {
                p = line_start_from(found->end);
                out.push_back(std::move(*found));
            } else {
                // Every line start up to `start` leads to the same place: go past it.
                p = line_start_from(start + 1);
            }
        }
        return out;
    }

private:
    // Cached search for closing quotes of one kind: from an opening quote, the first quote not
    // preceded by a backslash ends the reachable text; the quotes before it, each preceded by a
    // backslash, can close the value too. The reader tries the farthest first. Later opening
    // quotes inside that stretch share it, so every stretch is looked at once.
    struct QuoteStretch {
        std::size_t open = std::string_view::npos;
        std::size_t stop = std::string_view::npos; // npos: no such quote before the end
        bool stop_closes = false;
        std::vector<std::size_t> escaped;         // quotes preceded by a backslash, in order
        std::vector<std::ptrdiff_t> last_closing; // per escaped quote: the last one up to it
                                                  // that can close (-1: none)
    };

    std::size_t line_start_from(std::size_t at) const {
        if (at == 0 || at >= m_s.size() || m_s[at - 1] == '\n') {
            return std::min(at, m_s.size());
        }
        auto line_end = m_s.find('\n', at);
        return line_end == std::string_view::npos ? m_s.size() : line_end + 1;
    }

    // Whether a value may end just before `at`: only white space follows up to a line end, or
    // up to a comment or the end of the text.
    bool may_end_at(std::size_t at) const {
        std::size_t next = skip_space(m_s, at);
        return next >= m_s.size() || m_s[next] == '#' ||
               m_s.substr(at, next - at).find('\n') != std::string_view::npos;
    }

    // Where the reader goes on after a value that ends at `at`.
    std::size_t end_after(std::size_t at) const {
        std::size_t next = skip_space(m_s, at);
        if (next >= m_s.size()) {
            return m_s.size();
        }
        if (m_s[next] == '#') {
            auto line_end = m_s.find('\n', next);
            return line_end == std::string_view::npos ? m_s.size() : line_end;
        }
        auto line_end = m_s.rfind('\n', next - 1);
        return line_end == std::string_view::npos || line_end < at ? at : line_end;
    }

    std::optional<std::size_t> closing_quote(std::size_t open) {
        char quote = m_s[open];
        QuoteStretch& stretch = m_stretches[quote == '\'' ? 0 : quote == '"' ? 1 : 2];
        bool inside = stretch.open != std::string_view::npos && open > stretch.open &&
                      (stretch.stop == std::string_view::npos || open < stretch.stop);
        if (!inside) {
            stretch = QuoteStretch{.open = open};
            for (std::size_t i = open + 1; i < m_s.size(); ++i) {
                if (m_s[i] != quote) {
                    continue;
                }
                if (m_s[i - 1] != '\\') {
                    stretch.stop = i;
                    stretch.stop_closes = may_end_at(i + 1);
                    break;
                }
                std::ptrdiff_t before =
                    stretch.last_closing.empty() ? -1 : stretch.last_closing.back();
                stretch.escaped.push_back(i);
                stretch.last_closing.push_back(
                    may_end_at(i + 1) ? static_cast<std::ptrdiff_t>(stretch.escaped.size() - 1)
                                      : before);
            }
        }
        if (stretch.stop != std::string_view::npos && stretch.stop_closes) {
            return stretch.stop;
        }
        if (!stretch.last_closing.empty() && stretch.last_closing.back() >= 0) {
            std::size_t candidate = stretch.escaped[stretch.last_closing.back()];
            if (candidate > open) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    std::optional<Assignment> assignment_at(std::size_t start) {
        if (m_s.substr(start, 6) == "export" && space_at(m_s, start + 6) != 0) {
            std::size_t key = skip_space(m_s, start + 6);
            if (key < m_s.size() && is_key_byte(m_s[key])) {
                if (auto found = assignment_from(key)) {
                    return found;
                }
            }
        }
        if (is_key_byte(m_s[start])) {
            return assignment_from(start);
        }
        return std::nullopt;
    }

    std::optional<Assignment> assignment_from(std::size_t key) {
        std::size_t key_end = key;
        while (key_end < m_s.size() && is_key_byte(m_s[key_end])) {
            ++key_end;
        }
        std::size_t value = 0;
        std::size_t equals = skip_space(m_s, key_end);
        if (equals < m_s.size() && m_s[equals] == '=') {
            value = equals + 1;
        } else if (key_end < m_s.size() && m_s[key_end] == ':' && space_at(m_s, key_end + 1)) {
            value = key_end + 1 + space_at(m_s, key_end + 1);
        } else {
            return std::nullopt;
        }

        Assignment found{.begin = key, .key = std::string(m_s.substr(key, key_end - key))};
        std::size_t open = skip_space(m_s, value);
        std::optional<std::size_t> close;
        if (open < m_s.size() && is_quote(m_s[open])) {
            close = closing_quote(open);
        }
        if (close) {
            found.value_end = *close + 1;
        } else if (value < m_s.size() && m_s[value] != '#' && m_s[value] != '\n') {
            auto stop = m_s.find_first_of("#\n", value);
            found.value_end = stop == std::string_view::npos ? m_s.size() : stop;
        } else {
            found.value_end = value;
        }
        found.value = decode_value(m_s.substr(value, found.value_end - value));
        found.end = end_after(found.value_end);
        return found;
    }

    std::string_view m_s;
    std::array<QuoteStretch, 3> m_stretches;
};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// "value" with line breaks written as \n and \r, which the reader turns back.
std::string double_quoted(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

} // namespace

std::map<std::string, std::string> read_env_variables(std::string_view text) {
    std::string normal = normalise(text);
    std::map<std::string, std::string> variables;
    for (auto& found : Reader(normal).read()) {
        variables.insert_or_assign(std::move(found.key), std::move(found.value));
    }
    return variables;
}

EnvLineCursor::EnvLineCursor(std::string_view text) : m_text(normalise(text)) {
    std::string_view s = m_text;
    std::vector<std::size_t> line_starts;
    for (std::size_t at = 0; at < s.size();) {
        line_starts.push_back(at);
        auto line_end = s.find('\n', at);
        at = line_end == std::string_view::npos ? s.size() : line_end + 1;
    }
    auto line_of = [&](std::size_t at) {
        return static_cast<std::size_t>(
            std::upper_bound(line_starts.begin(), line_starts.end(), at) - line_starts.begin() - 1);
    };
    auto line_end = [&](std::size_t line) {
        auto end = s.find('\n', line_starts[line]);
        return end == std::string_view::npos ? s.size() : end;
    };
    std::vector<Assignment> assignments = Reader(s).read();
    std::size_t next_assignment = 0;
    for (std::size_t line = 0; line < line_starts.size(); ++line) {
        if (next_assignment < assignments.size() &&
            line_of(assignments[next_assignment].begin) == line) {
            const Assignment& found = assignments[next_assignment++];
            std::size_t last = line_of(std::max(found.value_end, found.begin + 1) - 1);
            std::size_t from = line_starts[line];
            m_entries.push_back({s.substr(from, line_end(last) - from), found.key});
            line = last;
        } else {
            m_entries.push_back(
                {s.substr(line_starts[line], line_end(line) - line_starts[line]), std::nullopt});
        }
    }
}

std::optional<std::string_view> next_kept_env_line(EnvLineCursor& cursor,
                                                   std::span<const std::string_view> dropped) {
    const auto& entries = cursor.entries();
    while (cursor.next < entries.size()) {
        const auto& entry = entries[cursor.next++];
        if (!entry.key || std::find(dropped.begin(), dropped.end(), *entry.key) == dropped.end()) {
            return entry.text;
        }
    }
    return std::nullopt;
}

std::string env_assignment(std::string_view name, std::string_view value) {
    bool line_break = value.find_first_of("\r\n") != std::string_view::npos;
    // A value quoted at both ends loses them, so a bare value may not start or end with a quote;
    // one ending in a quote would also end another variable's quote left open before it.
    if (!value.empty() && !line_break && !contains(value, "#") &&
        js_trim(value).size() == value.size() && !is_quote(value.front()) &&
        !is_quote(value.back())) {
        return std::string(name) + "=" + std::string(value);
    }
    // Quoted: a backslash before the closing quote would not end the value, and a value that
    // starts with a comment lets an earlier open quote end at its opening quote, so those come
    // last.
    std::string_view start = value.substr(skip_space(value, 0));
    bool comment_start = start.starts_with("#");
    bool single_fits = !line_break && !contains(value, "'");
    bool double_fits = !contains(value, "\"") && !contains(value, "\\n") && !contains(value, "\\r");
    bool backtick_fits = !line_break && !contains(value, "`");
    std::string head = std::string(name) + "=";
    if (!value.ends_with('\\')) {
        if (single_fits && !comment_start) {
            return head + "'" + std::string(value) + "'";
        }
        if (double_fits && !comment_start) {
            return head + double_quoted(value);
        }
        if (backtick_fits && !comment_start) {
            return head + "`" + std::string(value) + "`";
        }
        if (single_fits) {
            return head + "'" + std::string(value) + "'";
        }
        if (backtick_fits) {
            return head + "`" + std::string(value) + "`";
        }
    }
    // With a double quote, a written \n or \r, or a final backslash, this reads back otherwise
    // (see the header).
    return head + double_quoted(value);
}

namespace {

// The entries joined by "\n", with a final "\n" unless the text already ends with one: an empty
// last entry (a blank line at the end) thus becomes the final line end, as Gemini CLI's own
// editing has it.
std::string join_entries(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += parts[i];
    }
    if (out.empty() || out.back() != '\n') {
        out += '\n';
    }
    return out;
}

} // namespace

std::string upsert_env_var(std::string_view text, std::string_view name, std::string_view value) {
    EnvLineCursor cursor(text);
    std::string assignment = env_assignment(name, value);
    std::vector<std::string> in_place;
    std::vector<std::string> others;
    bool matched = false;
    for (const auto& entry : cursor.entries()) {
        if (entry.key && *entry.key == name) {
            in_place.push_back(assignment);
            matched = true;
        } else {
            in_place.emplace_back(entry.text);
            others.emplace_back(entry.text);
        }
    }
    if (!matched) {
        in_place.push_back(assignment);
    }
    std::string edited = join_entries(in_place);
    auto expected = read_env_variables(text);
    expected.insert_or_assign(std::string(name), std::string(value));
    if (read_env_variables(edited) == expected) {
        return edited;
    }
    // The line before took the new one into its value (a "NAME:" line ends with its line
    // break), or a quote left open earlier now reaches further. First, nothing is read before
    // the assignment, so it reads as written, and the rest is read as it was.
    others.insert(others.begin(), assignment);
    std::string first = join_entries(others);
    return read_env_variables(first) == expected ? first : edited;
}

} // namespace kavrel
