// A format-preserving TOML document: the agent configurators edit a few owned entries and every
// other byte of the user's file (comments, blank lines, order, CRLF line ends) stays as it was.
//
// toml++ checks that the text is valid TOML and gives the error message; an item-level syntax
// tree of our own (lines of key/value pairs, table headers, comments) carries the edits. Before
// text is handed out it is parsed again and compared with what the edits meant; a mismatch is
// an error, so a wrong edit is never written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/result.h"

namespace kavrel {

// A value the program writes: a string, an integer, a boolean or a list of strings. Strings go
// through the TOML escaping, so no text can add keys, tables or lines.
using TomlValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;

struct TomlEntry {
    std::string key;
    TomlValue value;
};

// Keys from the top level down, e.g. {"model_providers", "kavrelon"}.
using TomlPath = std::vector<std::string>;

class TomlDocument {
public:
    // An empty document.
    TomlDocument();
    ~TomlDocument();
    TomlDocument(TomlDocument&&) noexcept;
    TomlDocument& operator=(TomlDocument&&) noexcept;

    // Parses a text. The error is the parser's description and position ("... at line L column
    // C"), with anything it quoted from the text left out.
    static Result<TomlDocument> parse(std::string_view text);

    // Makes `path` a table: created empty when absent (with its missing parents). When it, or a
    // parent, is a plain value, an inline table or an array (of tables), answers `error_text`.
    Status ensure_table(const TomlPath& path, std::string_view error_text);

    // Sets a value. An existing key keeps its place, its spacing and its trailing comment; a new
    // key follows the table's existing keys. The parent must be a table (ensure_table).
    Status set_value(const TomlPath& path, const TomlValue& value);

    // Replaces the entry at `path` whole by a table holding `entries` in order, written as its
    // own section ([a.b]). An existing section is replaced where it stands; its dotted and inline
    // forms are removed. The parent must be a table.
    Status set_table(const TomlPath& path, const std::vector<TomlEntry>& entries);

    // Removes the entry at `path` in all its forms (section and sub-sections, dotted keys, inline
    // value). Nothing happens when it is absent.
    Status remove(const TomlPath& path);

    // The keys of the table at `path` (none when it is not a table).
    std::vector<std::string> keys(const TomlPath& path) const;

    // The edited text. Fails, and nothing should be written, when the text does not read back as
    // exactly the intended document.
    Result<std::string> to_text() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kavrel
