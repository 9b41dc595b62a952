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
import { afterColon, joinNames, joinSentences, labelValue, shownName, translate } from "./i18n.js";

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

function renderInstallFailure({ installFailed: name, updating, native }, language) {
    // A folder or link another account could change: what to do about it, the native text
    // under it (it is one line).
    const refusal = typeof native === "string" ? recogniseFailure(native.trim()) : null;
    if (isRefusal(refusal)) {
        const failed = translate(language, updating ? "toolUpdateFailed" : "toolInstallFailed", {
            name,
        });
        const why = translate(language, refusal.key, wordedValues(refusal.values, language));
        return { text: joinSentences(language, [failed, why]), details: [native.trim()] };
    }
    const reason = installFailureReason(native);
    const text =
        reason === null
            ? translate(language, updating ? "toolUpdateFailed" : "toolInstallFailed", { name })
            : translate(
                  language,
                  updating ? "toolUpdateFailedBecause" : "toolInstallFailedBecause",
                  {
                      reason: translate(language, reason),
                      name,
                  },
              );
    const log = typeof native === "string" ? native.trim() : "";
    return log === "" ? { text, details: [] } : { text, details: [], log };
}

// The values of a catalogue text worded in `language`: a list of names joined with the
// language's separator, a catalogue text ({key, values}) worded itself.
function wordedValues(values, language) {
    if (!values) return values;
    const worded = {};
    for (const [name, value] of Object.entries(values)) {
        if (Array.isArray(value)) worded[name] = joinNames(value, language);
        else if (value !== null && typeof value === "object" && typeof value.key === "string")
            worded[name] = translate(language, value.key, wordedValues(value.values, language));
        else worded[name] = value;
    }
    return worded;
}

// The message worded in `language`: its line, the native texts kept as detail lines under it,
// a long native text to fold away (`log`, when there is one), the lines of a list's items
// (`items`), and the catalogue key its line is worded by (`key`, when it is one text of the
// catalogue).
function render(held, language) {
    if (typeof held === "string") {
        const text = serviceText(held);
        const failure = recogniseFailure(text);
        if (failure === null) return { text, details: [] };
        return {
            text: translate(language, failure.key, wordedValues(failure.values, language)),
            details: [text],
            key: failure.key,
        };
    }
    if (held === null || typeof held !== "object") return { text: "", details: [] };
    if (Object.hasOwn(held, "installFailed")) return renderInstallFailure(held, language);
    if (Array.isArray(held.items)) {
        const head = render(held.head, language);
        const items = held.items
            .map((item) => renderLines(item, language))
            .filter(({ text }) => text !== "");
        return { text: head.text, details: head.details, items };
    }
    if (Array.isArray(held.parts)) {
        const lines = held.parts
            .map((part) => render(part, language))
            .filter(({ text }) => text !== "");
        const texts = lines.map(({ text }) => text);
        return {
            text:
                typeof held.separator === "string"
                    ? texts.join(held.separator)
                    : joinSentences(language, texts),
            details: [...new Set(lines.flatMap(({ details }) => details))],
        };
    }
    if (Object.hasOwn(held, "label")) {
        // A label given as text is a name.
        const label =
            typeof held.label === "string"
                ? shownName(held.label)
                : render(held.label, language).text;
        const value = render(held.value, language);
        const text =
            value.key === undefined ? value.text : afterColon(language, value.key, value.text);
        return { text: labelValue(language, label, text), details: value.details };
    }
    return {
        text: translate(language, held.key, wordedValues(held.values, language)),
        details: [],
        key: held.key,
    };
}

// The message worded in `language`: its line, the native texts kept as detail lines under it, a
// long native text to fold away (`log`, when there is one), and the lines of a list's items
// (`items`, when it is one).
export function renderLines(held, language) {
    const lines = render(held, language);
    delete lines.key;
    return lines;
}

// The message's line alone, worded in `language`.
export function renderMessage(held, language) {
    return renderLines(held, language).text;
}

export const hasMessage = (held) => held !== "" && held !== null && held !== undefined;
