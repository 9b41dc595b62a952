// The signed-in views in Debian's Chromium against the mock bridge: Connect at the two widths
// the window reaches, the configure dialog driven by the keyboard alone, Account and Settings,
// the Chinese screens, and the state before the native side can detect agents. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { NPM_ECONNREFUSED } from "../support/npmOutputs.js";
import { installFailure, renderLines } from "../../src/texts/messages.js";
import {
    callsOf,
    commands,
    openPage,
    shot,
    stopClock,
    upToDate,
    useBrowser,
    waitForEqual,
} from "./page.mjs";

useBrowser();

const EMAIL = "ada@example.com";
const SELECTIONS_KEY = `kavrel.desktop.model-selection.v1.${EMAIL}`;

function handlers(overrides = {}) {
    return signedInHandlers({
        update_status: { value: upToDate },
        load_catalog: { value: CATALOG },
        detect_agents: {
            value: agentsFixture({
                installed: [
                    "claude-code",
                    "codex",
                    "opencode",
                    "hermes",
                    "pi",
                    "claude-desktop",
                    "gemini-cli",
                ],
                configured: ["claude-code"],
            }),
        },
        launch_status: { value: { "codex-desktop": true, codex: true, pi: false } },
        ensure_key: {
            value: {
                keyMasked: "sk-kav…9f2c",
                keyType: "user",
                created: false,
                spendLimit: {
                    enabled: true,
                    limitUsd: 20,
                    spentUsd: 20,
                    reached: true,
                    resetAt: null,
                },
            },
        },
        account_info: { value: { email: EMAIL, balanceUsd: 42.5, currency: "USD" } },
        configure_agent: {
            value: {
                ok: true,
                message: "configured",
                backupPath: "/home/ada/.local/share/kavrel/backups/codex/config.toml.1",
                restartRequired: true,
            },
        },
        change_password: { error: "current password is incorrect" },
        ...overrides,
    });
}

const signedIn = (options = {}) =>
    openPage({
        handlers: handlers(options.overrides),
        clock: options.clock,
        storage: {
            "kavrel.desktop.locale": options.language ?? "en",
            [SELECTIONS_KEY]: JSON.stringify({
                "claude-code": ["claude-sonnet-5.5", "claude-opus-5"],
            }),
        },
        viewport: { width: options.width ?? 1080, height: 760 },
    });

// The page is never wider than the window.
const overflow = (page) =>
    page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

describe("Connect", () => {
    for (const width of [1080, 860]) {
        it(`lays the cards out at ${width} px`, async () => {
            const { page, context, problems } = await signedIn({ width });
            await page.getByText("Balance $42.50").waitFor();
            await page.locator('[data-agent="gemini-cli"]').waitFor();
            assert.equal(await page.locator("article.agent").count(), 13);
            assert.equal(await page.locator("article.agent.missing").count(), 6);
            const columns = await page
                .locator(".agent-grid")
                .evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
            assert.equal(columns, 2);
            assert.equal(await overflow(page), 0);
            // The card buttons stay on one line inside their cells.
            // The launch buttons come with the launch state, an answer of its own.
            const codexButtons = page.locator('[data-agent="codex"] .agent-actions button');
            await waitForEqual(
                () => codexButtons.allInnerTexts(),
                ["Configure", "Desktop", "Launch CLI", "Update"],
            );
            for (const box of await codexButtons.evaluateAll((els) =>
                els.map((el) => el.scrollWidth <= el.clientWidth),
            )) {
                assert.ok(box, "a card button's text overflows");
            }
            await shot(page, `connect-${width}`);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }

    it("configures Codex with two models by keyboard alone", async () => {
        const { page, context, problems } = await signedIn();
        const opener = page
            .locator('[data-agent="codex"]')
            .getByRole("button", { name: "Configure" });
        await opener.waitFor();
        await page.waitForFunction(() => window.__mock.commands().includes("runtime_status"));
        await opener.focus();
        await page.keyboard.press("Enter");
        const dialog = page.getByRole("dialog", { name: "Choose a model" });
        await dialog.waitFor();
        // The first checkbox takes the focus once the catalogue has answered.
        await page.waitForFunction(() => document.activeElement?.type === "checkbox");
        assert.equal(await page.evaluate(() => document.activeElement.checked), true);
        await page.keyboard.press("Tab");
        await page.keyboard.press("Space");
        assert.equal(await dialog.getByText("2 models selected").count(), 1);
        // Move on to the default-model select and make the second model the default.
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.tagName), "SELECT");
        await page.keyboard.press("ArrowDown");
        assert.equal(
            await dialog.locator(".model-option.selected .model-default-badge").count(),
            1,
        );
        await shot(page, "dialog-1080", { fullPage: false });

        // The Tab cycle: Cancel, Configure, then round to the close button.
        await page.keyboard.press("Tab");
        await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.textContent), "Configure");
        await page.keyboard.press("Tab");
        assert.equal(
            await page.evaluate(() => document.activeElement.getAttribute("aria-label")),
            "Close",
        );
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Enter");

        await page.getByText(/^Codex configured\. Previous config backed up to/).waitFor();
        assert.deepEqual(await callsOf(page, "configure_agent"), [
            { agentId: "codex", models: ["gpt-6.2-mini", "gpt-6.2-sol"] },
        ]);
        assert.equal(await dialog.count(), 0);
        await page.waitForFunction(
            () =>
                document.activeElement?.textContent === "Configure" &&
                document.activeElement.closest('[data-agent="codex"]'),
        );
        const stored = await page.evaluate(
            (key) => JSON.parse(localStorage.getItem(key)),
            SELECTIONS_KEY,
        );
        assert.deepEqual(stored.codex, ["gpt-6.2-mini", "gpt-6.2-sol"]);
        assert.equal(
            await page.locator('[data-agent="codex"] .agent-model').innerText(),
            "Model: GPT-6.2 Mini, GPT-6.2 Sol",
        );

        // Escape closes a dialog opened again.
        await opener.focus();
        await page.keyboard.press("Enter");
        await dialog.waitFor();
        await page.keyboard.press("Escape");
        assert.equal(await dialog.count(), 0);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("shows the Chinese screens", async () => {
        const { page, context, problems } = await signedIn({ language: "zh", width: 860 });
        await page.getByText("余额 $42.50").waitFor();
        await page
            .locator('[data-agent="claude-code"]')
            .getByRole("button", { name: "配置" })
            .click();
        await page.getByRole("dialog").locator(".model-option").first().waitFor();
        await page.waitForFunction(() => !document.querySelector(".modal[aria-busy=true]"));
        await shot(page, "dialog-zh-860", { fullPage: false });
        await page.keyboard.press("Escape");
        await shot(page, "connect-zh-860");
        await page.getByRole("button", { name: "账户" }).click();
        await page.locator(".account-grid").waitFor();
        await shot(page, "account-zh-860");
        await page.getByRole("button", { name: "设置" }).click();
        await page.locator(".settings-list").waitFor();
        await shot(page, "settings-zh-860");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("stays whole while detection, runtime and launch state are not available yet", async () => {
        const unavailable = (command) => ({ error: `command ${command} is not available yet` });
        const { page, context, problems } = await signedIn({
            overrides: {
                detect_agents: unavailable("detect_agents"),
                runtime_status: unavailable("runtime_status"),
                launch_status: unavailable("launch_status"),
            },
        });
        await page.getByText("command detect_agents is not available yet").waitFor();
        assert.equal(await page.locator("article.agent").count(), 0);
        assert.equal(await page.getByText("Runtime: Reading…").count(), 1);
        assert.ok(!(await commands(page)).includes("launch_status"));
        await shot(page, "connect-not-available");
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("A start while the service hangs", () => {
    for (const [width, language] of [
        [1080, "en"],
        [860, "zh"],
    ]) {
        it(`shows what is local at once and the rest when the service answers, at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await signedIn({
                width,
                language,
                overrides: { ensure_key: "hold", load_catalog: "hold", account_info: "hold" },
                clock: Date.now(),
            });
            await page.locator('[data-agent="pi"] .agent-actions').waitFor();
            // The page retries on its own 5 s after a failed load: its clock stands still, so
            // that only the Retry pressed below asks the service again (on a busy machine the
            // screenshot alone took longer, and the page's own retry met the calls still held).
            await stopClock(page);
            assert.equal(await page.locator("article.agent").count(), 13);
            // The runtime and the launch state come in answers of their own.
            const summary = page.locator(".summary");
            await summary.getByText(/Node 20\.11\.0 · npm 10\.2\.4/).waitFor();
            assert.match(await summary.innerText(), /[(（]7[)）]/);
            assert.ok(await summary.locator("button.primary").isEnabled());
            // Pi cannot be launched, which is known without the service.
            const piLaunch = page.locator('[data-agent="pi"] .agent-actions .primary');
            await waitForEqual(() => piLaunch.isDisabled(), true);
            await shot(page, `connect-service-hangs-${width}-${language}`, { fullPage: false });

            // The key's call times out, the balance's fails: the error line offers Retry.
            await page.evaluate((catalog) => {
                window.__mock.resolve("load_catalog", catalog);
                window.__mock.reject("ensure_key", "Operation timed out after 30010 milliseconds");
            }, CATALOG);
            await page.waitForFunction(() => window.__mock.isHeld("account_info"));
            await page.evaluate(() => window.__mock.reject("account_info", "HTTP 503"));
            const retry = page.locator(".error button.link");
            await retry.waitFor();
            await shot(page, `connect-service-failed-${width}-${language}`, { fullPage: false });
            await page.evaluate((key) => window.__mock.setHandler("ensure_key", { value: key }), {
                keyMasked: "sk-kav…9f2c",
                keyType: "user",
                created: false,
                spendLimit: null,
            });
            await page.evaluate(() =>
                window.__mock.setHandler("account_info", {
                    value: { email: "ada@example.com", balanceUsd: 42.5, currency: "USD" },
                }),
            );
            await retry.click();
            await page.locator(".balance-pill", { hasText: "$42.50" }).waitFor();
            assert.equal(await page.locator(".error").count(), 0);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

describe("A sign-out that did not complete", () => {
    const cause =
        "remove credential device-token failed: create private file failed: Operation not permitted";
    for (const [width, language, signOut, incomplete] of [
        [1080, "en", "Sign out", "Signing out did not complete: this computer is still signed in."],
        [860, "zh", "退出登录", "退出登录未完成：这台电脑仍保持登录状态。"],
    ]) {
        it(`stays signed in and says so at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await signedIn({
                width,
                language,
                overrides: { logout: { error: cause } },
            });
            await page.locator(".balance-pill").getByText("$42.50").waitFor();
            await page.locator(".sidebar-item").last().click();
            await page.locator(".page-heading").getByRole("button", { name: signOut }).click();
            const alert = page.getByRole("alert");
            await alert.getByText(incomplete).waitFor();
            await alert.getByText(cause).waitFor();
            assert.equal(await page.locator(".account-email").innerText(), EMAIL);
            assert.equal(await page.locator(".page-heading h1").count(), 1);
            // A line of its own between the top bar and the signed-in frame, touching neither.
            const box = await alert.boundingBox();
            const top = await page.locator(".topbar").boundingBox();
            const shell = await page.locator(".app-shell").boundingBox();
            assert.ok(box.y >= top.y + top.height, `${box.y} below ${top.y + top.height}`);
            assert.ok(box.y + box.height < shell.y, `${box.y + box.height} above ${shell.y}`);
            assert.equal(await overflow(page), 0);
            await shot(page, `signout-failed-${width}-${language}`);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

describe("The gateway's port held by another user", () => {
    const error = "proxy port 15721 is held by another user's program (user mallory, uid 1001)";
    const said = {
        en: [
            "Local proxy failed to start: ",
            "Port 15721 is held by a program of another user of this computer (mallory, uid 1001).",
            "Settings",
        ],
        zh: [
            "本地代理启动失败：",
            "端口 15721 被这台电脑上另一个用户的程序占用（mallory，uid 1001）。",
            "设置",
        ],
    };
    for (const width of [1080, 860]) {
        for (const language of ["en", "zh"]) {
            it(`says so on Connect and in Settings at ${width} px in ${language}`, async () => {
                const [label, start, settings] = said[language];
                const { page, context, problems } = await signedIn({
                    width,
                    language,
                    overrides: {
                        proxy_status: { value: { configured: true, running: false, error } },
                    },
                });
                const warning = page.locator(".content > p.warning");
                await warning.waitFor();
                const text = await warning.innerText();
                assert.ok(text.startsWith(`${label}${start}`), text);
                assert.equal(await overflow(page), 0);
                await shot(page, `proxy-held-connect-${width}-${language}`, { fullPage: false });

                await page.locator(".sidebar-item", { hasText: settings }).click();
                const row = page.locator(".settings-row").nth(2);
                await row.getByText(start, { exact: false }).waitFor();
                assert.equal(await row.locator(".badge").getAttribute("class"), "badge");
                assert.equal(await overflow(page), 0);
                await shot(page, `proxy-held-settings-${width}-${language}`);
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

describe("The program's own Node.js not run", () => {
    const node = "/home/ada/.local/node";
    const refused = `refusing to run ${node}/bin/node: the folder ${node} belongs to another user`;
    const said = {
        en: [
            `Kavrelon Desktop stopped before running a program: the folder ${node} belongs to another user of this computer. Ask that user or your administrator to remove it or hand it over to you, then try again.`,
            "Settings",
            "Node.js was not run",
        ],
        zh: [
            `Kavrelon Desktop 没有运行任何程序：文件夹 ${node} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你，然后重试。`,
            "设置",
            "未运行 Node.js",
        ],
        ja: [
            `Kavrelon Desktop はプログラムを実行せずに中止しました：フォルダー ${node} はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。`,
            "設定",
            "Node.js を実行しませんでした",
        ],
        es: [
            `Kavrelon Desktop se detuvo antes de ejecutar un programa: la carpeta ${node} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda y vuelve a intentarlo.`,
            "Ajustes",
            "Node.js no se ejecutó",
        ],
    };
    // The line's own text and its detail lines.
    const lineOf = (locator) =>
        locator.evaluate((line) => ({
            text: line.firstChild.textContent,
            details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
        }));
    for (const width of [1080, 860]) {
        for (const language of Object.keys(said)) {
            it(`says why on Connect and in Settings at ${width} px in ${language}`, async () => {
                const [text, settings, badge] = said[language];
                const { page, context, problems } = await signedIn({
                    width,
                    language,
                    overrides: {
                        runtime_status: {
                            value: { nodeVersion: null, npmVersion: null, ok: false, refused },
                        },
                    },
                });
                const warning = page.locator(".summary p.warning:has(> .message-detail)");
                await warning.waitFor();
                assert.deepEqual(await lineOf(warning), { text, details: [refused] });
                assert.equal(await overflow(page), 0);
                await shot(page, `node-refused-connect-${width}-${language}`, { fullPage: false });

                await page.locator(".sidebar-item", { hasText: settings }).click();
                const row = page.locator(".settings-row").nth(1);
                await row.locator(".badge", { hasText: badge }).waitFor();
                assert.deepEqual(await lineOf(row.locator("p.muted")), {
                    text,
                    details: [refused],
                });
                assert.equal(await overflow(page), 0);
                await shot(page, `node-refused-settings-${width}-${language}`);
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

// npm not run for what another account could change: a settings file npm would read (the user's
// ~/.npmrc a link to her file) and the prefix it would install into (a folder her group can
// write to). The install says which file or folder and what to do, the native text under it.
describe("npm's settings file and prefix refused", () => {
    const refusals = [
        [
            "settings",
            "refusing to run /usr/bin/npm with the settings file /home/ada/.npmrc: the file /srv/mallory/npmrc belongs to another user",
        ],
        [
            "prefix",
            "refusing to install Gemini CLI with npm into /usr/local: other users can write to the folder /usr/local/bin",
        ],
    ];
    for (const width of [1080, 860]) {
        for (const language of ["zh", "es"]) {
            it(`says which and what to do at ${width} px in ${language}`, async () => {
                const { page, context, problems } = await signedIn({
                    width,
                    language,
                    overrides: {
                        detect_agents: { value: agentsFixture({ installed: ["codex"] }) },
                    },
                });
                await page.locator(".balance-pill").getByText("$42.50").waitFor();
                const line = page.locator(".content > p.error");
                for (const [name, native] of refusals) {
                    await page.evaluate(
                        ([text]) => window.__mock.setHandler("install_agent", { error: text }),
                        [native],
                    );
                    await page.locator('[data-agent="gemini-cli"] button').last().click();
                    await line.getByText(native).waitFor();
                    const shown = await line.evaluate((el) => ({
                        text: el.firstChild.textContent,
                        details: [...el.querySelectorAll(".message-detail")].map(
                            (d) => d.textContent,
                        ),
                    }));
                    const {
                        text,
                        details,
                        commands = [],
                    } = renderLines(installFailure("Gemini CLI", false, native), language);
                    assert.deepEqual(shown, { text, details });
                    // A command to run stands whole in an element of its own, to be copied.
                    assert.deepEqual(
                        await line.locator(".message-command").allTextContents(),
                        commands,
                    );
                    assert.ok(
                        shown.text.includes(
                            native.includes("/usr/local") ? "/usr/local" : ".npmrc",
                        ),
                    );
                    assert.equal(await overflow(page), 0);
                    await page.evaluate(() => window.scrollTo(0, 0));
                    await shot(page, `npm-${name}-refused-${width}-${language}`, {
                        fullPage: false,
                    });
                }
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

describe("An install that fails", () => {
    const said = {
        en: [
            "Install this tool",
            /^Installing Claude Code… \d+ s$/,
            "Claude Code could not be installed: the npm package registry could not be reached.",
            "Details",
        ],
        zh: [
            "安装此工具",
            /^正在安装 Claude Code…（已用 \d+ 秒）$/,
            "Claude Code 安装失败：无法连接 npm 软件包仓库。",
            "详细信息",
        ],
    };
    for (const [width, language] of [
        [860, "zh"],
        [1080, "zh"],
        [860, "en"],
        [1080, "en"],
    ]) {
        it(`shows it running, then one sentence over npm's folded lines, at ${width} px in ${language}`, async () => {
            const [install, running, sentence, toggle] = said[language];
            const { page, context, problems } = await signedIn({
                width,
                language,
                overrides: {
                    install_agent: "hold",
                    detect_agents: { value: agentsFixture({ installed: ["codex"] }) },
                },
            });
            await page.locator(".balance-pill").getByText("$42.50").waitFor();
            const card = page.locator('[data-agent="claude-code"]');
            await card.getByRole("button", { name: install }).click();
            const timer = card.getByRole("timer");
            assert.match(await timer.innerText(), running);
            // The count goes on by itself while the install waits.
            await page.waitForFunction(() =>
                /[1-9]/.test(document.querySelector("[role=timer]").textContent),
            );
            assert.match(await timer.innerText(), running);
            await card.scrollIntoViewIfNeeded();
            await shot(page, `install-running-${width}-${language}`, { fullPage: false });

            await page.evaluate(
                ([text]) => window.__mock.reject("install_agent", text),
                [NPM_ECONNREFUSED],
            );
            const line = page.locator(".content p.error");
            await line.waitFor();
            assert.equal(await timer.count(), 0);
            // One sentence on one line, the log folded away under it.
            assert.equal(await line.innerText(), sentence);
            const lineHeight = parseFloat(
                await line.evaluate((el) => getComputedStyle(el).lineHeight),
            );
            assert.ok((await line.boundingBox()).height < lineHeight * 1.5, "the sentence wraps");
            const details = page.locator(".content details.message-log");
            assert.equal(await details.evaluate((el) => el.open), false);
            assert.equal(await details.locator("summary").innerText(), toggle);
            assert.equal(await details.locator("pre").isVisible(), false);
            assert.equal(await overflow(page), 0);
            await page.evaluate(() => window.scrollTo(0, 0));
            await shot(page, `install-failed-${width}-${language}`, { fullPage: false });

            // Opened: npm's lines as they came, wrapped and scrolled inside their box.
            await details.locator("summary").click();
            const log = details.locator("pre");
            assert.equal(await log.innerText(), NPM_ECONNREFUSED);
            const box = await log.evaluate((el) => ({
                scroll: el.scrollHeight > el.clientHeight,
                wide: el.scrollWidth - el.clientWidth,
            }));
            assert.equal(box.wide, 0);
            assert.ok(box.scroll, "the log scrolls inside its box");
            assert.equal(await overflow(page), 0);
            await shot(page, `install-failed-open-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

describe("Account and Settings", () => {
    for (const width of [1080, 860]) {
        it(`show their cards and rows at ${width} px`, async () => {
            const { page, context, problems } = await signedIn({ width });
            await page.getByText("Balance $42.50").waitFor();
            await page.getByRole("button", { name: "Account" }).click();
            await waitForEqual(
                () => page.locator(".account-card strong").allInnerTexts(),
                [EMAIL, "$42.50", "sk-kav…9f2c", "Node 20.11.0"],
            );
            await page.getByLabel("New password", { exact: true }).fill("secret1");
            await page.getByLabel("Confirm new password").fill("secret1");
            await page.getByRole("button", { name: "Change password" }).click();
            await page.getByText("current password is incorrect").waitFor();
            const columns = await page
                .locator(".password-grid")
                .evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
            assert.equal(columns, width > 860 ? 3 : 1);
            assert.equal(await overflow(page), 0);
            await shot(page, `account-${width}`);

            await page.getByRole("button", { name: "Settings" }).click();
            await page.getByText("0.2.6 · You are up to date").waitFor();
            assert.equal(await page.locator(".settings-row").count(), 5);
            assert.equal(await overflow(page), 0);
            await shot(page, `settings-${width}`);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

describe("Settings while Configure all runs", () => {
    it("shows the local gateway running once the run has configured an agent that starts it", async () => {
        const { page, context, problems } = await signedIn({
            overrides: {
                configure_agent: "hold",
                proxy_status: { value: { configured: false, running: false, error: null } },
                detect_agents: { value: agentsFixture({ installed: ["codex", "gemini-cli"] }) },
            },
        });
        await page.getByRole("button", { name: "Configure all (2)" }).click();
        await page.waitForFunction(() => window.__mock.isHeld("configure_agent"));
        await page.getByRole("button", { name: "Settings" }).click();
        const badge = page.locator(".settings-row").nth(2).locator(".badge");
        assert.equal(await badge.innerText(), "Stopped");
        // Configuring Gemini CLI starts the gateway on the native side.
        await page.evaluate(() => {
            window.__mock.setHandler("proxy_status", {
                value: { configured: true, running: true, error: null },
            });
            window.__mock.resolve("configure_agent", { ok: true });
        });
        await page.waitForFunction(() => window.__mock.isHeld("configure_agent"));
        await page.evaluate(() => window.__mock.resolve("configure_agent", { ok: true }));
        await page.locator(".settings-row .badge.ok", { hasText: "Running" }).waitFor();
        assert.deepEqual(problems, []);
        await context.close();
    });
});
