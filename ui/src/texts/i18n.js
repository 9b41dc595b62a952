// Language choice and text lookup: the four languages, `translate` over the catalogue, the
// start-up language (stored choice, else the system's preferred languages), the stored choice,
// the page language attribute, the name separator, the label and sentence punctuation of each
// language, and date formatting.

import { PLURAL_FORMS, UI_TEXTS } from "./catalogue.js";

export const LANGUAGES = [
    { id: "zh", label: "中文" },
    { id: "en", label: "English" },
    { id: "ja", label: "日本語" },
    { id: "es", label: "Español" },
];

export const LOCALE_STORAGE_KEY = "kavrel.desktop.locale";

const LANGUAGE_IDS = LANGUAGES.map((language) => language.id);
const PAGE_LANG = { zh: "zh-CN", en: "en", ja: "ja-JP", es: "es-ES" };
const DATE_TAG = { zh: "zh-CN", en: "en-US", ja: "ja-JP", es: "es-ES" };
const NAME_SEPARATOR = { zh: "、", en: ", ", ja: "、", es: ", " };

const pluralRules = new Map();

// The plural category of the count `n` in the language ("one", "other", ...).
function pluralCategory(language, n) {
    if (!pluralRules.has(language)) {
        pluralRules.set(language, new Intl.PluralRules(DATE_TAG[language] ?? "en-US"));
    }
    return pluralRules.get(language).select(n);
}

// The text of `key`, in the form the count `n` takes when one is given. A language whose table
// lacks the key speaks English there, with English plural rules.
function lookup(language, key, n) {
    const table = UI_TEXTS[language];
    const source = table && Object.hasOwn(table, key) ? language : "en";
    const text = UI_TEXTS[source][key];
    if (text === undefined || typeof n !== "number" || !Number.isFinite(n)) return text;
    const forms = PLURAL_FORMS[source]?.[key];
    return forms?.[pluralCategory(source, n)] ?? text;
}

// Text that runs right to left, or changes the direction of what follows it: letters of the
// right-to-left scripts, and the explicit marks, embeddings, overrides and isolates.
const DIRECTIONAL =
    /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]|[\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;
const FSI = "\u2068";
const PDI = "\u2069";
const OPENS_ISOLATE = new Set(["\u2066", "\u2067", "\u2068"]);

// A name or a service's text put into a line, set apart for the text direction: inside it, its
// right-to-left letters and direction controls (an override it never closes, say) act on it
// alone, never on the rest of the line. Text without any is returned as it is (it cannot act on
// its surroundings); other text is wrapped in the first-strong isolate, with an isolate end it
// did not open dropped (it would end ours early) and those it left open closed.
export function isolate(text) {
    if (typeof text !== "string" || !DIRECTIONAL.test(text)) return text;
    let open = 0;
    let kept = "";
    for (const char of text) {
        if (OPENS_ISOLATE.has(char)) open += 1;
        else if (char === PDI) {
            if (open === 0) continue;
            open -= 1;
        }
        kept += char;
    }
    return FSI + kept + PDI.repeat(open) + PDI;
}

// The most characters of a name (an agent's, a model's, a canvas's, a user's) that a screen
// shows: a longer one is cut, an ellipsis standing for what is left out, and the whole name stays
// where the user can read it (a tooltip, the configure dialog).
export const NAME_SHOWN_MAX = 80;

// The most characters of a native text that a detail line shows (a path and its cause fit whole).
export const DETAIL_SHOWN_MAX = 240;

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

// The text whole up to `max` characters (as the reader counts them: an accented letter or an
// emoji is one), else its start, an ellipsis and its end, `max` characters in all. Names that
// share a long start mostly differ at their end ("… one", "… two", a version, a date), so the
// end is kept as well: a third of what is shown.
export function shownText(text, max) {
    if (typeof text !== "string" || text.length <= max) return text;
    const pieces = Array.from(graphemes.segment(text), ({ segment }) => segment);
    if (pieces.length <= max) return text;
    const end = Math.floor((max - 1) / 3);
    const start = max - 1 - end;
    return `${pieces.slice(0, start).join("")}…${pieces.slice(pieces.length - end).join("")}`;
}

// The name as a screen shows it: whole up to NAME_SHOWN_MAX characters, else cut (`shownText`).
export function shownName(name) {
    return shownText(name, NAME_SHOWN_MAX);
}

// The tooltip that holds a name whole where a screen shows it cut; none where it is shown whole.
export function cutTitle(name) {
    return shownName(name) === name ? undefined : name;
}

// Placeholders whose values are put in as they are: texts the page has worded itself (a
// catalogue text, a list of names each already cut, a time), and a shell command, which must name
// its folder exactly when the user copies it (the line keeps it to one line, MessageLine.jsx).
const PUT_WHOLE = new Set(["names", "who", "reason", "elapsed", "command"]);

// A value put into a text: a number in its plain decimal form; a name, a path, a version or a
// service's text cut as `shownName` cuts a name (unless the text is asked for `whole`, as the
// tooltip of a line holds it), and isolated for the text direction.
function filled(value, placeholder, whole) {
    if (typeof value !== "string") return String(value);
    return isolate(whole || PUT_WHOLE.has(placeholder) ? value : shownName(value));
}

// Fills the placeholders of `text` from `values` in one pass: a value is never searched for
// placeholders itself (a folder named "{path}" stays so), and a placeholder without a value stays
// as it is.
function fillPlaceholders(text, values, fill) {
    return text.replace(/\{(\w+)\}/g, (whole, name) =>
        Object.hasOwn(values, name) ? fill(values[name], name) : whole,
    );
}

// Looks a key up in the language's table (English when the table lacks it), in the plural form
// of the count {n} when one is given, and fills the placeholders from `values` (`filled`): every
// value a sentence carries is cut as a name is, unless `whole` is asked for.
export function translate(language, key, values, { whole = false } = {}) {
    const text = lookup(language, key, values?.n);
    if (text === undefined) return key;
    if (!values) return text;
    return fillPlaceholders(text, values, (value, name) => filled(value, name, whole));
}

// Maps a system language tag to one of our language ids by prefix, or null.
export function languageFromTag(tag) {
    if (typeof tag !== "string") return null;
    const lower = tag.toLowerCase();
    for (const id of ["zh", "ja", "es", "en"]) {
        if (lower.startsWith(id)) return id;
    }
    return null;
}

// The stored language id, or null when none is stored, the value is not exactly one of the four
// ids, or storage cannot be read.
export function readStoredLocale() {
    try {
        const value = window.localStorage.getItem(LOCALE_STORAGE_KEY);
        return LANGUAGE_IDS.includes(value) ? value : null;
    } catch {
        return null;
    }
}

// Stores the choice as the bare id; a storage that refuses the write is ignored.
export function storeLocale(id) {
    try {
        window.localStorage.setItem(LOCALE_STORAGE_KEY, id);
    } catch {
        // The choice still applies for this run.
    }
}

function systemLanguageTags() {
    const nav = typeof navigator === "undefined" ? undefined : navigator;
    if (!nav) return [];
    if (Array.isArray(nav.languages) && nav.languages.length > 0) return nav.languages;
    return nav.language ? [nav.language] : [];
}

// The language to start with: the stored choice, else the first system language we speak, else
// English.
export function detectLocale() {
    const stored = readStoredLocale();
    if (stored) return stored;
    for (const tag of systemLanguageTags()) {
        const id = languageFromTag(tag);
        if (id) return id;
    }
    return "en";
}

export function pageLanguage(language) {
    return PAGE_LANG[language] ?? "en";
}

// The names, each as a screen shows it (`shownName`; whole when asked for), joined with the
// language's separator.
export function joinNames(names, language, { whole = false } = {}) {
    return names
        .map((name) => isolate(whole ? name : shownName(name)))
        .join(NAME_SEPARATOR[language] ?? ", ");
}

// Fills a punctuation pattern of the catalogue with texts already worded (a label, a value, a
// sentence), each put in as it is.
function fillPattern(language, key, values) {
    return fillPlaceholders(lookup(language, key), values, (value) => isolate(value));
}

// A label and its value as the language writes them: "Model: GPT" in English, "模型：GPT" in
// Chinese.
export function labelValue(language, label, value) {
    return fillPattern(language, "labelValue", { label, value });
}

// Spanish begins what follows a colon in lower case ("La actualización falló: el instalador…").
const LOWER_CASE_AFTER_COLON = new Set(["es"]);
// Names a catalogue text may begin with, which keep their capital wherever they stand.
const NAME_AT_START = /^(?:Kavrel|Kavrelon|Claude|Codex|Gemini|Node\.js)\b/;

// The catalogue text of `key`, worded as `text`, as it reads after a label's colon: in the
// languages that begin what follows a colon in lower case, its first letter so, unless the text
// begins with a name, a value (a placeholder's) or a word in capitals.
export function afterColon(language, key, text) {
    if (!LOWER_CASE_AFTER_COLON.has(language)) return text;
    const template = lookup(language, key);
    if (typeof template !== "string" || !/^\p{Lu}\p{Ll}/u.test(template)) return text;
    if (NAME_AT_START.test(template)) return text;
    return text.charAt(0).toLocaleLowerCase(PAGE_LANG[language]) + text.slice(1);
}

// Sentences in a row as the language sets them: with a space in English and Spanish, without one
// in Chinese and Japanese, whose sentences end in their own full-width stop.
export function joinSentences(language, sentences) {
    if (sentences.length === 0) return "";
    return sentences.reduce((first, next) =>
        fillPattern(language, "sentencePair", { first, next }),
    );
}

export function formatDateTime(milliseconds, language) {
    const tag = DATE_TAG[language] ?? "en-US";
    const date = new Date(milliseconds);
    try {
        return new Intl.DateTimeFormat(tag, { dateStyle: "medium", timeStyle: "short" }).format(
            date,
        );
    } catch {
        return date.toLocaleString(tag);
    }
}
