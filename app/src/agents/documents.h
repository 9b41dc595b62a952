// What every agent's edit step shares: the names and values written into agent files, the
// refusal texts, the owned-entry tests, the claude- rule, and the run helpers that back files up,
// read them (a missing file is an empty document) and write them back safely. The run itself,
// around each edit step, is in agent_table.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/safe_files.h"
#include "config/toml_document.h"
#include "config/yaml_document.h"
#include "lib/json.h"
#include "lib/records.h"
#include "lib/result.h"

namespace kavrel {

namespace fs = std::filesystem;

// The name of every provider entry, profile or model-list key the program owns.
inline constexpr const char* PROVIDER_ID = "kavrelon";
// Written where an agent file has a display name for a provider.
inline constexpr const char* PROVIDER_DISPLAY_NAME = "Kavrelon";
// Context size written for models where an agent file wants one (Grok Build, Kimi Code).
inline constexpr long long DEFAULT_CONTEXT_WINDOW = 128000;

// SERVICE_API_BASE and SERVICE_HOST are `service_api_base()` and `service_host()` of
// lib/app_info.h.

// Fills each "{}" of `pattern` in turn with the next argument ("{}" left when they run out).
std::string fill_text(std::string_view pattern, std::initializer_list<std::string_view> args);

// The display text of a path (invalid UTF-8 replaced): used in every message naming a file, in
// backupPath and in configPath.
std::string path_text(const fs::path& path);

// ---------------------------------------------------------------------------------------------
// Refusal texts. `cause` is the reader's own message, which never quotes the file.

// "{} is not valid {format}; refusing to overwrite it: {}" for any format label ("JSON",
// "JSON/JSON5", "JSON5", "JSON/JSONC", "TOML", "YAML").
std::string invalid_document_error(const fs::path& path, std::string_view format,
                                   std::string_view cause);
std::string invalid_json_error(const fs::path& path, std::string_view cause);
std::string invalid_toml_error(const fs::path& path, std::string_view cause);
std::string invalid_yaml_error(const fs::path& path, std::string_view cause);

// Top-level shape texts; "{}" is the file's display text (fill with fill_text).
inline constexpr const char* SHAPE_MUST_CONTAIN_OBJECT = "{} must contain a JSON object";
inline constexpr const char* SHAPE_NOT_OBJECT_REFUSING = "{} is not a JSON object; refusing to "
                                                         "overwrite it";
inline constexpr const char* SHAPE_NOT_OBJECT = "{} is not a JSON object";
inline constexpr const char* SHAPE_MUST_CONTAIN_MAPPING = "{} must contain a YAML mapping";

// ---------------------------------------------------------------------------------------------
// Owned entries and model lists.

// The most models a run configures, and so the most numbered entries it writes.
inline constexpr std::size_t MAX_SELECTED_MODELS = 24;

// A key inside an agent's file that the program owns: `kavrelon`, or any key is_own_profile_key
// owns.
bool is_own_model_key(std::string_view key);
// A key inside an agent's file that starts with "kavrelon-", numbered or not ("kavrelon-3",
// "kavrelon-old"): the program's, removed and written again (the file's bytes are in its backup).
// The bare `kavrelon` is not one.
bool is_own_profile_key(std::string_view key);
// "kavrelon-1" to "kavrelon-24", the numbered names the program writes. A file on disk is the
// program's only under such a name: removing a file takes all of it, so one of any other name
// ("kavrelon-30", "kavrelon-work") is the user's, even where it begins with "kavrelon-".
bool is_numbered_provider_key(std::string_view key);
// "kavrelon-{n}".
std::string numbered_provider_key(std::size_t n);
// [{"name": id}, ...] in order.
Json name_only_model_entries(const std::vector<std::string>& models);
// [{"id": id, "name": id}, ...] in order.
Json id_name_model_entries(const std::vector<std::string>& models);
// A YAML sequence of {id: id, name: id} mappings in order (strings double-quoted).
YamlNode yaml_model_entries(const std::vector<std::string>& models);
// Whether the text contains SERVICE_HOST (byte-exact, case-sensitive): the configured test of
// the status probes.
// Whether something is at the path, links followed (a link to nothing counts as nothing).
bool path_exists(const fs::path& path);
bool mentions_service_host(std::string_view text);
// The claude- rule: the Anthropic form when the first model id starts with "claude-".
bool uses_anthropic_protocol(std::string_view first_model);

// ---------------------------------------------------------------------------------------------
// The run helper.

struct ConfigureRun {
    std::string agent_id;                   // the backup label
    std::optional<std::string> backup_path; // display text of the first backup made
    std::vector<FileChange> writes;         // made in order, all or none
    // The files as this attempt of the run read them, by path. Each write is made only while its
    // file is still as read, and each file read was backed up with exactly these bytes.
    std::map<fs::path, FileSnapshot> reads;
    // The copies the whole run made, by file: a file read again with the same bytes is not copied
    // again, and the run's pruning never deletes one of them.
    struct Copy {
        fs::path file;
        fs::path copy;
        std::string digest; // SHA-256 of the bytes copied
    };
    std::vector<Copy> copies;
    // How long each file must hold still before its text is taken (see read_still_snapshot).
    std::chrono::microseconds still_pause = STILL_PAUSE;
    // The test seam called after each look at a file to be read (AtomicWriteHooks::after_look).
    std::function<void(const fs::path&)> after_look;
    // A file of this attempt that did not hold still when it was read: the attempt is made again.
    std::optional<fs::path> unsettled;
    // Each version of a file that another program saved and a rename of the run replaced (or may
    // have: the watch of the folder lost track), when the run failed so, in the order lost: the
    // run's own rename, then the one putting the file back as it was read; with the run's copy of
    // the file as read.
    struct LostVersion {
        fs::path file;
        bool certain = true;
        bool putting_back = false;
        std::optional<fs::path> kept_as;
    };
    std::vector<LostVersion> lost;
};

// How often a run is made again from a fresh read when another program changed one of its files
// between the read and the write (Claude Code rewrites ~/.claude.json while it runs).
inline constexpr int MAX_EDIT_ATTEMPTS = 5;

// Reads the file for the run (once per attempt), once it has held still (read_still_snapshot), and
// backs up exactly the bytes read, under the agent id; a file that does not exist is not copied.
// The first backup made in the attempt becomes the run's backup_path. A read failure is "read {}
// failed: {}", a backup failure "backup of {} failed: {}" with the backup's text. Both end the
// run before anything is written. A file that does not hold still is not copied: the run's
// `unsettled` names it and the attempt ends (the kept-changing text, should it be the last).
Result<const FileSnapshot*> read_and_back_up(ConfigureRun& run, const fs::path& path);
// The same for several files, read together (one pause for all to hold still), each backed up in
// order.
Status read_and_back_up_all(ConfigureRun& run, std::span<const fs::path> paths);

// Runs `edit` (which reads through the run and stages its writes), then writes what it staged. When
// another program changed one of the files since the edit read it, or one did not hold still to be
// read, nothing is written and the whole edit runs again from a fresh read, up to
// MAX_EDIT_ATTEMPTS times; then the run fails with
// "{} kept changing while it was being configured (another program is writing it); nothing was
// changed. Close that program and try again.". An edit that fails (a file that does not parse)
// is made again too when one of its files changed since it was read: it may have been caught
// half-written. A file another program wrote over after a plain rename had replaced it (a file
// system that cannot swap) ends the run at once, since the replaced file is gone: "{} kept
// changing while it was being configured (another program is writing it); it now holds what that
// program wrote, and the file as the app read it is kept as {backup}. Close that program and try
// again." (without the backup when there was no file). So does a version another program saved
// just as the run's rename replaced the file, which is lost (the same file system; the run's
// changes are undone): "{} kept changing while it was being configured (another program is
// writing it); the version that program saved just as the app replaced the file is lost, and the
// file as the app read it is kept as {backup}. Close that program and try again." (without the
// backup likewise). Where the watch of the folder lost track, "... the app could not tell whether
// that program saved a version just as the app replaced the file (more changed in its folder at
// once than the system reports), so such a version may be lost, and ...". A version lost to the
// rename that put the file back is said the same way, "just as the app put the file back"; every
// version lost is said, one clause each ("; " between them), in one sentence per file before
// "Close that program and try again.". The run's `lost` then says which.
Status edit_and_write(ConfigureRun& run, const std::function<Status(ConfigureRun&)>& edit,
                      const AtomicWriteHooks& hooks = {});

// A failure about one file that does not name it, naming it: "{file}: {failure}; refusing to
// overwrite it".
std::string file_failure_text(const fs::path& path, std::string_view failure);

// The outcome of editing the document of one file, whose failure names no file ("model_providers
// must be a table"), with its failure naming that file (file_failure_text).
template <typename T> Result<T> in_file(const fs::path& path, Result<T> outcome) {
    if (!outcome) {
        return fail(file_failure_text(path, outcome.error()));
    }
    return outcome;
}

// A step after the writes that was not done (its failure `cause`), told as a warning of the run's
// result: `kind` names the step, `text` is `what` and the cause, as the message says it, and
// `run` the run the step made, whose `lost` tells a version another program saved that it lost.
ConfigureWarning step_not_done(std::string kind, std::string_view what, const fs::path& file,
                               const std::string& cause, const ConfigureRun& run);

// The file's text; none when its metadata cannot be obtained (in particular a missing file),
// which callers take as an empty document. A read failure is "read {} failed: {}". The first form
// is for the status probes; the second reads through the run.
Result<std::optional<std::string>> read_agent_file(const fs::path& path);
Result<std::optional<std::string>> read_agent_file(ConfigureRun& run, const fs::path& path);

enum class JsonFlavor {
    strict,           // RFC 8259; a byte-order mark does not parse
    strict_strip_bom, // RFC 8259 after every leading U+FEFF is removed
    json5,            // JSON5, which also covers JSON with comments
};

// Reads an agent's JSON file as an object: missing file -> {}; parse failure ->
// invalid_document_error(path, format, cause); top level not an object -> fill_text(shape_text,
// {path text}). Nothing is written in any case.
Result<Json> read_json_document(ConfigureRun& run, const fs::path& path, JsonFlavor flavor,
                                std::string_view format, std::string_view shape_text);
Result<Json> read_json_document(const fs::path& path, JsonFlavor flavor, std::string_view format,
                                std::string_view shape_text);

// The same for text already read from `path`.
Result<Json> parse_json_document(const fs::path& path, std::string_view text, JsonFlavor flavor,
                                 std::string_view format, std::string_view shape_text);

// Reads an agent's TOML file: missing file -> an empty document; parse failure ->
// invalid_toml_error(path, cause). A TOML document is always a table.
Result<TomlDocument> read_toml_document(ConfigureRun& run, const fs::path& path);

// Refuses the text of a YAML file that an agent reading YAML 1.2 (`agent`, its name) would read
// otherwise than the program's YAML 1.1 reader (see yaml_1_1_only_line_break): "{} holds U+2028
// (line separator) at line L column C, which {agent} reads as an ordinary character and the app
// as a line break; refusing to overwrite it".
Status refuse_yaml_1_1_only_breaks(const fs::path& path, std::string_view text,
                                   std::string_view agent);

// Reads an agent's YAML file as a mapping: missing file -> an empty mapping; parse failure ->
// invalid_yaml_error(path, cause); anything but a mapping (an empty or comment-only file reads
// as null) -> fill_text(shape_text, {path text}), e.g. SHAPE_MUST_CONTAIN_MAPPING. For an agent
// that reads YAML 1.2 (`yaml_1_2_agent`, its name), a text refuse_yaml_1_1_only_breaks refuses
// is refused first.
Result<YamlNode> read_yaml_document(ConfigureRun& run, const fs::path& path,
                                    std::string_view shape_text,
                                    std::string_view yaml_1_2_agent = {});

// The object member `key` of `parent` as an object: created empty when absent; any other type
// answers `error_text` unchanged (e.g. "Claude settings env must be an object").
Result<Json*> json_object_member(Json& parent, const std::string& key, std::string_view error_text);

void stage_write(ConfigureRun& run, fs::path path, std::string text);
// The document's text staged for `path`; a document that cannot be written fails the run, naming
// the file (file_failure_text).
Status stage_yaml(ConfigureRun& run, const fs::path& path, const YamlNode& document);
Status stage_toml(ConfigureRun& run, const fs::path& path, const TomlDocument& document);
// A write, or a deletion when the change has no bytes.
void stage_change(ConfigureRun& run, FileChange change);

// Writes the staged changes, all or none (change_files_checked), each only while its file is
// still as the run read it; a staged file the run had not read is read and backed up first.
// Answers the file another program changed meanwhile, if one did (nothing is then written).
Result<ChangedMeanwhile> write_staged(ConfigureRun& run, const AtomicWriteHooks& hooks = {});

// ok true, the message, the run's backup path, restartRequired true.
ConfigureResult finish_run(const ConfigureRun& run, std::string message);

} // namespace kavrel
