// The one place where the page reads the native side's error texts. The common failures (the
// server cannot be reached, it took too long, it answered only an HTTP status, the local
// gateway's port is taken, held by another user or another copy, or still closing the connections
// of a program that had it, a write refused because another account could change its folder) get
// a catalogue text in the language shown, and the native text stays beside it as a detail; an
// error body the service sent as JSON is shown by its message. A failed install or update is told
// by the reason its native text shows (an installer's last lines, npm's error codes among them),
// and the notices of one that succeeded are worded in the language shown.
//
// The texts recognised are the native side's own ("could not load model catalog: HTTP 500
// Internal Server Error", "update check returned HTTP 500", "proxy port 15721 is unavailable:
// Address already in use", "update check failed: error sending request for url (…)") and
// libcurl's descriptions of connection failures and time-outs, which the service client passes
// on after its own prefix ("request failed: Operation timed out after 30010 milliseconds with 0
// bytes received"). Anything else is shown as it came.

const TIMED_OUT = [
    /\b(?:Operation|Connection|Resolving) timed out after \d+ milliseconds/,
    /\bTimeout was reached\b/,
    /\bSSL connection timeout\b/,
    /\boperation timed out: no data received within the read limit\b/,
];

const UNREACHABLE = [
    /\bFailed to connect to \S+ port \d+/,
    /\bCould(?:n't| not) resolve (?:host|proxy|hostname)\b/,
    /\bCould(?:n't| not) connect to server\b/,
    /\bEmpty reply from server\b/,
    /\b(?:Recv|Send) failure: /,
    /\berror sending request for url \(/,
];

// "HTTP 500", "HTTP 500 Internal Server Error" or "HTTP 499 <unknown status code>" closing the
// text, at its start or after a colon or "returned": a status and nothing the service said.
const HTTP_STATUS = /(?:^|: |returned )HTTP ([1-5]\d\d)(?: [^:]*)?$/;

const PORT_TAKEN =
    /^proxy port (\d+) is unavailable: .*(?:already in use|only one usage of each socket address)/i;

// The port held by a program of another user (named by login name, when known, and user id), or
// by another copy of the app: what that means for the two agents that use the gateway.
const HELD_BY_OTHER_USER =
    /^proxy port (\d+) is held by another user's program \((?:user (.+), )?uid (\d+)\)$/;
const HELD_BY_OTHER_COPY = /^proxy port (\d+) is held by another copy of Kavrelon Desktop$/;
// Nobody holds the port, but the connections of a program that had it are still closing: it is
// free again within about a minute.
const STILL_CLOSING =
    /^proxy port (\d+) is still closing the connections of a program that held it\b/;

// A write the native side refused because another account could change where it lands: "refusing
// to write {file}: other users can write to the folder {folder}", "…: the folder {folder} belongs
// to another user", "…: the link {link} belongs to another user", after a prefix of its step
// ("create download folder failed: …") or none; and a program it would not run for the same
// reasons or because of the file itself ("refusing to run {program}: …", "…: the file {file}
// belongs to another user", "…: other users can write to the file {file}": Node.js, npm, an
// agent). What names the folder, link or file closes the text. Before those, the same faults of a
// settings file npm would read ("refusing to run {npm} with the settings file {file}: …") and of
// the prefix it would install into ("refusing to install {name} with npm into {prefix}: …"), and a
// program behind more interpreters than the system runs one inside another ("…: the interpreters
// (#! lines) lead more than {depth} deep, to {path}"), and a setting that names a program to run
// or a file to load ("refusing to run {program} with {setting} naming {named}: …": NODE_OPTIONS,
// npm's script-shell and node-options, BASH_ENV, BROWSER), or one whose program or file cannot be
// told ("refusing to run {program}: cannot check it: {setting}: cannot tell which file {named}
// is…"); their named parts are values of the text.
const REFUSED_WRITES = [
    [
        /(?:^|: )refusing to run .+? with (?<setting>\S+) naming (?<named>.+?): other users can write to the folder (?<path>.+)$/s,
        "settingFolderOthersCanWrite",
    ],
    [
        /(?:^|: )refusing to run .+? with (?<setting>\S+) naming (?<named>.+?): the folder (?<path>.+) belongs to another user$/s,
        "settingFolderOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+? with (?<setting>\S+) naming (?<named>.+?): the link (?<path>.+) belongs to another user$/s,
        "settingLinkOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+? with (?<setting>\S+) naming (?<named>.+?): the file (?<path>.+) belongs to another user$/s,
        "settingFileOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+? with (?<setting>\S+) naming (?<named>.+?): other users can write to the file (?<path>.+)$/s,
        "settingFileOthersCanWrite",
    ],
    [
        /(?:^|: )refusing to run .+?: cannot check it: (?<setting>[^\s:]+): cannot tell which (?:file|program) (?<named>.+?) is(?:: .*)?$/s,
        "settingUnknown",
    ],
    [
        /(?:^|: )refusing to run .+ with the settings file (?<file>.+?): other users can write to the folder (?<path>.+)$/s,
        "npmSettingsFolderOthersCanWrite",
    ],
    [
        /(?:^|: )refusing to run .+ with the settings file (?<file>.+?): the folder (?<path>.+) belongs to another user$/s,
        "npmSettingsFolderOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+ with the settings file (?<file>.+?): the link (?<path>.+) belongs to another user$/s,
        "npmSettingsLinkOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+ with the settings file (?<file>.+?): the file (?<path>.+) belongs to another user$/s,
        "npmSettingsFileOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+ with the settings file (?<file>.+?): other users can write to the file (?<path>.+)$/s,
        "npmSettingsFileOthersCanWrite",
    ],
    [
        /(?:^|: )refusing to install .+? with npm into (?<prefix>.+?): other users can write to the folder (?<path>.+)$/s,
        "npmPrefixFolderOthersCanWrite",
    ],
    [
        /(?:^|: )refusing to install .+? with npm into (?<prefix>.+?): the folder (?<path>.+) belongs to another user$/s,
        "npmPrefixFolderOtherOwner",
    ],
    [
        /(?:^|: )refusing to install .+? with npm into (?<prefix>.+?): the link (?<path>.+) belongs to another user$/s,
        "npmPrefixLinkOtherOwner",
    ],
    [
        /(?:^|: )refusing to run .+: the interpreters \(#! lines\) lead more than (?<depth>\d+) deep, to (?<path>.+)$/s,
        "runTooManyInterpreters",
    ],
    [
        /(?:^|: )refusing to write .+: other users can write to the folder (.+)$/s,
        "folderOthersCanWrite",
    ],
    [/(?:^|: )refusing to write .+: the folder (.+) belongs to another user$/s, "folderOtherOwner"],
    [/(?:^|: )refusing to write .+: the link (.+) belongs to another user$/s, "linkOtherOwner"],
    [
        /(?:^|: )refusing to run .+: other users can write to the folder (.+)$/s,
        "runFolderOthersCanWrite",
    ],
    [
        /(?:^|: )refusing to run .+: the folder (.+) belongs to another user$/s,
        "runFolderOtherOwner",
    ],
    [/(?:^|: )refusing to run .+: the link (.+) belongs to another user$/s, "runLinkOtherOwner"],
    [/(?:^|: )refusing to run .+: the file (.+) belongs to another user$/s, "runFileOtherOwner"],
    [
        /(?:^|: )refusing to run .+: other users can write to the file (.+)$/s,
        "runFileOthersCanWrite",
    ],
];

// A folder that could not be watched for the saves of other programs, so that nothing in it was
// replaced ("cannot watch the folder {folder} for a save of another program, which a rename could
// replace unseen: {why}"): when the why is the user's limit of watches or watch instances, the
// command that raises it, run as root ("…; to raise it, run as root: sysctl {setting}={value}").
// Any other why is worded by its row of NATIVE_FAILURES.
const WATCH_REFUSED =
    /(?:^|: )cannot watch the folder (.+?) for a save of another program, which a rename could replace unseen: (.*)$/s;
const WATCH_LIMIT = /; to raise it, run as root: (sysctl [\w.]+=\d+)$/;

// A folder left off the PATH of a launched tool, because another account could have put programs
// there: "leaving {folder} off PATH: {why}", the why being one of the faults above, of the folder
// itself or of a program in it ("refusing to run {folder}/node: …").
const LEFT_OFF_PATH = /^leaving (.+?) off PATH: (?:refusing to run .+?: )?(.+)$/s;
const LEFT_OFF_FAULTS = [
    [/^other users can write to the folder (.+)$/s, "pathFolderOthersCanWrite"],
    [/^the folder (.+) belongs to another user$/s, "pathFolderOtherOwner"],
    [/^the link (.+) belongs to another user$/s, "pathLinkOtherOwner"],
    [/^the file (.+) belongs to another user$/s, "pathFileOtherOwner"],
    [/^other users can write to the file (.+)$/s, "pathFileOthersCanWrite"],
    [
        /^the interpreters \(#! lines\) lead more than (?<depth>\d+) deep, to (?<path>.+)$/s,
        "pathTooManyInterpreters",
    ],
];

// Whether a recognised failure is one of those refusals.
export function isRefusal(failure) {
    return failure !== null && REFUSED_WRITES.some(([, key]) => key === failure.key);
}

// Characters a page does not show as themselves: controls (a tab, a line break), format
// characters (direction marks, zero-width ones) and every space but the plain one. A page draws
// them as a space or not at all, and a copy of the drawn text turns them into spaces.
const UNSEEN = /[\p{C}\p{Z}]/u;
const unseen = (char) => char !== " " && UNSEEN.test(char);
const utf8 = new TextEncoder();

// A path as one word of a shell command the user copies into a terminal, naming exactly that
// path: as it is when nothing in it means anything to a shell; else in single quotes, a quote
// written '\''; and when it holds a character that is not seen as itself (`unseen`), in $'…' quotes
// with each such character written as the \xHH escapes of its UTF-8 bytes, so that the command
// shows it and a copy keeps it (bash, zsh, ksh and, since its 2024 edition, the POSIX shell read
// $'…'; a line break kept inside plain quotes would be drawn, and copied, as a space).
export function shellWord(path) {
    if (/^[\w/.,:@%+=-]+$/.test(path)) return path;
    if (![...path].some(unseen)) {
        return `'${path.replaceAll("'", "'\\''")}'`;
    }
    let quoted = "";
    for (const char of path) {
        if (char === "\\" || char === "'") quoted += `\\${char}`;
        else if (unseen(char)) {
            for (const byte of utf8.encode(char)) {
                quoted += `\\x${byte.toString(16).padStart(2, "0")}`;
            }
        } else quoted += char;
    }
    return `$'${quoted}'`;
}

// The update's own failures ("installer SHA-256 does not match", a download cut off mid-body,
// ...), each with the catalogue key that says it.
const UPDATE_FAILURES = [
    [/^installer SHA-256 does not match$/, "updateDigestMismatch"],
    [/^installer is larger than the 250 MB limit$/, "updateTooLarge"],
    [/^another copy of Kavrelon Desktop is opening an installer\b/, "updateInstallerBusy"],
    [/^read installer failed: /, "updateCutOff"],
    [
        /^(?:(?:write|flush) installer|create installer file|create update dir) failed: .*\bNo space left on device$/s,
        "updateDiskFull",
    ],
    // A file where the update folder belongs ("File exists"), or where a folder above it does
    // ("Not a directory").
    [/^create update dir failed: .*: (?:File exists|Not a directory)$/s, "updateFolderBlocked"],
];

// A private file of the program (its credentials) that could not be created, as
// "create private file failed: {cause}" or with the file's path before the cause; the causes
// the page can name, with the catalogue key of each.
const PRIVATE_FILE = /^create private file failed: (?:.*: )?([^:]+)$/;
const PRIVATE_FILE_CAUSES = {
    "Read-only file system": "saveReasonReadOnly",
    "No space left on device": "installReasonDiskFull",
    "Permission denied": "installReasonPermission",
};

// "HTTP 402: {"error":{"code":…,"message":"…"}}" and the like: an error body passed on as JSON
// text. The message of such a body, after the status, else the text unchanged. A body whose
// `error` member is a text gives that text.
export function serviceText(text) {
    const match = /^(.*\bHTTP \d{3}[^:{]*): (\{[\s\S]*\})\s*$/.exec(text);
    if (!match) return text;
    let body;
    try {
        body = JSON.parse(match[2]);
    } catch {
        return text;
    }
    const said = (value) => (typeof value === "string" && value.trim() !== "" ? value : null);
    if (body === null || typeof body !== "object" || Array.isArray(body)) return text;
    const { error } = body;
    const message =
        said(error) ??
        (error !== null && typeof error === "object" ? said(error.message) : null) ??
        said(body.message);
    return message === null ? text : `${match[1]}: ${message}`;
}

// Every other failure text the native side sends, as its sources build it: "{}" stands for what
// the code computes (a path, a name, the system's reason, another text), "{entry}" and "{name}" for
// what the sentence names. Each is worded by what could not be done (its catalogue key), then by
// why, when the text ends in a reason the system gave (SYSTEM_CAUSES); the native text stays under
// the line. A text that only ever comes inside another is worded by the outer one's row. Where
// several rows match, the one with the most literal text words it.
// ui/tests/unit/nativeFailures.test.js reads the failure texts from app/src and fails on one that
// no recogniser here words: a new native failure text gets a row (or a more telling recogniser
// above), and a new catalogue key in the four languages when none says it yet.
export const NATIVE_FAILURES = [
    // The commands' own refusals of a call the page made wrongly, and the app's inner faults.
    ["Command {} not found", "stepInternal"],
    ["command {} failed unexpectedly", "stepInternal"],
    ["command {} ended without an answer", "stepInternal"],
    ["command {} missing required key {}", "stepInternal"],
    [
        "command {} expected a value for key {} but the IPC call used a bytes payload",
        "stepInternal",
    ],
    ["invalid args `{}` for command `{}`: {}", "stepInternal"],
    ["invalid type: {}, expected {}", "stepInternal"],
    ["API key provisioning is not available", "stepInternal"],
    ["the local gateway is not available", "stepInternal"],
    ["sign-in failed unexpectedly", "stepInternal"],
    ["the secure random generator failed", "stepInternal"],
    ["invalid install script URL: {}", "stepInternal"],
    ["install script URL must use https", "stepInternal"],
    // Signing in, the key, the account.
    ["not signed in; please sign in again", "stepNotSignedIn"],
    ["authorization timed out; please try again", "stepSignInTimeout"],
    ["authorization failed: {}", "stepSignIn"],
    ["authorization was not completed: {}", "stepSignIn"],
    ["callback is missing code", "stepSignIn"],
    ["local callback failed: {}", "stepSignIn"],
    ["cannot start local callback listener: {}", "stepSignIn"],
    ["cannot read callback port: {}", "stepSignIn"],
    ["invalid authorize URL: {}", "stepSignIn"],
    ["could not open the browser: {}", "stepBrowser"],
    ["could not provision API key: {}", "stepKeyRefused"],
    ["API key was not stored locally", "stepKeyNotStored"],
    ["no API key is available for balance lookup", "stepKeyNotStored"],
    ["the password was changed, but signing out did not complete: {}", "stepPasswordSignOut"],
    ["remove credential {} failed: {}", "stepCredentialRemove"],
    // Requests and their answers.
    ["{}the service origin is not an http(s) URL", "stepClient"],
    ["{}cannot read the root certificate file", "stepClient"],
    ["cannot create a connection pool", "stepClient"],
    ["builder error", "stepClient"],
    ["proxy HTTP client failed: {}", "stepClient"],
    ["proxy port {port} is unavailable: {}", "stepGatewayStart"],
    ["request failed: invalid header", "stepClient"],
    ["http client failed: {}", "stepClient"],
    ["update client failed: {}", "stepClient"],
    ["update download client failed: {}", "stepClient"],
    ["Node.js version client failed: {}", "stepClient"],
    ["Node.js download client failed: {}", "stepClient"],
    ["Node.js checksum client failed: {}", "stepClient"],
    ["key provisioning request failed: {}", "stepRequest"],
    ["catalog request failed: {}", "stepRequest"],
    ["account request failed: {}", "stepRequest"],
    ["balance fallback request failed: {}", "stepRequest"],
    ["exchange request failed: {}", "stepRequest"],
    ["request failed: {}", "stepRequest"],
    ["update check failed: {}", "stepRequest"],
    ["installer download failed: {}", "stepRequest"],
    ["invalid key response: {}", "stepInvalidAnswer"],
    ["invalid catalog response: {}", "stepInvalidAnswer"],
    ["invalid account response: {}", "stepInvalidAnswer"],
    ["invalid balance response: {}", "stepInvalidAnswer"],
    ["balance response is missing balance", "stepInvalidAnswer"],
    ["invalid exchange response: {}", "stepInvalidAnswer"],
    ["invalid response: {}", "stepInvalidAnswer"],
    ["invalid update response: {}", "stepInvalidAnswer"],
    ["invalid version {}: {}", "stepInvalidAnswer"],
    ["invalid leading zero in {}", "stepInvalidAnswer"],
    ["value of {} exceeds u64::MAX", "stepInvalidAnswer"],
    ["empty string, expected a semver version", "stepInvalidAnswer"],
    // The app's own files.
    ["cannot resolve the user data directory", "stepHomeUnknown"],
    ["create app data dir failed: {}", "stepSaveFiles"],
    ["create web view folder failed: {}", "stepSaveFiles"],
    ["create private file failed: {}", "stepSaveFiles"],
    ["write private file failed: {}", "stepSaveFiles"],
    ["flush private file failed: {}", "stepSaveFiles"],
    // Writes and programs refused for a folder that could not be checked.
    ["leaving {entry} off PATH: {}", "stepPathUnchecked"],
    ["refusing to {} {}: {}", "stepRefusedUnchecked"],
    // Configuring an agent: its files, their backups.
    ["cannot resolve home directory", "stepHomeUnknown"],
    ["cannot resolve the application data directory", "stepHomeUnknown"],
    ["cannot resolve the Grok config directory", "stepHomeUnknown"],
    ["cannot resolve the Kimi Code config directory", "stepHomeUnknown"],
    ["PI_CODING_AGENT_DIR must be an absolute directory", "stepAgentDirSetting"],
    ["select at least one model (up to 24)", "stepModels"],
    ["invalid model id", "stepModels"],
    ["unsupported agent: {}", "stepUnsupported"],
    ["unsupported tool: {}", "stepUnsupported"],
    ["Claude Desktop is not installed; install it first", "stepDesktopNotInstalled"],
    [
        "{}: Claude configLibrary _meta.json entries must be an array; refusing to overwrite it",
        "stepConfigUnexpected",
    ],
    ["{} names no model", "stepConfigUnexpected"],
    ["{}: models must be an array; refusing to overwrite it", "stepConfigUnexpected"],
    ["{}: custom_providers must be a list; refusing to overwrite it", "stepConfigUnexpected"],
    ["{}: custom_provider must be a mapping; refusing to overwrite it", "stepConfigUnexpected"],
    ["{}: model must be a mapping; refusing to overwrite it", "stepConfigUnexpected"],
    ["{} must be a table", "stepConfigUnexpected"],
    ["invalid Oh My Pi profile: {}", "stepConfigUnexpected"],
    ["the edited .env file did not read back as intended", "stepConfigUnexpected"],
    ["{} is not valid {}; refusing to overwrite it: {}", "stepConfigUnexpected"],
    ["{}; refusing to overwrite it", "stepConfigUnexpected"],
    ["{} is read-only; refusing to {} it", "stepConfigReadOnly"],
    ["read {} failed: stream did not contain valid UTF-8", "stepConfigUnexpected"],
    ["read {} failed: {}", "stepConfigRead"],
    ["inspect {} failed: {}", "stepConfigRead"],
    ["resolve symlink {} failed: {}", "stepConfigRead"],
    ["config path has no parent directory: {}", "stepConfigWrite"],
    ["create config dir failed: {}", "stepConfigWrite"],
    ["create Claude profile dir failed: {}", "stepConfigWrite"],
    ["cannot create MiniMax Code config directory: {}", "stepConfigWrite"],
    ["replace config failed: {}", "stepConfigWrite"],
    ["remove old config failed: {}", "stepConfigWrite"],
    ["remove {} failed: {}", "stepConfigWrite"],
    ["{} failed: {}; the file it held is kept as {}", "stepConfigPutBack"],
    ["the changes could not be undone: {}", "stepConfigPutBack"],
    [
        "{} was changed by two programs while it was being written; one version is kept as {}",
        "stepConfigRace",
    ],
    [
        "{} was changed by another program while it was being removed; its version is kept as {}",
        "stepConfigRace",
    ],
    // Another program writing the same file: nothing changed, or its save replaced (or maybe
    // replaced, when the watch of the folder lost track), the file as read named where it is kept.
    [
        "{} kept changing while it was being configured (another program is writing it); nothing was changed. Close that program and try again.",
        "stepConfigBusy",
    ],
    [
        "{} was changed by another program while it was being written; nothing was changed",
        "stepConfigBusy",
    ],
    [
        "{} kept changing while it was being configured (another program is writing it); it now holds what that program wrote{}. Close that program and try again.",
        "stepConfigOverwritten",
    ],
    [
        "{} kept changing while it was being configured (another program is writing it); the version that program saved just as the app {} is lost{}. Close that program and try again.",
        "stepConfigSaveLost",
    ],
    [
        "{} was changed by another program while it was being written; the version it saved just as the file was {} is lost",
        "stepConfigSaveLost",
    ],
    [
        "{} kept changing while it was being configured (another program is writing it); the app could not tell whether that program saved a version just as the app {} (more changed in its folder at once than the system reports), so such a version may be lost{}. Close that program and try again.",
        "stepConfigSaveMaybeLost",
    ],
    [
        "{} was changed by another program while it was being written; whether it saved a version just as the file was {} could not be told (more changed in its folder at once than the system reports), and such a version may be lost",
        "stepConfigSaveMaybeLost",
    ],
    // More than one version lost: as the app replaced a file and as it put the file back (or
    // another file), each said; any of them only possibly lost.
    [
        "{} kept changing while it was being configured (another program is writing it); the version that program saved just as the app {} is lost; the version {}that program saved just as the app {} is lost{}. Close that program and try again.",
        "stepConfigSavesLost",
    ],
    [
        "{} kept changing while it was being configured (another program is writing it); the version that program saved just as the app {} is lost; the app could not tell whether that program saved a version {}just as the app {} (more changed in its folder at once than the system reports), so such a version may be lost{}. Close that program and try again.",
        "stepConfigSavesMaybeLost",
    ],
    [
        "{} kept changing while it was being configured (another program is writing it); the app could not tell whether that program saved a version just as the app {} (more changed in its folder at once than the system reports), so such a version may be lost; the version {}that program saved just as the app {} is lost{}. Close that program and try again.",
        "stepConfigSavesMaybeLost",
    ],
    [
        "{} kept changing while it was being configured (another program is writing it); the app could not tell whether that program saved a version just as the app {} (more changed in its folder at once than the system reports), so such a version may be lost; the app could not tell whether that program saved a version {}just as the app {} (more changed in its folder at once than the system reports), so such a version may be lost{}. Close that program and try again.",
        "stepConfigSavesMaybeLost",
    ],
    [
        "cannot watch the folder {path} for a save of another program, which a rename could replace unseen: {}",
        "stepWatchFolder",
    ],
    ["backup of {} failed: {}", "stepBackup"],
    ["backup {}", "stepBackup"],
    ["create backup dir failed: {}", "stepBackup"],
    ["create tool backup dir failed: {}", "stepBackup"],
    ["read backup index failed: {}", "stepBackup"],
    ["write backup index failed: {}", "stepBackup"],
    ["read backup dir failed: {}", "stepBackup"],
    ["read backup failed: {}", "stepBackup"],
    ["write backup failed: {}", "stepBackup"],
    [
        "MiniMax Code is running and holds its config lock {}; close it and retry.",
        "stepMinimaxLock",
    ],
    ["cannot acquire MiniMax Code config lock: {}", "stepMinimaxLock"],
    ["cannot inspect a stale MiniMax Code config lock: {}", "stepMinimaxLock"],
    ["cannot reclaim a stale MiniMax Code config lock: {}", "stepMinimaxLock"],
    // Launching.
    ["The selected project folder no longer exists.", "stepFolderGone"],
    ["Could not read the selected project folder: {}", "stepFolderUnreadable"],
    ["{name} is not installed", "stepToolNotInstalled"],
    ["could not open a terminal window: {}", "stepTerminal"],
    ["could not start the tool in a terminal window", "stepTerminal"],
    ["Claude Desktop is not installed or its executable was not found", "stepDesktopNotInstalled"],
    ["Codex desktop app is not installed", "stepDesktopNotInstalled"],
    ["desktop app could not be opened", "stepDesktopOpen"],
    ["could not open desktop app: {}", "stepDesktopOpen"],
    // Installing a tool and Node.js (said after the tool's name when an install fails).
    ["could not open the Claude Desktop download page: {}", "stepDownloadPage"],
    ["create download folder failed: {}", "stepDownloadFolder"],
    ["{} download failed: {}", "stepDownload"],
    ["{} download failed", "stepDownload"],
    ["{} is unexpectedly large", "stepDownload"],
    ["write {} failed: {}", "stepDownload"],
    ["installer could not start: {}", "stepInstall"],
    ["installer timed out", "stepInstall"],
    ["{} was not installed completely: the disk is full{}", "stepInstall"],
    ["{} was installed, but its program {} is empty: the disk may be full{}", "stepInstall"],
    ["Node.js was not installed: the disk is full{}", "stepNodeSetup"],
    ["installer exited with {}", "stepInstall"],
    ["{} cannot be installed here", "stepInstall"],
    ["{} was installed, but its command is not found", "stepInstall"],
    ["{} was installed, but it does not start{}: {}", "stepInstall"],
    ["it could not be run: {}", "stepInstall"],
    [
        "{} needs Node.js {}, and the current Node.js LTS release ({}) does not satisfy it",
        "stepNodeVersion",
    ],
    ["{} needs Node.js {}, and the Node.js installed here is {}", "stepNodeVersion"],
    ["Node.js is not offered for this processor: {}", "stepNodeVersion"],
    ["could not query Node.js releases: {}", "stepNodeSetup"],
    ["invalid Node.js release response: {}", "stepNodeSetup"],
    ["could not find a Node.js LTS release", "stepNodeSetup"],
    ["Node.js archive download failed: {}", "stepNodeSetup"],
    ["could not fetch Node.js checksums: {}", "stepNodeSetup"],
    ["could not read Node.js checksums: {}", "stepNodeSetup"],
    ["Node.js checksum is missing", "stepNodeSetup"],
    ["Node.js archive SHA-256 does not match", "stepNodeSetup"],
    ["create Node.js folder failed: {}", "stepNodeSetup"],
    ["install Node.js folder failed: {}", "stepNodeSetup"],
    ["Node.js archive did not unpack a working Node.js 20+", "stepNodeSetup"],
    ["could not ask npm which settings it reads: {}", "stepNpmSettings"],
    ["npm was not found after installing Node.js", "stepNodeSetup"],
    [
        "Node.js was installed but is not visible yet. Restart Kavrel Desktop and retry.",
        "stepNodeSetup",
    ],
    // Updating the app.
    ["invalid installer URL: {}", "stepUpdateAddress"],
    ["installer URL must use https", "stepUpdateAddress"],
    ["installer URL is not on an allowed Kavrel host", "stepUpdateAddress"],
    ["run an update check before installing", "stepUpdateCheckFirst"],
    ["no installer is available for this platform", "updateUnavailable"],
    ["installer SHA-256 is missing or invalid", "stepUpdateIncomplete"],
    ["installer {} is not a .deb package", "stepUpdateNotDeb"],
    ["create update dir failed: {}", "stepUpdateSave"],
    ["create installer file failed: {}", "stepUpdateSave"],
    ["write installer failed: {}", "stepUpdateSave"],
    ["flush installer failed: {}", "stepUpdateSave"],
    ["could not open installer: {}", "stepUpdateOpen"],
];

// A row's text as a pattern: its literal parts as they are, each placeholder any text (the named
// ones captured by name), the whole text from its start to its end.
const nativePattern = (text) =>
    new RegExp(
        `^${text
            .split(/(\{\w*\})/)
            .map((part) => {
                const name = /^\{(\w*)\}$/.exec(part)?.[1];
                if (name === undefined) return part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
                return name === "" ? "[\\s\\S]*?" : `(?<${name}>[\\s\\S]*?)`;
            })
            .join("")}$`,
    );
// Each row's pattern, the most telling first: the rows with the most literal text ("write installer
// failed: {}" before "write {} failed: {}"), so that the order of the table does not matter.
const NATIVE_PATTERNS = NATIVE_FAILURES.map(([text, key]) => ({
    pattern: nativePattern(text),
    key,
    literal: text.replace(/\{\w*\}/g, "").length,
})).sort((a, b) => b.literal - a.literal);

// Whether the row of NATIVE_FAILURES whose text is `row` matches the native text `text`.
export const nativeRowMatches = (row, text) => nativePattern(row).test(text);

// The reasons the system gives (strerror's texts, as the C library words them), each worded as a
// sentence of its own after what could not be done, by the catalogue key of what it means to the
// user. Every one of them is here: a network or FUSE file system can answer any of them to the
// calls the app makes on the user's files. Those a user can do nothing about, or that only a fault
// of the app would bring, say that the system reported a fault (the native text under the line
// tells which).
const SYSTEM_REASONS = {
    causePermission: ["Permission denied", "Operation not permitted"],
    causeReadOnly: ["Read-only file system"],
    causeDiskFull: ["No space left on device", "Disk quota exceeded"],
    causeNameTooLong: ["File name too long"],
    causeLinkLoop: ["Too many levels of symbolic links"],
    causeMissing: ["No such file or directory"],
    causeFileInWay: ["Not a directory", "File exists"],
    causeFolderInWay: ["Is a directory"],
    causeDiskError: ["Input/output error", "Remote I/O error"],
    causeBusy: ["Text file busy", "Device or resource busy"],
    causeTooManyFiles: ["Too many open files", "Too many open files in system"],
    causeNoMemory: [
        "Cannot allocate memory",
        "No buffer space available",
        "Out of streams resources",
    ],
    causeOtherDisk: ["Invalid cross-device link"],
    causeFolderNotEmpty: ["Directory not empty"],
    causeInvalid: ["Invalid argument", "Invalid or incomplete multibyte or wide character"],
    causeUnsupported: [
        "Operation not supported",
        "Function not implemented",
        "Inappropriate ioctl for device",
        "Illegal seek",
        "Block device required",
        "Device not a stream",
        "Package not installed",
        "Object is remote",
        "Protocol wrong type for socket",
        "Protocol not available",
        "Protocol not supported",
        "Socket type not supported",
        "Protocol family not supported",
        "Address family not supported by protocol",
        "Not a XENIX named type file",
        "Is a named type file",
    ],
    causeTryAgain: [
        "Resource temporarily unavailable",
        "Too many users",
        "No XENIX semaphores available",
    ],
    causeInterrupted: [
        "Interrupted system call",
        "Interrupted system call should be restarted",
        "Operation canceled",
    ],
    causeStale: ["Stale file handle"],
    causeConnectionLost: [
        "Transport endpoint is not connected",
        "Broken pipe",
        "Connection reset by peer",
        "Software caused connection abort",
        "Network dropped connection on reset",
        "Cannot send after transport endpoint shutdown",
        "Link has been severed",
        "Communication error on send",
        "Protocol error",
        "Remote address changed",
    ],
    causeConnectionRefused: ["Connection refused"],
    causeTimedOut: ["Connection timed out", "Timer expired"],
    causeNetworkUnavailable: [
        "Network is down",
        "Network is unreachable",
        "Host is down",
        "No route to host",
        "Machine is not on the network",
        "Cannot assign requested address",
        "Operation not possible due to RF-kill",
    ],
    causeAddressInUse: ["Address already in use"],
    causeDamaged: ["Structure needs cleaning", "Bad message"],
    causeNoDevice: [
        "No such device",
        "No such device or address",
        "No medium found",
        "Wrong medium type",
    ],
    causeTooLarge: ["File too large", "Value too large for defined data type", "Message too long"],
    causeTooManyLinks: ["Too many links"],
    causeLockFailed: ["No locks available", "Resource deadlock avoided"],
    causeArgumentsTooLong: ["Argument list too long"],
    causeNotRunnable: [
        "Exec format error",
        "Can not access a needed shared library",
        "Accessing a corrupted shared library",
        ".lib section in a.out corrupted",
        "Attempting to link in too many shared libraries",
        "Cannot exec a shared library directly",
    ],
    causeProcessGone: ["No such process", "No child processes"],
    causeKeyUnavailable: [
        "Required key not available",
        "Key has expired",
        "Key has been revoked",
        "Key was rejected by service",
    ],
    causeSystemFault: [
        "Bad file descriptor",
        "File descriptor in bad state",
        "Bad address",
        "Socket operation on non-socket",
        "Destination address required",
        "Transport endpoint is already connected",
        "Operation already in progress",
        "Operation now in progress",
        "Numerical argument out of domain",
        "Numerical result out of range",
        "No message of desired type",
        "Identifier removed",
        "Channel number out of range",
        "Level 2 not synchronized",
        "Level 3 halted",
        "Level 3 reset",
        "Link number out of range",
        "Protocol driver not attached",
        "No CSI structure available",
        "Level 2 halted",
        "Invalid exchange",
        "Invalid request descriptor",
        "Exchange full",
        "No anode",
        "Invalid request code",
        "Invalid slot",
        "Bad font file format",
        "No data available",
        "Advertise error",
        "Srmount error",
        "Multihop attempted",
        "RFS specific error",
        "Name not unique on network",
        "Streams pipe error",
        "Too many references: cannot splice",
        "Owner died",
        "State not recoverable",
        "Memory page has hardware error",
    ],
};
const SYSTEM_CAUSES = new Map(
    Object.entries(SYSTEM_REASONS).flatMap(([key, reasons]) =>
        reasons.map((reason) => [reason, key]),
    ),
);

// The catalogue key of the reason the system gave that closes `text` (after ": ", or the whole
// text), when it is one; a reason may itself hold ": ".
function systemCause(text) {
    const parts = text.split(": ");
    for (let i = 0; i < parts.length; i += 1) {
        const cause = SYSTEM_CAUSES.get(parts.slice(i).join(": "));
        if (cause) return cause;
    }
    return undefined;
}

// The catalogue message of a native failure text by its row, with the reason it ends in, or null.
function recogniseNative(text) {
    for (const { pattern, key } of NATIVE_PATTERNS) {
        const match = pattern.exec(text);
        if (!match) continue;
        const cause = systemCause(text);
        return {
            key,
            values: match.groups && { ...match.groups },
            ...(cause && { cause }),
        };
    }
    return null;
}

// The catalogue message for a native error text, or null: a common failure by what it means, any
// other by what could not be done (NATIVE_FAILURES), with `cause`, the catalogue key of the reason
// the system gave, when the page words it.
export function recogniseFailure(text) {
    if (typeof text !== "string") return null;
    const port = PORT_TAKEN.exec(text);
    if (port) return { key: "failurePortTaken", values: { port: port[1] } };
    const otherUser = HELD_BY_OTHER_USER.exec(text);
    if (otherUser) {
        const [, held, name, uid] = otherUser;
        const who = name ? { key: "userAndUid", values: { name, uid } } : `uid ${uid}`;
        return { key: "proxyPortOtherUser", values: { port: held, who } };
    }
    const leftOff = LEFT_OFF_PATH.exec(text);
    if (leftOff) {
        for (const [pattern, key] of LEFT_OFF_FAULTS) {
            const fault = pattern.exec(leftOff[2]);
            if (fault) {
                const path = fault.groups?.path ?? fault[1];
                return {
                    key,
                    values: {
                        entry: leftOff[1],
                        ...fault.groups,
                        path,
                        command: `chmod g-w,o-w ${shellWord(path)}`,
                    },
                };
            }
        }
    }
    for (const [pattern, key] of REFUSED_WRITES) {
        const refused = pattern.exec(text);
        if (refused) {
            const path = refused.groups?.path ?? refused[1];
            return {
                key,
                values: { ...refused.groups, path, command: `chmod g-w,o-w ${shellWord(path)}` },
            };
        }
    }
    const watch = WATCH_REFUSED.exec(text);
    const limit = watch && WATCH_LIMIT.exec(watch[2]);
    if (limit) return { key: "watchLimitReached", values: { path: watch[1], command: limit[1] } };
    const otherCopy = HELD_BY_OTHER_COPY.exec(text);
    if (otherCopy) return { key: "proxyPortOtherCopy", values: { port: otherCopy[1] } };
    const closing = STILL_CLOSING.exec(text);
    if (closing) return { key: "proxyPortClosing", values: { port: closing[1] } };
    const update = UPDATE_FAILURES.find(([pattern]) => pattern.test(text));
    if (update) return { key: update[1] };
    const cause = PRIVATE_FILE_CAUSES[PRIVATE_FILE.exec(text)?.[1]];
    if (cause) return { key: "saveFilesFailed", values: { reason: { key: cause } } };
    if (TIMED_OUT.some((pattern) => pattern.test(text))) return { key: "failureTimeout" };
    if (UNREACHABLE.some((pattern) => pattern.test(text))) return { key: "failureUnreachable" };
    const http = HTTP_STATUS.exec(text);
    if (http) return { key: "failureHttp", values: { status: http[1] } };
    return recogniseNative(text);
}

// Why an install or update failed, from the installer's native text: npm's last lines (its error
// codes: ENOSPC, EACCES, ECONNREFUSED, ...), the install's own texts ("installer timed out", "…
// was not installed completely: the disk is full …") or a download's libcurl description. The
// disk and the time limit come first: a full disk makes npm fail in any of its other ways too.
const INSTALL_REASONS = [
    [/\bENOSPC\b|no space left on device|the disk (?:is|may be) full/i, "installReasonDiskFull"],
    [/^installer timed out$/, "installReasonTimeout"],
    [/\bE(?:ACCES|PERM)\b|permission denied|operation not permitted/i, "installReasonPermission"],
    [
        /\bE(?:CONNREFUSED|CONNRESET|CONNABORTED|NOTFOUND|TIMEDOUT|SOCKETTIMEDOUT|AI_AGAIN|HOSTUNREACH|NETUNREACH|NETDOWN)\b|\brequest to https?:\/\/\S+ failed, reason: /,
        "installReasonRegistry",
    ],
    ...[...TIMED_OUT, ...UNREACHABLE].map((pattern) => [pattern, "installReasonNetwork"]),
];

// The catalogue key of the reason an install or update failed, or null when its text does not
// tell.
export function installFailureReason(text) {
    if (typeof text !== "string") return null;
    const trimmed = text.trim();
    return INSTALL_REASONS.find(([pattern]) => pattern.test(trimmed))?.[1] ?? null;
}

// The notices of an install that succeeded, as the native side words them ("Codex has been
// updated."), with their catalogue keys. The tool's name is the text before the known ending.
const INSTALL_NOTICES = [
    [/^(.+) has been installed\. Restart it after configuration\.$/, "toolInstalled"],
    [/^(.+) has been updated\.$/, "toolUpdated"],
    [/^(.+) has been installed or updated\.$/, "toolInstalledOrUpdated"],
    [
        /^Opened the Claude Desktop download page\. Install it, then reopen Kavrel Desktop\.$/,
        "claudeDesktopDownloadOpened",
    ],
];

// The catalogue message for the notice of an install that succeeded, or null when the text is
// not one of them (it is then shown as it came).
export function recogniseInstallNotice(text) {
    if (typeof text !== "string") return null;
    for (const [pattern, key] of INSTALL_NOTICES) {
        const match = pattern.exec(text.trim());
        if (match) return { key, values: match[1] === undefined ? undefined : { name: match[1] } };
    }
    return null;
}
