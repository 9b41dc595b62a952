// Messages held in state until they are shown: the notice and error lines, the update outcome,
// a form's error. A message made of catalogue texts keeps their keys and is worded when it is
// drawn, so a change of language rewords what is on screen; a command's own error text is kept
// as it came.
//
// A message is one of:
// - a finished text (a string; "" is no message);
// - {key, values}: one catalogue text; a value that is a list of names is joined with the
//   separator of the language shown;
// - {parts, separator}: several messages in a row, joined by `separator`;
// - {label, value}: a label, the language's colon, then the value (both messages).

import { joinNames, labelColon, translate } from "./i18n.js";

export const message = (key, values) => ({ key, values });

export const messageParts = (parts, separator = " ") => ({ parts, separator });

export const labelled = (label, value) => ({ label, value });

export function renderMessage(held, language) {
    if (typeof held === "string") return held;
    if (held === null || typeof held !== "object") return "";
    if (Array.isArray(held.parts)) {
        return held.parts
            .map((part) => renderMessage(part, language))
            .filter((text) => text !== "")
            .join(held.separator ?? " ");
    }
    if (Object.hasOwn(held, "label")) {
        return `${renderMessage(held.label, language)}${labelColon(language)}${renderMessage(held.value, language)}`;
    }
    let values;
    if (held.values) {
        values = {};
        for (const [name, value] of Object.entries(held.values)) {
            values[name] = Array.isArray(value) ? joinNames(value, language) : value;
        }
    }
    return translate(language, held.key, values);
}

export const hasMessage = (held) => held !== "" && held !== null && held !== undefined;
