// The manifest reader walks the document with the strict JSON reader, so that a member repeated
// in one object is noticed (a parsed JSON value would keep only one of them).
#include "update/version_manifest.h"

#include <functional>
#include <set>

#include "lib/json.h"

namespace kavrel {
namespace {

// Calls `member` for each member name of the object at the reader's position; `member` reads
// (or skips) the value. A name that occurs twice fails.
Status walk_object(JsonReader& reader, const std::function<Status(const std::string&)>& member) {
    reader.skip_whitespace();
    if (reader.peek() != '{') {
        return fail(reader.error_here("expected an object"));
    }
    if (auto entered = reader.enter_container(); !entered) {
        return entered;
    }
    reader.advance();
    std::set<std::string, std::less<>> seen;
    reader.skip_whitespace();
    if (reader.peek() == '}') {
        reader.advance();
        reader.leave_container();
        return {};
    }
    while (true) {
        auto name = reader.parse_string();
        if (!name) {
            return fail(name.error());
        }
        if (!seen.insert(*name).second) {
            return fail(reader.error_here("duplicate field `" + *name + "`"));
        }
        reader.skip_whitespace();
        if (reader.peek() != ':') {
            return fail(reader.error_here("expected `:`"));
        }
        reader.advance();
        if (auto read = member(*name); !read) {
            return read;
        }
        reader.skip_whitespace();
        if (reader.peek() == ',') {
            reader.advance();
            reader.skip_whitespace();
            continue;
        }
        if (reader.peek() == '}') {
            reader.advance();
            reader.leave_container();
            return {};
        }
        return fail(reader.error_here("expected `,` or `}`"));
    }
}

bool next_is_null(JsonReader& reader) {
    reader.skip_whitespace();
    return reader.peek() == 'n';
}

// A text or null; any other type fails.
Result<std::optional<std::string>> optional_text(JsonReader& reader, std::string_view name) {
    if (next_is_null(reader)) {
        KAVREL_TRY(reader.skip_value());
        return std::optional<std::string>();
    }
    if (reader.peek() != '"') {
        return fail(
            reader.error_here("invalid type for `" + std::string(name) + "`, expected a string"));
    }
    auto text = reader.parse_string();
    if (!text) {
        return fail(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<InstallerEntry>> installer_entry(JsonReader& reader) {
    if (next_is_null(reader)) {
        KAVREL_TRY(reader.skip_value());
        return std::optional<InstallerEntry>();
    }
    InstallerEntry entry;
    auto walked = walk_object(reader, [&](const std::string& name) -> Status {
        std::optional<std::string>* target = name == "url"      ? &entry.url
                                             : name == "sha256" ? &entry.sha256
                                                                : nullptr;
        if (target == nullptr) {
            return reader.skip_value();
        }
        auto value = optional_text(reader, name);
        if (!value) {
            return fail(value.error());
        }
        *target = std::move(*value);
        return {};
    });
    if (!walked) {
        return fail(walked.error());
    }
    return std::optional<InstallerEntry>(std::move(entry));
}

} // namespace

Result<VersionResponse> read_version_manifest(std::string_view body) {
    JsonReader reader(body);
    VersionResponse manifest;
    std::optional<std::string> latest;
    std::optional<std::string> minimum;
    auto walked = walk_object(reader, [&](const std::string& name) -> Status {
        if (name == "latestVersion" || name == "minSupportedVersion" || name == "releaseNotes") {
            auto value = optional_text(reader, name);
            if (!value) {
                return fail(value.error());
            }
            (name == "latestVersion"         ? latest
             : name == "minSupportedVersion" ? minimum
                                             : manifest.release_notes) = std::move(*value);
            return {};
        }
        std::optional<InstallerEntry>* target = name == "windows" ? &manifest.windows
                                                : name == "macos" ? &manifest.macos
                                                : name == "linux" ? &manifest.linux_entry
                                                                  : nullptr;
        if (target == nullptr) {
            return reader.skip_value();
        }
        auto entry = installer_entry(reader);
        if (!entry) {
            return fail(entry.error());
        }
        *target = std::move(*entry);
        return {};
    });
    if (!walked) {
        return fail(walked.error());
    }
    KAVREL_TRY(reader.expect_end());
    if (!latest) {
        return fail("missing field `latestVersion`");
    }
    if (!minimum) {
        return fail("missing field `minSupportedVersion`");
    }
    manifest.latest_version = std::move(*latest);
    manifest.min_supported_version = std::move(*minimum);
    return manifest;
}

} // namespace kavrel
