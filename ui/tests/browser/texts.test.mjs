// The texts of the frame's screens in Chromium, at the two widths the window reaches, in English,
// Chinese, Japanese and Spanish: the common failures worded in the language shown with the native
// text on a smaller line of its own inside its box, and each language's own colon and sentence
// spacing. Screenshots go to test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { seedCanvas } from "../support/seedCanvas.js";
import { afterColon, joinSentences, labelValue, translate } from "../../src/texts/i18n.js";
import { openPage, shot, useBrowser } from "./page.mjs";

useBrowser();

const CURL_REFUSED =
    "request failed: Failed to connect to kavrelon.example port 443 after 3 ms: Couldn't connect to server";
const PORT_TAKEN = "proxy port 15721 is unavailable: Address already in use";
const CHECK_REFUSED = "update check returned HTTP 500";
const CATALOG_REFUSED = "could not load model catalog: HTTP 500 Internal Server Error";
const BACKUP = "/home/ada/.local/share/kavrel/backups/codex/config.toml.20261214-101500.bak";

const FORCED = {
    currentVersion: "0.2.6",
    latestVersion: "0.3.0",
    minSupportedVersion: "0.3.0",
    updateAvailable: true,
    forceUpdate: true,
    downloadUrl: "https://downloads.kavrelon.example/kavrelon-desktop_0.3.0_amd64.deb",
    sha256: "a".repeat(64),
    releaseNotes: null,
};

const handlers = signedInHandlers({
    update_status: { error: CHECK_REFUSED },
    load_catalog: { value: CATALOG },
    detect_agents: { value: agentsFixture({ installed: ["codex", "pi"] }) },
    proxy_status: { value: { configured: true, running: false, error: PORT_TAKEN } },
    configure_agent: { error: CURL_REFUSED },
});

// Every line of the page that carries detail lines: its own text, its details, and whether each
// detail stands on a smaller line of its own below the text, inside the line's box.
const detailedLines = (page) =>
    page.locator("p:has(> .message-detail)").evaluateAll((lines) =>
        lines.map((line) => {
            const own = document.createRange();
            own.setStartBefore(line.firstChild);
            own.setEndAfter(line.firstChild);
            const text = own.getBoundingClientRect();
            const box = line.getBoundingClientRect();
            const details = [...line.querySelectorAll(".message-detail")];
            return {
                text: line.firstChild.textContent,
                details: details.map((detail) => detail.textContent),
                laidOut: details.every((detail) => {
                    const at = detail.getBoundingClientRect();
                    return (
                        at.top >= text.bottom - 1 &&
                        at.left >= box.left - 1 &&
                        at.right <= box.right + 1 &&
                        parseFloat(getComputedStyle(detail).fontSize) <
                            parseFloat(getComputedStyle(line).fontSize)
                    );
                }),
            };
        }),
    );

// A line with a list under it: its own text, and each item's text and details, with whether the
// details stand on a smaller line of their own below the item's text, inside the line's box.
const listedLine = (page, selector) =>
    page.locator(selector).evaluate((line) => {
        const box = line.getBoundingClientRect();
        const items = [...line.querySelectorAll(":scope > .message-item")];
        return {
            text: line.firstChild.textContent,
            items: items.map((item) => {
                const own = document.createRange();
                own.setStartBefore(item.firstChild);
                own.setEndAfter(item.firstChild);
                const text = own.getBoundingClientRect();
                const details = [...item.querySelectorAll(":scope > .message-detail")];
                return {
                    text: item.firstChild.textContent,
                    details: details.map((detail) => detail.textContent),
                    laidOut: details.every((detail) => {
                        const at = detail.getBoundingClientRect();
                        return (
                            at.top >= text.bottom - 1 &&
                            at.right <= box.right + 1 &&
                            parseFloat(getComputedStyle(detail).fontSize) <
                                parseFloat(getComputedStyle(item).fontSize)
                        );
                    }),
                };
            }),
        };
    });

// The line of `lines` that reads `text`: it has the `details` given, each laid out as above.
function assertLine(lines, text, details) {
    const line = lines.find((entry) => entry.text === text);
    assert.ok(line, `no line "${text}" among ${JSON.stringify(lines, null, 1)}`);
    assert.deepEqual(line.details, details);
    assert.ok(line.laidOut, `the details of "${text}" are not on a smaller line of their own`);
}

const overflow = (page) =>
    page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

const WORDS = {
    en: {
        refused: "Could not connect to the server. Check your network connection and try again.",
        failedHead: "These tools could not be configured:",
        port: "Port 15721 is already used by another program. Close that program, then restart Kavrel Desktop.",
        proxyFailed: "Local proxy failed to start: ",
        notice: `Codex configured. Previous config backed up to ${BACKUP}. Restart Codex to use it.`,
        dialogError: "The server answered with an error (HTTP 500).",
        version:
            "0.2.6 · Could not check for updates: The server answered with an error (HTTP 500).",
        forcedVersions: ["Current version: 0.2.6", "Latest version: 0.3.0"],
        label: (name) => `${name}: `,
    },
    zh: {
        refused: "无法连接到服务器。请检查网络连接后重试。",
        failedHead: "以下工具未能配置：",
        port: "端口 15721 已被其他程序占用。请关闭该程序后重新启动 Kavrel Desktop。",
        proxyFailed: "本地代理启动失败：",
        notice: `已配置 Codex。原配置已备份到 ${BACKUP}。请重启 Codex 后使用。`,
        dialogError: "服务器返回了错误（HTTP 500）。",
        version: "0.2.6 · 无法检查更新：服务器返回了错误（HTTP 500）。",
        forcedVersions: ["当前版本：0.2.6", "最新版本：0.3.0"],
        label: (name) => `${name}：`,
    },
    ja: {
        refused:
            "サーバーに接続できませんでした。ネットワーク接続を確認して、もう一度お試しください。",
        failedHead: "次のツールを設定できませんでした：",
        port: "ポート 15721 は別のプログラムが使用中です。そのプログラムを終了してから Kavrel Desktop を再起動してください。",
        proxyFailed: "ローカルプロキシを起動できませんでした：",
        notice: `Codex を設定しました。以前の設定は ${BACKUP} にバックアップしました。Codex を再起動すると使えます。`,
        dialogError: "サーバーがエラーを返しました（HTTP 500）。",
        version:
            "0.2.6 · アップデートを確認できませんでした：サーバーがエラーを返しました（HTTP 500）。",
        forcedVersions: ["現在のバージョン：0.2.6", "最新バージョン：0.3.0"],
        label: (name) => `${name}：`,
    },
};

const CASES = [1080, 860].flatMap((width) =>
    ["en", "zh", "ja"].map((language) => ({ width, language })),
);

describe("texts of the frame's screens", () => {
    for (const { width, language } of CASES) {
        const words = WORDS[language];
        it(`words failures and punctuation in ${language} at ${width} px`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            const name = `${language}-${width}`;
            await page.locator('[data-agent="pi"] .agent-actions').waitFor();

            // Configure all, refused for both agents: each agent named once under the line, with
            // its reason in the language shown and the native text under it.
            await page.locator(".summary .primary").click();
            await page.locator(".content > .error").waitFor();
            const item = (agent) => ({
                text: `${words.label(agent)}${words.refused}`,
                details: [CURL_REFUSED],
                laidOut: true,
            });
            assert.deepEqual(await listedLine(page, ".content > .error"), {
                text: words.failedHead,
                items: [item("Codex"), item("Pi")],
            });
            let lines = await detailedLines(page);
            assert.equal(lines.length, 1);
            assertLine(lines, words.proxyFailed + words.port, [PORT_TAKEN]);
            assert.equal(await overflow(page), 0);
            await shot(page, `texts-connect-failed-${name}`);

            // One agent configured: the notice's sentences joined as the language does.
            await page.evaluate(() =>
                window.__mock.setHandler("configure_agent", {
                    value: {
                        ok: true,
                        message: "",
                        backupPath:
                            "/home/ada/.local/share/kavrel/backups/codex/config.toml.20261214-101500.bak",
                        restartRequired: true,
                    },
                }),
            );
            await page.locator('[data-agent="codex"] .agent-actions .secondary').first().click();
            await page.locator(".modal .model-option input:checked").first().waitFor();
            await page.locator(".modal .primary").click();
            await page.locator(".content > .notice").waitFor();
            assert.equal(await page.locator(".content > .notice").innerText(), words.notice);
            await shot(page, `texts-connect-notice-${name}`);

            // The dialog's catalogue refused.
            await page.evaluate(
                (error) => window.__mock.setHandler("load_catalog", { error }),
                CATALOG_REFUSED,
            );
            await page.locator('[data-agent="codex"] .agent-actions .secondary').first().click();
            await page.locator(".modal .error").waitFor();
            lines = await detailedLines(page);
            assertLine(lines, words.dialogError, [CATALOG_REFUSED]);
            await shot(page, `texts-dialog-failed-${name}`, { fullPage: false });
            await page.keyboard.press("Escape");

            // Settings: the refused update check and the taken port.
            await page.locator(".sidebar-item").nth(2).click();
            await page.locator(".settings-list").waitFor();
            lines = await detailedLines(page);
            assert.equal(lines.length, 2);
            assertLine(lines, words.port, [PORT_TAKEN]);
            assertLine(lines, words.version, [CHECK_REFUSED]);
            assert.equal(await overflow(page), 0);
            await shot(page, `texts-settings-${name}`);

            assert.deepEqual(problems, []);
            await context.close();
        });

        it(`words the forced update in ${language} at ${width} px`, async () => {
            const { page, context, problems } = await openPage({
                handlers: signedInHandlers({
                    update_status: { error: CHECK_REFUSED },
                    install_update: {
                        error: "installer download failed: error sending request for url (https://downloads.kavrelon.example/kavrelon-desktop_0.3.0_amd64.deb)",
                    },
                }),
                storage: {
                    "kavrel.desktop.locale": language,
                    "kavrel.desktop.update-cache": JSON.stringify(FORCED),
                },
                viewport: { width, height: 760 },
            });
            await page.locator(".update-gate").waitFor();
            assert.deepEqual(
                await page.locator(".update-versions span").allInnerTexts(),
                words.forcedVersions,
            );
            await page.locator(".update-actions .primary").click();
            // The check's failure stays a warning; the install's is an error.
            await page.locator(".update-gate .error").waitFor();
            const lines = await detailedLines(page);
            assert.equal(lines.length, 2);
            assert.ok(lines.every(({ laidOut }) => laidOut));
            assert.deepEqual(lines[0].details, [CHECK_REFUSED]);
            assert.ok(lines[1].text.endsWith(words.refused), lines[1].text);
            assert.equal(await overflow(page), 0);
            await shot(page, `texts-forced-update-${language}-${width}`);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// A home folder a shared group may write to: signing in is refused, in the language shown, with
// the folder and the command that mends it, and the native text under it.
const SHARED_HOME = "/home/ada";
const REFUSED_WRITE = `refusing to write ${SHARED_HOME}/.config/Kavrelon Desktop: other users can write to the folder ${SHARED_HOME}`;
const REFUSED_WORDS = {
    zh: `Kavrelon Desktop 没有写入任何内容：这台电脑上的其他用户可以修改文件夹 ${SHARED_HOME}。请在终端中运行 chmod g-w,o-w ${SHARED_HOME} 取消他们的写入权限，然后重试。`,
    en: `Kavrelon Desktop stopped before writing: other users of this computer can change the folder ${SHARED_HOME}. Remove their write access with chmod g-w,o-w ${SHARED_HOME} in a terminal, then try again.`,
    ja: `Kavrelon Desktop は何も書き込まずに中止しました：このコンピューターの他のユーザーがフォルダー ${SHARED_HOME} を変更できます。ターミナルで chmod g-w,o-w ${SHARED_HOME} を実行して書き込み権限を外してから、もう一度お試しください。`,
    es: `Kavrelon Desktop se detuvo antes de escribir: otros usuarios de este equipo pueden cambiar la carpeta ${SHARED_HOME}. Quítales el permiso de escritura con chmod g-w,o-w ${SHARED_HOME} en un terminal y vuelve a intentarlo.`,
};

describe("a write refused for a folder others can change", () => {
    for (const width of [1080, 860]) {
        for (const [language, text] of Object.entries(REFUSED_WORDS)) {
            it(`is worded in ${language} at ${width} px`, async () => {
                const { page, context, problems } = await openPage({
                    handlers: {
                        session_info: { value: { loggedIn: false, email: null } },
                        update_status: { error: CHECK_REFUSED },
                        app_version: { value: "0.2.6" },
                        start_login: { error: REFUSED_WRITE },
                    },
                    storage: { "kavrel.desktop.locale": language },
                    viewport: { width, height: 760 },
                });
                await page.locator(".hero .primary").click();
                await page.locator(".hero .error").waitFor();
                const lines = await detailedLines(page);
                assertLine(lines, text, [REFUSED_WRITE]);
                assert.equal(await overflow(page), 0);
                await shot(page, `texts-refused-write-${language}-${width}`);
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

// A name that opens a right-to-left override and never closes it (U+202E) turns only itself
// around: the words after it on its line still read left to right, whether the name is an agent's,
// a model's from the service, or a canvas's.
describe("names set apart for the text direction", () => {
    const RLO = "\u202e";
    const AFTER = {
        en: {
            model: ["Mini"],
            failed: ["Pi", "request"],
            confirm: ["This", "undone"],
        },
        zh: {
            model: ["Mini"],
            failed: ["Pi", "request"],
            confirm: ["此操作无法撤销"],
        },
    };
    // Whether each word, at its last place in the element's text, is laid out left to right.
    const inOrder = (page, selector, words) =>
        page.locator(selector).evaluate((element, list) => {
            const found = {};
            const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
                for (const word of list) {
                    const at = node.data.lastIndexOf(word);
                    if (at < 0) continue;
                    const left = (i) => {
                        const range = document.createRange();
                        range.setStart(node, i);
                        range.setEnd(node, i + 1);
                        return range.getBoundingClientRect().left;
                    };
                    found[word] = left(at) < left(at + word.length - 1);
                }
            }
            return found;
        }, words);
    const allTrue = (words) => Object.fromEntries(words.map((word) => [word, true]));

    for (const language of ["en", "zh"]) {
        it(`keeps the rest of each line in order in ${language}`, async () => {
            const words = AFTER[language];
            const agents = agentsFixture({ installed: ["codex", "pi"] }).map((agent) =>
                agent.id === "codex" ? { ...agent, name: `Codex${RLO}` } : agent,
            );
            const catalog = CATALOG.map((model) =>
                model.id === "gpt-6.2-sol" ? { ...model, name: `GPT${RLO}-6.2 Sol` } : model,
            );
            const { page, context, problems } = await openPage({
                handlers: signedInHandlers({
                    load_catalog: { value: catalog },
                    detect_agents: { value: agents },
                    configure_agent: { error: CURL_REFUSED },
                    studio_models: { value: { balanceUsd: 0.5, images: [], videos: [] } },
                    studio_tasks: { value: { tasks: [] } },
                }),
                storage: {
                    "kavrel.desktop.locale": language,
                    "kavrel.desktop.model-selection.v1.ada@example.com": JSON.stringify({
                        codex: ["gpt-6.2-sol", "gpt-6.2-mini"],
                    }),
                },
            });
            const model = '[data-agent="codex"] .agent-model';
            await page.locator(model).waitFor();
            assert.deepEqual(await inOrder(page, model, words.model), allTrue(words.model));

            await page.locator(".summary .primary").click();
            await page.locator(".content > .error").waitFor();
            assert.deepEqual(
                await inOrder(page, ".content > .error", words.failed),
                allTrue(words.failed),
            );
            await shot(page, `texts-direction-connect-${language}`, { fullPage: false });

            // The dialog's row of the model: its default badge stays after the name.
            await page.locator('[data-agent="codex"] .agent-actions .secondary').first().click();
            const title = page.locator(".modal .model-option.selected .model-option-title").first();
            await title.waitFor();
            const badgeAfterName = await title.evaluate((element) => {
                const range = document.createRange();
                range.selectNodeContents(element);
                range.setEndBefore(element.querySelector(".model-default-badge"));
                const name = range.getBoundingClientRect();
                const badge = element.querySelector(".model-default-badge").getBoundingClientRect();
                return badge.left >= name.right - 1;
            });
            assert.equal(badgeAfterName, true, "the default badge stands before the model's name");
            await shot(page, `texts-direction-dialog-${language}`, { fullPage: false });
            await page.keyboard.press("Escape");

            await seedCanvas(page, "ada@example.com", { nodes: [], edges: [] }, `Sketch${RLO}`);
            await page.locator(".sidebar-item").nth(1).click();
            await page.locator(".canvas-delete").click();
            await page.locator(".modal .muted").waitFor();
            assert.deepEqual(
                await inOrder(page, ".modal .muted", words.confirm),
                allTrue(words.confirm),
            );
            await shot(page, `texts-direction-canvas-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// The native texts last left in English, in the language shown at both widths: a private file on
// a read-only disk (the load's error line, with Retry), a service's own English words followed by
// Retry (a space between them in every language), the port held by another user, Node.js on a
// full disk, and a download cut off mid-body on the forced-update screen.
describe("native texts in the language shown", () => {
    const READ_ONLY = "create private file failed: Read-only file system";
    const SERVICE_DOWN = 'HTTP 503: {"error":{"message":"service unavailable"}}';
    const OTHER_USER = "proxy port 15721 is held by another user's program (user bob, uid 1001)";
    const NODE_FULL =
        "Node.js was not installed: the disk is full (tar: no space left on device). Free some space, then install it again.";
    const CUT_OFF = "read installer failed: error decoding response body";
    // The line's own text, its details, and the room between its text and its button.
    const lineOf = (page, selector) =>
        page.locator(selector).evaluate((line) => {
            const text = line.firstChild;
            const range = document.createRange();
            range.selectNodeContents(text);
            const rects = [...range.getClientRects()];
            const button = line.querySelector("button");
            return {
                text: text.textContent,
                details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
                gap: button ? button.getBoundingClientRect().left - rects.at(-1).right : null,
            };
        });

    for (const [language, width] of [
        ["zh", 1080],
        ["zh", 860],
        ["ja", 860],
        ["es", 1080],
        ["en", 860],
    ]) {
        const t = (key, values) => translate(language, key, values);
        it(`are worded in ${language} at ${width} px`, async () => {
            const { page, context, problems } = await openPage({
                handlers: signedInHandlers({
                    ensure_key: { error: READ_ONLY },
                    load_catalog: { error: SERVICE_DOWN },
                    proxy_status: {
                        value: { configured: true, running: false, error: OTHER_USER },
                    },
                    detect_agents: { value: agentsFixture({ installed: ["codex"] }) },
                    install_agent: { error: NODE_FULL },
                }),
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            const error = ".content > p.error";
            await page.locator(`${error} button`).waitFor();
            let line = await lineOf(page, error);
            assert.equal(line.text, t("saveFilesFailed", { reason: t("saveReasonReadOnly") }));
            assert.deepEqual(line.details, [READ_ONLY]);
            const warning = await page.locator(".content > p.warning").innerText();
            assert.ok(warning.includes(t("userAndUid", { name: "bob", uid: "1001" })), warning);
            assert.equal(await overflow(page), 0);
            await shot(page, `native-words-start-${language}-${width}`, { fullPage: false });

            // The key is stored now; the catalogue still fails with the service's own words.
            await page.evaluate(() =>
                window.__mock.setHandler("ensure_key", {
                    value: {
                        keyMasked: "sk-…abcd",
                        keyType: "created",
                        created: true,
                        spendLimit: null,
                    },
                }),
            );
            await page.locator(`${error} button`).click();
            await page.locator(error).getByText("HTTP 503: service unavailable").waitFor();
            line = await lineOf(page, error);
            assert.ok(line.gap >= 3, `Retry stands ${line.gap} px after the service's words`);
            await shot(page, `native-words-retry-${language}-${width}`, { fullPage: false });

            // Claude Code installed on a full disk: one sentence, the native one folded under it.
            await page.locator('[data-agent="claude-code"] button').last().click();
            await page.locator(".content details.message-log").waitFor();
            assert.equal(
                await page.locator(".content > .message-block > p.error").innerText(),
                t("toolInstallFailedBecause", {
                    name: "Claude Code",
                    reason: t("installReasonDiskFull"),
                }),
            );
            assert.equal(await overflow(page), 0);
            await shot(page, `native-words-install-${language}-${width}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });

        it(`say a download cut off in ${language} at ${width} px`, async () => {
            const { page, context, problems } = await openPage({
                handlers: signedInHandlers({
                    update_status: { error: CHECK_REFUSED },
                    install_update: { error: CUT_OFF },
                }),
                storage: {
                    "kavrel.desktop.locale": language,
                    "kavrel.desktop.update-cache": JSON.stringify(FORCED),
                },
                viewport: { width, height: 760 },
            });
            await page.locator(".update-actions .primary").click();
            await page.locator(".update-gate .error").waitFor();
            const line = await lineOf(page, ".update-gate .error");
            assert.equal(
                line.text,
                labelValue(
                    language,
                    t("updateFailed"),
                    afterColon(language, "updateCutOff", t("updateCutOff")),
                ),
            );
            assert.deepEqual(line.details, [CUT_OFF]);
            assert.equal(await overflow(page), 0);
            await shot(page, `native-words-update-${language}-${width}`);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// Native failures the page showed raw: an update folder on a read-only disk, a package that is
// not a .deb, in Chinese and Spanish at both widths: what could not be done, then the system's
// reason as a sentence of its own, the native text on the detail line under it.
describe("native failures worded by what could not be done and why", () => {
    const READ_ONLY_DIR =
        "create update dir failed: /home/ada/.cache/kavrel-desktop-update: Read-only file system";
    const NOT_DEB =
        "installer /home/ada/.cache/kavrel-desktop-update/k.AppImage is not a .deb package";
    for (const [language, width] of [
        ["zh", 1080],
        ["zh", 860],
        ["es", 1080],
        ["es", 860],
    ]) {
        const t = (key, values) => translate(language, key, values);
        const worded = (key, sentences) =>
            labelValue(language, t("updateFailed"), afterColon(language, key, sentences));
        it(`in ${language} at ${width} px`, async () => {
            const { page, context, problems } = await openPage({
                handlers: signedInHandlers({
                    update_status: { error: CHECK_REFUSED },
                    install_update: { error: READ_ONLY_DIR },
                }),
                storage: {
                    "kavrel.desktop.locale": language,
                    "kavrel.desktop.update-cache": JSON.stringify(FORCED),
                },
                viewport: { width, height: 760 },
            });
            const line = page.locator(".update-gate .error");
            for (const [native, key, expected] of [
                [
                    READ_ONLY_DIR,
                    "stepUpdateSave",
                    joinSentences(language, [t("stepUpdateSave"), t("causeReadOnly")]),
                ],
                [NOT_DEB, "stepUpdateNotDeb", t("stepUpdateNotDeb")],
            ]) {
                await page.evaluate(
                    (error) => window.__mock.setHandler("install_update", { error }),
                    native,
                );
                await page.locator(".update-actions .primary").click();
                await line.locator(".message-detail").getByText(native).waitFor();
                assert.equal(
                    await line.evaluate((p) => p.firstChild.textContent),
                    worded(key, expected),
                );
                assert.equal(await overflow(page), 0);
                await shot(page, `native-failures-${key}-${language}-${width}`);
            }
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// The update that fails on a full disk while making its folder or its file, or for a file where
// its folder or a folder above it belongs, and the gateway's port kept by the closing connections
// of a program that has ended, in Chinese and Spanish at both widths: a sentence of the language
// shown (Spanish going on in lower case after a colon), with the native text on the detail line
// under it.
describe("full disk and a port still closing", () => {
    const DIR_FULL =
        "create update dir failed: /home/ada/.cache/kavrel-desktop-update: No space left on device";
    const FILE_FULL =
        "create installer file failed: /home/ada/.cache/kavrel-desktop-update/kavrelon-desktop_0.3.0_amd64.deb: No space left on device";
    const DIR_IN_THE_WAY =
        "create update dir failed: /home/ada/.cache/kavrel-desktop-update: File exists";
    const CACHE_IN_THE_WAY =
        "create update dir failed: /home/ada/.cache/kavrel-desktop-update: Not a directory";
    const CLOSING =
        "proxy port 15721 is still closing the connections of a program that held it; try again in about a minute";
    const after = (language, label, key, values) =>
        labelValue(
            language,
            translate(language, label),
            afterColon(language, key, translate(language, key, values)),
        );

    for (const width of [1080, 860]) {
        for (const language of ["zh", "es"]) {
            it(`are worded in ${language} at ${width} px`, async () => {
                const { page, context, problems } = await openPage({
                    handlers: signedInHandlers({
                        update_status: { value: FORCED },
                        install_update: { error: DIR_FULL },
                    }),
                    storage: { "kavrel.desktop.locale": language },
                    viewport: { width, height: 760 },
                });
                const failed = ".update-gate p.error";
                for (const [native, key] of [
                    [DIR_FULL, "updateDiskFull"],
                    [FILE_FULL, "updateDiskFull"],
                    [DIR_IN_THE_WAY, "updateFolderBlocked"],
                    [CACHE_IN_THE_WAY, "updateFolderBlocked"],
                ]) {
                    await page.evaluate((error) => {
                        window.__mock.setHandler("install_update", { error });
                    }, native);
                    await page.locator(".update-actions .primary").click();
                    await page.locator(failed).getByText(native).waitFor();
                    assert.deepEqual(await detailedLines(page), [
                        {
                            text: after(language, "updateFailed", key),
                            details: [native],
                            laidOut: true,
                        },
                    ]);
                    assert.equal(await overflow(page), 0);
                    const shown = key === "updateDiskFull" ? "disk-full" : "folder-in-the-way";
                    await shot(page, `texts-update-${shown}-${language}-${width}`);
                }
                await context.close();
                assert.deepEqual(problems, []);

                const signedIn = await openPage({
                    handlers: signedInHandlers({
                        detect_agents: { value: agentsFixture({ installed: ["codex"] }) },
                        proxy_status: {
                            value: { configured: true, running: false, error: CLOSING },
                        },
                    }),
                    storage: { "kavrel.desktop.locale": language },
                    viewport: { width, height: 760 },
                });
                const warning = signedIn.page.locator(".content > p.warning");
                await warning.waitFor();
                const port = { port: "15721" };
                assert.deepEqual(await detailedLines(signedIn.page), [
                    {
                        text: after(language, "proxyError", "proxyPortClosing", port),
                        details: [CLOSING],
                        laidOut: true,
                    },
                ]);
                assert.equal(await overflow(signedIn.page), 0);
                await shot(signedIn.page, `texts-port-closing-${language}-${width}`, {
                    fullPage: false,
                });
                await signedIn.page.locator(".sidebar-item").nth(2).click();
                await signedIn.page.locator(".settings-list").waitFor();
                assertLine(
                    await detailedLines(signedIn.page),
                    translate(language, "proxyPortClosing", port),
                    [CLOSING],
                );
                assert.equal(await overflow(signedIn.page), 0);
                await shot(signedIn.page, `texts-port-closing-settings-${language}-${width}`);
                assert.deepEqual(signedIn.problems, []);
                await signedIn.context.close();
            });
        }
    }
});
