// Messages held in state until they are shown: the notice and error lines, the update outcome,
// a form's error. A message made of catalogue texts keeps their keys and is worded when it is
// drawn, so a change of language rewords what is on screen; a command's own error text is kept
// as it came, and worded when drawn too: a common failure by its catalogue text, with the native
// text as a detail line (failures.js).
//
// A message is one of:
// - a finished text (a string; "" is no message);
// - {key, values}: one catalogue text; a value that is a list of names is joined with the
//   separator of the language shown;
// - {parts, separator}: several messages in a row, joined by `separator`, or set as sentences
//   of the language shown when no separator is given;
// - {label, value}: a label (a message, or a name given as text), then the value, punctuated as
//   the language writes them;
// - {head, items}: a line, then one line for each item under it (each with its own details);
// - {installFailed, updating, native}: the install (or update) of the tool named `installFailed`
//   failed with the native text `native`: one sentence that names the tool and, where the text
//   tells it, why; the native text (an installer's last lines, long) is the line's `log`, shown
//   folded away.

import { installFailureReason, isRefusal, recogniseFailure, serviceText } from "./failures.js";
import {
    afterColon,
    isolate,
    joinNames,
    joinSentences,
    labelValue,
    shownName,
    translate,
} from "./i18n.js";

export const message = (key, values) => ({ key, values });

// Sentences in a row, or any parts with a fixed `separator` (" · ").
export const messageParts = (parts, separator) => ({ parts, separator });

export const labelled = (label, value) => ({ label, value });

export const messageList = (head, items) => ({ head, items });

export const installFailure = (name, updating, native) => ({
    installFailed: name,
    updating,
    native,
});

// How a message is worded: in `language`, every value cut as a screen shows it, or `whole` (the
// line's tooltip).
function renderInstallFailure({ installFailed: name, updating, native }, how) {
    const { language, whole } = how;
    // A folder or link another account could change: what to do about it, the native text
    // under it (it is one line).
    const refusal = typeof native === "string" ? recogniseFailure(native.trim()) : null;
    if (isRefusal(refusal)) {
        const failed = translate(
            language,
            updating ? "toolUpdateFailed" : "toolInstallFailed",
            { name },
            { whole },
        );
        const why = translate(language, refusal.key, wordedValues(refusal.values, how), {
            whole,
        });
        return {
            text: joinSentences(language, [failed, why]),
            details: [native.trim()],
            commands: commandsIn(why, refusal),
        };
    }
    const reason = installFailureReason(native);
    const text =
        reason === null
            ? translate(
                  language,
                  updating ? "toolUpdateFailed" : "toolInstallFailed",
                  { name },
                  { whole },
              )
            : translate(
                  language,
                  updating ? "toolUpdateFailedBecause" : "toolInstallFailedBecause",
                  { reason: translate(language, reason), name },
                  { whole },
              );
    const log = typeof native === "string" ? native.trim() : "";
    return log === "" ? { text, details: [] } : { text, details: [], log };
}

// The shell command of a recognised failure, when its worded `text` holds it: the command itself,
// which the user copies as it is (the line holds it set apart for the text direction, `isolate`;
// the line's element keeps it apart by its own direction instead, MessageLine.jsx).
function commandsIn(text, failure) {
    const command = failure.values?.command;
    if (typeof command !== "string") return [];
    return text.includes(isolate(command)) ? [command] : [];
}

// The values of a catalogue text worded: a list of names joined with the language's separator, a
// catalogue text ({key, values}) worded itself.
function wordedValues(values, how) {
    if (!values) return values;
    const { language, whole } = how;
    const worded = {};
    for (const [name, value] of Object.entries(values)) {
        if (Array.isArray(value)) worded[name] = joinNames(value, language, { whole });
        else if (value !== null && typeof value === "object" && typeof value.key === "string")
            worded[name] = translate(language, value.key, wordedValues(value.values, how), {
                whole,
            });
        else worded[name] = value;
    }
    return worded;
}

// The message worded as `how` says: its line, the native texts kept as detail lines under it, a
// long native text to fold away (`log`, when there is one), the lines of a list's items
// (`items`), the shell commands its line holds (`commands`), and the catalogue key its line is
// worded by (`key`, when it is one text of the catalogue).
function render(held, how) {
    const { language, whole } = how;
    if (typeof held === "string") {
        const text = serviceText(held);
        const failure = recogniseFailure(text);
        if (failure === null) return { text, details: [] };
        const worded = translate(language, failure.key, wordedValues(failure.values, how), {
            whole,
        });
        return {
            text: failure.cause
                ? joinSentences(language, [worded, translate(language, failure.cause)])
                : worded,
            details: [text],
            commands: commandsIn(worded, failure),
            key: failure.key,
        };
    }
    if (held === null || typeof held !== "object") return { text: "", details: [] };
    if (Object.hasOwn(held, "installFailed")) return renderInstallFailure(held, how);
    if (Array.isArray(held.items)) {
        const head = render(held.head, how);
        const items = held.items
            .map((item) => renderWith(item, how))
            .filter(({ text }) => text !== "");
        return { ...head, items };
    }
    if (Array.isArray(held.parts)) {
        const lines = held.parts.map((part) => render(part, how)).filter(({ text }) => text !== "");
        const texts = lines.map(({ text }) => text);
        return {
            text:
                typeof held.separator === "string"
                    ? texts.join(held.separator)
                    : joinSentences(language, texts),
            details: [...new Set(lines.flatMap(({ details }) => details))],
            commands: lines.flatMap(({ commands = [] }) => commands),
        };
    }
    if (Object.hasOwn(held, "label")) {
        // A label given as text is a name.
        const label =
            typeof held.label === "string"
                ? whole
                    ? held.label
                    : shownName(held.label)
                : render(held.label, how).text;
        const value = render(held.value, how);
        const text =
            value.key === undefined ? value.text : afterColon(language, value.key, value.text);
        return {
            text: labelValue(language, label, text),
            details: value.details,
            commands: value.commands,
        };
    }
    return {
        text: translate(language, held.key, wordedValues(held.values, how), { whole }),
        details: [],
        key: held.key,
    };
}

// The message worded as `how` says, with the tooltip of each line that shows a value cut: the
// line worded with every value whole (`title`).
function renderWith(held, how) {
    const { key: _key, ...lines } = render(held, how);
    if (!lines.commands?.length) delete lines.commands;
    if (how.whole) return lines;
    const full = render(held, { ...how, whole: true });
    if (full.text !== lines.text) lines.title = full.text;
    return lines;
}

// The message worded in `language`: its line, the native texts kept as detail lines under it, a
// long native text to fold away (`log`, when there is one), the lines of a list's items
// (`items`, when it is one), the shell commands its line holds (`commands`, when it holds any),
// and, when a value on its line is cut as a screen shows it, the line with every value whole
// (`title`, its tooltip).
export function renderLines(held, language) {
    return renderWith(held, { language, whole: false });
}

// The message's line alone, worded in `language`.
export function renderMessage(held, language) {
    return renderLines(held, language).text;
}

export const hasMessage = (held) => held !== "" && held !== null && held !== undefined;
