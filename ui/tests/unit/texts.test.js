// The catalogue's shape and the language helpers: translate, tag mapping, start-up language,
// stored choice, name joining and date formatting.

import { afterEach, describe, expect, it, vi } from "vitest";

import { UI_TEXTS } from "../../src/texts/catalogue.js";
import {
    LANGUAGES,
    detectLocale,
    formatDateTime,
    joinNames,
    languageFromTag,
    pageLanguage,
    readStoredLocale,
    storeLocale,
    translate,
} from "../../src/texts/i18n.js";

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function setSystemLanguages(languages, language) {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

describe("catalogue", () => {
    const english = Object.keys(UI_TEXTS.en);

    // The 194 keys of the screens, plus the Linux install hint, the one-model count, the running
    // password change, the hint and button of the command that installs an update by hand, and
    // the sign-out that did not complete.
    it("holds the 201 keys in every language, in the same order", () => {
        expect(english).toHaveLength(201);
        expect(new Set(english).size).toBe(201);
        expect(Object.keys(UI_TEXTS)).toEqual(LANGUAGES.map((l) => l.id));
        for (const { id } of LANGUAGES) expect(Object.keys(UI_TEXTS[id])).toEqual(english);
    });

    it("tells Linux users that Node.js is set up for them, in every language", () => {
        for (const { id } of LANGUAGES) {
            expect(UI_TEXTS[id].installHintLinux, id).not.toMatch(/Homebrew|winget/);
            expect(UI_TEXTS[id].installHintLinux, id).toContain("Node.js");
        }
    });

    it("keeps the same placeholders and only the five known ones", () => {
        const known = new Set(["n", "name", "names", "path", "version"]);
        for (const key of english) {
            const expected = placeholders(UI_TEXTS.en[key]);
            for (const name of expected) expect(known.has(name), `${key}: {${name}}`).toBe(true);
            for (const { id } of LANGUAGES) {
                expect(placeholders(UI_TEXTS[id][key]), `${id}.${key}`).toEqual(expected);
            }
        }
    });

    it("has no empty text and no untranslated English in Chinese or Japanese", () => {
        for (const { id } of LANGUAGES) {
            for (const key of english)
                expect(UI_TEXTS[id][key].trim(), `${id}.${key}`).not.toBe("");
        }
        // Texts that are the same in every language: the brand eyebrow.
        for (const id of ["zh", "ja"]) {
            for (const key of english.filter((k) => k !== "heroEyebrow")) {
                expect(UI_TEXTS[id][key], `${id}.${key}`).not.toBe(UI_TEXTS.en[key]);
            }
        }
    });

    it("uses full-width punctuation around placeholders in Chinese and Japanese", () => {
        for (const id of ["zh", "ja"]) {
            for (const key of english) {
                const text = UI_TEXTS[id][key];
                expect(text, `${id}.${key}`).not.toMatch(/[(:]\{\w+\}|\{\w+\}[):]/);
            }
        }
    });

    it("keeps the fixed rows given for every language", () => {
        const rows = {
            configureAll: [
                "一键配置全部（{n}）",
                "Configure all ({n})",
                "すべてワンクリック設定（{n}）",
                "Configurar todo ({n})",
            ],
            allDone: [
                "已配置：{names}。",
                "Configured: {names}.",
                "設定済み：{names}。",
                "Configurado: {names}.",
            ],
            language: ["语言", "Language", "言語", "Idioma"],
            heroEyebrow: ["KAVRELON", "KAVRELON", "KAVRELON", "KAVRELON"],
        };
        for (const [key, texts] of Object.entries(rows)) {
            expect(LANGUAGES.map(({ id }) => UI_TEXTS[id][key])).toEqual(texts);
        }
    });
});

describe("translate", () => {
    it.each([
        ["fills every occurrence", "en", "x", { n: 2 }, "{n} and {n}", "2 and 2"],
        [
            "fills in the given order, again",
            "en",
            "x",
            { names: "{path}", path: "C:\\a" },
            "{names}!",
            "C:\\a!",
        ],
        ["writes numbers in plain decimal", "en", "x", { n: 3 }, "{n} / 50 saved", "3 / 50 saved"],
        ["leaves unknown placeholders", "en", "x", { n: 1 }, "{name} {n}", "{name} 1"],
        ["replaces literally", "en", "x", { name: "$& $1" }, "[{name}]", "[$& $1]"],
    ])("%s", (_label, language, _key, values, template, expected) => {
        UI_TEXTS.en.__probe = template;
        try {
            expect(translate(language, "__probe", values)).toBe(expected);
        } finally {
            delete UI_TEXTS.en.__probe;
        }
    });

    it("reads the catalogue and falls back to English", () => {
        expect(translate("en", "canvasCount", { n: 3 })).toBe("3 / 50 saved");
        expect(translate("ja", "updateAvailable", { version: "1.0.0" })).toBe(
            "バージョン 1.0.0 が利用可能です",
        );
        const saved = UI_TEXTS.es.retry;
        delete UI_TEXTS.es.retry;
        try {
            expect(translate("es", "retry")).toBe("Retry");
        } finally {
            UI_TEXTS.es.retry = saved;
        }
        expect(translate("fr", "retry")).toBe("Retry");
    });
});

describe("language choice", () => {
    afterEach(() => vi.restoreAllMocks());

    it.each([
        ["zh-CN", "zh"],
        ["zh-TW", "zh"],
        ["zh-Hant", "zh"],
        ["ja-JP", "ja"],
        ["es-419", "es"],
        ["EN-gb", "en"],
        ["fr-FR", null],
        ["", null],
    ])("maps the tag %s to %s", (tag, id) => {
        expect(languageFromTag(tag)).toBe(id);
    });

    it.each([
        ["ja", "ja"],
        ["EN", null],
        ["fr", null],
        ['"en"', null],
    ])("reads the stored value %s as %s", (stored, expected) => {
        window.localStorage.setItem("kavrel.desktop.locale", stored);
        expect(readStoredLocale()).toBe(expected);
    });

    it("treats unreadable storage as nothing stored and ignores a failing write", () => {
        vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
            throw new Error("denied");
        });
        vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
            throw new Error("full");
        });
        expect(readStoredLocale()).toBeNull();
        expect(() => storeLocale("ja")).not.toThrow();
    });

    it("stores the bare id", () => {
        storeLocale("es");
        expect(window.localStorage.getItem("kavrel.desktop.locale")).toBe("es");
    });

    it.each([
        ["the stored choice wins", "es", ["ja-JP"], "ja-JP", "es"],
        ["the first system language we speak", null, ["fr-FR", "ja-JP", "en-US"], "fr-FR", "ja"],
        ["English when none is spoken", null, ["fr-FR", "de"], "fr-FR", "en"],
        ["the single language when the list is empty", null, [], "zh-HK", "zh"],
        ["an invalid stored value counts as none", "EN", ["es-MX"], "es-MX", "es"],
    ])("detects: %s", (_label, stored, languages, language, expected) => {
        if (stored !== null) window.localStorage.setItem("kavrel.desktop.locale", stored);
        setSystemLanguages(languages, language);
        expect(detectLocale()).toBe(expected);
    });

    it("joins names and tags the page per language", () => {
        expect(joinNames(["Codex"], "zh")).toBe("Codex");
        expect(joinNames(["Codex", "Pi"], "zh")).toBe("Codex、Pi");
        expect(joinNames(["Codex", "Pi"], "ja")).toBe("Codex、Pi");
        expect(joinNames(["Codex", "Pi"], "en")).toBe("Codex, Pi");
        expect(joinNames(["Codex", "Pi"], "es")).toBe("Codex, Pi");
        expect(LANGUAGES.map(({ id }) => pageLanguage(id))).toEqual([
            "zh-CN",
            "en",
            "ja-JP",
            "es-ES",
        ]);
    });

    it("formats dates with the language's date tag", () => {
        const when = Date.UTC(2026, 0, 5, 12, 0);
        const expected = new Intl.DateTimeFormat("en-US", {
            dateStyle: "medium",
            timeStyle: "short",
        }).format(when);
        expect(formatDateTime(when, "en")).toBe(expected);
        expect(formatDateTime(when, "en")).toContain("2026");
    });
});
