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
// (#! lines) lead more than {depth} deep, to {path}"); their named parts are values of the text.
const REFUSED_WRITES = [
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

// A path as one word of a shell command: as it is when nothing in it means anything to a shell,
// else in single quotes.
function shellWord(path) {
    return /^[\w/.,:@%+=-]+$/.test(path) ? path : `'${path.replaceAll("'", "'\\''")}'`;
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

// The catalogue message for a native error text of a common failure, or null.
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
        return null;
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
    return null;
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
