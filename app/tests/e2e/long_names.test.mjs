// Very long names in the real window, in Spanish at the two widths the window reaches: a model of
// 10,000 characters from the catalogue keeps Codex's card (and Claude Code's beside it) and the
// dialog's row a few lines high, with the whole name in their tooltips; an e-mail as long stays
// two lines on Account (and cut in the top bar); and Configure all, refused for both tools, names each once, its reason in
// Spanish after the colon in lower case and the native text under it.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const MODEL = "M".repeat(10_000);
const EMAIL = `${"e".repeat(10_000)}@example.com`;

const catalogue = {
    models: [
        {
            id: "gpt-5",
            name: MODEL,
            billing: "token",
            protocols: ["openai-responses", "openai-chat", "anthropic"],
            recommended: true,
            inputPricePerMillion: 1.25,
            outputPricePerMillion: 10,
            cachedInputPricePerMillion: 0.125,
            cacheWriteInputPricePerMillion: 0,
        },
        {
            id: "gpt-5-mini",
            name: "GPT-5 Mini",
            billing: "token",
            protocols: ["openai-responses", "openai-chat", "anthropic"],
            recommended: false,
            inputPricePerMillion: 0.25,
            outputPricePerMillion: 2,
            cachedInputPricePerMillion: 0.025,
            cacheWriteInputPricePerMillion: 0,
        },
    ],
};

// The height of the first element matching the selector, and its tooltip.
const boxOf = (app, selector) =>
    app.execute(
        `const element = document.querySelector(arguments[0]);
        return element && {
            height: Math.round(element.getBoundingClientRect().height),
            title: element.getAttribute("title"),
        };`,
        selector,
    );

test("long names stay a few lines high and a failure names its tool once", async (t) => {
    const app = await openWindow({
        name: "long-names",
        service: ["--control", "--email", EMAIL],
    });
    t.after(() => app.close());
    // Codex and Claude Code count as installed once their folders exist.
    mkdirSync(app.homePath(".codex"));
    mkdirSync(app.homePath(".claude"));

    await app.click(await app.button("Español"));
    await app.scriptService("GET", "/api/desktop/catalog", { body: catalogue });
    await app.click(await app.button("Iniciar sesión con el navegador"));
    await app.waitForText("Saldo $42.50", { timeout: 20_000 });
    const model = await waitFor(() => boxOf(app, '[data-agent="codex"] .agent-model'), {
        message: "Codex's model line",
    });
    assert.ok(model.title === MODEL, "the model line's tooltip holds the whole name");

    for (const width of [1080, 860]) {
        await app.setWindowSize(width, 760);
        await app.waitForStill(["article.agent"]);
        await app.screenshot(`1-cards-${width}`);
        for (const id of ["codex", "claude-code"]) {
            const card = await boxOf(app, `[data-agent="${id}"]`);
            assert.ok(card.height < 320, `${id}'s card is ${card.height} px high at ${width} px`);
        }

        await app.click(await app.find('[data-agent="codex"] .agent-actions button:first-child'));
        await app.find(".modal[aria-busy=false]");
        const row = await boxOf(app, ".modal .model-option");
        assert.ok(row.height < 150, `the dialog's row is ${row.height} px high at ${width} px`);
        const title = await boxOf(app, ".modal .model-option-title");
        assert.ok(title.title === MODEL, "the dialog row's tooltip holds the whole name");
        await app.screenshot(`2-dialog-${width}`);
        await app.click(await app.find(".modal .modal-actions button.secondary"));

        await app.click(await app.button("Cuenta"));
        const email = await waitFor(() => boxOf(app, ".account-card strong"), {
            message: "the account's e-mail",
        });
        assert.ok(email.height < 60, `the e-mail is ${email.height} px high at ${width} px`);
        assert.ok(email.title === EMAIL, "the e-mail's tooltip holds it whole");
        await app.screenshot(`3-account-${width}`);
        await app.click(await app.button("Conectar"));
    }

    // Configure all, the key refused: each tool named once with its reason, Spanish going on in
    // lower case after the colon, the native text under it.
    await app.scriptService("POST", "/api/desktop/keys/ensure", { status: 500, body: {} });
    await app.click(await app.find(".summary button.primary"));
    const failure = await waitFor(
        () =>
            app.execute(
                `const line = document.querySelector(".content > p.error");
                if (!line || line.querySelectorAll(".message-item").length === 0) return null;
                return {
                    text: line.firstChild.textContent,
                    items: [...line.querySelectorAll(".message-item")].map((item) => [
                        item.firstChild.textContent,
                        [...item.querySelectorAll(".message-detail")].map((d) => d.textContent),
                    ]),
                };`,
            ),
        { timeout: 20_000, message: "the Configure-all failure line" },
    );
    const native = ["could not provision API key: HTTP 500 Internal Server Error"];
    const reason = "el servidor respondió con un error (HTTP 500).";
    assert.deepEqual(failure, {
        text: "No se pudieron configurar estas herramientas:",
        items: [
            [`Claude Code: ${reason}`, native],
            [`Codex: ${reason}`, native],
        ],
    });
    await app.screenshot("4-configure-all-failed-860");
    await app.setWindowSize(1080, 760);
    await app.screenshot("4-configure-all-failed-1080");
});
