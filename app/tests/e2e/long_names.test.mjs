// Very long names in the real window, in Spanish and Chinese at the two widths the window reaches:
// a model of 10,000 characters from the catalogue keeps Codex's card (and Claude Code's beside it)
// and the dialog's row a few lines high, with the whole name in their tooltips; with a second and
// a third model ticked, whose names are alike in their first 100 characters, the default-model
// select stays inside the dialog, which never scrolls sideways (WebKitGTK sized the select to its
// longest option, 894 px in a 458 px dialog), and the rows and the select keep the names' different
// ends; an e-mail as long stays two lines on Account (and cut in the top bar); and Configure all,
// refused for both tools, names each once, its reason in Spanish after the colon in lower case and
// the native text under it.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const MODEL = "M".repeat(10_000);
const EMAIL = `${"e".repeat(10_000)}@example.com`;
const [ONE, TWO] = [" one", " two"].map((end) => `${"T".repeat(100)}${end}`);

const model = (id, name, prices) => ({
    id,
    name,
    billing: "token",
    protocols: ["openai-responses", "openai-chat", "anthropic"],
    recommended: false,
    inputPricePerMillion: prices[0],
    outputPricePerMillion: prices[1],
    cachedInputPricePerMillion: prices[0] / 10,
    cacheWriteInputPricePerMillion: 0,
});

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
        model("gpt-5-mini", "GPT-5 Mini", [0.25, 2]),
        model("t-one", ONE, [1, 4]),
        model("t-two", TWO, [2, 8]),
    ],
};

const LANGUAGES = {
    es: { connect: "Conectar", account: "Cuenta" },
    zh: { connect: "连接", account: "账户" },
};

// The configure dialog with its default-model select: the boxes' right edges, how wide the
// dialog's content is against its box, the names its rows and options show, and whether the
// chosen option's text fits the select's line beside its arrow.
const dialogLayout = (app) =>
    app.execute(`
        const modal = document.querySelector(".modal");
        const select = modal.querySelector("select");
        if (!select) return null;
        const style = getComputedStyle(select);
        const probe = document.createElement("span");
        probe.textContent = select.selectedOptions[0].textContent;
        Object.assign(probe.style, { font: style.font, whiteSpace: "pre", position: "absolute" });
        document.body.append(probe);
        const chosenWidth = probe.getBoundingClientRect().width;
        probe.remove();
        const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
        const text = (element) => [...element.childNodes]
            .filter((node) => node.nodeType === Node.TEXT_NODE)
            .map((node) => node.textContent)
            .join("");
        return {
            modalRight: Math.round(modal.getBoundingClientRect().right),
            selectRight: Math.round(select.getBoundingClientRect().right),
            scrollWidth: modal.scrollWidth,
            clientWidth: modal.clientWidth,
            rows: [...modal.querySelectorAll(".model-option-title")].map(text),
            options: [...select.options].map((option) => option.textContent),
            chosenFits: chosenWidth + padding + 24 <= select.clientWidth,
            value: select.value,
            title: select.getAttribute("title"),
        };`);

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

    for (const [language, words] of Object.entries(LANGUAGES)) {
        if (language !== "es") {
            await app.click(
                await app.find(`.topbar select.language-select option[value="${language}"]`),
            );
            await app.waitForText(words.connect);
        }
        for (const width of [1080, 860]) {
            await app.setWindowSize(width, 760);
            await app.waitForStill(["article.agent"]);
            await app.screenshot(`1-cards-${language}-${width}`);
            for (const id of ["codex", "claude-code"]) {
                const card = await boxOf(app, `[data-agent="${id}"]`);
                assert.ok(
                    card.height < 320,
                    `${id}'s card is ${card.height} px high at ${width} px`,
                );
            }

            await app.click(
                await app.find('[data-agent="codex"] .agent-actions button:first-child'),
            );
            await app.find(".modal[aria-busy=false]");
            const row = await boxOf(app, ".modal .model-option");
            assert.ok(row.height < 150, `the dialog's row is ${row.height} px high at ${width} px`);
            const title = await boxOf(app, ".modal .model-option-title");
            assert.ok(title.title === MODEL, "the dialog row's tooltip holds the whole name");
            await app.screenshot(`2-dialog-${language}-${width}`);

            // Two more models ticked, their names alike but for their end; the second made the
            // default.
            for (const end of [" one", " two"]) {
                await app.click(
                    await app.find(
                        `.modal .model-option:has(.model-option-title[title$="${end}"]) input`,
                    ),
                );
            }
            await app.click(await app.find('.modal select option[value="t-two"]'));
            const dialog = await waitFor(
                async () => {
                    const layout = await dialogLayout(app);
                    return layout?.value === "t-two" && layout;
                },
                { message: "the default-model select choosing the second name" },
            );
            const where = `at ${width} px in ${language}: ${JSON.stringify(dialog)}`;
            assert.ok(dialog.selectRight <= dialog.modalRight, `the select is too wide ${where}`);
            assert.ok(
                dialog.scrollWidth <= dialog.clientWidth,
                `the dialog scrolls sideways ${where}`,
            );
            const alike = (names) => names.filter((name) => name.includes("…"));
            assert.equal(alike(dialog.rows).length, 3, where);
            assert.match(alike(dialog.rows)[1], /^T+…T+ one$/, where);
            assert.match(alike(dialog.rows)[2], /^T+…T+ two$/, where);
            assert.match(dialog.options[0], /^T+…T+ two$/, where);
            assert.match(dialog.options[1], /^M+…M+$/, where);
            assert.match(dialog.options[2], /^T+…T+ one$/, where);
            assert.ok(dialog.chosenFits, `the select hides the end of the chosen name ${where}`);
            assert.equal(dialog.title, TWO, `the select's tooltip ${where}`);
            await app.screenshot(`3-dialog-ticked-${language}-${width}`);
            // The dialog, taller now than the window, is scrolled down to its buttons.
            await app.execute(
                'document.querySelector(".modal .modal-actions").scrollIntoView({ block: "end" });',
            );
            await app.click(await app.find(".modal .modal-actions button.secondary"));

            await app.click(await app.button(words.account));
            const email = await waitFor(() => boxOf(app, ".account-card strong"), {
                message: "the account's e-mail",
            });
            assert.ok(email.height < 60, `the e-mail is ${email.height} px high at ${width} px`);
            assert.ok(email.title === EMAIL, "the e-mail's tooltip holds it whole");
            await app.screenshot(`4-account-${language}-${width}`);
            await app.click(await app.button(words.connect));
        }
    }
    await app.click(await app.find('.topbar select.language-select option[value="es"]'));
    await app.waitForText(LANGUAGES.es.connect);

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
    await app.screenshot("5-configure-all-failed-860");
    await app.setWindowSize(1080, 760);
    await app.screenshot("5-configure-all-failed-1080");
});
