// Shared pieces of the agent configurators: texts, owned-entry tests and the backup / read /
// staged-write flow.
#include "agents/documents.h"

#include "backup/safe_files.h"
#include "config/json_document.h"
#include "lib/app_info.h"
#include "lib/utf8.h"
#include "platform/platform.h"

#include <algorithm>

namespace kavrel {

// Each "{}" is replaced, in order, by the next argument. Once the arguments run out, the rest of
// the pattern is copied unchanged; extra arguments are ignored. Trace of "{} is {}" with {"a"}:
// the first hole takes "a" and pos moves to 2; the next hole finds no argument left, so " is {}"
// is appended as is, giving "a is {}".
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto next = args.begin();
    std::size_t pos = 0;
    while (pos < pattern.size()) {
        auto hole = pattern.find("{}", pos);
        if (hole == std::string_view::npos || next == args.end()) {
            out.append(pattern.substr(pos));
            break;
        }
        out.append(pattern.substr(pos, hole - pos));
        out.append(*next++);
        pos = hole + 2;
    }
    return out;
}

bool path_exists(const fs::path& path) {
    // A failed metadata call counts as the path not existing.
    auto meta = platform::metadata(path, true);
    return meta && meta->type != platform::FileType::missing;
}

std::string path_text(const fs::path& path) {
    return platform::display_path(path);
}

std::string invalid_document_error(const fs::path& path, std::string_view format,
                                   std::string_view cause) {
    return fill_text("{} is not valid {}; refusing to overwrite it: {}",
                     {path_text(path), format, cause});
}

std::string invalid_json_error(const fs::path& path, std::string_view cause) {
    return invalid_document_error(path, "JSON", cause);
}

std::string invalid_toml_error(const fs::path& path, std::string_view cause) {
    return invalid_document_error(path, "TOML", cause);
}

std::string invalid_yaml_error(const fs::path& path, std::string_view cause) {
    return invalid_document_error(path, "YAML", cause);
}

bool is_own_model_key(std::string_view key) {
    return key == PROVIDER_ID || is_own_profile_key(key);
}

// Any key that starts with PROVIDER_ID followed by "-" counts as the program's own, numbered or
// not; the bare PROVIDER_ID counts only in is_own_model_key.
bool is_own_profile_key(std::string_view key) {
    return key.starts_with(std::string(PROVIDER_ID) + "-");
}

// The suffix must equal std::to_string(n) exactly, for some n from 1 to MAX_SELECTED_MODELS. So
// "-7" passes, while "-07", "-0" and "-+7" fail. Comparing strings rather than parsing means a
// very long digit run cannot overflow.
bool is_numbered_provider_key(std::string_view key) {
    const std::string prefix = std::string(PROVIDER_ID) + "-";
    if (!key.starts_with(prefix)) {
        return false;
    }
    const std::string_view number = key.substr(prefix.size());
    for (std::size_t n = 1; n <= MAX_SELECTED_MODELS; ++n) {
        if (number == std::to_string(n)) {
            return true;
        }
    }
    return false;
}

std::string numbered_provider_key(std::size_t n) {
    return std::string(PROVIDER_ID) + "-" + std::to_string(n);
}

Json name_only_model_entries(const std::vector<std::string>& models) {
    Json list = Json::array();
    for (const auto& id : models) {
        list.push_back(Json{{"name", id}});
    }
    return list;
}

Json id_name_model_entries(const std::vector<std::string>& models) {
    Json list = Json::array();
    for (const auto& id : models) {
        list.push_back(Json{{"id", id}, {"name", id}});
    }
    return list;
}

// Each model id is written both as the entry's id and as its name.
YamlNode yaml_model_entries(const std::vector<std::string>& models) {
    YamlNode list = yaml_sequence();
    for (const auto& id : models) {
        YamlNode entry = yaml_mapping();
        entry.set("id", yaml_string(id));
        entry.set("name", yaml_string(id));
        list.items.push_back(std::move(entry));
    }
    return list;
}

bool mentions_service_host(std::string_view text) {
    // An empty host never matches; without this check, find("") would match every text at position
    // 0.
    std::string host = service_host();
    return !host.empty() && text.find(host) != std::string_view::npos;
}

bool uses_anthropic_protocol(std::string_view first_model) {
    // The protocol is decided only by the "claude-" prefix of the first chosen model.
    return first_model.starts_with("claude-");
}

namespace {

std::string kept_changing_text(const fs::path& path) {
    return path_text(path) + " kept changing while it was being configured (another program is " +
           "writing it); nothing was changed. Close that program and try again.";
}

// The run's backup copy of the file as this attempt read it (none for a file that was not there).
std::optional<fs::path> copy_as_read(const ConfigureRun& run, const fs::path& path) {
    // A copy is matched by both its file and the SHA-256 of the bytes this attempt read. A copy an
    // earlier attempt made of different bytes is therefore not named. A file read as missing has
    // no copy.
    auto read = run.reads.find(path);
    if (read != run.reads.end() && read->second.bytes) {
        const std::string digest = platform::sha256_hex(*read->second.bytes);
        for (const auto& copy : run.copies) {
            if (copy.file == path && copy.digest == digest) {
                return copy.copy;
            }
        }
    }
    return std::nullopt;
}

// The refusal when another program wrote over a file after the run had replaced it: what the
// file holds is that program's, and the run's copy of the file as read is named.
std::string overwritten_text(const ConfigureRun& run, const fs::path& path) {
    std::string text = path_text(path) + " kept changing while it was being configured (another " +
                       "program is writing it); it now holds what that program wrote";
    if (auto copy = copy_as_read(run, path)) {
        text += ", and the file as the app read it is kept as " + path_text(*copy);
    }
    return text + ". Close that program and try again.";
}

// What a lost version's rename did: the change's own, or the one putting the file back.
std::string lost_moment(const ConfigureRun::LostVersion& lost) {
    return lost.putting_back ? "put the file back" : "replaced the file";
}

// A lost version's file as a clause names it: not at all when it is the file the refusal is about.
std::string lost_file(const ConfigureRun::LostVersion& lost, const fs::path& about) {
    return lost.file == about ? std::string() : "of " + path_text(lost.file) + " ";
}

// The refusal when the run's renames replaced versions another program had just saved (a file
// system that cannot swap): the rename of the change, or the one putting the file back as it was
// read. It is about the file of the first; each version is said, lost (or possibly lost, where
// the watch of the folder lost track), and the run's copy of that file as read is named.
std::string lost_versions_text(const std::vector<ConfigureRun::LostVersion>& lost) {
    const ConfigureRun::LostVersion& first = lost.front();
    std::string text = path_text(first.file) + " kept changing while it was being configured " +
                       "(another program is writing it); ";
    text += first.certain ? "the version that program saved just as the app " + lost_moment(first) +
                                " is lost"
                          : "the app could not tell whether that program saved a version just as "
                            "the app " +
                                lost_moment(first) +
                                " (more changed in its folder at once than the system reports), "
                                "so such a version may be lost";
    for (std::size_t at = 1; at < lost.size(); ++at) {
        const ConfigureRun::LostVersion& each = lost[at];
        text += each.certain
                    ? "; the version " + lost_file(each, first.file) +
                          "that program saved just as the app " + lost_moment(each) + " is lost"
                    : "; the app could not tell whether that program saved a version " +
                          lost_file(each, first.file) + "just as the app " + lost_moment(each) +
                          " (more changed in its folder at once than the system "
                          "reports), so such a version may be lost";
    }
    if (first.kept_as) {
        text += ", and the file as the app read it is kept as " + path_text(*first.kept_as);
    }
    return text + ". Close that program and try again.";
}

} // namespace

Status read_and_back_up_all(ConfigureRun& run, std::span<const fs::path> paths) {
    // Paths already read in this attempt, and repeats within the list, are dropped, so each file
    // is snapshot and backed up at most once per attempt. If nothing is left to read, this returns
    // success without touching the disk.
    std::vector<fs::path> unread;
    for (const auto& path : paths) {
        if (!run.reads.contains(path) &&
            std::find(unread.begin(), unread.end(), path) == unread.end()) {
            unread.push_back(path);
        }
    }
    if (unread.empty()) {
        return {};
    }
    // When a file is reported as still changing, its path is stored in run.unsettled;
    // edit_and_write and write_staged take that as a reason to try again rather than as a final
    // error.
    KAVREL_TRY_ASSIGN(read, read_still_snapshots(unread, run.still_pause, run.after_look));
    if (read.changing) {
        run.unsettled = *read.changing;
        return fail(kept_changing_text(*read.changing));
    }
    for (auto& snapshot : read.snapshots) {
        const fs::path path = snapshot.path;
        // A missing file has no bytes, so it gets no backup; it is still recorded below as read
        // (as missing).
        if (snapshot.bytes) {
            const std::string digest = platform::sha256_hex(*snapshot.bytes);
            // run.copies is not cleared between attempts. A file read again with the same bytes
            // reuses the earlier copy instead of making another one.
            auto same = std::find_if(run.copies.begin(), run.copies.end(), [&](const auto& copy) {
                return copy.file == path && copy.digest == digest;
            });
            fs::path copy;
            if (same != run.copies.end()) {
                // Read again unchanged: its copy from an earlier attempt holds it.
                copy = same->copy;
            } else {
                std::vector<fs::path> made;
                for (const auto& earlier : run.copies) {
                    made.push_back(earlier.copy);
                }
                auto backup = backup_copy(run.agent_id, path, *snapshot.bytes, made);
                if (!backup) {
                    return fail("backup of " + path_text(path) + " failed: " + backup.error());
                }
                copy = *backup;
                run.copies.push_back({path, copy, digest});
            }
            // Reports the first file, in read order, that has a backup in this attempt;
            // edit_and_write clears this at the start of each attempt.
            if (!run.backup_path) {
                run.backup_path = path_text(copy);
            }
        }
        run.reads.emplace(path, std::move(snapshot));
    }
    return {};
}

Result<const FileSnapshot*> read_and_back_up(ConfigureRun& run, const fs::path& path) {
    KAVREL_TRY(read_and_back_up_all(run, std::span<const fs::path>(&path, 1)));
    return &run.reads.at(path);
}

namespace {

// The text of a snapshot for an edit: valid UTF-8 or refused as unreadable.
Result<std::optional<std::string>> snapshot_text(const FileSnapshot& snapshot) {
    // A missing file passes through as nullopt; a file that exists must be valid UTF-8.
    if (snapshot.bytes && !is_valid_utf8(*snapshot.bytes)) {
        return fail("read " + path_text(snapshot.path) +
                    " failed: stream did not contain valid UTF-8");
    }
    return snapshot.bytes;
}

// A file the run read that holds something else now, if there is one.
std::optional<fs::path> changed_since_read(const ConfigureRun& run) {
    for (const auto& [path, read] : run.reads) {
        auto meta = platform::metadata(path, true);
        const bool missing = meta && meta->type == platform::FileType::missing;
        // A file read with bytes counts as unchanged when its contents cannot be checked
        // (value_or(true)). A file read as missing counts as unchanged if it is still missing or
        // its metadata fails. Only a change that is actually seen leads to a retry.
        const bool same =
            read.bytes ? platform::file_holds(path, *read.bytes).value_or(true) : missing || !meta;
        if (!same) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace

std::string file_failure_text(const fs::path& path, std::string_view failure) {
    return path_text(path) + ": " + std::string(failure) + "; refusing to overwrite it";
}

Status edit_and_write(ConfigureRun& run, const std::function<Status(ConfigureRun&)>& edit,
                      const AtomicWriteHooks& hooks) {
    fs::path changed;
    run.still_pause = hooks.still_pause;
    run.after_look = hooks.after_look;
    // Each attempt starts with empty reads, writes, backup path and lost versions, so edit reads
    // every file afresh. run.copies carries over between attempts.
    for (int attempt = 0; attempt < MAX_EDIT_ATTEMPTS; ++attempt) {
        run.reads.clear();
        run.writes.clear();
        run.backup_path.reset();
        run.unsettled.reset();
        run.lost.clear();
        // A failed edit is retried only when a file was unsettled during reading or a file read
        // has changed since. Any other error, such as invalid JSON in a file nobody is writing, is
        // returned unchanged.
        if (auto edited = edit(run); !edited) {
            if (run.unsettled) {
                changed = *run.unsettled;
                continue;
            }
            // A file caught while another program was writing it (cut short, or not yet written
            // whole) is read again rather than refused.
            auto moved = changed_since_read(run);
            if (!moved) {
                return edited;
            }
            changed = *moved;
            continue;
        }
        KAVREL_TRY_ASSIGN(meanwhile, write_staged(run, hooks));
        // An empty answer from write_staged means every staged change was written.
        if (!meanwhile) {
            return {};
        }
        // Versions that another program saved and the run's renames replaced cannot be recovered
        // by retrying, so the run refuses and lists them.
        if (!meanwhile->lost.empty()) {
            for (const auto& each : meanwhile->lost) {
                run.lost.push_back({.file = each.path,
                                    .certain = !each.possible,
                                    .putting_back = each.putting_back,
                                    .kept_as = copy_as_read(run, each.path)});
            }
            return fail(lost_versions_text(run.lost));
        }
        // If another program wrote after the run's replacement, the refusal names the run's copy;
        // only a file that changed before it was replaced leads to another attempt.
        if (meanwhile->after_replace) {
            return fail(overwritten_text(run, meanwhile->path));
        }
        changed = meanwhile->path;
    }
    // After the last attempt, the message names the most recent file seen changing.
    return fail(kept_changing_text(changed));
}

Result<std::optional<std::string>> read_agent_file(const fs::path& path) {
    auto meta = platform::metadata(path, true);
    // When metadata cannot be read, the file is treated as absent, the same as a missing file.
    if (!meta || meta->type == platform::FileType::missing) {
        return std::optional<std::string>();
    }
    auto text = read_text_file(path);
    if (!text) {
        return fail(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::string>> read_agent_file(ConfigureRun& run, const fs::path& path) {
    // Reading through the run snapshots and backs up the file, and records it for the
    // changed-since-read check.
    KAVREL_TRY_ASSIGN(snapshot, read_and_back_up(run, path));
    return snapshot_text(*snapshot);
}

ConfigureWarning step_not_done(std::string kind, std::string_view what, const fs::path& file,
                               const std::string& cause, const ConfigureRun& run) {
    // The text is what followed directly by cause, so what must carry its own separator. Every
    // lost version adds "save" or "possibleSave"; only the first kept copy found is reported.
    ConfigureWarning warning{.kind = std::move(kind),
                             .text = std::string(what) + cause,
                             .file = path_text(file),
                             .cause = cause};
    for (const auto& lost : run.lost) {
        warning.lost.push_back(lost.certain ? "save" : "possibleSave");
        if (lost.kept_as && !warning.kept_as) {
            warning.kept_as = path_text(*lost.kept_as);
        }
    }
    return warning;
}

Result<Json> read_json_document(ConfigureRun& run, const fs::path& path, JsonFlavor flavor,
                                std::string_view format, std::string_view shape_text) {
    KAVREL_TRY_ASSIGN(text, read_agent_file(run, path));
    if (!text) {
        // A missing file is treated as an empty object, so a first configure builds on {}.
        return Json::object();
    }
    return parse_json_document(path, *text, flavor, format, shape_text);
}

Result<Json> read_json_document(const fs::path& path, JsonFlavor flavor, std::string_view format,
                                std::string_view shape_text) {
    KAVREL_TRY_ASSIGN(text, read_agent_file(path));
    if (!text) {
        return Json::object();
    }
    return parse_json_document(path, *text, flavor, format, shape_text);
}

Result<Json> parse_json_document(const fs::path& path, std::string_view text, JsonFlavor flavor,
                                 std::string_view format, std::string_view shape_text) {
    // The flavor picks the parser: json5 for JsonFlavor::json5; otherwise strict JSON, which
    // strips a leading BOM for strict_strip_bom and refuses it in every other case.
    Result<Json> parsed =
        flavor == JsonFlavor::json5
            ? parse_json5(text)
            : parse_strict_json(text, flavor == JsonFlavor::strict_strip_bom ? BomPolicy::strip
                                                                             : BomPolicy::refuse);
    if (!parsed) {
        return fail(invalid_document_error(path, format, parsed.error()));
    }
    if (!parsed->is_object()) {
        // shape_text's "{}" is filled with the path. A valid document that is not an object, such
        // as a top-level array, is refused rather than replaced.
        return fail(fill_text(shape_text, {path_text(path)}));
    }
    return parsed;
}

Result<TomlDocument> read_toml_document(ConfigureRun& run, const fs::path& path) {
    KAVREL_TRY_ASSIGN(text, read_agent_file(run, path));
    if (!text) {
        // A missing file gives an empty TOML document.
        return TomlDocument();
    }
    auto parsed = TomlDocument::parse(*text);
    if (!parsed) {
        return fail(invalid_toml_error(path, parsed.error()));
    }
    return parsed;
}

Status refuse_yaml_1_1_only_breaks(const fs::path& path, std::string_view text,
                                   std::string_view agent) {
    // Checked on the raw text before parsing, and only when an agent name is given; that name is
    // used in the message.
    if (auto found = yaml_1_1_only_line_break(text)) {
        return fail(path_text(path) + " holds " + *found + ", which " + std::string(agent) +
                    " reads as an ordinary character and the app as a line break; refusing to "
                    "overwrite it");
    }
    return {};
}

Result<YamlNode> read_yaml_document(ConfigureRun& run, const fs::path& path,
                                    std::string_view shape_text, std::string_view yaml_1_2_agent) {
    KAVREL_TRY_ASSIGN(text, read_agent_file(run, path));
    if (!text) {
        return yaml_mapping();
    }
    if (!yaml_1_2_agent.empty()) {
        KAVREL_TRY(refuse_yaml_1_1_only_breaks(path, *text, yaml_1_2_agent));
    }
    auto parsed = parse_yaml(*text);
    if (!parsed) {
        return fail(invalid_yaml_error(path, parsed.error()));
    }
    if (!parsed->is_mapping()) {
        return fail(fill_text(shape_text, {path_text(path)}));
    }
    return parsed;
}

Result<Json*> json_object_member(Json& parent, const std::string& key,
                                 std::string_view error_text) {
    auto found = parent.find(key);
    if (found == parent.end()) {
        // An absent key is filled with a new empty object in parent. An existing member that is
        // not an object is refused with error_text, not overwritten.
        return &(parent[key] = Json::object());
    }
    if (!found->is_object()) {
        return fail(std::string(error_text));
    }
    return &*found;
}

void stage_write(ConfigureRun& run, fs::path path, std::string text) {
    stage_change(run, {std::move(path), std::move(text)});
}

Status stage_yaml(ConfigureRun& run, const fs::path& path, const YamlNode& document) {
    KAVREL_TRY_ASSIGN(text, in_file(path, write_yaml(document)));
    stage_write(run, path, std::move(text));
    return {};
}

Status stage_toml(ConfigureRun& run, const fs::path& path, const TomlDocument& document) {
    KAVREL_TRY_ASSIGN(text, in_file(path, document.to_text()));
    stage_write(run, path, std::move(text));
    return {};
}

void stage_change(ConfigureRun& run, FileChange change) {
    // Changes stay in the order they were staged.
    run.writes.push_back(std::move(change));
}

Result<ChangedMeanwhile> write_staged(ConfigureRun& run, const AtomicWriteHooks& hooks) {
    // Every staged path is read and backed up before anything is written, including files the edit
    // never read (such as earlier profile files that are to be deleted).
    std::vector<fs::path> paths;
    for (const auto& change : run.writes) {
        paths.push_back(change.path);
    }
    if (auto read = read_and_back_up_all(run, paths); !read) {
        // A file that would not settle during this read is answered as a changed file, so
        // edit_and_write tries again instead of failing.
        if (run.unsettled) {
            return ChangedFile{*run.unsettled};
        }
        return fail(read.error());
    }
    for (auto& change : run.writes) {
        // read_as points into run.reads, which is not touched again until the next attempt clears
        // it.
        change.read_as = &run.reads.at(change.path);
        change.backup = copy_as_read(run, change.path);
    }
    return change_files_checked(run.writes, hooks);
}

ConfigureResult finish_run(const ConfigureRun& run, std::string message) {
    // restart_required is always true; backup_path is the first copy recorded in the last attempt,
    // or empty if no file existed.
    return ConfigureResult{
        .ok = true,
        .message = std::move(message),
        .backup_path = run.backup_path,
        .restart_required = true,
    };
}

} // namespace kavrel
