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
// prefixes of the transfer failures, the tails put after a tool's name, the faults of a document
// said after its file's name.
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
    file_failure_text: (text) => `{}: ${text}; refusing to overwrite it`,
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
    "proxy/body_spool": "the local gateway's answers to the agents, over HTTP, not the page",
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
    "platform/posix/files.cpp": "a file that is not a regular one, the cause inside its step",
    "platform/posix/name_watch.cpp":
        "a folder that cannot be watched (a limit of the system), the cause inside the refusal",
    "platform/posix/process.cpp": "a program that could not start, the cause inside its step",
    "platform/posix/unsafe_paths.cpp": "a folder that could not be read, inside the refusal",
    "platform/posix/unsafe_programs.cpp":
        "a program env starts that cannot be told, inside the refusal of what runs it",
    "platform/posix/unsafe_settings.cpp":
        "a program or file a setting names that cannot be told, inside the refusal",
    "platform/posix/unsafe_modules.cpp":
        "a module a setting names whose file cannot be told, inside the refusal",
};

// Texts of other files that never reach the page, or reach it as another's words, and why.
export const NOT_SHOWN_TEXTS = {
    "HTTP {}: {}": "the service's own message after the status, shown as the service worded it",
    "not found": "an agent's own update command that is not found is dropped, and it is installed",
    "Authorization failed": "the browser's page after a sign-in, not this page",
    "cannot read the request body: {}":
        "only the gateway sends a body read from a file, inside its answer to the agent",
    "larger than {} bytes":
        "a gateway's spool file read back whole, inside its answer to the agent",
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

// Where the bracket that closes the parenthesis or brace at `open` is (the end of `source` when
// none does).
function closingAt(source, open) {
    const [opening, closing] = source[open] === "{" ? ["{", "}"] : ["(", ")"];
    let depth = 0;
    for (let i = open; i < source.length; i += 1) {
        const char = source[i];
        if (char === '"' || char === "'") i = literalEnd(source, i) - 1;
        else if (char === opening) depth += 1;
        else if (char === closing && --depth === 0) return i;
    }
    return source.length;
}

// The text between the parenthesis at `open` and the one that closes it.
function argumentsAt(source, open) {
    const close = closingAt(source, open);
    return close === source.length ? "" : source.slice(open + 1, close);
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

// The statements of a function's body: [{ text }] for a plain one, [{ inner }] for an if, else,
// switch or loop block (the statements it may run; a loop's body is read as run once or not at
// all).
function statementsOf(body) {
    const statements = [];
    let i = 0;
    const blockAt = (at) => {
        let j = at;
        while (/\s/.test(body[j] ?? "")) j += 1;
        if (body[j] === "{") {
            const close = closingAt(body, j);
            return { inner: statementsOf(body.slice(j + 1, close)), end: close + 1 };
        }
        const end = statementEnd(body, j);
        return { inner: statementsOf(body.slice(j, end + 1)), end: end + 1 };
    };
    while (i < body.length) {
        while (/\s/.test(body[i] ?? "")) i += 1;
        if (i >= body.length) break;
        // A case of a switch starts a statement, and is one way through it.
        const label = /^(?:case\s+(?:\w+::)*\w+\s*:|default\s*:)/.exec(body.slice(i));
        if (label) {
            i += label[0].length;
            continue;
        }
        const head = /^(?:else\s+)?(?:if|switch|for|while)\s*\(|^else\b/.exec(body.slice(i));
        if (head) {
            let after = i + head[0].length;
            if (head[0].endsWith("(")) {
                const open = after - 1;
                after = open + argumentsAt(body, open).length + 2;
            }
            const { inner, end } = blockAt(after);
            statements.push({ inner });
            i = end;
            continue;
        }
        const end = statementEnd(body, i);
        statements.push({ text: body.slice(i, end).trim() });
        i = end + 1;
    }
    return statements;
}

// Where the statement starting at `at` ends: its ";" outside brackets and literals.
function statementEnd(source, at) {
    let depth = 0;
    for (let i = at; i < source.length; i += 1) {
        const char = source[i];
        if (char === '"' || char === "'") i = literalEnd(source, i) - 1;
        else if ("([{".includes(char)) depth += 1;
        else if (")]}".includes(char)) depth -= 1;
        else if (char === ";" && depth === 0) return i;
    }
    return source.length;
}

// The texts an expression can be: each branch of a top-level "?:" on its own, a variable of the
// function (`texts`) as each text it can hold.
function expressionTexts(expression, texts, constants) {
    const question = splitTop(expression, "?");
    if (question.length > 1) {
        const [whenTrue, ...otherwise] = splitTop(question.slice(1).join(" ? "), " : ");
        return [
            ...expressionTexts(whenTrue, texts, constants),
            ...expressionTexts(otherwise.join(" : "), texts, constants),
        ];
    }
    let made = [""];
    for (const operand of splitTop(expression, "+")) {
        const parts = Object.hasOwn(texts, operand)
            ? texts[operand]
            : [template(operand, constants)];
        made = made.flatMap((before) => parts.map((part) => `${before}${part}`));
    }
    return made.map((text) => text.replace(/(?:\{\})+/g, "{}"));
}

// Every text a function that makes a text returns, each way through its body: a variable it
// builds step by step holds, after a step under an if, each text it held with and without it.
function returnedTexts(body, constants) {
    const returned = [];
    const run = (statements, texts) => {
        for (const { text, inner } of statements) {
            if (inner) {
                const taken = run(inner, { ...texts });
                for (const [name, held] of Object.entries(taken)) {
                    texts[name] = [...new Set([...(texts[name] ?? []), ...held])];
                }
                continue;
            }
            const declared = /^(?:std::string|auto)\s+(\w+)\s*=\s*([\s\S]+)$/.exec(text);
            const added = /^(\w+)\s*\+=\s*([\s\S]+)$/.exec(text);
            const back = /^return\s+([\s\S]+)$/.exec(text);
            if (declared) texts[declared[1]] = expressionTexts(declared[2], texts, constants);
            else if (added && Object.hasOwn(texts, added[1])) {
                const tails = expressionTexts(added[2], texts, constants);
                texts[added[1]] = texts[added[1]].flatMap((before) =>
                    tails.map((tail) => `${before}${tail}`),
                );
            } else if (back) returned.push(...expressionTexts(back[1], texts, constants));
        }
        return texts;
    };
    run(statementsOf(body), {});
    return [...new Set(returned)];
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
        } else if (
            depth === 0 &&
            ",;?:".includes(char) &&
            source[i + 1] !== ":" &&
            source[i - 1] !== ":"
        ) {
            break;
        }
        end = i + 1;
    }
    return source
        .slice(start, end)
        .replace(/^\s*return\b/, "")
        .trim();
}

// The values an expression can take: each branch of its "?:" (the whole of it when it has none).
function branches(expression) {
    const question = splitTop(expression, "?");
    if (question.length === 1) return [expression.trim()];
    const [whenTrue, ...otherwise] = splitTop(question.slice(1).join(" ? "), " : ");
    return [...branches(whenTrue), ...branches(otherwise.join(" : "))];
}

// The functions named "…_text" that make the whole text a failure is given (`fail(lock_held_text(…))`,
// `fail(taken ? replaced_another_text(…) : …)`), called where a failure is made.
function textMakers(sources) {
    const makers = new Set();
    const calls = /(?<![\w:])(?:fail|std::unexpected)\s*\(/g;
    for (const { source } of sources) {
        for (const call of source.matchAll(calls)) {
            const args = argumentsAt(source, call.index + call[0].length - 1);
            for (const argument of splitTop(args, ",")) {
                for (const branch of branches(argument)) {
                    const maker = /^(?:\w+::)*(\w+_text)\s*\(/.exec(branch);
                    if (!maker || Object.hasOwn(MESSAGE_MAKERS, maker[1])) continue;
                    const open = maker[0].length - 1;
                    if (open + argumentsAt(branch, open).length + 2 === branch.length) {
                        makers.add(maker[1]);
                    }
                }
            }
        }
    }
    return makers;
}

// Every failure text of the sources under `root` (app/src) that may reach the page:
// [{ text, where }], `where` being "app/src/{file}:{line}", one entry for each place.
export function nativeFailureTexts(root) {
    const found = [];
    const sources = [];
    for (const path of sourceFiles(root)) {
        const file = relative(root, path);
        if (Object.keys(NOT_SHOWN).some((skipped) => file.startsWith(skipped))) continue;
        sources.push({ file, source: withoutComments(readFileSync(path, "utf8")) });
    }
    const made = textMakers(sources);
    for (const { file, source } of sources) {
        const where = (at) => `app/src/${file}:${lineOf(source, at)}`;
        const covered = new Set();
        // The functions that make a failure text: each text they return, their literals read.
        const definition = new RegExp(
            `\\bstd::string\\s+(?:\\w+::)*(${[...made].join("|") || "(?!)"})\\s*\\(`,
            "g",
        );
        for (const defined of source.matchAll(definition)) {
            const open = defined.index + defined[0].length - 1;
            let brace = open + argumentsAt(source, open).length + 2;
            while (/[\s\w]/.test(source[brace] ?? "")) brace += 1;
            if (source[brace] !== "{") continue;
            const close = closingAt(source, brace);
            for (const text of returnedTexts(source.slice(brace + 1, close), {})) {
                found.push({ text, where: where(defined.index) });
            }
            for (const literal of source.slice(brace, close).matchAll(/"(?:[^"\\]|\\.)*"/g)) {
                covered.add(brace + literal.index);
            }
        }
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
