// The catalogue's shape and the language helpers: translate, tag mapping, start-up language,
// stored choice, name joining and date formatting.

import { spawnSync } from "node:child_process";

import { afterEach, describe, expect, it, vi } from "vitest";

import { PLURAL_FORMS, UI_TEXTS } from "../../src/texts/catalogue.js";
import {
    installFailureReason,
    isRefusal,
    recogniseFailure,
    serviceText,
    shellWord,
} from "../../src/texts/failures.js";
import {
    LANGUAGES,
    NAME_SHOWN_MAX,
    cutTitle,
    detectLocale,
    formatDateTime,
    isolate,
    joinNames,
    joinSentences,
    labelValue,
    languageFromTag,
    pageLanguage,
    readStoredLocale,
    shownName,
    storeLocale,
    translate,
} from "../../src/texts/i18n.js";
import {
    installFailure,
    labelled,
    message,
    messageList,
    renderLines,
} from "../../src/texts/messages.js";

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function setSystemLanguages(languages, language) {
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.spyOn(navigator, "language", "get").mockReturnValue(language);
}

describe("catalogue", () => {
    const english = Object.keys(UI_TEXTS.en);

    // The 194 keys of the screens, plus the Linux install hint, the running password change, the
    // hint and button of the command that installs an update by hand, the sign-out that did not
    // complete, each language's label and sentence punctuation, the canvas controls, the video
    // aspects, the common failures, the gateway's port held by another user or copy, a generation
    // that failed without a reason, the earlier result a failed node shows, an old canvas that
    // cannot be read, an install's progress, the reasons it failed and the notices of one that
    // succeeded, the canvas list rebuilt from local storage (beside the one rebuilt from the
    // database), the writes refused and the programs not run for a folder, link or file another
    // account could change (and the runtime badge saying so), the folders left off a launched
    // tool's PATH for the same reasons, the graph view's screen-reader
    // texts, the update's own failures, files that cannot be saved, a user named with their id,
    // the gateway's port still closing, the line above the tools that Configure all could not
    // configure, a file in the update folder's way, and the line over the items of a long list
    // that are folded away, and what the native side could not do and why, for every other
    // failure it can send (58 keys), what a configure run that succeeded did not do or lost, npm
    // not run for a settings file or a prefix another account could change, and a program behind
    // more interpreters than the system runs, another program writing a file at the same moment
    // (nothing changed, its file written over, its save lost or maybe lost, or more than one), a
    // folder that cannot be watched for its saves (and the system's limit of watches reached), npm
    // not asked which settings it reads, every reason the system can give, in groups, a setting
    // that names a program or a file another account could change, or one that cannot be told,
    // and the latest changes that could not be stored before the window goes.
    it("holds the 386 keys in every language, in the same order", () => {
        expect(english).toHaveLength(386);
        expect(new Set(english).size).toBe(386);
        expect(Object.keys(UI_TEXTS)).toEqual(LANGUAGES.map((l) => l.id));
        for (const { id } of LANGUAGES) expect(Object.keys(UI_TEXTS[id])).toEqual(english);
    });

    it("tells Linux users that Node.js is set up for them, in every language", () => {
        for (const { id } of LANGUAGES) {
            expect(UI_TEXTS[id].installHintLinux, id).not.toMatch(/Homebrew|winget/);
            expect(UI_TEXTS[id].installHintLinux, id).toContain("Node.js");
        }
    });

    it("keeps the same placeholders and only the known ones", () => {
        const known = new Set([
            ...["n", "name", "names", "path", "version"],
            ...["label", "value", "first", "next", "status", "port", "who"],
            ...["elapsed", "reason", "m", "s", "command", "entry", "file", "prefix", "depth"],
            ...["uid", "source", "target", "x", "y", "setting", "named"],
        ]);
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
            "never fills a placeholder that a value brings along",
            "en",
            "x",
            { names: "{path}", path: "C:\\a" },
            "{names}! {path}",
            "{path}! C:\\a",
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

describe("counts", () => {
    it.each([
        ["en", "selectedModelsCount", 1, "1 model selected"],
        ["en", "selectedModelsCount", 0, "0 models selected"],
        ["en", "selectedModelsCount", 2, "2 models selected"],
        ["en", "canvasNodeCount", 1, "1 node"],
        ["en", "canvasNodeCount", 12, "12 nodes"],
        ["es", "selectedModelsCount", 1, "1 modelo seleccionado"],
        ["es", "canvasNodeCount", 1, "1 nodo"],
        ["es", "canvasNodeCount", 0, "0 nodos"],
        ["es", "canvasNodeCount", 3, "3 nodos"],
        ["zh", "canvasNodeCount", 1, "1 个节点"],
        ["ja", "selectedModelsCount", 1, "1 個のモデルを選択中"],
        ["en", "configureAll", 1, "Configure all (1)"],
        ["en", "canvasCount", 1, "1 / 50 saved"],
    ])("%s %s with %i", (language, key, n, expected) => {
        expect(translate(language, key, { n })).toBe(expected);
    });

    // A count followed by a word ("{n} nodes") agrees with it in every form the language has.
    it("gives every counted word the forms of its language's plural rules", () => {
        for (const { id } of LANGUAGES) {
            const categories = new Intl.PluralRules(id).resolvedOptions().pluralCategories;
            const forms = PLURAL_FORMS[id];
            for (const [key, byCategory] of Object.entries(forms)) {
                expect(Object.hasOwn(UI_TEXTS[id], key), `${id}.${key}`).toBe(true);
                for (const [category, text] of Object.entries(byCategory)) {
                    expect(categories, `${id}.${key}.${category}`).toContain(category);
                    expect(placeholders(text)).toEqual(placeholders(UI_TEXTS[id][key]));
                }
            }
            const counted = Object.keys(UI_TEXTS[id]).filter((key) =>
                /\{n\} \p{L}/u.test(UI_TEXTS[id][key]),
            );
            for (const key of counted) {
                for (const category of categories.filter((c) => c === "one")) {
                    expect(forms[key]?.[category], `${id}.${key}.${category}`).toBeTypeOf("string");
                }
            }
        }
    });
});

describe("punctuation", () => {
    it.each([
        ["zh", "模型：Codex", "已配置 Codex。请重启 Codex 后使用。"],
        ["ja", "モデル：Codex", "Codex を設定しました。Codex を再起動すると使えます。"],
        ["en", "Model: Codex", "Codex configured. Restart Codex to use it."],
        ["es", "Modelo: Codex", "Codex configurado. Reinicia Codex para usarlo."],
    ])("%s writes a label and a value, and sentences in a row, its own way", (id, label, two) => {
        const t = (key) => translate(id, key, { name: "Codex" });
        expect(labelValue(id, t("modelLabel"), "Codex")).toBe(label);
        expect(joinSentences(id, [t("configured"), t("restart")])).toBe(two);
        expect(joinSentences(id, [])).toBe("");
        expect(joinSentences(id, ["one"])).toBe("one");
    });

    it("never fills a placeholder that a value brings along", () => {
        expect(labelValue("en", "{value}", "{label}")).toBe("{value}: {label}");
        expect(joinSentences("en", ["{next}", "{first}"])).toBe("{next} {first}");
    });
});

describe("failures", () => {
    const http = (status) => ({ key: "failureHttp", values: { status } });
    const timeout = { key: "failureTimeout" };
    const unreachable = { key: "failureUnreachable" };
    it.each([
        ["could not load model catalog: HTTP 500 Internal Server Error", http("500")],
        ["could not load account balance: HTTP 403 Forbidden", http("403")],
        ["could not provision API key: HTTP 499 <unknown status code>", http("499")],
        ["authorization failed: HTTP 400 Bad Request", http("400")],
        ["update check returned HTTP 500", http("500")],
        ["installer download returned HTTP 404", http("404")],
        ["HTTP 404", http("404")],
        // The service said why: its words are shown.
        ["HTTP 402: Balance too low", null],
        // A step of the native side: its words are under the line.
        ["could not provision API key: plan required", { key: "stepKeyRefused" }],
        [
            "catalog request failed: Operation timed out after 30010 milliseconds with 0 bytes received",
            timeout,
        ],
        [
            "request failed: Operation timed out after 1020 milliseconds with 3 out of 100 bytes received",
            timeout,
        ],
        ["request failed: Connection timed out after 15001 milliseconds", timeout],
        ["request failed: Resolving timed out after 5000 milliseconds", timeout],
        [
            "request failed: Failed to connect to h port 443 after 15000 ms: Timeout was reached",
            timeout,
        ],
        ["request failed: operation timed out: no data received within the read limit", timeout],
        [
            "account request failed: Failed to connect to 127.0.0.1 port 18080 after 0 ms: Couldn't connect to server",
            unreachable,
        ],
        [
            "request failed: Failed to connect to h port 443 after 3 ms: Could not connect to server",
            unreachable,
        ],
        ["key provisioning request failed: Could not resolve host: kavrelon.example", unreachable],
        ["request failed: Empty reply from server", unreachable],
        ["request failed: Recv failure: Connection reset by peer", unreachable],
        [
            "update check failed: error sending request for url (https://kavrelon.example/api/desktop/version)",
            unreachable,
        ],
        [
            "proxy port 15721 is unavailable: Address already in use",
            { key: "failurePortTaken", values: { port: "15721" } },
        ],
        [
            "proxy port 15721 is unavailable: Permission denied",
            { key: "stepGatewayStart", values: { port: "15721" }, cause: "causePermission" },
        ],
        [
            "proxy port 15721 is still closing the connections of a program that held it; try again in about a minute",
            { key: "proxyPortClosing", values: { port: "15721" } },
        ],
        // Time-outs that are not the server's.
        ["authorization timed out; please try again", { key: "stepSignInTimeout" }],
        ["installer timed out", { key: "stepInstall" }],
        ["not signed in; please sign in again", { key: "stepNotSignedIn" }],
    ])("%s", (text, expected) => {
        expect(recogniseFailure(text)).toEqual(expected);
    });

    it.each([
        [
            'HTTP 402: {"error":{"code":"insufficient_balance","message":"Balance too low"}}',
            "HTTP 402: Balance too low",
        ],
        [
            'HTTP 500 Internal Server Error: {"message":"down"}',
            "HTTP 500 Internal Server Error: down",
        ],
        ['HTTP 400: {"error":"bad prompt"}', "HTTP 400: bad prompt"],
        [
            'task failed: HTTP 429: {"error":{"message":"slow down"}}',
            "task failed: HTTP 429: slow down",
        ],
        ['HTTP 402: {"error":{"code":"x"}}', 'HTTP 402: {"error":{"code":"x"}}'],
        ['HTTP 402: {"error":{"message":" "}}', 'HTTP 402: {"error":{"message":" "}}'],
        ["HTTP 402: {not json", "HTTP 402: {not json"],
        [
            'HTTP 402: {"error":{"message":"a"}} trailing',
            'HTTP 402: {"error":{"message":"a"}} trailing',
        ],
    ])("reads the service's message in %s", (text, expected) => {
        expect(serviceText(text)).toBe(expected);
    });

    // Another account could change where a write would land: the folder (or link) and the
    // remedy in the language shown, the native text under it.
    describe("a refused write", () => {
        const home = "/home/ana";
        const config = `${home}/.config/Kavrelon Desktop`;
        const groupWritable = `refusing to write ${config}: other users can write to the folder ${home}`;
        it.each([
            [groupWritable, "folderOthersCanWrite", home, `chmod g-w,o-w ${home}`],
            [
                `create download folder failed: refusing to write ${home}/.cache/kavrel-desktop-downloads: other users can write to the folder ${home}/my cache`,
                "folderOthersCanWrite",
                `${home}/my cache`,
                `chmod g-w,o-w '${home}/my cache'`,
            ],
            [
                `refusing to write /tmp/c/kavrel-desktop-update/k.deb: the folder /tmp/c/kavrel-desktop-update belongs to another user`,
                "folderOtherOwner",
                "/tmp/c/kavrel-desktop-update",
                "chmod g-w,o-w /tmp/c/kavrel-desktop-update",
            ],
            [
                `refusing to write ${home}/.codex/config.toml: the link ${home}/.codex/config.toml belongs to another user`,
                "linkOtherOwner",
                `${home}/.codex/config.toml`,
                `chmod g-w,o-w ${home}/.codex/config.toml`,
            ],
            [
                `refusing to write ${home}/x: other users can write to the folder ${home}/it's`,
                "folderOthersCanWrite",
                `${home}/it's`,
                `chmod g-w,o-w '${home}/it'\\''s'`,
            ],
        ])("%s", (text, key, path, command) => {
            expect(recogniseFailure(text)).toEqual({ key, values: { path, command } });
        });

        it.each([
            [
                "zh",
                "Kavrelon Desktop 没有写入任何内容：这台电脑上的其他用户可以修改文件夹 /home/ana。请在终端中运行 chmod g-w,o-w /home/ana 取消他们的写入权限，然后重试。",
            ],
            [
                "en",
                "Kavrelon Desktop stopped before writing: other users of this computer can change the folder /home/ana. Remove their write access with chmod g-w,o-w /home/ana in a terminal, then try again.",
            ],
            [
                "ja",
                "Kavrelon Desktop は何も書き込まずに中止しました：このコンピューターの他のユーザーがフォルダー /home/ana を変更できます。ターミナルで chmod g-w,o-w /home/ana を実行して書き込み権限を外してから、もう一度お試しください。",
            ],
            [
                "es",
                "Kavrelon Desktop se detuvo antes de escribir: otros usuarios de este equipo pueden cambiar la carpeta /home/ana. Quítales el permiso de escritura con chmod g-w,o-w /home/ana en un terminal y vuelve a intentarlo.",
            ],
        ])("is worded in %s with the native text under it", (language, text) => {
            expect(renderLines(groupWritable, language)).toEqual({
                text,
                details: [groupWritable],
                commands: ["chmod g-w,o-w /home/ana"],
            });
        });

        it("names the folder or link and what mends it in every language", () => {
            for (const { id } of LANGUAGES) {
                const values = { path: "/p", command: "chmod g-w,o-w /p" };
                for (const key of ["folderOthersCanWrite", "runFolderOthersCanWrite"]) {
                    const others = translate(id, key, values);
                    expect(others, `${id}.${key}`).toContain("/p");
                    expect(others, `${id}.${key}`).toContain("chmod g-w,o-w /p");
                }
                for (const key of [
                    "folderOtherOwner",
                    "linkOtherOwner",
                    "runFolderOtherOwner",
                    "runLinkOtherOwner",
                    "runFileOtherOwner",
                ]) {
                    expect(translate(id, key, values), `${id}.${key}`).toContain("/p");
                }
                expect(translate(id, "runFileOthersCanWrite", values)).toContain(
                    "chmod g-w,o-w /p",
                );
                // A folder left off a launched tool's PATH names that folder too.
                const entry = { ...values, entry: "/e/bin" };
                for (const key of [
                    "pathFolderOthersCanWrite",
                    "pathFolderOtherOwner",
                    "pathLinkOtherOwner",
                    "pathFileOtherOwner",
                    "pathFileOthersCanWrite",
                ]) {
                    const text = translate(id, key, entry);
                    expect(text, `${id}.${key}`).toContain("/e/bin");
                    expect(text, `${id}.${key}`).toContain("/p");
                    if (key.endsWith("OthersCanWrite")) {
                        expect(text, `${id}.${key}`).toContain("chmod g-w,o-w /p");
                    }
                }
            }
        });
    });

    // The program's own Node.js was not run: another account could change its folder or a link
    // on the way. Said as the refused writes are, for the Node.js check and for an install.
    describe("a refused program", () => {
        const node = "/home/ana/.local/node";
        const refused = `refusing to run ${node}/bin/node: the folder ${node} belongs to another user`;
        it.each([
            [
                `refusing to run ${node}/bin/node: other users can write to the folder /home/ana/.local`,
                "runFolderOthersCanWrite",
                "/home/ana/.local",
            ],
            [refused, "runFolderOtherOwner", node],
            [
                `refusing to run ${node}/bin/npm: the link ${node}/bin/npm belongs to another user`,
                "runLinkOtherOwner",
                `${node}/bin/npm`,
            ],
            [
                `refusing to run /home/ana/bin/node: the file /srv/her/node belongs to another user`,
                "runFileOtherOwner",
                "/srv/her/node",
            ],
            [
                `refusing to run ${node}/bin/npm: other users can write to the file ${node}/etc/npmrc`,
                "runFileOthersCanWrite",
                `${node}/etc/npmrc`,
            ],
        ])("%s", (text, key, path) => {
            expect(recogniseFailure(text)).toEqual({
                key,
                values: { path, command: `chmod g-w,o-w ${path}` },
            });
        });

        // A folder left off a launched tool's PATH, for itself or for a program in it.
        it.each([
            [
                `leaving ${node}/bin off PATH: other users can write to the folder ${node}/bin`,
                "pathFolderOthersCanWrite",
                `${node}/bin`,
                `${node}/bin`,
            ],
            [
                `leaving /home/ana/bin off PATH: refusing to run /home/ana/bin/node: the folder ${node} belongs to another user`,
                "pathFolderOtherOwner",
                "/home/ana/bin",
                node,
            ],
            [
                `leaving /usr/bin off PATH: refusing to run /usr/bin/npx: the link /usr/bin/npx belongs to another user`,
                "pathLinkOtherOwner",
                "/usr/bin",
                "/usr/bin/npx",
            ],
            [
                `leaving /home/ana/tools off PATH: refusing to run /home/ana/tools/npm: the file /home/ana/tools/npm belongs to another user`,
                "pathFileOtherOwner",
                "/home/ana/tools",
                "/home/ana/tools/npm",
            ],
            [
                `leaving /opt/b off PATH: refusing to run /opt/b/node: other users can write to the file /opt/b/node`,
                "pathFileOthersCanWrite",
                "/opt/b",
                "/opt/b/node",
            ],
        ])("%s", (text, key, entry, path) => {
            expect(recogniseFailure(text)).toEqual({
                key,
                values: { entry, path, command: `chmod g-w,o-w ${path}` },
            });
        });

        // A folder the app could not check: a link to itself, a name too long (a raw line of
        // 4,701 characters, 1,300 px high), a folder it may not read.
        it.each([
            [
                "Too many levels of symbolic links",
                "/home/ana/loop 没有放入它的 PATH：Kavrelon Desktop 无法检查谁可以修改它。路径中的某个链接形成了循环。",
                "/home/ana/loop se dejó fuera de su PATH: Kavrelon Desktop no pudo comprobar quién puede cambiarla. Un enlace de la ruta forma un círculo.",
            ],
            [
                "File name too long",
                "/home/ana/loop 没有放入它的 PATH：Kavrelon Desktop 无法检查谁可以修改它。路径中的某个名称太长。",
                "/home/ana/loop se dejó fuera de su PATH: Kavrelon Desktop no pudo comprobar quién puede cambiarla. Un nombre de la ruta es demasiado largo.",
            ],
        ])("words a folder left off PATH that could not be checked: %s", (cause, zh, es) => {
            const text = `leaving /home/ana/loop off PATH: cannot check it: read folder /home/ana/loop: ${cause}`;
            expect(renderLines(text, "zh")).toEqual({ text: zh, details: [text] });
            expect(renderLines(text, "es")).toEqual({ text: es, details: [text] });
            // A folder whose name is long is cut on the line, whole in its tooltip.
            const long = `/home/ana/${"n".repeat(4_600)}`;
            const native = `leaving ${long} off PATH: cannot check it: ${long}: ${cause}`;
            const lines = renderLines(native, "en");
            expect(lines.text.length).toBeLessThan(250);
            expect(lines.title).toContain(long);
            expect(lines.details).toEqual([native]);
        });

        // npm not run for a settings file it would read, nor into a prefix, another account could
        // change; a program behind more interpreters than the system runs one inside another; a
        // setting that names another account's program or file.
        it.each([
            [
                "refusing to run /usr/bin/npm with the settings file /home/ana/.npmrc: the file /srv/her/npmrc belongs to another user",
                "npmSettingsFileOtherOwner",
                { file: "/home/ana/.npmrc", path: "/srv/her/npmrc" },
            ],
            [
                "refusing to run /usr/bin/npm with the settings file /tmp/x/npmrc: other users can write to the folder /tmp/x",
                "npmSettingsFolderOthersCanWrite",
                { file: "/tmp/x/npmrc", path: "/tmp/x" },
            ],
            [
                "refusing to run /usr/bin/npm with the settings file /opt/p/etc/npmrc: the folder /opt/p belongs to another user",
                "npmSettingsFolderOtherOwner",
                { file: "/opt/p/etc/npmrc", path: "/opt/p" },
            ],
            [
                "refusing to run /usr/bin/npm with the settings file /home/ana/.npmrc: the link /home/ana/.npmrc belongs to another user",
                "npmSettingsLinkOtherOwner",
                { file: "/home/ana/.npmrc", path: "/home/ana/.npmrc" },
            ],
            [
                "refusing to run /usr/bin/npm with the settings file /etc/npm: rc: other users can write to the file /etc/npm: rc",
                "npmSettingsFileOthersCanWrite",
                { file: "/etc/npm: rc", path: "/etc/npm: rc", command: "'/etc/npm: rc'" },
            ],
            [
                "refusing to install Gemini CLI with npm into /usr/local: other users can write to the folder /usr/local/bin",
                "npmPrefixFolderOthersCanWrite",
                { prefix: "/usr/local", path: "/usr/local/bin" },
            ],
            [
                "refusing to install Pi with npm into /home/ana/.npm-global: the folder /srv/her belongs to another user",
                "npmPrefixFolderOtherOwner",
                { prefix: "/home/ana/.npm-global", path: "/srv/her" },
            ],
            [
                "refusing to install Pi with npm into /opt/p: the link /opt/p/bin belongs to another user",
                "npmPrefixLinkOtherOwner",
                { prefix: "/opt/p", path: "/opt/p/bin" },
            ],
            [
                "refusing to run /home/ana/bin/pi: the interpreters (#! lines) lead more than 5 deep, to /opt/i6",
                "runTooManyInterpreters",
                { depth: "5", path: "/opt/i6" },
            ],
            // A setting that names a program to run or a file to load: NODE_OPTIONS, npm's own.
            [
                "installer could not start: refusing to run /usr/bin/bash with NODE_OPTIONS naming /srv/her/hook: the file /srv/her/hook.js belongs to another user",
                "settingFileOtherOwner",
                { setting: "NODE_OPTIONS", named: "/srv/her/hook", path: "/srv/her/hook.js" },
            ],
            [
                "refusing to run /usr/bin/npm with script-shell naming /tmp/x/sh: other users can write to the folder /tmp/x",
                "settingFolderOthersCanWrite",
                { setting: "script-shell", named: "/tmp/x/sh", path: "/tmp/x" },
            ],
            [
                "refusing to run /usr/bin/node with npm_config_script_shell naming /opt/p/sh: the folder /opt/p belongs to another user",
                "settingFolderOtherOwner",
                { setting: "npm_config_script_shell", named: "/opt/p/sh", path: "/opt/p" },
            ],
            [
                "could not open the Claude Desktop download page: refusing to run /usr/bin/xdg-open with BROWSER naming firefox: the link /home/ana/bin/firefox belongs to another user",
                "settingLinkOtherOwner",
                { setting: "BROWSER", named: "firefox", path: "/home/ana/bin/firefox" },
            ],
            [
                "refusing to run /usr/bin/npm with node-options naming --require=/a b/x.js: other users can write to the file /a b/x.js",
                "settingFileOthersCanWrite",
                {
                    setting: "node-options",
                    named: "--require=/a b/x.js",
                    path: "/a b/x.js",
                    command: "'/a b/x.js'",
                },
            ],
        ])("%s", (text, key, values) => {
            const failure = recogniseFailure(text);
            expect(failure).toEqual({
                key,
                values: { ...values, command: `chmod g-w,o-w ${values.command ?? values.path}` },
            });
            expect(isRefusal(failure)).toBe(true);
        });

        it("names a setting whose program or file cannot be told", () => {
            const text =
                "refusing to run /usr/bin/node: cannot check it: NODE_OPTIONS: cannot tell which file dotenv/config is: node looks for it from the folder it runs in";
            const failure = recogniseFailure(text);
            expect(failure).toMatchObject({
                key: "settingUnknown",
                values: { setting: "NODE_OPTIONS", named: "dotenv/config" },
            });
            expect(isRefusal(failure)).toBe(true);
            expect(renderLines(installFailure("Gemini CLI", false, text), "en").text).toBe(
                "Gemini CLI could not be installed. Kavrelon Desktop stopped before running a program: NODE_OPTIONS names dotenv/config, and which program or file that is cannot be told (it would be looked for from the folder of the moment). Name it by its full path, or remove it from NODE_OPTIONS, then try again.",
            );
        });

        it.each([
            [
                "zh",
                "Kavrelon Desktop 没有运行任何程序：NODE_OPTIONS 指向 /srv/her/hook.js，而文件 /srv/her/hook.js 属于这台电脑上的另一个用户。请从 NODE_OPTIONS 中删除 /srv/her/hook.js，然后重试。",
            ],
            [
                "en",
                "Kavrelon Desktop stopped before running a program: NODE_OPTIONS names /srv/her/hook.js, and the file /srv/her/hook.js belongs to another user of this computer. Remove /srv/her/hook.js from NODE_OPTIONS, then try again.",
            ],
            [
                "ja",
                "Kavrelon Desktop はプログラムを実行せずに中止しました：NODE_OPTIONS は /srv/her/hook.js を指定していますが、ファイル /srv/her/hook.js はこのコンピューターの別のユーザーのものです。NODE_OPTIONS から /srv/her/hook.js を削除してから、もう一度お試しください。",
            ],
            [
                "es",
                "Kavrelon Desktop se detuvo antes de ejecutar un programa: NODE_OPTIONS indica /srv/her/hook.js, y el archivo /srv/her/hook.js pertenece a otro usuario de este equipo. Quita /srv/her/hook.js de NODE_OPTIONS y vuelve a intentarlo.",
            ],
        ])("words a setting naming another account's file in %s", (language, text) => {
            const native =
                "refusing to run /usr/bin/node with NODE_OPTIONS naming /srv/her/hook.js: the file /srv/her/hook.js belongs to another user";
            expect(renderLines(native, language)).toEqual({ text, details: [native] });
        });

        it("names a folder left off PATH for a program behind too many interpreters", () => {
            expect(
                recogniseFailure(
                    "leaving /opt/b off PATH: refusing to run /opt/b/node: the interpreters (#! lines) lead more than 5 deep, to /opt/i6",
                ),
            ).toEqual({
                key: "pathTooManyInterpreters",
                values: {
                    entry: "/opt/b",
                    depth: "5",
                    path: "/opt/i6",
                    command: "chmod g-w,o-w /opt/i6",
                },
            });
        });

        it.each([
            [
                "zh",
                "Gemini CLI 安装失败。Kavrelon Desktop 没有运行 npm：npm 会从 /home/ana/.npmrc 读取设置，而文件 /srv/her/npmrc 属于这台电脑上的另一个用户。请删除 /home/ana/.npmrc，或删除指向它的 npm 设置或 NPM_CONFIG_ 环境变量，然后重试。",
                "Gemini CLI 安装失败。Kavrelon Desktop 没有安装任何内容：npm 会安装到 /usr/local，而这台电脑上的其他用户可以修改文件夹 /usr/local/bin。请在终端中运行 chmod g-w,o-w /usr/local/bin 取消他们的写入权限，或把 npm 的 prefix 设置为你自己的文件夹，然后重试。",
            ],
            [
                "en",
                "Gemini CLI could not be installed. Kavrelon Desktop stopped before running npm: npm would read its settings from /home/ana/.npmrc, and the file /srv/her/npmrc belongs to another user of this computer. Remove /home/ana/.npmrc, or the npm setting or NPM_CONFIG_ variable that names it, then try again.",
                "Gemini CLI could not be installed. Kavrelon Desktop stopped before installing: npm would install into /usr/local, and other users of this computer can change the folder /usr/local/bin. Remove their write access with chmod g-w,o-w /usr/local/bin in a terminal, or set npm's prefix to a folder of your own, then try again.",
            ],
            [
                "ja",
                "Gemini CLI をインストールできませんでした。Kavrelon Desktop は npm を実行せずに中止しました：npm は /home/ana/.npmrc から設定を読み込みますが、ファイル /srv/her/npmrc はこのコンピューターの別のユーザーのものです。/home/ana/.npmrc を削除するか、これを指定している npm の設定または NPM_CONFIG_ 環境変数を削除してから、もう一度お試しください。",
                "Gemini CLI をインストールできませんでした。Kavrelon Desktop はインストールせずに中止しました：npm は /usr/local にインストールしますが、このコンピューターの他のユーザーがフォルダー /usr/local/bin を変更できます。ターミナルで chmod g-w,o-w /usr/local/bin を実行して書き込み権限を外すか、npm の prefix を自分のフォルダーに設定してから、もう一度お試しください。",
            ],
            [
                "es",
                "No se pudo instalar Gemini CLI. Kavrelon Desktop se detuvo antes de ejecutar npm: npm leería su configuración de /home/ana/.npmrc, y el archivo /srv/her/npmrc pertenece a otro usuario de este equipo. Elimina /home/ana/.npmrc, o el ajuste de npm o la variable NPM_CONFIG_ que lo indica, y vuelve a intentarlo.",
                "No se pudo instalar Gemini CLI. Kavrelon Desktop se detuvo antes de instalar: npm instalaría en /usr/local, y otros usuarios de este equipo pueden cambiar la carpeta /usr/local/bin. Quítales el permiso de escritura con chmod g-w,o-w /usr/local/bin en un terminal, o configura como prefix de npm una carpeta tuya, y vuelve a intentarlo.",
            ],
        ])(
            "words npm's settings file and prefix in %s as why an install failed",
            (language, settings, prefix) => {
                const settingsText =
                    "refusing to run /usr/bin/npm with the settings file /home/ana/.npmrc: the file /srv/her/npmrc belongs to another user";
                const prefixText =
                    "refusing to install Gemini CLI with npm into /usr/local: other users can write to the folder /usr/local/bin";
                expect(
                    renderLines(installFailure("Gemini CLI", false, settingsText), language),
                ).toEqual({
                    text: settings,
                    details: [settingsText],
                });
                expect(
                    renderLines(installFailure("Gemini CLI", false, prefixText), language),
                ).toEqual({
                    text: prefix,
                    details: [prefixText],
                    commands: ["chmod g-w,o-w /usr/local/bin"],
                });
            },
        );

        it.each([
            [
                "zh",
                `Kavrelon Desktop 没有运行任何程序：文件夹 ${node} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。`,
                `Codex 安装失败。Kavrelon Desktop 没有运行任何程序：文件夹 ${node} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。`,
            ],
            [
                "en",
                `Kavrelon Desktop stopped before running a program: the folder ${node} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.`,
                `Codex could not be installed. Kavrelon Desktop stopped before running a program: the folder ${node} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.`,
            ],
            [
                "ja",
                `Kavrelon Desktop はプログラムを実行せずに中止しました：フォルダー ${node} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。`,
                `Codex をインストールできませんでした。Kavrelon Desktop はプログラムを実行せずに中止しました：フォルダー ${node} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。`,
            ],
            [
                "es",
                `Kavrelon Desktop se detuvo antes de ejecutar un programa: la carpeta ${node} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda y vuelve a intentarlo.`,
                `No se pudo instalar Codex. Kavrelon Desktop se detuvo antes de ejecutar un programa: la carpeta ${node} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda y vuelve a intentarlo.`,
            ],
        ])("is worded in %s, alone and as why an install failed", (language, text, install) => {
            expect(renderLines(refused, language)).toEqual({ text, details: [refused] });
            expect(renderLines(installFailure("Codex", false, refused), language)).toEqual({
                text: install,
                details: [refused],
            });
        });
    });

    it("words a failure in the language shown and keeps the native text as its detail", () => {
        const native = "could not load model catalog: HTTP 500 Internal Server Error";
        expect(renderLines(native, "zh")).toEqual({
            text: "服务器返回了错误（HTTP 500）。",
            details: [native],
        });
        expect(renderLines(labelled(message("updateFailed"), native), "ja")).toEqual({
            text: "アップデートに失敗しました：サーバーがエラーを返しました（HTTP 500）。",
            details: [native],
        });
        // Under a name, the detail is the native text alone: the line names the tool once.
        expect(renderLines(labelled("Codex", native), "en")).toEqual({
            text: "Codex: The server answered with an error (HTTP 500).",
            details: [native],
        });
        expect(renderLines("Codex installed.", "zh")).toEqual({
            text: "Codex installed.",
            details: [],
        });
    });

    // Texts an install answers that tell no reason the page can name, beside ones it can.
    it.each([
        ["installer timed out", "installReasonTimeout"],
        ["  installer timed out\n", "installReasonTimeout"],
        [
            "Claude Code was installed, but its program /x/claude is empty: the disk may be full.",
            "installReasonDiskFull",
        ],
        ["write Node.js archive failed: No space left on device", "installReasonDiskFull"],
        [
            "Node.js was not installed: the disk is full (tar: no space left on device). Free some space, then install it again.",
            "installReasonDiskFull",
        ],
        ["installer could not start: Permission denied", "installReasonPermission"],
        [
            "install script download failed: Failed to connect to claude.ai port 443 after 3 ms: Couldn't connect to server",
            "installReasonNetwork",
        ],
        [
            "Claude Code was installed, but it does not start: its version command did not answer within 10 s",
            null,
        ],
        ["Gemini CLI needs Node.js >=20, but Node.js 18.19.0 is installed", null],
        ["installer exited with exit code: 1", null],
        ["npm error code ETARGET\nnpm error notarget No matching version found", null],
        [undefined, null],
    ])("reads why an install failed from %j", (text, reason) => {
        expect(installFailureReason(text)).toBe(reason);
    });

    it("folds an install's native text under the sentence, and leaves it out when there is none", () => {
        expect(
            renderLines(installFailure("Codex", false, " installer timed out \n"), "es"),
        ).toEqual({
            text: "No se pudo instalar Codex: el instalador tardó demasiado y se detuvo.",
            details: [],
            log: "installer timed out",
        });
        expect(renderLines(installFailure("Codex", true, ""), "en")).toEqual({
            text: "Codex could not be updated.",
            details: [],
        });
    });
});

// Native texts the page words in the language shown, in [zh, en, ja, es]; the native text stays
// as the line's detail.
describe("native texts in the language shown", () => {
    const READ_ONLY = [
        "Kavrelon Desktop 无法保存它的文件：所在的磁盘或文件夹是只读的。",
        "Kavrelon Desktop could not save its files: the disk or folder is read-only.",
        "Kavrelon Desktop のファイルを保存できませんでした：ディスクまたはフォルダーが読み取り専用です。",
        "Kavrelon Desktop no pudo guardar sus archivos: el disco o la carpeta son de solo lectura.",
    ];
    const DISK_FULL = [
        "磁盘空间已满，无法保存安装程序。请释放一些空间后重试。",
        "The disk is full, so the installer could not be saved. Free some space, then try again.",
        "ディスクの空き容量がないため、インストーラーを保存できませんでした。空き容量を増やしてから、もう一度お試しください。",
        "El disco está lleno y no se pudo guardar el instalador. Libera espacio e inténtalo de nuevo.",
    ];
    it.each([
        [
            "installer SHA-256 does not match",
            [
                "下载的安装程序与公布的校验值不符，已被删除。请重试。",
                "The downloaded installer did not match its published checksum and was deleted. Try again.",
                "ダウンロードしたインストーラーが公開されているチェックサムと一致しなかったため、削除しました。もう一度お試しください。",
                "El instalador descargado no coincidía con su suma de comprobación publicada y se ha eliminado. Inténtalo de nuevo.",
            ],
        ],
        [
            "installer is larger than the 250 MB limit",
            [
                "安装程序超过 250 MB 的上限，未予保留。",
                "The installer is larger than the 250 MB limit, so it was not kept.",
                "インストーラーが上限の 250 MB を超えているため、保存しませんでした。",
                "El instalador supera el límite de 250 MB, así que no se ha guardado.",
            ],
        ],
        [
            "another copy of Kavrelon Desktop is opening an installer; try again when it is done",
            [
                "另一个 Kavrelon Desktop 正在打开安装程序。请等它完成后重试。",
                "Another copy of Kavrelon Desktop is opening an installer. Try again when it is done.",
                "別の Kavrelon Desktop がインストーラーを開いています。終わってからもう一度お試しください。",
                "Otra copia de Kavrelon Desktop está abriendo un instalador. Inténtalo de nuevo cuando termine.",
            ],
        ],
        [
            "read installer failed: error decoding response body",
            [
                "下载中途被中断，安装程序没有完整下载。请重试。",
                "The download was cut off before the whole installer arrived. Try again.",
                "ダウンロードが途中で切れ、インストーラーを最後まで受け取れませんでした。もう一度お試しください。",
                "La descarga se cortó antes de que llegara el instalador completo. Inténtalo de nuevo.",
            ],
        ],
        ["write installer failed: No space left on device", DISK_FULL],
        ...[
            "create update dir failed: /home/ada/.cache/kavrel-desktop-update: No space left on device",
            "create installer file failed: /home/ada/.cache/kavrel-desktop-update/kavrelon-desktop_0.3.0_amd64.deb: No space left on device",
        ].map((native) => [native, DISK_FULL]),
        // A file in the update folder's place, or in the place of a folder above it.
        ...[
            "create update dir failed: /home/ada/.cache/kavrel-desktop-update: File exists",
            "create update dir failed: /home/ada/.cache/kavrel-desktop-update: Not a directory",
        ].map((native) => [
            native,
            [
                "更新文件夹（或它上层的文件夹）所在的位置是一个文件，无法保存安装程序。请移走该文件后重试。",
                "A file stands where the update folder, or a folder above it, belongs, so the installer could not be saved. Move that file, then try again.",
                "アップデート用フォルダー（またはその上のフォルダー）の場所にファイルがあるため、インストーラーを保存できませんでした。そのファイルを移動してから、もう一度お試しください。",
                "Hay un archivo donde debería estar la carpeta de la actualización, o una carpeta superior, así que no se pudo guardar el instalador. Mueve ese archivo e inténtalo de nuevo.",
            ],
        ]),
        [
            "proxy port 15721 is still closing the connections of a program that held it; try again in about a minute",
            [
                "端口 15721 上，之前使用它的程序留下的连接仍在关闭，大约一分钟内就会释放。请稍后重试：重新打开“设置”，或重新启动 Kavrelon Desktop。",
                "Port 15721 is still closing the connections of a program that used it before; it is free again within about a minute. Try again shortly: open Settings again, or restart Kavrelon Desktop.",
                "ポート 15721 では、以前使っていたプログラムの接続がまだ閉じている途中です。1 分ほどで空きます。しばらくしてから「設定」を開き直すか、Kavrelon Desktop を再起動して、もう一度お試しください。",
                "El puerto 15721 todavía está cerrando las conexiones de un programa que lo usó antes; quedará libre en un minuto aproximadamente. Vuelve a intentarlo en breve: abre de nuevo Ajustes o reinicia Kavrelon Desktop.",
            ],
        ],
        ["create private file failed: Read-only file system", READ_ONLY],
        // The file named before the cause.
        [
            "create private file failed: /home/bob/.config/Kavrelon Desktop/.kavrel-tmp-7-1: Read-only file system",
            READ_ONLY,
        ],
        [
            "create private file failed: No space left on device",
            [
                "Kavrelon Desktop 无法保存它的文件：磁盘空间已满。",
                "Kavrelon Desktop could not save its files: the disk is full.",
                "Kavrelon Desktop のファイルを保存できませんでした：ディスクの空き容量がありません。",
                "Kavrelon Desktop no pudo guardar sus archivos: el disco está lleno.",
            ],
        ],
    ])("%s", (native, lines) => {
        LANGUAGES.forEach(({ id }, i) => {
            expect(renderLines(native, id), id).toEqual({ text: lines[i], details: [native] });
        });
    });

    it("names a user with their id as each language punctuates it", () => {
        const held = "proxy port 15721 is held by another user's program (user bob, uid 1001)";
        const who = LANGUAGES.map(
            ({ id }) => /[(（]([^)）]*)[)）]/.exec(renderLines(held, id).text)[1],
        );
        expect(who).toEqual(["bob，uid 1001", "bob, uid 1001", "bob、uid 1001", "bob, uid 1001"]);
        const unnamed = "proxy port 15721 is held by another user's program (uid 1001)";
        expect(renderLines(unnamed, "zh").text).toContain("（uid 1001）");
    });

    // What could not be done, then why when the system said it, the native text under both.
    it.each([
        [
            "create update dir failed: /home/ada/.cache/kavrel-desktop-update: Read-only file system",
            [
                "无法保存安装程序。磁盘或文件夹是只读的。",
                "The installer could not be saved. The disk or folder is read-only.",
                "インストーラーを保存できませんでした。ディスクまたはフォルダーが読み取り専用です。",
                "No se pudo guardar el instalador. El disco o la carpeta son de solo lectura.",
            ],
        ],
        [
            "write installer failed: /home/ada/.cache/kavrel-desktop-update/k.deb: Permission denied",
            [
                "无法保存安装程序。权限不足。",
                "The installer could not be saved. Permission was denied.",
                "インストーラーを保存できませんでした。アクセス権がありません。",
                "No se pudo guardar el instalador. Se denegó el permiso.",
            ],
        ],
        [
            "installer /home/ada/Downloads/kavrelon.AppImage is not a .deb package",
            [
                "提供的更新不是 Debian 软件包，未下载。",
                "The update offered is not a Debian package, so it was not downloaded.",
                "提供されたアップデートは Debian パッケージではないため、ダウンロードしませんでした。",
                "La actualización ofrecida no es un paquete de Debian, así que no se descargó.",
            ],
        ],
        [
            "create private file failed: Operation not permitted",
            [
                "Kavrelon Desktop 无法保存它的文件。权限不足。",
                "Kavrelon Desktop could not save its files. Permission was denied.",
                "Kavrelon Desktop のファイルを保存できませんでした。アクセス権がありません。",
                "Kavrelon Desktop no pudo guardar sus archivos. Se denegó el permiso.",
            ],
        ],
        [
            "remove credential device-token failed: create private file failed: Read-only file system",
            [
                "无法从这台电脑上删除已保存的登录信息。磁盘或文件夹是只读的。",
                "The stored sign-in could not be removed from this computer. The disk or folder is read-only.",
                "保存されたサインイン情報をこのコンピューターから削除できませんでした。ディスクまたはフォルダーが読み取り専用です。",
                "No se pudo eliminar de este equipo el inicio de sesión guardado. El disco o la carpeta son de solo lectura.",
            ],
        ],
        // Reasons once left in English: a network drive's, and one that holds a colon itself.
        [
            "read backup index failed: /home/ada/.local/share/kavrel/backups/index: Stale file handle",
            [
                "无法备份该工具的配置，因此没有改动它。网络驱动器找不到路径中的某个文件或文件夹了。",
                "The tool's configuration could not be backed up, so it was left as it was. A network drive lost track of a file or folder on the way.",
                "ツールの設定をバックアップできなかったため、変更しませんでした。ネットワークドライブがパスの途中のファイルまたはフォルダーを見失いました。",
                "No se pudo hacer una copia de seguridad de la configuración de la herramienta, así que se dejó como estaba. Una unidad de red perdió el rastro de un archivo o una carpeta de la ruta.",
            ],
        ],
        [
            "write installer failed: Too many references: cannot splice",
            [
                "无法保存安装程序。系统报告了意外的故障。",
                "The installer could not be saved. The system reported an unexpected fault.",
                "インストーラーを保存できませんでした。システムが予期しない障害を報告しました。",
                "No se pudo guardar el instalador. El sistema informó de un fallo inesperado.",
            ],
        ],
        // A reason that is not the system's: what could not be done alone.
        [
            "read backup index failed: /home/ada/.local/share/kavrel/backups/index: unexpected end of data",
            [
                "无法备份该工具的配置，因此没有改动它。",
                "The tool's configuration could not be backed up, so it was left as it was.",
                "ツールの設定をバックアップできなかったため、変更しませんでした。",
                "No se pudo hacer una copia de seguridad de la configuración de la herramienta, así que se dejó como estaba.",
            ],
        ],
    ])("words %s by what could not be done and why", (native, lines) => {
        LANGUAGES.forEach(({ id }, i) => {
            expect(renderLines(native, id), id).toEqual({ text: lines[i], details: [native] });
        });
    });
});

// A folder that cannot be watched for another program's saves, and another program writing a
// configuration file at the same moment: each worded by what happened, the native text under it.
describe("another program's saves", () => {
    const folder = "/home/ana/.codex";
    const refusal = (why) =>
        `cannot watch the folder ${folder} for a save of another program, which a rename could replace unseen: ${why}`;
    const limit = (what, setting, value) =>
        refusal(
            `the limit of inotify ${what} for this user is reached (${setting}); to raise it, run as root: sysctl ${setting}=${value}`,
        );

    // The user's limit reached: the command that raises it, copyable in every language.
    it.each([
        [
            limit("watches", "fs.inotify.max_user_watches", "524288"),
            "fs.inotify.max_user_watches=524288",
        ],
        [
            limit("instances", "fs.inotify.max_user_instances", "1024"),
            "fs.inotify.max_user_instances=1024",
        ],
        [
            `replace config failed: ${limit("watches", "fs.inotify.max_user_watches", "524288")}`,
            "fs.inotify.max_user_watches=524288",
        ],
    ])("%s", (native, setting) => {
        const command = `sysctl ${setting}`;
        expect(recogniseFailure(native)).toEqual({
            key: "watchLimitReached",
            values: { path: folder, command },
        });
        for (const { id } of LANGUAGES) {
            const lines = renderLines(native, id);
            expect(lines.commands, id).toEqual([command]);
            expect(lines.details, id).toEqual([native]);
            expect(lines.text, id).toContain(folder);
        }
    });

    it.each([
        [
            limit("watches", "fs.inotify.max_user_watches", "524288"),
            [
                "Kavrelon Desktop 没有替换文件夹 /home/ana/.codex 中的文件：你的用户已达到系统可监视文件夹数量的上限，因此无法监视该文件夹中其他程序的保存。请在终端中以 root 身份运行 sysctl fs.inotify.max_user_watches=524288 提高上限，然后重试。",
                "Kavrelon Desktop did not replace the file in the folder /home/ana/.codex: your user has reached the system's limit on watched folders, so it could not watch the folder for saves of other programs. Raise the limit by running sysctl fs.inotify.max_user_watches=524288 as root in a terminal, then try again.",
                "Kavrelon Desktop はフォルダー /home/ana/.codex のファイルを置き換えませんでした。このユーザーが監視できるフォルダー数がシステムの上限に達したため、このフォルダーで別のプログラムの保存を監視できません。ターミナルで root として sysctl fs.inotify.max_user_watches=524288 を実行して上限を引き上げてから、もう一度お試しください。",
                "Kavrelon Desktop no reemplazó el archivo de la carpeta /home/ana/.codex: tu usuario alcanzó el límite del sistema de carpetas vigiladas, así que no pudo vigilarla por si otros programas guardan en ella. Sube el límite ejecutando sysctl fs.inotify.max_user_watches=524288 como root en un terminal y vuelve a intentarlo.",
            ],
        ],
        // Any other reason: the folder, then the reason the system gave.
        [
            refusal("Too many open files"),
            [
                "Kavrelon Desktop 没有替换文件夹 /home/ana/.codex 中的文件：它无法监视该文件夹，另一个程序同时在那里保存的内容可能会被悄悄替换。打开的文件太多。",
                "Kavrelon Desktop did not replace the file in the folder /home/ana/.codex: it could not watch the folder, so a save another program made there at the same moment could have been replaced unseen. Too many files are open.",
                "Kavrelon Desktop はフォルダー /home/ana/.codex のファイルを置き換えませんでした。このフォルダーを監視できないため、別のプログラムが同時にそこへ保存した内容が気付かれないまま置き換えられるおそれがあります。開いているファイルが多すぎます。",
                "Kavrelon Desktop no reemplazó el archivo de la carpeta /home/ana/.codex: no pudo vigilar la carpeta, así que algo que otro programa guardara allí en ese mismo momento podría haberse reemplazado sin que se notara. Hay demasiados archivos abiertos.",
            ],
        ],
    ])("words %s in every language", (native, lines) => {
        LANGUAGES.forEach(({ id }, i) => {
            expect(renderLines(native, id).text, id).toBe(lines[i]);
        });
    });

    // What the native side says of a file another program wrote at the same moment, and the
    // other texts its helpers make, by the catalogue text that words each.
    const file = "/home/ana/.claude.json";
    const kept = ", and the file as the app read it is kept as /home/ana/b/.claude.json.3";
    const changing = `${file} kept changing while it was being configured (another program is writing it); `;
    const close = ". Close that program and try again.";
    const written = `${file} was changed by another program while it was being written; `;
    const untold =
        "the app could not tell whether that program saved a version just as the app replaced the file (more changed in its folder at once than the system reports), so such a version may be lost";
    const lost = "the version that program saved just as the app replaced the file is lost";
    const lostPuttingBack =
        "the version that program saved just as the app put the file back is lost";
    const lostOfAuth =
        "the version of /home/ana/.codex/auth.json that program saved just as the app put the file back is lost";
    const untoldPuttingBack =
        "the app could not tell whether that program saved a version just as the app put the file back (more changed in its folder at once than the system reports), so such a version may be lost";
    it.each([
        [`${changing}nothing was changed${close}`, "stepConfigBusy"],
        [`${written}nothing was changed`, "stepConfigBusy"],
        [`${changing}it now holds what that program wrote${close}`, "stepConfigOverwritten"],
        [`${changing}it now holds what that program wrote${kept}${close}`, "stepConfigOverwritten"],
        [
            `${changing}the version that program saved just as the app replaced the file is lost${close}`,
            "stepConfigSaveLost",
        ],
        [
            `${changing}the version that program saved just as the app replaced the file is lost${kept}${close}`,
            "stepConfigSaveLost",
        ],
        [
            `${written}the version it saved just as the file was replaced is lost`,
            "stepConfigSaveLost",
        ],
        [`${changing}${lostPuttingBack}${kept}${close}`, "stepConfigSaveLost"],
        [`${changing}${lost}; ${lostPuttingBack}${kept}${close}`, "stepConfigSavesLost"],
        [`${changing}${lost}; ${lostOfAuth}${kept}${close}`, "stepConfigSavesLost"],
        [`${changing}${lost}; ${untoldPuttingBack}${kept}${close}`, "stepConfigSavesMaybeLost"],
        [`${changing}${untold}; ${lostPuttingBack}${close}`, "stepConfigSavesMaybeLost"],
        [`${changing}${untold}; ${untoldPuttingBack}${kept}${close}`, "stepConfigSavesMaybeLost"],
        [
            `${changing}${lost}; ${lostPuttingBack}; ${untoldPuttingBack}${close}`,
            "stepConfigSavesMaybeLost",
        ],
        [
            `${written}the version it saved just as the file was put back is lost`,
            "stepConfigSaveLost",
        ],
        [`${changing}${untold}${close}`, "stepConfigSaveMaybeLost"],
        [`${changing}${untold}${kept}${close}`, "stepConfigSaveMaybeLost"],
        [
            `${written}whether it saved a version just as the file was replaced could not be told (more changed in its folder at once than the system reports), and such a version may be lost`,
            "stepConfigSaveMaybeLost",
        ],
        [
            "MiniMax Code is running and holds its config lock /home/ana/.minimax/config.lock; close it and retry.",
            "stepMinimaxLock",
        ],
        ["write backup failed: /home/ana/b/config.toml.4: the name is taken", "stepBackup"],
        ["write backup failed: /home/ana/b/config.toml.4: No space left on device", "stepBackup"],
        ["write Node.js archive failed: No space left on device", "stepDownload"],
        ["install script is unexpectedly large", "stepDownload"],
        [
            "could not ask npm which settings it reads: installer exited with exit code: 1",
            "stepNpmSettings",
        ],
        [
            "could not ask npm which settings it reads: npm answered no absolute prefix",
            "stepNpmSettings",
        ],
        [
            "/home/ana/.hermes/config.yaml: custom_providers must be a list; refusing to overwrite it",
            "stepConfigUnexpected",
        ],
        [
            "/home/ana/.config/Claude/configLibrary/_meta.json: Claude configLibrary _meta.json entries must be an array; refusing to overwrite it",
            "stepConfigUnexpected",
        ],
    ])("%s", (native, key) => {
        expect(recogniseFailure(native)?.key).toBe(key);
        const { values } = recogniseFailure(native);
        for (const { id } of LANGUAGES) {
            const lines = renderLines(native, id);
            // The reason the system gave, when it is one the page words, follows as a sentence.
            expect(lines.text, id).toContain(translate(id, key, values));
            expect(lines.details, id).toEqual([native]);
        }
    });
});

// A failure worded after a label and its colon ("Update failed: …"), in [zh, en, ja, es]: Spanish
// goes on in lower case, unless the sentence begins with a name.
describe("after a label", () => {
    const folder =
        "refusing to write /h/.cache/u/x.deb: the folder /h/.cache belongs to another user";
    it.each([
        [
            labelled(message("updateFailed"), "installer SHA-256 does not match"),
            [
                "更新失败：下载的安装程序与公布的校验值不符，已被删除。请重试。",
                "Update failed: The downloaded installer did not match its published checksum and was deleted. Try again.",
                "アップデートに失敗しました：ダウンロードしたインストーラーが公開されているチェックサムと一致しなかったため、削除しました。もう一度お試しください。",
                "La actualización falló: el instalador descargado no coincidía con su suma de comprobación publicada y se ha eliminado. Inténtalo de nuevo.",
            ],
        ],
        [
            labelled(
                message("updateFailed"),
                "create installer file failed: /h/.cache/u/x.deb: No space left on device",
            ),
            [
                "更新失败：磁盘空间已满，无法保存安装程序。请释放一些空间后重试。",
                "Update failed: The disk is full, so the installer could not be saved. Free some space, then try again.",
                "アップデートに失敗しました：ディスクの空き容量がないため、インストーラーを保存できませんでした。空き容量を増やしてから、もう一度お試しください。",
                "La actualización falló: el disco está lleno y no se pudo guardar el instalador. Libera espacio e inténtalo de nuevo.",
            ],
        ],
        [
            labelled(
                message("updateFailed"),
                "create update dir failed: /h/.cache/kavrel-desktop-update: Not a directory",
            ),
            [
                "更新失败：更新文件夹（或它上层的文件夹）所在的位置是一个文件，无法保存安装程序。请移走该文件后重试。",
                "Update failed: A file stands where the update folder, or a folder above it, belongs, so the installer could not be saved. Move that file, then try again.",
                "アップデートに失敗しました：アップデート用フォルダー（またはその上のフォルダー）の場所にファイルがあるため、インストーラーを保存できませんでした。そのファイルを移動してから、もう一度お試しください。",
                "La actualización falló: hay un archivo donde debería estar la carpeta de la actualización, o una carpeta superior, así que no se pudo guardar el instalador. Mueve ese archivo e inténtalo de nuevo.",
            ],
        ],
        [
            labelled(
                message("updateCheckFailed"),
                "update check failed: error sending request for url (https://kavrelon.example/api/desktop/version)",
            ),
            [
                "无法检查更新：无法连接到服务器。请检查网络连接后重试。",
                "Could not check for updates: Could not connect to the server. Check your network connection and try again.",
                "アップデートを確認できませんでした：サーバーに接続できませんでした。ネットワーク接続を確認して、もう一度お試しください。",
                "No se pudieron buscar actualizaciones: no se pudo conectar con el servidor. Comprueba tu conexión de red e inténtalo de nuevo.",
            ],
        ],
        [
            labelled("Hermes Agent", message("noCompatibleModels")),
            [
                "Hermes Agent：没有适用于此工具的模型。请重试或联系客服。",
                "Hermes Agent: No compatible models are available for this tool. Retry or contact support.",
                "Hermes Agent：このツールで使えるモデルがありません。再試行するか、サポートにお問い合わせください。",
                "Hermes Agent: no hay modelos compatibles con esta herramienta. Reintenta o contacta con soporte.",
            ],
        ],
        // A sentence that begins with a name keeps its capital.
        [
            labelled(message("updateFailed"), folder),
            [
                "更新失败：Kavrelon Desktop 没有写入任何内容：文件夹 /h/.cache 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。",
                "Update failed: Kavrelon Desktop stopped before writing: the folder /h/.cache belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.",
                "アップデートに失敗しました：Kavrelon Desktop は何も書き込まずに中止しました：フォルダー /h/.cache はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。",
                "La actualización falló: Kavrelon Desktop se detuvo antes de escribir: la carpeta /h/.cache pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda y vuelve a intentarlo.",
            ],
        ],
        [
            labelled(message("updateFailed"), "installer download returned HTTP 404"),
            [
                "更新失败：服务器返回了错误（HTTP 404）。",
                "Update failed: The server answered with an error (HTTP 404).",
                "アップデートに失敗しました：サーバーがエラーを返しました（HTTP 404）。",
                "La actualización falló: el servidor respondió con un error (HTTP 404).",
            ],
        ],
        [
            labelled(message("updateFailed"), "could not open installer: Exec format error"),
            [
                "更新失败：这台电脑上没有安装程序能打开下载的软件包。该程序或它需要的库无法在这台电脑上运行。",
                "Update failed: No installer on this computer could open the downloaded package. The program, or a library it needs, cannot run on this computer.",
                "アップデートに失敗しました：このコンピューターのどのインストーラーもダウンロードしたパッケージを開けませんでした。プログラムまたは必要なライブラリがこのコンピューターでは実行できません。",
                "La actualización falló: ningún instalador de este equipo pudo abrir el paquete descargado. El programa, o una biblioteca que necesita, no puede ejecutarse en este equipo.",
            ],
        ],
    ])("%j", (held, lines) => {
        LANGUAGES.forEach(({ id }, i) => expect(renderLines(held, id).text, id).toBe(lines[i]));
    });
});

// A name longer than a screen shows is cut wherever it is put into a line: its start, an ellipsis
// and its end, 80 characters in all; the whole name stays for a tooltip.
describe("long names", () => {
    const long = "x".repeat(10_000);
    // What a screen shows of a long name: its first 53 characters and its last 26.
    const cutOf = (start, end) => `${start.repeat(53)}…${end.repeat(26)}`;
    const cut = cutOf("x", "x");
    it.each([
        ["a short name", "Codex", "Codex"],
        [
            "a name of the most characters shown",
            "y".repeat(NAME_SHOWN_MAX),
            "y".repeat(NAME_SHOWN_MAX),
        ],
        ["a name one longer", `${"a".repeat(54)}${"b".repeat(27)}`, cutOf("a", "b")],
        ["10,000 characters", long, cut],
        // Letters with their accents and emoji count as one each and are never split.
        ["accented letters", "e\u0301".repeat(NAME_SHOWN_MAX), "e\u0301".repeat(NAME_SHOWN_MAX)],
        ["many accented letters", "e\u0301".repeat(200), cutOf("e\u0301", "e\u0301")],
        ["emoji", "👩‍👩‍👧".repeat(NAME_SHOWN_MAX + 5), cutOf("👩‍👩‍👧", "👩‍👩‍👧")],
    ])("shows %s", (_what, name, shown) => {
        expect(shownName(name)).toBe(shown);
        expect(cutTitle(name)).toBe(shown === name ? undefined : name);
    });

    // Two names that share their first 100 characters read apart wherever they are shown.
    it("keeps names apart that differ only at their end", () => {
        const [one, two] = [" one", " two"].map((end) => `${"T".repeat(100)}${end}`);
        expect(shownName(one)).toBe(`${"T".repeat(53)}…${"T".repeat(22)} one`);
        expect(shownName(two)).toBe(`${"T".repeat(53)}…${"T".repeat(22)} two`);
        expect(joinNames([one, two], "en")).toBe(`${shownName(one)}, ${shownName(two)}`);
        expect(renderLines(message("allDone", { names: [one, two] }), "zh").text).toBe(
            `已配置：${shownName(one)}、${shownName(two)}。`,
        );
        expect(renderLines(labelled(two, message("noCompatibleModels")), "es").text).toMatch(
            /^T+…T+ two: /,
        );
    });

    it("cuts names in lines, lists and labels", () => {
        expect(translate("en", "configured", { name: long })).toBe(`${cut} configured.`);
        expect(renderLines(message("allDone", { names: [long, "Pi"] }), "zh").text).toBe(
            `已配置：${cut}、Pi。`,
        );
        expect(renderLines(labelled(long, message("noCompatibleModels")), "en").text).toBe(
            `${cut}: ${translate("en", "noCompatibleModels")}`,
        );
        expect(renderLines(installFailure(long, false, ""), "es").text).toBe(
            `No se pudo instalar ${cut}.`,
        );
    });

    // Every value a sentence carries is cut as a name is, and the line's tooltip holds it whole:
    // a folder of 4,000 characters left off PATH made the launch notice 1,637 px high, its line
    // naming the folder whole three times.
    it("cuts every value a line carries, whole in the line's tooltip", () => {
        const path = `/home/${"p".repeat(200)}/config.toml`;
        const shown = shownName(path);
        expect(translate("en", "backupAt", { path })).toBe(
            `Previous config backed up to ${shown}.`,
        );
        expect(translate("en", "backupAt", { path }, { whole: true })).toBe(
            `Previous config backed up to ${path}.`,
        );
        expect(renderLines(message("backupAt", { path }), "es")).toEqual({
            text: `La configuración anterior se guardó en ${shown}.`,
            title: `La configuración anterior se guardó en ${path}.`,
            details: [],
        });
        // A short value: no tooltip.
        expect(renderLines(message("backupAt", { path: "/h/a" }), "en").title).toBeUndefined();
    });

    it.each(["zh", "en", "ja", "es"])(
        "keeps a PATH notice short with a folder of 4,000 characters in %s",
        (language) => {
            const folder = `/home/ada/${"d".repeat(3_990)}`;
            const native = `leaving ${folder} off PATH: other users can write to the folder ${folder}`;
            const notice = messageList(message("launched", { name: "Codex" }), [native]);
            const [item] = renderLines(notice, language).items;
            // The folder cut twice, the command whole once (its element keeps it to one line).
            const command = `chmod g-w,o-w ${folder}`;
            expect(item.commands).toEqual([command]);
            const rest = item.text.replace(command, "");
            expect(rest.split(shownName(folder)).length - 1).toBe(2);
            expect(rest.length).toBeLessThan(400);
            expect(item.title.split(folder).length - 1).toBe(3);
            expect(item.details).toEqual([native]);
        },
    );
});

// A value is put into its text once: a folder named after a placeholder is shown as it is named,
// and the command the user is told to copy names it exactly ("/home/ada/{command}-{path}-0" read
// "/home/ada/chmod g-w,o-w '/home/ada/{command}-{path}-0'-/home/ada/chmod …").
describe("values put in once", () => {
    const folder = "/home/ada/{command}-{path}-0";
    const native = `leaving ${folder} off PATH: other users can write to the folder ${folder}`;
    it.each([
        [
            "zh",
            `${folder} 没有放入它的 PATH：这台电脑上的其他用户可以修改文件夹 ${folder}。请在终端中运行 chmod g-w,o-w '${folder}' 取消他们的写入权限。`,
        ],
        [
            "en",
            `${folder} was left off its PATH: other users of this computer can change the folder ${folder}. Remove their write access with chmod g-w,o-w '${folder}' in a terminal.`,
        ],
        [
            "ja",
            `${folder} は PATH から外しました：このコンピューターの他のユーザーがフォルダー ${folder} を変更できます。ターミナルで chmod g-w,o-w '${folder}' を実行して書き込み権限を外してください。`,
        ],
        [
            "es",
            `${folder} se dejó fuera de su PATH: otros usuarios de este equipo pueden cambiar la carpeta ${folder}. Quítales el permiso de escritura con chmod g-w,o-w '${folder}' en un terminal.`,
        ],
    ])("in %s", (language, text) => {
        expect(renderLines(native, language)).toEqual({
            text,
            details: [native],
            commands: [`chmod g-w,o-w '${folder}'`],
        });
    });

    // Folder names that a shell or a page would read otherwise: the word a command holds is read
    // back by a real shell as that very folder, and shows each character a page would draw as a
    // space, or not at all, as an escape.
    it.each([
        ["plain", "/home/ada/bin", "/home/ada/bin"],
        ["a space and a quote", "/home/ada/it's mine", "'/home/ada/it'\\''s mine'"],
        ["shell characters", "/h/$HOME `id` {a,b} *; x", "'/h/$HOME `id` {a,b} *; x'"],
        ["a tab", "/h/a\tb", "$'/h/a\\x09b'"],
        ["a line break and a quote", "/h/it's\nnew", "$'/h/it\\'s\\x0anew'"],
        ["a backslash beside a line break", "/h/a\\\nb", "$'/h/a\\\\\\x0ab'"],
        ["a direction override", "/h/\u202eexe.txt", "$'/h/\\xe2\\x80\\xaeexe.txt'"],
        ["a no-break space", "/h/a\u00a0b", "$'/h/a\\xc2\\xa0b'"],
        ["letters of other scripts", "/home/文件 ñ", "'/home/文件 ñ'"],
    ])("quotes a folder with %s", (_what, path, word) => {
        expect(shellWord(path)).toBe(word);
        const read = spawnSync("bash", ["-c", `printf '%s' ${word}`], { encoding: "utf8" });
        expect(read.stdout).toBe(path);
    });
});

// A name or a service's text inside a line acts on itself alone for the text direction.
describe("text direction", () => {
    const RLO = "\u202e";
    const FSI = "\u2068";
    const PDI = "\u2069";
    it.each([
        ["left-to-right text stays as it is", "Codex / GPT-6.2 (x)", "Codex / GPT-6.2 (x)"],
        ["an override left open is closed with it", `Codex${RLO}`, `${FSI}Codex${RLO}${PDI}`],
        ["right-to-left letters are set apart", "עברית 2", `${FSI}עברית 2${PDI}`],
        ["an isolate end it did not open is dropped", `${PDI}${RLO}x`, `${FSI}${RLO}x${PDI}`],
        ["an isolate it left open is closed", "a\u2067b", `${FSI}a\u2067b${PDI}${PDI}`],
    ])("%s", (_what, text, expected) => {
        expect(isolate(text)).toBe(expected);
    });

    it("sets apart every name and service text put into a line", () => {
        const name = `Codex${RLO}`;
        const apart = `${FSI}${name}${PDI}`;
        expect(translate("en", "configured", { name })).toBe(`${apart} configured.`);
        expect(translate("zh", "canvasNodeCount", { n: 3 })).toBe("3 个节点");
        expect(joinNames([name, "Pi"], "zh")).toBe(`${apart}、Pi`);
        expect(labelValue("ja", "モデル", name)).toBe(`モデル：${apart}`);
        const failed = renderLines(labelled(name, `HTTP 402: no${RLO}`), "en");
        expect(failed).toEqual({ text: `${apart}: ${FSI}HTTP 402: no${RLO}${PDI}`, details: [] });
    });

    // A command to copy is the command alone: the line sets it apart, but the marks stay out of
    // what the user copies (a shell read them as part of "chmod").
    it("gives a command for a folder with right-to-left letters without marks", () => {
        const folder = "/home/ada/תיקייה/bin";
        const native = `leaving ${folder} off PATH: other users can write to the folder ${folder}`;
        const command = `chmod g-w,o-w '${folder}'`;
        const lines = renderLines(native, "es");
        expect(lines.commands).toEqual([command]);
        expect(lines.text).toContain(`${FSI}${command}${PDI}`);
    });
});
