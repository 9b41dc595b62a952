// Even controls and long text in Chromium, at the two widths the window reaches and in English and
// Chinese: the buttons of one size have one height and one text size (an agent card beside
// Codex's two rows of buttons, Open beside Delete in the canvas list), the editor's tools stay on
// one row, and long names, e-mails, paths and error texts wrap or end in an ellipsis inside their
// boxes, whole in their tooltips, without any view scrolling sideways; names of 10,000 characters
// (in Chinese and Spanish) keep cards, lines and rows a few lines high. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { STUDIO_CATALOG } from "../support/canvasFixtures.js";
import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { seedCanvas } from "../support/seedCanvas.js";
import { shownName } from "../../src/texts/i18n.js";
import { openPage, shot, useBrowser, waitForEqual } from "./page.mjs";

useBrowser();

const CASES = [1080, 860].flatMap((width) => ["en", "zh"].map((language) => ({ width, language })));

const EMAIL = "ada@example.com";
const CANVAS_NAME = "A storyboard for the spring campaign, with long names";

// The measured boxes of the elements matching `selector`.
const boxes = (page, selector) =>
    page.locator(selector).evaluateAll((elements) =>
        elements.map((element) => {
            const box = element.getBoundingClientRect();
            return {
                text: element.textContent.trim(),
                top: Math.round(box.top),
                height: Math.round(box.height * 10) / 10,
                fontSize: getComputedStyle(element).fontSize,
            };
        }),
    );

function assertEven(measured, what) {
    const heights = new Set(measured.map((box) => box.height));
    const sizes = new Set(measured.map((box) => box.fontSize));
    const list = measured.map((box) => `${box.text} ${box.height}/${box.fontSize}`).join(", ");
    assert.equal(heights.size, 1, `${what}: heights differ (${list})`);
    assert.equal(sizes.size, 1, `${what}: text sizes differ (${list})`);
}

// Whether the page, or any element that scrolls, is wider than its box.
const sideways = (page) =>
    page.evaluate(() => {
        const wide = [];
        const root = document.documentElement;
        if (root.scrollWidth > root.clientWidth) wide.push(`page ${root.scrollWidth}`);
        for (const element of document.querySelectorAll("body *")) {
            const overflow = getComputedStyle(element).overflowX;
            if (overflow !== "auto" && overflow !== "scroll") continue;
            if (element.closest(".react-flow")) continue;
            if (element.scrollWidth > element.clientWidth + 1)
                wide.push(`${element.className} ${element.scrollWidth}/${element.clientWidth}`);
        }
        return wide;
    });

// For a text box that must not grow with its text: whether it ends in an ellipsis (one line cut,
// or lines clamped), whether its text is cut (wider than a one-line box, or more lines than a
// clamped box shows), and whether its tooltip is `whole`.
const cut = (locator, whole) =>
    locator.evaluate((element, text) => {
        const style = getComputedStyle(element);
        const lines = Number.parseInt(style.webkitLineClamp, 10);
        let cutShort = element.scrollWidth > element.clientWidth;
        if (lines > 0) {
            // A clamped box is as high as its lines; unclamped, its text would be higher.
            const free = element.cloneNode(true);
            free.style.webkitLineClamp = "none";
            free.style.display = "block";
            free.style.width = `${element.clientWidth}px`;
            element.after(free);
            cutShort = free.scrollHeight > element.clientHeight;
            free.remove();
        }
        return {
            ellipsis: style.textOverflow === "ellipsis" || lines > 0,
            cutShort,
            tooltipWhole: element.getAttribute("title") === text,
        };
    }, whole);
const CUT = { ellipsis: true, cutShort: true, tooltipWhole: true };

// Whether the chosen option's text fits a select's line whole (beside its arrow), or it hides
// the end.
const chosenFits = (locator) =>
    locator.evaluate((select) => {
        const style = getComputedStyle(select);
        const probe = document.createElement("span");
        probe.textContent = select.selectedOptions[0].textContent;
        Object.assign(probe.style, { font: style.font, whiteSpace: "pre", position: "absolute" });
        document.body.append(probe);
        const width = probe.getBoundingClientRect().width;
        probe.remove();
        const padding = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
        return width + padding + 24 <= select.clientWidth;
    });

// The lines (distinct tops) on which `text` is drawn inside `locator`'s element.
const linesOf = (locator, text) =>
    locator.evaluate((element, wanted) => {
        const whole = element.textContent;
        const start = whole.indexOf(wanted);
        const range = document.createRange();
        let offset = 0;
        const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const end = offset + node.length;
            if (offset <= start && start < end) range.setStart(node, start - offset);
            if (offset < start + wanted.length && start + wanted.length <= end)
                range.setEnd(node, start + wanted.length - offset);
            offset = end;
        }
        return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    }, text);

describe("even controls", () => {
    const agents = agentsFixture({ installed: ["claude-code", "codex", "pi", "claude-desktop"] });
    const handlers = signedInHandlers({
        load_catalog: { value: CATALOG },
        detect_agents: { value: agents },
        launch_status: { value: { "codex-desktop": true } },
        studio_models: { value: STUDIO_CATALOG },
    });

    for (const { width, language } of CASES) {
        it(`gives the buttons of one size one height and text size at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            // Claude Code's card shares a row with Codex's, whose four buttons take two rows.
            await page.locator('[data-agent="codex"] .agent-actions button').nth(3).waitFor();
            assertEven(
                await boxes(page, ".agent-actions button, article.agent > button"),
                "agent cards",
            );
            await shot(page, `layout-connect-${width}-${language}`, { fullPage: false });

            // The canvas list: Open beside Delete.
            await seedCanvas(page, EMAIL, { nodes: [], edges: [] }, CANVAS_NAME);
            await page.locator(".sidebar-item").nth(1).click();
            await page.locator(".canvas-project-actions > button").nth(1).waitFor();
            const row = await boxes(page, ".canvas-project-actions > button");
            assert.equal(row.length, 2);
            assertEven(row, "Open and Delete");
            assert.equal(row[0].top, row[1].top);
            await shot(page, `layout-canvases-${width}-${language}`, { fullPage: false });

            // The editor's tools on one row: the balance, the three add buttons and Clear canvas.
            await page.locator(".canvas-project-actions .secondary").click();
            await page.locator(".canvas-title-input").waitFor();
            await page.locator(".canvas-toolbar-actions > button").nth(3).waitFor();
            await page.locator(".canvas-toolbar-actions > .balance-pill").waitFor();
            const tools = await boxes(page, ".canvas-toolbar-actions > button");
            assert.equal(tools.length, 4);
            assertEven(tools, "the editor's tools");
            const pill = (await boxes(page, ".canvas-toolbar-actions > .balance-pill"))[0];
            const middles = [...tools, pill].map((box) => box.top + box.height / 2);
            assert.ok(
                Math.max(...middles) - Math.min(...middles) <= 1,
                `the editor's tools stand on more than one row: ${tools.map((t) => t.top)}`,
            );
            await shot(page, `layout-editor-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

describe("long text", () => {
    const longName = "x".repeat(10_000);
    const longEmail = `${"e".repeat(200)}@example.com`;
    const longPath = "/home/ada-with-a-rather-long-user-name/.config/opencode/opencode.json";
    const agents = agentsFixture({ installed: ["claude-code", "codex", "opencode"] }).map(
        (agent) => {
            if (agent.id === "claude-code") return { ...agent, name: longName };
            if (agent.id === "opencode") return { ...agent, configPath: longPath };
            return agent;
        },
    );
    const handlers = signedInHandlers({
        session_info: { value: { loggedIn: true, email: longEmail } },
        account_info: { value: { email: longEmail, balanceUsd: 12.5, currency: "USD" } },
        ensure_key: { error: `could not provision API key: ${"p".repeat(400)}` },
        load_catalog: { value: CATALOG },
        detect_agents: { value: agents },
        studio_models: { value: STUDIO_CATALOG },
    });

    for (const { width, language } of CASES) {
        it(`keeps long words and paths inside their boxes at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            const name = page.locator('[data-agent="claude-code"] h2');
            await name.waitFor();
            await page.locator(".error").waitFor();
            assert.deepEqual(await sideways(page), []);
            // The agent's name: two lines at most, then an ellipsis; whole in the tooltip.
            assert.deepEqual(await cut(name, longName), CUT);
            assert.ok((await name.boundingBox()).height < 50, "the name takes more than two lines");
            // A path breaks between its folders, never inside "opencode.json".
            const path = page.locator('[data-agent="opencode"] .agent-head .muted');
            assert.equal(await path.getAttribute("title"), longPath);
            assert.equal(await linesOf(path, "opencode.json"), 1);
            // The e-mail in the top bar.
            assert.deepEqual(await cut(page.locator(".account-email"), longEmail), CUT);
            await shot(page, `layout-long-connect-${width}-${language}`, { fullPage: false });

            // The configure dialog keeps its head and its buttons in the window.
            await page.locator('[data-agent="claude-code"] .agent-actions button').first().click();
            await page.locator(".modal .modal-actions").waitFor();
            assert.deepEqual(await cut(page.locator(".modal-head .eyebrow"), longName), CUT);
            const modal = await page.locator(".modal").boundingBox();
            assert.ok(modal.y >= 0 && modal.y + modal.height <= 760, JSON.stringify(modal));
            assert.deepEqual(await sideways(page), []);
            await shot(page, `layout-long-dialog-${width}-${language}`, { fullPage: false });
            await page.keyboard.press("Escape");

            for (const [index, view, part] of [
                [3, "account", ".account-card"],
                [2, "settings", ".settings-row"],
            ]) {
                await page.locator(".sidebar-item").nth(index).click();
                await page.locator(part).first().waitFor();
                assert.deepEqual(await sideways(page), [], view);
                await shot(page, `layout-long-${view}-${width}-${language}`, { fullPage: false });
            }

            // A canvas name that does not fit its field ends in an ellipsis, in the list and in
            // the editor's title.
            await seedCanvas(page, longEmail, { nodes: [], edges: [] }, "W".repeat(60));
            await page.locator(".sidebar-item").nth(1).click();
            const listed = page.locator(".canvas-project-name");
            await listed.waitFor();
            assert.deepEqual(await cut(listed, "W".repeat(60)), CUT);
            assert.deepEqual(await sideways(page), []);
            await page.locator(".canvas-project-actions .secondary").click();
            const title = page.locator(".canvas-title-input");
            await title.waitFor();
            await title.fill(CANVAS_NAME);
            await title.press("Enter");
            const titleCut = await cut(title, CANVAS_NAME);
            // At 1080 px the title's 24 px letters are too wide for its 560 px (its 20 px letters
            // at 860 px may fit).
            assert.deepEqual(titleCut, { ...CUT, cutShort: width === 1080 || titleCut.cutShort });
            assert.deepEqual(await sideways(page), []);
            await shot(page, `layout-long-editor-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// Names of 10,000 characters from the catalogue, the agent list and the password database (the
// login name of the account whose program holds the gateway's port), and an e-mail and a key as
// long, in Chinese and Spanish: each is cut to a line or two with the whole text in its tooltip,
// so that no card, line or row grows with it (an agent card beside one with such a model name
// stretched to 5,001 px, a Configure-all failure printed the agent's name twice, 6,468 px high,
// and the gateway's warning the login name whole on its native line, 2,281 px high); a failure
// names its agent once.
describe("very long names", () => {
    const modelName = "M".repeat(10_000);
    const agentName = "A".repeat(10_000);
    const longEmail = `${"e".repeat(10_000)}@example.com`;
    const longKey = `sk-${"k".repeat(10_000)}`;
    const heldPort = `proxy port 15721 is held by another user's program (user ${"u".repeat(10_000)}, uid 1001)`;
    const catalog = CATALOG.map((model) =>
        model.id === "claude-sonnet-5.5" ? { ...model, name: modelName } : model,
    );
    const agents = agentsFixture({ installed: ["claude-code", "codex", "pi"] }).map((agent) =>
        agent.id === "pi" ? { ...agent, name: agentName } : agent,
    );
    const handlers = signedInHandlers({
        session_info: { value: { loggedIn: true, email: longEmail } },
        account_info: { value: { email: longEmail, balanceUsd: 12.5, currency: "USD" } },
        ensure_key: {
            value: { keyMasked: longKey, keyType: "created", created: true, spendLimit: null },
        },
        load_catalog: { value: catalog },
        detect_agents: { value: agents },
        configure_agent: { error: "could not provision API key: HTTP 500 Internal Server Error" },
        proxy_status: { value: { configured: true, running: false, error: heldPort } },
    });
    const height = async (locator) => Math.round((await locator.boundingBox()).height);
    const cases = [1080, 860].flatMap((width) =>
        ["zh", "es"].map((language) => ({ width, language })),
    );

    for (const { width, language } of cases) {
        it(`keeps cards, lines and rows short at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            // Claude Code's card names the model; Codex's, beside it, stretches to its height.
            const modelLine = page.locator('[data-agent="claude-code"] .agent-model');
            await modelLine.waitFor();
            for (const id of ["claude-code", "codex", "pi"]) {
                const card = await height(page.locator(`[data-agent="${id}"]`));
                assert.ok(card < 260, `${id}'s card is ${card} px high`);
            }
            assert.ok((await height(modelLine)) < 80, `model line ${await height(modelLine)} px`);
            assert.equal(await modelLine.getAttribute("title"), modelName);
            const keyLine = page.locator(".summary .muted");
            await waitForEqual(() => keyLine.getAttribute("title"), longKey);
            assert.ok((await height(page.locator(".summary"))) < 260);
            // The gateway's warning: the login name cut on its line and on the native one under
            // it, whose tooltip holds the native text whole.
            const warning = page.locator(".content > p.warning");
            assert.ok((await height(warning)) < 260, `warning ${await height(warning)} px`);
            const native = warning.locator(".message-detail");
            assert.equal(await native.getAttribute("title"), heldPort);
            assert.ok((await height(native)) < 100, `native line ${await height(native)} px`);
            assert.deepEqual(await sideways(page), []);
            await shot(page, `layout-names-connect-${width}-${language}`, { fullPage: false });

            // Configure all fails for every tool: each is named once, its reason beside it.
            await page.locator(".summary button.primary").click();
            const failure = page.locator(".content > p.error");
            await failure.waitFor();
            assert.ok((await height(failure)) < 260, `failure line ${await height(failure)} px`);
            const named = await failure.evaluate(
                (line, cut) => line.textContent.split(cut).length - 1,
                shownName(agentName),
            );
            assert.equal(named, 1, "the failing tool is named once");
            await failure.scrollIntoViewIfNeeded();
            await shot(page, `layout-names-failure-${width}-${language}`, { fullPage: false });

            // The dialog's row of the model, and the default-model select.
            await page.locator('[data-agent="claude-code"] .agent-actions button').first().click();
            const row = page.locator(".model-option").first();
            await page.locator(".model-option input:enabled").first().waitFor();
            assert.equal(await row.locator(".model-option-title").getAttribute("title"), modelName);
            assert.ok((await height(row)) < 150, `dialog row ${await height(row)} px`);
            await page.locator(".model-option input:enabled").nth(1).check();
            const select = await page.locator(".modal select").boundingBox();
            const modal = await page.locator(".modal").boundingBox();
            assert.ok(select.x + select.width <= modal.x + modal.width, "the select is too wide");
            assert.deepEqual(await sideways(page), []);
            await shot(page, `layout-names-dialog-${width}-${language}`, { fullPage: false });
            await page.locator(".modal-actions .secondary").click();

            // Account: the e-mail and the key.
            await page.locator(".sidebar-item").nth(3).click();
            for (const [index, whole] of [
                [0, longEmail],
                [2, longKey],
            ]) {
                const value = page.locator(".account-card strong").nth(index);
                assert.deepEqual(await cut(value, whole), CUT);
                assert.ok((await height(value)) < 60, `account value ${await height(value)} px`);
            }
            assert.deepEqual(await sideways(page), []);
            await shot(page, `layout-names-account-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// Names alike in their first 100 characters, in Chinese and Spanish: the card, the dialog's rows,
// its default-model select and Configure all's failure lines keep their different ends (each
// read "TTTT…" alike up to the ellipsis, and only the tooltips told them apart).
describe("names alike but for their end", () => {
    const [one, two] = [" one", " two"].map((end) => `${"T".repeat(100)}${end}`);
    const [first, second] = [" first", " second"].map((end) => `${"A".repeat(100)}${end}`);
    const catalog = CATALOG.map((model) => {
        if (model.id === "claude-sonnet-5.5") return { ...model, name: one };
        if (model.id === "claude-opus-5") return { ...model, name: two };
        return model;
    });
    const agents = agentsFixture({ installed: ["claude-code", "pi", "opencode"] }).map((agent) => {
        if (agent.id === "pi") return { ...agent, name: first };
        if (agent.id === "opencode") return { ...agent, name: second };
        return agent;
    });
    const handlers = signedInHandlers({
        load_catalog: { value: catalog },
        detect_agents: { value: agents },
        configure_agent: { error: "could not provision API key: HTTP 500 Internal Server Error" },
    });
    const selections = {
        "kavrel.desktop.model-selection.v1.ada@example.com": JSON.stringify({
            "claude-code": ["claude-sonnet-5.5", "claude-opus-5"],
        }),
    };
    const ends = (texts, words) =>
        words.every((word, i) => new RegExp(`…T*${word}$`).test(texts[i]));

    for (const { width, language } of [1080, 860].flatMap((w) =>
        ["zh", "es"].map((l) => ({ width: w, language: l })),
    )) {
        it(`keeps them apart at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language, ...selections },
                viewport: { width, height: 760 },
            });
            const modelLine = page.locator('[data-agent="claude-code"] .agent-model');
            await modelLine.waitFor();
            const line = await modelLine.textContent();
            assert.ok(line.includes(shownName(one)) && line.includes(shownName(two)), line);
            assert.notEqual(shownName(one), shownName(two));
            assert.equal(await modelLine.getAttribute("title"), `${one}\n${two}`);

            // Configure all fails for every tool: each named by its own end.
            await page.locator(".summary button.primary").click();
            const failure = page.locator(".content > p.error");
            await failure.locator(".message-item").first().waitFor();
            const items = await failure
                .locator(".message-item")
                .evaluateAll((elements) => elements.map((item) => item.firstChild.textContent));
            for (const name of [first, second]) {
                const named = items.filter((item) => item.startsWith(shownName(name)));
                assert.equal(named.length, 1, `${shownName(name)} among ${items.join(" | ")}`);
            }
            await shot(page, `layout-alike-failure-${width}-${language}`, { fullPage: false });

            // The dialog's rows and the default-model select.
            await page.locator('[data-agent="claude-code"] .agent-actions button').first().click();
            await page.locator(".model-option input:enabled").first().waitFor();
            // A row's title without its default badge.
            const rowNames = await page.locator(".model-option-title").evaluateAll((elements) =>
                elements.map((title) =>
                    [...title.childNodes]
                        .filter((node) => node.nodeType === Node.TEXT_NODE)
                        .map((node) => node.textContent)
                        .join(""),
                ),
            );
            const alike = rowNames.filter((name) => name.includes("…"));
            assert.ok(ends(alike, [" one", " two"]), JSON.stringify(rowNames));
            const options = await page
                .locator(".modal select option")
                .evaluateAll((elements) => elements.map((option) => option.textContent));
            assert.ok(ends(options, [" one", " two"]), JSON.stringify(options));
            assert.ok(
                await chosenFits(page.locator(".modal select")),
                "the chosen name is clipped",
            );
            const select = await page.locator(".modal select").boundingBox();
            const modal = await page.locator(".modal").boundingBox();
            assert.ok(select.x + select.width <= modal.x + modal.width, "the select is too wide");
            assert.deepEqual(await sideways(page), []);
            await shot(page, `layout-alike-dialog-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// A launch whose tool got a PATH without folders of 4,000 characters that other users could
// change, in Chinese and Spanish: the notice names each folder cut, whole in its item's tooltip,
// with the command that mends it on one line, whole for a copy; of five or forty folders the
// first three are shown and the others folded under a line that counts them, in a box that
// scrolls (one such folder made the notice 1,637 px high, five 9,794 px, forty 75,837 px).
describe("a PATH notice of long folders", () => {
    const folders = Array.from(
        { length: 40 },
        (_, i) => `/home/ada/${"d".repeat(3_980)}/bin-${String(i + 1).padStart(2, "0")}`,
    );
    const leftOff = (folder) =>
        `leaving ${folder} off PATH: other users can write to the folder ${folder}`;
    const handlers = signedInHandlers({
        detect_agents: { value: agentsFixture({ installed: ["pi"] }) },
        launch_status: { value: { pi: true } },
        pick_folder: { value: "/work/p" },
    });
    const height = async (locator) => Math.round((await locator.boundingBox()).height);
    const cases = [1080, 860].flatMap((width) =>
        ["zh", "es"].map((language) => ({ width, language })),
    );

    for (const { width, language } of cases) {
        it(`keeps it short with one, five and forty folders at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            const launch = page.locator('[data-agent="pi"] .agent-actions button').nth(1);
            for (const count of [1, 5, 40]) {
                const refused = folders.slice(0, count).map(leftOff);
                await page.evaluate(
                    (answer) => window.__mock.setHandler("launch_agent", { value: answer }),
                    { ok: true, message: "pi started", pathRefused: refused },
                );
                await page.evaluate(() => window.scrollTo(0, 0));
                await launch.click();
                const notice = page.locator(".content p.notice");
                await notice.locator(".message-item").first().waitFor();
                await page.waitForFunction(
                    (n) =>
                        document.querySelectorAll(".content .message-item").length === n &&
                        !document.querySelector(".content .message-more[open]"),
                    count,
                );
                const shown = notice.locator(":scope > .message-item");
                assert.equal(await shown.count(), Math.min(count, 3));
                for (let i = 0; i < Math.min(count, 3); i += 1) {
                    const item = shown.nth(i);
                    const text = item.locator(".message-text");
                    assert.ok(
                        (await text.getAttribute("title")).includes(folders[i]),
                        "the tooltip names the folder whole",
                    );
                    const command = item.locator("code.message-command");
                    assert.equal(await command.textContent(), `chmod g-w,o-w ${folders[i]}`);
                    assert.ok((await height(command)) < 24, `command ${await height(command)} px`);
                    assert.ok((await height(item)) < 200, `item ${await height(item)} px`);
                }
                const block = count > 3 ? notice.locator("xpath=..") : notice;
                const high = await height(block);
                assert.ok(high < 720, `${count} folders: the notice is ${high} px high`);
                assert.deepEqual(await sideways(page), []);
                await notice.scrollIntoViewIfNeeded();
                await shot(page, `layout-path-${count}-${width}-${language}`, { fullPage: false });
                if (count > 3) {
                    const more = page.locator(".content details.message-more");
                    await more.locator("summary").click();
                    const box = more.locator(".message-more-items");
                    assert.equal(await box.locator(".message-item").count(), count - 3);
                    assert.ok((await height(box)) < 340, `folded items ${await height(box)} px`);
                    assert.deepEqual(await sideways(page), []);
                    await box.scrollIntoViewIfNeeded();
                    await shot(page, `layout-path-${count}-open-${width}-${language}`, {
                        fullPage: false,
                    });
                    await more.locator("summary").click();
                }
            }
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});
