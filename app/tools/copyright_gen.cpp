// Writes the Debian package's copyright file (machine-readable format 1.0) at build time: the
// program's own licence, then every component built into the program.
//
//   copyright_gen <output> --program <licence text file>
//       [--lockfile <ui/package-lock.json> --node-modules <ui/node_modules>]
//       [--library "<name>|<version>|<files pattern>|<Debian copyright file>"]...
//
// Web UI: every package the lockfile installs for production (not "dev"), except the
// declaration-only @types packages, which put nothing into the page; its licence name from the
// lockfile, its licence file whole as the licence text (its notices and every licence it names,
// as those licences ask), and its holders from that file's "Copyright ..." lines. Libraries
// compiled in (header-only): holders and licence from the "Files: *" paragraph of their Debian
// copyright file, with the licence's text from the same file.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// Thrown for every expected failure; main prints its message and exits with status 1, while other
// std::exception types such as JSON parse or filesystem errors reach the second handler.
struct Failure {
    std::string message;
};

// Binary mode keeps the bytes as they are, carriage returns included, and lines_of strips those
// later; a file that cannot be opened throws Failure.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure{"cannot read " + path.string()};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Splits on '\n' and drops one trailing '\r', so "a\r\nb\n" gives "a" and "b"; a final newline
// adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// Only spaces and tabs count as blank, so a stray '\r' or other whitespace stays.
std::string trim(std::string text) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.back())) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) {
        ++start;
    }
    return text.substr(start);
}

// A text as the continuation lines of a field: each line indented by one blank, an empty line
// written as " .".
std::string as_continuation(const std::string& text) {
    // Outer blank lines are dropped so the text neither opens nor closes with " ."; an inner blank
    // line becomes " ." because an empty line would end the paragraph. E.g. "\nA\n\nB\n" gives "
    // A\n .\n B\n".
    std::vector<std::string> lines = lines_of(text);
    while (!lines.empty() && trim(lines.back()).empty()) {
        lines.pop_back();
    }
    while (!lines.empty() && trim(lines.front()).empty()) {
        lines.erase(lines.begin());
    }
    std::string out;
    for (const auto& line : lines) {
        std::string kept = trim(line).empty() ? "." : line;
        out += " " + kept + "\n";
    }
    return out;
}

// A field whose value spans lines: the first on the field's own line, the rest indented.
std::string field(const std::string& name, const std::vector<std::string>& values) {
    std::string out = name + ":";
    // One value stays on the field's line ("Files: x"); several leave the name alone and put each
    // value on its own indented line, so holders read one per line.
    if (values.size() == 1) {
        return out + " " + values.front() + "\n";
    }
    out += "\n";
    for (const auto& value : values) {
        out += " " + value + "\n";
    }
    return out;
}

// "Copyright (c) 2019 Someone" -> "2019 Someone"; none for a line that is not a notice.
std::optional<std::string> copyright_notice(const std::string& line) {
    std::string text = trim(line);
    if (!text.starts_with("Copyright ")) {
        return std::nullopt;
    }
    text = trim(text.substr(10));
    // Repeats until no mark is left, so "(C) (c) 2020 X" and "© 2020 X" both reduce to "2020 X".
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string mark : {"(c)", "(C)", "\u00a9"}) {
            if (text.starts_with(mark)) {
                text = trim(text.substr(mark.size()));
                stripped = true;
            }
        }
    }
    if (text.empty() || text.starts_with("notice") || text.starts_with("holder")) {
        return std::nullopt;
    }
    return text;
}

// The licence expression of npm ("(MIT OR Apache-2.0)") in the format's words.
std::string license_expression(std::string expression) {
    // Parentheses are removed outright and the words rejoined with single blanks: "(MIT OR
    // Apache-2.0)" gives "MIT or Apache-2.0", other tokens keeping their case. An expression that
    // is empty or only parentheses throws.
    expression.erase(std::remove(expression.begin(), expression.end(), '('), expression.end());
    expression.erase(std::remove(expression.begin(), expression.end(), ')'), expression.end());
    std::string words;
    std::istringstream in(expression);
    for (std::string token; in >> token;) {
        if (token == "OR" || token == "AND") {
            std::transform(token.begin(), token.end(), token.begin(), ::tolower);
        }
        words += (words.empty() ? "" : " ") + token;
    }
    if (words.empty()) {
        throw Failure{"an empty licence"};
    }
    return words;
}

struct Paragraph {
    // A field name repeated within one paragraph appends to the same list.
    std::map<std::string, std::vector<std::string>> fields; // first line, then continuations
    // add_library uses this to recognise paragraphs that start with License, the standalone
    // licence paragraphs.
    std::string first_field;
};

// The paragraphs of a machine-readable copyright file.
std::vector<Paragraph> paragraphs_of(const std::string& text) {
    std::vector<Paragraph> paragraphs;
    Paragraph current;
    // Points at the field that continuation lines extend; reset at each paragraph break, so
    // indented lines before any field are dropped.
    std::vector<std::string>* value = nullptr;
    auto finish = [&] {
        if (!current.fields.empty()) {
            paragraphs.push_back(std::move(current));
        }
        current = Paragraph{};
        value = nullptr;
    };
    for (const auto& line : lines_of(text)) {
        // finish skips empty paragraphs, so runs of blank lines yield nothing.
        if (trim(line).empty()) {
            finish();
        } else if (line.front() == ' ' || line.front() == '\t') {
            if (value) {
                // Only the first character goes, leaving any deeper indentation of the value in
                // place.
                value->push_back(line.substr(1));
            }
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            if (current.fields.empty()) {
                current.first_field = name;
            }
            value = &current.fields[name];
            value->push_back(trim(line.substr(colon + 1)));
        }
    }
    finish();
    return paragraphs;
}

// files gathers the Files paragraphs, each starting with "\n" so a blank line separates them;
// license_order keeps the standalone licence paragraphs in registration order, which the map's
// sorted order would lose.
struct Output {
    std::string files;
    std::vector<std::string> license_order;
    std::map<std::string, std::string> license_texts; // name -> continuation lines
};

void add_license_text(Output& out, const std::string& name, const std::string& continuation) {
    // The first registration of a name wins; a later text under the same name is dropped without
    // notice.
    if (out.license_texts.emplace(name, continuation).second) {
        out.license_order.push_back(name);
    }
}

void add_web_packages(Output& out, const fs::path& lockfile, const fs::path& node_modules) {
    auto lock = nlohmann::json::parse(read_text(lockfile));
    for (const auto& [key, entry] : lock.at("packages").items()) {
        // Skips the root project (empty key), dev-only packages and any key outside node_modules.
        if (key.empty() || entry.value("dev", false) || !key.starts_with("node_modules/")) {
            continue;
        }
        // rfind takes the last segment, so "node_modules/a/node_modules/@s/b" names "@s/b"; 13 is
        // the length of "node_modules/".
        std::string name = key.substr(key.rfind("node_modules/") + 13);
        if (name.starts_with("@types/")) {
            continue;
        }
        if (!entry.contains("license") || !entry["license"].is_string()) {
            throw Failure{"the lockfile names no licence for " + name};
        }
        std::string license = license_expression(entry["license"].get<std::string>());

        // The package's own licence file, whole: its notices and every licence it names.
        fs::path folder = node_modules.parent_path() / key;
        // Lockfile keys are relative to the lockfile's folder, taken here as the parent of
        // node_modules. The prefix match below is case-insensitive, so License.md and LICENCE-MIT
        // both count.
        std::vector<fs::path> files;
        std::error_code error;
        // With the error_code overload a missing or unreadable folder yields no entries instead of
        // throwing, and ends in the "no licence file" failure.
        for (const auto& file : fs::directory_iterator(folder, error)) {
            std::string upper = file.path().filename().string();
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            if (upper.starts_with("LICENSE") || upper.starts_with("LICENCE")) {
                files.push_back(file.path());
            }
        }
        // Directory order is unspecified, so sorting keeps the output the same from build to
        // build.
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            throw Failure{"no licence file in " + folder.string()};
        }
        std::vector<std::string> holders;
        std::string text;
        for (const auto& file : files) {
            std::string content = read_text(file);
            // Several licence files are joined by a " ." line so they stay one field value.
            text += (text.empty() ? "" : " .\n") + as_continuation(content);
            for (const auto& line : lines_of(content)) {
                auto notice = copyright_notice(line);
                // Holders keep first-seen order across all files, each listed once.
                if (notice && std::find(holders.begin(), holders.end(), *notice) == holders.end()) {
                    holders.push_back(*notice);
                }
            }
        }
        if (holders.empty()) {
            holders.push_back("the authors of " + name);
        }
        // The licence text sits inside the Files paragraph right after its License line, so web
        // licences never reach license_texts; a missing version prints "?".
        out.files += "\n" + field("Files", {"ui/" + key + "/*"}) + field("Copyright", holders) +
                     "License: " + license + "\n" + text + "Comment: " + name + " " +
                     entry.value("version", std::string("?")) +
                     ", part of the web page built into the program\n";
    }
}

void add_library(Output& out, const std::string& spec) {
    std::vector<std::string> parts;
    std::istringstream in(spec);
    // getline drops a trailing empty part, so "a|b|c|" yields three parts and is rejected.
    for (std::string part; std::getline(in, part, '|');) {
        parts.push_back(part);
    }
    if (parts.size() != 4) {
        throw Failure{"--library wants name|version|files pattern|copyright file: " + spec};
    }
    const auto& [name, version, pattern, copyright] =
        std::tie(parts[0], parts[1], parts[2], parts[3]);
    auto paragraphs = paragraphs_of(read_text(copyright));
    auto main = std::find_if(paragraphs.begin(), paragraphs.end(), [](const Paragraph& p) {
        auto files = p.fields.find("Files");
        if (files == p.fields.end()) {
            return false;
        }
        std::string patterns;
        for (const auto& line : files->second) {
            patterns += trim(line);
        }
        return patterns == "*";
    });
    if (main == paragraphs.end() || !main->fields.contains("Copyright") ||
        !main->fields.contains("License")) {
        throw Failure{copyright + " has no complete \"Files: *\" paragraph"};
    }
    std::vector<std::string> holders;
    // Blank lines, such as the empty first line when all holders sit on continuation lines, are
    // dropped.
    for (const auto& line : main->fields.at("Copyright")) {
        if (!trim(line).empty()) {
            holders.push_back(trim(line));
        }
    }
    const auto& license = main->fields.at("License");
    std::string license_name = trim(license.front());
    // The text follows the name in the same field, or stands in a paragraph of its own.
    const std::vector<std::string>* with_text = license.size() > 1 ? &license : nullptr;
    // Searched only when the main paragraph has no text; the first paragraph led by License, with
    // continuation lines and the same name, wins because with_text is then set.
    for (const auto& p : paragraphs) {
        auto it = p.fields.find("License");
        if (!with_text && p.first_field == "License" && it->second.size() > 1 &&
            trim(it->second.front()) == license_name) {
            with_text = &it->second;
        }
    }
    std::string text;
    if (with_text) {
        // Skips the name line; each continuation regains the one leading blank that paragraphs_of
        // removed.
        for (auto line = with_text->begin() + 1; line != with_text->end(); ++line) {
            text += " " + *line + "\n";
        }
    }
    if (text.empty()) {
        throw Failure{copyright + " holds no text of " + license_name};
    }
    // A licence shared by several libraries is written once, with the text of the first library
    // that names it.
    add_license_text(out, license_name, text);
    out.files += "\n";
    out.files += field("Files", {pattern});
    out.files += field("Copyright", holders);
    out.files += field("License", {license_name});
    out.files += "Comment: " + name + " " + version + " (Debian), compiled into the program\n";
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) {
            throw Failure{"usage: copyright_gen <output> --program <file> ..."};
        }
        fs::path output = argv[1];
        std::optional<fs::path> program, lockfile, node_modules;
        std::vector<std::string> libraries;
        // Every option takes one value; a repeated --program, --lockfile or --node-modules keeps
        // the last, while --library accumulates.
        for (int i = 2; i < argc; ++i) {
            std::string flag = argv[i];
            if (i + 1 == argc) {
                throw Failure{flag + " needs a value"};
            }
            std::string value = argv[++i];
            if (flag == "--program") {
                program = value;
            } else if (flag == "--lockfile") {
                lockfile = value;
            } else if (flag == "--node-modules") {
                node_modules = value;
            } else if (flag == "--library") {
                libraries.push_back(value);
            } else {
                throw Failure{"unknown option " + flag};
            }
        }
        if (!program) {
            throw Failure{"--program is required"};
        }

        Output out;
        // Registered first, so the program's own licence is the first standalone License
        // paragraph.
        add_license_text(out, "proprietary", as_continuation(read_text(*program)));
        if (lockfile) {
            if (!node_modules) {
                throw Failure{"--lockfile needs --node-modules"};
            }
            add_web_packages(out, *lockfile, *node_modules);
        }
        for (const auto& library : libraries) {
            add_library(out, library);
        }

        std::string text =
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: Kavrelon Desktop\n"
            "Upstream-Contact: Kavrelon <support@kavrelon.example>\n"
            "Comment: Generated when the program is built, from the web UI's lockfile and the\n"
            " libraries compiled into the program. The shared libraries it links belong to\n"
            " Debian packages of their own, with their own copyright files.\n"
            "\n"
            "Files: *\n"
            "Copyright: Kavrelon\n"
            "License: proprietary\n" +
            out.files;
        // Standalone licence paragraphs follow all Files paragraphs, in registration order.
        for (const auto& name : out.license_order) {
            text += "\nLicense: " + name + "\n" + out.license_texts.at(name);
        }
        // Written beside the output and then renamed, so a failed write leaves any earlier output
        // in place; a failing rename throws filesystem_error, caught below.
        fs::path temporary = output;
        temporary += ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << text;
            // flush returns the stream, whose state also reflects a failed open, so that case
            // lands here too.
            if (!file.flush()) {
                throw Failure{"cannot write " + temporary.string()};
            }
        }
        fs::rename(temporary, output);
        return 0;
    } catch (const Failure& failure) {
        std::cerr << "copyright_gen: " << failure.message << "\n";
    } catch (const std::exception& error) {
        std::cerr << "copyright_gen: " << error.what() << "\n";
    }
    return 1;
}
