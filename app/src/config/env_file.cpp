// The dotenv line editor. See env_file.h.
#include "config/env_file.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kavrel {
namespace {

// Decodes one UTF-8 code point at text[i] (an invalid byte counts as itself, one byte long).
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t length = b0 < 0x80           ? 1
                         : (b0 >> 5) == 0x6  ? 2
                         : (b0 >> 4) == 0xE  ? 3
                         : (b0 >> 3) == 0x1E ? 4
                                             : 1;
    if (length == 1 || i + length > text.size()) {
        return {b0, 1};
    }
    std::uint32_t value = b0 & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            return {b0, 1};
        }
        value = (value << 6) | (b & 0x3F);
    }
    return {value, length};
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto [cp, length] = code_point_at(text, i);
        if (!is_white_space(cp)) {
            break;
        }
        i += length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    // Walk forward remembering where the last non-space code point ended.
    std::size_t end = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto [cp, length] = code_point_at(text, i);
        i += length;
        if (!is_white_space(cp)) {
            end = i;
        }
    }
    return text.substr(0, end);
}

// The next line (line end removed), advancing the cursor; none at the end.
std::optional<std::string_view> next_line(EnvLineCursor& cursor) {
    if (cursor.pos >= cursor.text.size()) {
        return std::nullopt;
    }
    std::string_view rest = cursor.text.substr(cursor.pos);
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    cursor.pos += end == std::string_view::npos ? rest.size() : end + 1;
    if (end != std::string_view::npos && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

bool needs_quotes(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    if (value.find_first_of("\r\n#\\\"'`") != std::string_view::npos) {
        return true;
    }
    return trim_start(value).size() != value.size() || trim_end(value).size() != value.size();
}

} // namespace

std::optional<std::string_view> env_line_key(std::string_view line) {
    std::string_view rest = trim_start(line);
    if (rest.starts_with("export ")) {
        rest.remove_prefix(7);
    }
    auto equals = rest.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return trim_end(trim_start(rest.substr(0, equals)));
}

std::optional<std::string_view> next_kept_env_line(EnvLineCursor& cursor,
                                                   std::span<const std::string_view> dropped) {
    while (auto line = next_line(cursor)) {
        auto key = env_line_key(*line);
        if (!key || std::find(dropped.begin(), dropped.end(), *key) == dropped.end()) {
            return line;
        }
    }
    return std::nullopt;
}

std::string env_assignment(std::string_view name, std::string_view value) {
    std::string line(name);
    line += "=";
    if (!needs_quotes(value)) {
        line += value;
        return line;
    }
    line += "\"";
    for (char c : value) {
        switch (c) {
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '"':
            line += "\\\"";
            break;
        case '\\':
            line += "\\\\";
            break;
        default:
            line.push_back(c);
        }
    }
    line += "\"";
    return line;
}

std::string upsert_env_var(std::string_view text, std::string_view name, std::string_view value) {
    std::vector<std::string> lines;
    bool matched = false;
    EnvLineCursor cursor{text};
    while (auto line = next_line(cursor)) {
        auto key = env_line_key(*line);
        if (key && *key == name) {
            lines.push_back(env_assignment(name, value));
            matched = true;
        } else {
            lines.emplace_back(*line);
        }
    }
    if (!matched) {
        lines.push_back(env_assignment(name, value));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += "\n";
        }
        out += lines[i];
    }
    if (out.empty() || out.back() != '\n') {
        out += "\n";
    }
    return out;
}

} // namespace kavrel
