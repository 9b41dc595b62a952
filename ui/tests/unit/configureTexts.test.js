// The texts configuring makes: price lines (rounded as decimal text reads), the notice after one
// agent and the notice and error line after Configure all, in English and Chinese.

import { describe, expect, it } from "vitest";

import {
    configureAllOutcome,
    configureNotice,
    configureWarning,
    fourDecimals,
    modelPriceText,
} from "../../src/connect/configureTexts.js";
import { translate } from "../../src/texts/i18n.js";
import { message, renderLines, renderMessage } from "../../src/texts/messages.js";

const en = (key, values) => translate("en", key, values);
const zh = (key, values) => translate("zh", key, values);

describe("prices", () => {
    it.each([
        [3, "3.0000"],
        [0, "0.0000"],
        [0.1, "0.1000"],
        [1.23456, "1.2346"],
        [1.23454, "1.2345"],
        // Halfway as written, below halfway in binary: still the larger neighbour.
        [0.00015, "0.0002"],
        [1.00005, "1.0001"],
        [2.99995, "3.0000"],
        [-1.00005, "-1.0000"],
        [-1.00006, "-1.0001"],
        [-0.00001, "0.0000"],
        [1e-7, "0.0000"],
        [123456.5, "123456.5000"],
    ])("%s reads %s", (value, expected) => {
        expect(fourDecimals(value)).toBe(expected);
    });

    it("writes input and output price with the suffix, and a dash for a price that is missing", () => {
        const model = { inputPricePerMillion: 3, outputPricePerMillion: 15 };
        expect(modelPriceText(model, en)).toBe("$3.0000 / $15.0000 per 1M tokens");
        expect(modelPriceText({ inputPricePerMillion: null, outputPricePerMillion: 2 }, en)).toBe(
            "— / $2.0000 per 1M tokens",
        );
    });
});

describe("notices", () => {
    const codex = { id: "codex", name: "Codex" };
    const gemini = { id: "gemini-cli", name: "Gemini CLI" };
    const inEnglish = (held) => renderMessage(held, "en");

    it.each([
        [
            codex,
            "/b/codex/config.toml.bak",
            "Codex configured. Previous config backed up to /b/codex/config.toml.bak. Restart Codex to use it.",
        ],
        [codex, null, "Codex configured. Restart Codex to use it."],
        [codex, "", "Codex configured. Restart Codex to use it."],
        [
            gemini,
            null,
            "Gemini CLI configured. Restart Gemini CLI to use it. Keep Kavrel Desktop running while you use it.",
        ],
    ])("one agent: %j with backup %j", (agent, backup, expected) => {
        expect(inEnglish(configureNotice(agent, backup))).toBe(expected);
    });

    // Chinese and Japanese set their sentences without a space between them.
    it.each([
        ["zh", "已配置 Codex。请重启 Codex 后使用。"],
        ["ja", "Codex を設定しました。Codex を再起動すると使えます。"],
        ["es", "Codex configurado. Reinicia Codex para usarlo."],
    ])("words a notice in the language it is shown in: %s", (language, expected) => {
        expect(renderMessage(configureNotice(codex, null), language)).toBe(expected);
    });

    // The failed tools one under the other, each named once with its reason and the native text
    // under it.
    const noModel = message("noCompatibleModels");
    const item = (text, details = []) => ({ text, details });
    it.each([
        [
            "all configured",
            "en",
            ["Codex", "Pi"],
            [],
            "Configured: Codex, Pi. Restart the tools to use them.",
            { text: "", details: [] },
        ],
        [
            "some failed, each with its reason",
            "en",
            ["Codex"],
            [
                { name: "Pi", reason: "Pi is broken" },
                { name: "Hermes Agent", reason: noModel },
            ],
            "Configured: Codex.",
            {
                text: "These tools could not be configured:",
                details: [],
                items: [
                    item("Pi: Pi is broken"),
                    item(
                        "Hermes Agent: No compatible models are available for this tool. Retry or contact support.",
                    ),
                ],
            },
        ],
        [
            "all failed",
            "en",
            [],
            [{ name: "Pi", reason: "HTTP 500" }],
            "",
            {
                text: "These tools could not be configured:",
                details: [],
                items: [item("Pi: The server answered with an error (HTTP 500).", ["HTTP 500"])],
            },
        ],
        [
            "Chinese joins with the enumeration comma and the full-width colon",
            "zh",
            ["Codex", "Pi"],
            [
                {
                    name: "OpenCode",
                    reason: "could not provision API key: HTTP 500 Internal Server Error",
                },
                { name: "Hermes Agent", reason: noModel },
            ],
            "已配置：Codex、Pi。",
            {
                text: "以下工具未能配置：",
                details: [],
                items: [
                    item("OpenCode：服务器返回了错误（HTTP 500）。", [
                        "could not provision API key: HTTP 500 Internal Server Error",
                    ]),
                    item(`Hermes Agent：${zh("noCompatibleModels")}`),
                ],
            },
        ],
        [
            "Spanish goes on in lower case after the colon",
            "es",
            [],
            [{ name: "Pi", reason: "request failed: Empty reply from server" }],
            "",
            {
                text: "No se pudieron configurar estas herramientas:",
                details: [],
                items: [
                    item(
                        "Pi: no se pudo conectar con el servidor. Comprueba tu conexión de red e inténtalo de nuevo.",
                        ["request failed: Empty reply from server"],
                    ),
                ],
            },
        ],
    ])("Configure all: %s", (_label, language, done, failed, notice, error) => {
        const outcome = configureAllOutcome(done, failed);
        expect(renderMessage(outcome.notice, language)).toBe(notice);
        expect(renderLines(outcome.error, language)).toEqual(error);
    });

    it("names a tool with a long name once, cut, and whole in the tooltip", () => {
        const name = "N".repeat(10_000);
        const { error } = configureAllOutcome([], [{ name, reason: "HTTP 500" }]);
        const { items } = renderLines(error, "en");
        const said = ": The server answered with an error (HTTP 500).";
        expect(items).toEqual([
            {
                ...item(`${"N".repeat(53)}…${"N".repeat(26)}${said}`, ["HTTP 500"]),
                title: `${name}${said}`,
            },
        ]);
    });
});

// What a configure run that succeeded did not do, or lost, as the result's warnings tell it: worded
// in the language shown, the native failure after it; a lost save first, with where the file as
// read is kept; a note of a kind the page does not know as the native side wrote it.
describe("warnings of a run that succeeded", () => {
    const claude = { id: "claude-code", name: "Claude Code" };
    const cause =
        "/home/u/.claude.json kept changing while it was being configured (another program is writing it); the version that program saved just as the app replaced the file is lost, and the file as the app read it is kept as /b/claude.json. Close that program and try again.";
    const notDone = {
        kind: "onboardingNotUpdated",
        text: `Onboarding was not updated: ${cause}`,
        file: "/home/u/.claude.json",
        cause: "/home/u/.claude.json is not a JSON object; refusing to overwrite it",
        lost: null,
        keptAs: null,
    };
    const lost = { ...notDone, cause, lost: ["save"], keptAs: "/b/claude.json" };
    const maybeLost = { ...lost, lost: ["possibleSave"] };
    // Saved again just as the app put the file back: both saves are lost, and counted.
    const twoLost = { ...lost, lost: ["save", "save"] };
    it.each([
        [
            "not done",
            "en",
            [notDone],
            "Claude Code may still show its first-run setup: A configuration file of the tool is not written the way the tool writes it, so Kavrelon Desktop left it as it was.",
        ],
        [
            "a save lost",
            "en",
            [lost],
            "Claude Code may still show its first-run setup: The version of /home/u/.claude.json that another program saved at the same moment is lost. The file as the app read it is kept as /b/claude.json.",
        ],
        [
            "two saves lost",
            "en",
            [twoLost],
            "Claude Code may still show its first-run setup: 2 versions of /home/u/.claude.json that another program saved while the app was writing it are lost. The file as the app read it is kept as /b/claude.json.",
        ],
        [
            "two saves lost, in Chinese",
            "zh",
            [twoLost],
            "Claude Code 仍可能显示首次运行设置：另一个程序在应用写入 /home/u/.claude.json 期间保存的 2 个版本已丢失。应用读取时的文件已保存为 /b/claude.json。",
        ],
        [
            "two saves lost, in Japanese",
            "ja",
            [twoLost],
            "Claude Code の初回セットアップ画面が表示される場合があります：アプリが /home/u/.claude.json を書き込んでいる間に別のプログラムが保存した 2 つの版は失われました。アプリが読み込んだ時点のファイルは /b/claude.json に保存されています。",
        ],
        [
            "one save lost and one that may be lost, in Spanish",
            "es",
            [{ ...lost, lost: ["save", "possibleSave"] }],
            "Claude Code puede mostrar aún su configuración inicial: Se perdió la versión de /home/u/.claude.json que otro programa guardó en ese mismo momento. No se pudo comprobar si otro programa guardó /home/u/.claude.json en ese mismo momento; esa versión puede haberse perdido. El archivo tal como la app lo leyó se guardó en /b/claude.json.",
        ],
        [
            "two saves that may be lost, in Spanish",
            "es",
            [{ ...lost, lost: ["possibleSave", "possibleSave"] }],
            "Claude Code puede mostrar aún su configuración inicial: No se pudo comprobar si otro programa guardó /home/u/.claude.json en 2 momentos mientras la app lo escribía; esas versiones pueden haberse perdido. El archivo tal como la app lo leyó se guardó en /b/claude.json.",
        ],
        [
            "a save that may be lost",
            "es",
            [maybeLost],
            "Claude Code puede mostrar aún su configuración inicial: No se pudo comprobar si otro programa guardó /home/u/.claude.json en ese mismo momento; esa versión puede haberse perdido. El archivo tal como la app lo leyó se guardó en /b/claude.json.",
        ],
        [
            "a save lost, in Chinese",
            "zh",
            [{ ...lost, keptAs: null }],
            "Claude Code 仍可能显示首次运行设置：另一个程序在同一时刻保存的 /home/u/.claude.json 版本已丢失。",
        ],
        [
            "a note of an unknown kind",
            "ja",
            [{ kind: "somethingNew", text: "Something was not done." }],
            "Claude Code：Something was not done.",
        ],
    ])("%s (%s)", (_label, language, warnings, expected) => {
        expect(renderMessage(configureWarning(claude, warnings), language)).toBe(expected);
    });

    // A cause the native side words is worded by the same table as a failure, the native text
    // under the line, with the command it carries.
    const watchLimit =
        "cannot watch the folder /home/u for a save of another program, which a rename could replace unseen: the limit of inotify watches for this user is reached (fs.inotify.max_user_watches); to raise it, run as root: sysctl fs.inotify.max_user_watches=524288";
    const untold =
        "/home/u/.claude.json was changed by another program while it was being written; whether it saved a version just as the file was replaced could not be told (more changed in its folder at once than the system reports), and such a version may be lost";
    it.each([
        [
            "zh",
            watchLimit,
            "Claude Code 仍可能显示首次运行设置：Kavrelon Desktop 没有替换文件夹 /home/u 中的文件：你的用户已达到系统可监视文件夹数量的上限，因此无法监视该文件夹中其他程序的保存。请在终端中以 root 身份运行 sysctl fs.inotify.max_user_watches=524288 提高上限，然后重试。",
            ["sysctl fs.inotify.max_user_watches=524288"],
        ],
        [
            "es",
            watchLimit,
            "Claude Code puede mostrar aún su configuración inicial: Kavrelon Desktop no reemplazó el archivo de la carpeta /home/u: tu usuario alcanzó el límite del sistema de carpetas vigiladas, así que no pudo vigilarla por si otros programas guardan en ella. Sube el límite ejecutando sysctl fs.inotify.max_user_watches=524288 como root en un terminal y vuelve a intentarlo.",
            ["sysctl fs.inotify.max_user_watches=524288"],
        ],
        [
            "en",
            untold,
            "Claude Code may still show its first-run setup: Another program was changing a configuration file of the tool just as Kavrelon Desktop replaced it; too much changed in its folder at once to tell whether a version that program saved is lost. Close that program, then try again.",
            undefined,
        ],
    ])("words the cause %# in %s, the native text under it", (language, cause, text, commands) => {
        const lines = renderLines(configureWarning(claude, [{ ...notDone, cause }]), language);
        expect(lines).toEqual({ text, details: [cause], ...(commands && { commands }) });
    });

    it.each([[undefined], [null], [[]], ["text"], [[null, 3]]])(
        "is no message for %j",
        (warnings) => {
            expect(configureWarning(claude, warnings)).toBe("");
        },
    );

    it("lists each warned tool under Configure all", () => {
        const outcome = configureAllOutcome(
            ["Claude Code", "Codex"],
            [],
            [configureWarning(claude, [lost])],
        );
        expect(renderMessage(outcome.notice, "en")).toBe(
            "Configured: Claude Code, Codex. Restart the tools to use them.",
        );
        const lines = renderLines(outcome.warning, "en");
        expect(lines.text).toBe("Configured, but not everything was done:");
        expect(lines.items.map(({ text }) => text)).toEqual([
            "Claude Code may still show its first-run setup: The version of /home/u/.claude.json that another program saved at the same moment is lost. The file as the app read it is kept as /b/claude.json.",
        ]);
        expect(configureAllOutcome(["Codex"], []).warning).toBe("");
    });
});
