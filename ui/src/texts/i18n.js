// Language choice and text lookup: the four languages, `translate` over the catalogue, the
// start-up language (stored choice, else the system's preferred languages), the stored choice,
// the page language attribute, the name separator and date formatting.

import { UI_TEXTS } from "./catalogue.js";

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
// Between a label and its value: the full-width colon in Chinese and Japanese, a colon and a
// space in English and Spanish.
const LABEL_COLON = { zh: "：", en: ": ", ja: "：", es: ": " };

// Looks a key up in the language's table (English when the table lacks it) and fills the
// placeholders from `values`, entry by entry in the given order. Replacement is literal, and a
// value that itself holds a later placeholder is filled again by that later entry.
export function translate(language, key, values) {
    const table = UI_TEXTS[language];
    let text = table && Object.hasOwn(table, key) ? table[key] : UI_TEXTS.en[key];
    if (text === undefined) return key;
    if (values) {
        for (const [name, value] of Object.entries(values)) {
            text = text.split(`{${name}}`).join(String(value));
        }
    }
    return text;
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

export function joinNames(names, language) {
    return names.join(NAME_SEPARATOR[language] ?? ", ");
}

export function labelColon(language) {
    return LABEL_COLON[language] ?? ": ";
}

// Two sentences or phrases in a row: Chinese and Japanese set them without a space (their texts
// carry their own full-width punctuation), English and Spanish with one.
export function phraseGap(language) {
    return language === "zh" || language === "ja" ? "" : " ";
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
