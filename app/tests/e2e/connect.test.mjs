// The signed-in user's main work in the real window: sign in through the browser against the fake
// service, find Codex among the agents, configure it with two models through the dialog (its
// config.toml and profile files appear in the temporary home, the card turns configured, the
// choice is remembered for the account), then the balance and key on Account and the rows of
// Settings, at the two widths the window reaches and in Chinese. Throughout, the page reports no
// script error and no page-policy violation.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, servicePort, waitFor } from "./window_driver.mjs";

const EMAIL = "user@example.com";

// The enabled state of the dialog's checkboxes and whether each is ticked, in list order.
const DIALOG_BOXES = `
    return [...document.querySelectorAll(".modal input[type=checkbox]")]
        .map((box) => ({ checked: box.checked, disabled: box.disabled }));`;

test("a user signs in, configures Codex with two models and finds the balance and the settings", async (t) => {
    const app = await openWindow({ name: "connect" });
    t.after(() => app.close());
    // Codex counts as installed once its folder exists.
    mkdirSync(app.homePath(".codex"));

    await app.click(await app.button("English"));
    await app.watchProblems();
    await app.click(await app.button("Sign in with browser"));
    await app.waitForText("Balance $42.50", { timeout: 20_000 });

    // Connect: thirteen agents, Codex installed and not configured yet.
    await app.find('[data-agent="codex"] .agent-actions');
    assert.equal((await app.findAll("article.agent")).length, 13);
    assert.equal(await app.text(await app.find('[data-agent="codex"] .badge')), "Not configured");
    await app.screenshot("1-connect-1080");

    // The dialog loads the catalogue afresh and ticks Codex's default; a second model joins it.
    await app.click(await app.find('[data-agent="codex"] .agent-actions button:first-child'));
    await app.find(".modal[aria-busy=false]");
    const ready = await waitFor(
        async () => {
            const boxes = await app.execute(DIALOG_BOXES);
            return boxes.length === 2 && boxes.every((box) => !box.disabled) ? boxes : null;
        },
        { message: "two models for Codex, ready to tick" },
    );
    assert.deepEqual(
        ready.map((box) => box.checked),
        [true, false],
    );
    const [, second] = await app.findAll(".modal input[type=checkbox]");
    await app.click(second);
    await app.waitForText("2 models selected");
    await app.screenshot("2-dialog");
    await app.click(await app.find(".modal .modal-actions button.primary"));

    await app.waitForText("Codex configured. Restart Codex to use it.", { timeout: 20_000 });
    await app.find('[data-agent="codex"] .badge.ok');
    assert.equal(await app.find(".modal", { timeout: 0 }).catch(() => null), null);
    const origin = `http://127.0.0.1:${servicePort()}`;
    const config = await app.readHomeFile(".codex/config.toml");
    assert.match(config, /^model = "gpt-5"$/m);
    assert.match(config, /^model_provider = "kavrelon"$/m);
    assert.ok(config.includes(`base_url = "${origin}/api/v1"`), config);
    assert.match(
        await app.readHomeFile(".codex/kavrelon-2.config.toml"),
        /^model = "gpt-5-mini"$/m,
    );
    const stored = await app.execute(
        "return localStorage.getItem(arguments[0]);",
        `kavrel.desktop.model-selection.v1.${EMAIL}`,
    );
    assert.deepEqual(JSON.parse(stored).codex, ["gpt-5", "gpt-5-mini"]);
    assert.match(
        await app.text(await app.find('[data-agent="codex"] .agent-model')),
        /GPT-5, GPT-5 Mini$/,
    );
    assert.ok(
        app.serviceRequests().some((line) => line.startsWith("POST /api/desktop/keys/ensure")),
        app.serviceRequests().join("\n"),
    );
    await app.screenshot("3-configured");

    // Claude Desktop is installed from its vendor's download page, which opens in the browser.
    const installProbe = await app.invoke("install_agent", { agentId: "no-such-agent" });
    await app.click(await app.find('[data-agent="claude-desktop"] button'));
    if (installProbe.error === "unsupported tool: no-such-agent") {
        await app.waitForText(
            "Opened the Claude Desktop download page. Install it, then reopen Kavrel Desktop.",
        );
    } else {
        // Before the native side can install, the refusal shows and the page stays whole.
        await app.waitForText(installProbe.error);
    }
    await app.find('[data-agent="claude-desktop"] button:enabled');

    // Account: the balance of the service, the masked key, never the key itself.
    await app.click(await app.button("Account"));
    await app.waitForText("Account balance");
    const cards = await app.execute(
        "return [...document.querySelectorAll('.account-card strong')].map((el) => el.textContent);",
    );
    assert.equal(cards[0], EMAIL);
    assert.equal(cards[1], "$42.50");
    assert.notEqual(cards[2], "—");
    // The runtime as the native side reports it for this machine; a dash while it cannot.
    const runtime = await app.invoke("runtime_status");
    const version = (text) => text ?? "—";
    assert.equal(cards[3], runtime.value ? `Node ${version(runtime.value.nodeVersion)}` : "—");
    const credentials = JSON.parse(
        await app.readHomeFile(".config/Kavrelon Desktop/credentials.json"),
    );
    assert.ok(
        !(await app.pageText()).includes(credentials["api-key"]),
        "the page shows the API key",
    );
    await app.screenshot("4-account-1080");

    // Settings: five rows; the gateway was not asked at start-up (nobody was signed in then).
    await app.click(await app.button("Settings"));
    await app.waitForText("Credential file");
    assert.equal((await app.findAll(".settings-row")).length, 5);
    await app.waitForText("credentials.json");
    const runtimeHint = runtime.value
        ? `Node ${version(runtime.value.nodeVersion)} · npm ${version(runtime.value.npmVersion)}`
        : "Reading…";
    assert.equal(await app.text(await app.find(".settings-row:nth-child(2) .muted")), runtimeHint);
    const badge = await app.find(".settings-row:nth-child(2) .badge");
    assert.equal(
        await app.text(badge),
        runtime.value?.ok
            ? "OK"
            : "Node.js is missing; npm-based tools will try to install it automatically",
    );
    await app.screenshot("5-settings-1080");

    await app.setWindowSize(860, 760);
    await app.screenshot("6-settings-860");
    await app.click(await app.button("Connect"));
    await app.find('[data-agent="codex"] .badge.ok');
    await app.screenshot("7-connect-860");

    // Chinese, chosen in Settings, switches every text at once.
    await app.click(await app.button("Account"));
    await app.waitForText("Account balance");
    await app.screenshot("8-account-860");
    await app.click(await app.button("Settings"));
    await app.click(await app.find('.settings-row select.language-select option[value="zh"]'));
    await app.waitForText("凭据文件");
    await app.screenshot("9-settings-zh-860");
    await app.click(await app.button("连接"));
    await app.find('[data-agent="codex"] .badge.ok');
    await app.screenshot("10-connect-zh-860");

    assert.deepEqual(await app.problems(), []);
});
