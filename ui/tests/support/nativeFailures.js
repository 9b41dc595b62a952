// The failure texts of the native side, read from its sources (app/src): every text given to
// `fail` or `std::unexpected`, to the helpers that make a failure text of their arguments, and
// every other text that reads as a failure ("… failed: …", "cannot …", "refusing to …"). A text
// is written as its source builds it: its literal parts as they are, each part the code computes
// (a path, the system's reason, another text) as "{}". The texts of the folders and files that
// never reach the page, or reach it only inside another text, are left out with the reason.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";

// Calls whose texts are not failures for the page: what goes to standard error, and the starts
// of texts that a failure is told by.
const IGNORED_CALLS = ["std::fprintf", "fprintf", "starts_with"];

// Helpers whose text arguments are (parts of) failure texts, with the whole text each makes of
// one: the step names handed to the folder maker, the reasons a folder is left off PATH for, the
// prefixes of the transfer failures, the tails put after a tool's name.
const leftOffPath = (text) => `leaving {} off PATH: ${text}`;
const MESSAGE_MAKERS = {
    fail: (text) => text,
    "std::unexpected": (text) => text,
    stop: (text) => text,
    discard: (text) => text,
    with_name: (text) => text,
    transport_failure: (text) => text,
    request_failure: (text) => text,
    fill_text: (text) => text,
    make_folder_for_writing: (text) => `${text}: {}`,
    refused: leftOffPath,
    left_off: leftOffPath,
};

// Words that make a text a failure wherever it stands.
const FAILURE_WORDS =
    /\b(?:failed|cannot|could not|Could not|refusing|invalid|not installed|unsupported|missing|timed out|not found|not available|no longer|does not match|is full|unavailable|held by|still closing)\b/;

// Folders and files of app/src whose failure texts never reach the page as they are, and why.
export const NOT_SHOWN = {
    "proxy/gateway_": "the local gateway's answers to the agents, over HTTP, not the page",
    "proxy/gemini_": "the local gateway's answers to the agents, over HTTP, not the page",
    "proxy/messages_": "the local gateway's answers to the agents, over HTTP, not the page",
    "proxy/chat_": "the local gateway's answers to the agents, over HTTP, not the page",
    "proxy/error_": "the local gateway's answers to the agents, over HTTP, not the page",
    "proxy/guard": "the local gateway's answers to the agents, over HTTP, not the page",
    "proxy/model_": "the local gateway's answers to the agents, over HTTP, not the page",
    "config/": "a document's parse and edit errors are the cause inside a refusal to overwrite it",
    "lib/json.cpp": "JSON errors are the cause inside an invalid answer or document",
    "lib/runtime.cpp": "the runtime's own errors go to standard error",
    "auth/wire_decode.cpp": "decoding errors are the cause inside an invalid answer",
    "update/web_url.cpp": "address errors are the cause inside an invalid address",
    "update/version_manifest.cpp": "manifest errors are the cause inside an invalid update answer",
    "shell/": "the window's own errors: its start and the bridge's refusals of other pages",
    "net/http.cpp": "an address the client cannot form, inside a request that failed",
    "platform/posix/desktop.cpp": "how an opener ended, the cause inside the step that opened",
    "platform/posix/process.cpp": "a program that could not start, the cause inside its step",
    "platform/posix/unsafe_paths.cpp": "a folder that could not be read, inside the refusal",
};

// Texts of other files that never reach the page, and why.
export const NOT_SHOWN_TEXTS = {
    "not found": "an agent's own update command that is not found is dropped, and it is installed",
    "Authorization failed": "the browser's page after a sign-in, not this page",
};

function* sourceFiles(dir) {
    for (const name of readdirSync(dir).sort()) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) yield* sourceFiles(path);
        else if (/\.(?:cpp|h|inc)$/.test(name)) yield path;
    }
}

// Where the literal starting at `at` (a "…" or '…' with its escapes) ends: after its closing
// quote, or at the end of its line when it has none there.
function literalEnd(source, at) {
    const quote = source[at];
    let i = at + 1;
    while (i < source.length && source[i] !== quote && source[i] !== "\n") {
        i += source[i] === "\\" ? 2 : 1;
    }
    return Math.min(i + 1, source.length);
}

// The source with its comments blanked (line breaks kept, so that lines still count).
function withoutComments(source) {
    let out = "";
    let i = 0;
    while (i < source.length) {
        if (source.startsWith("//", i)) {
            while (i < source.length && source[i] !== "\n") i += 1;
        } else if (source.startsWith("/*", i)) {
            const end = source.indexOf("*/", i + 2) + 2;
            out += source.slice(i, end).replace(/[^\n]/g, " ");
            i = end;
        } else if (source[i] === '"' || (source[i] === "'" && !/\w/.test(source[i - 1]))) {
            const end = literalEnd(source, i);
            out += source.slice(i, end);
            i = end;
        } else {
            out += source[i];
            i += 1;
        }
    }
    return out;
}

// The text between the parenthesis at `open` and the one that closes it.
function argumentsAt(source, open) {
    let depth = 0;
    for (let i = open; i < source.length; i += 1) {
        const char = source[i];
        if (char === '"' || char === "'") i = literalEnd(source, i) - 1;
        else if (char === "(") depth += 1;
        else if (char === ")" && --depth === 0) return source.slice(open + 1, i);
    }
    return "";
}

// Splits `text` at the top-level occurrences of `separator` (outside brackets and literals).
function splitTop(text, separator) {
    const parts = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < text.length; i += 1) {
        const char = text[i];
        if (char === '"' || char === "'") i = literalEnd(text, i) - 1;
        else if ("([{".includes(char)) depth += 1;
        else if (")]}".includes(char)) depth -= 1;
        else if (depth === 0 && text.startsWith(separator, i)) {
            parts.push(text.slice(start, i));
            start = i + separator.length;
        }
    }
    parts.push(text.slice(start));
    return parts.map((part) => part.trim());
}

const ESCAPES = { n: "\n", t: "\t", r: "\r", 0: "\0", "\\": "\\", '"': '"', "'": "'" };

// The text of a C++ literal's body: its escapes read (a byte escape kept as that byte's
// character, which is enough to tell texts apart).
const unescape = (body) =>
    body.replace(/\\(x[0-9a-fA-F]{1,2}|.)/g, (_whole, escape) =>
        escape.startsWith("x") && escape.length > 1
            ? String.fromCharCode(Number.parseInt(escape.slice(1), 16))
            : (ESCAPES[escape] ?? escape),
    );

// An expression as a text: its literals (adjacent ones joined, as C++ joins them, and through
// std::string(…)), "{}" for every other operand of its "+".
function template(expression, constants = {}) {
    return splitTop(expression, "+")
        .map((operand) => {
            if (Object.hasOwn(constants, operand)) return constants[operand];
            const literal = /^(?:std::string(?:_view)?\()?((?:"(?:[^"\\]|\\.)*"\s*)+)\)?$/s.exec(
                operand,
            );
            if (!literal) return "{}";
            return [...literal[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)]
                .map((m) => unescape(m[1]))
                .join("");
        })
        .join("")
        .replace(/(?:\{\})+/g, "{}");
}

const lineOf = (source, at) => source.slice(0, at).split("\n").length;

// The expression around the literal at `at`: the operands joined to it by "+", up to the bracket,
// comma, "=", "return" or end of statement that encloses them.
function expressionAround(source, at) {
    let start = at;
    let depth = 0;
    for (let i = at - 1; i >= 0; i -= 1) {
        const char = source[i];
        if (char === '"') {
            i = source.lastIndexOf('"', i - 1);
            start = i;
            continue;
        }
        if (")]}".includes(char)) depth += 1;
        else if ("([{".includes(char)) {
            if (depth === 0) break;
            depth -= 1;
        } else if (
            depth === 0 &&
            ((",;=?:".includes(char) && source[i - 1] !== ":" && source[i + 1] !== ":") ||
                /\breturn\s*$/.test(source.slice(0, i + 1)))
        ) {
            break;
        }
        start = i;
    }
    let end = literalEnd(source, at);
    depth = 0;
    for (let i = end; i < source.length; i += 1) {
        const char = source[i];
        if (char === '"') i = literalEnd(source, i) - 1;
        else if ("([{".includes(char)) depth += 1;
        else if (")]}".includes(char)) {
            if (depth === 0) break;
            depth -= 1;
        } else if (depth === 0 && ",;?:".includes(char) && source[i + 1] !== ":") break;
        end = i + 1;
    }
    return source
        .slice(start, end)
        .replace(/^\s*return\b/, "")
        .trim();
}

// Every failure text of the sources under `root` (app/src) that may reach the page:
// [{ text, where }], `where` being "app/src/{file}:{line}", one entry for each place.
export function nativeFailureTexts(root) {
    const found = [];
    for (const path of sourceFiles(root)) {
        const file = relative(root, path);
        if (Object.keys(NOT_SHOWN).some((skipped) => file.startsWith(skipped))) continue;
        const source = withoutComments(readFileSync(path, "utf8"));
        const where = (at) => `app/src/${file}:${lineOf(source, at)}`;
        const covered = new Set();
        const ignored = new RegExp(`(?<![\\w:])(?:${IGNORED_CALLS.join("|")})\\s*\\(`, "g");
        for (const call of source.matchAll(ignored)) {
            const open = call.index + call[0].length - 1;
            for (const literal of argumentsAt(source, open).matchAll(/"(?:[^"\\]|\\.)*"/g)) {
                covered.add(open + 1 + literal.index);
            }
        }
        // Named texts ("constexpr const char* DISK_FULL = …", "std::string prefix = "proxy port
        // " + …"), read where a helper is given one.
        const constants = {};
        const named =
            /\b(?:std::string(?:_view)?|const char\s*\*(?:\s*const)?)\s+([A-Za-z_]\w*)\s*=\s*("[^;]*);/g;
        for (const [, name, value] of source.matchAll(named)) constants[name] = template(value);
        const calls = new RegExp(
            `(?<![\\w:])(${Object.keys(MESSAGE_MAKERS).join("|")})\\s*\\(`,
            "g",
        );
        for (const call of source.matchAll(calls)) {
            const open = call.index + call[0].length - 1;
            const args = argumentsAt(source, open);
            for (const argument of splitTop(args, ",")) {
                if (!/"/.test(argument)) continue;
                const text = template(argument, constants);
                if (!/\p{L}/u.test(text)) continue;
                found.push({
                    text: MESSAGE_MAKERS[call[1]](whole(text)),
                    where: where(call.index),
                });
            }
            for (const literal of args.matchAll(/"(?:[^"\\]|\\.)*"/g)) {
                covered.add(open + 1 + literal.index);
            }
        }
        // Other texts that read as failures: constants, returned and assigned texts.
        for (const literal of source.matchAll(/"(?:[^"\\]|\\.)*"/g)) {
            if (covered.has(literal.index)) continue;
            if (!FAILURE_WORDS.test(unescape(literal[0].slice(1, -1)))) continue;
            found.push({
                text: template(expressionAround(source, literal.index), constants),
                where: where(literal.index),
            });
        }
    }
    return found
        .map(({ text, where }) => ({ text: whole(text), where }))
        .filter(({ text }) => /\p{L}/u.test(text.replaceAll("{}", "")))
        .filter(({ text }) => !Object.hasOwn(NOT_SHOWN_TEXTS, text));
}

// A piece that a helper puts after a name, or before a reason, as the whole text it makes.
const whole = (text) => `${/^\s/.test(text) ? "{}" : ""}${text}${/:\s$/.test(text) ? "{}" : ""}`;
