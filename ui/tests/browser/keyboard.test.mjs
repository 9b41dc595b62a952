// The page by keyboard alone in Chromium, with real key presses: every modal dialog (the configure
// dialog, the canvas confirmations, the dialog of a close the page cannot store for) takes the
// focus when it opens and keeps Tab and Shift+Tab inside (while its data loads, while it works,
// and when it is ready), Escape closes it and the opener gets the focus back; keyboard focus is
// drawn as a ring of its own, apart from the selected and hover looks. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { STUDIO_CATALOG } from "../support/canvasFixtures.js";
import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { answer, openPage, refuseCanvasIndexWrites, shot, upToDate, useBrowser } from "./page.mjs";

useBrowser();

const ROUND_TRIPS = 14;

const handlers = (overrides = {}) =>
    signedInHandlers({
        load_catalog: { value: CATALOG },
        detect_agents: { value: agentsFixture({ installed: ["codex", "claude-code", "pi"] }) },
        studio_models: { value: STUDIO_CATALOG },
        configure_agent: {
            value: { ok: true, message: "configured", backupPath: null, restartRequired: true },
        },
        ...overrides,
    });

// Where the focus is: a short name, and whether it lies inside the open dialog.
const focusNow = (page) =>
    page.evaluate(() => {
        const active = document.activeElement;
        const name =
            active === document.body
                ? "body"
                : `${active.tagName.toLowerCase()} ${active.getAttribute("aria-label") ?? active.textContent.slice(0, 24)}`;
        return {
            name,
            inside: active.closest('[role="dialog"], [role="alertdialog"]') !== null,
            control: active.matches("button:enabled, input:enabled, select:enabled"),
        };
    });

// Walks the dialog with `ROUND_TRIPS` presses of Tab, then as many of Shift+Tab, round its ends;
// then presses Shift+Tab then Tab `ROUND_TRIPS` times, and Tab then Shift+Tab as often: the focus
// never leaves the dialog, and each pair brings it back where it was.
async function assertTrapped(page, what) {
    for (const key of ["Tab", "Shift+Tab"]) {
        for (let i = 0; i < ROUND_TRIPS; i++) {
            const start = await focusNow(page);
            await page.keyboard.press(key);
            const end = await focusNow(page);
            assert.ok(end.inside, `${what}: ${key} from ${start.name} went to ${end.name}`);
        }
    }
    for (const [there, back] of [
        ["Shift+Tab", "Tab"],
        ["Tab", "Shift+Tab"],
    ]) {
        for (let i = 0; i < ROUND_TRIPS; i++) {
            const start = await focusNow(page);
            await page.keyboard.press(there);
            const away = await focusNow(page);
            assert.ok(away.inside, `${what}: ${there} from ${start.name} went to ${away.name}`);
            await page.keyboard.press(back);
            const end = await focusNow(page);
            assert.ok(end.inside, `${what}: ${back} from ${away.name} went to ${end.name}`);
            // From the dialog itself, or a control just disabled, the pair lands on a control.
            if (start.control) {
                assert.equal(end.name, start.name, `${what}: ${there}, ${back} moved the focus`);
            }
        }
    }
}

async function signedIn() {
    const opened = await openPage({
        handlers: handlers(),
        storage: { "kavrel.desktop.locale": "en" },
    });
    await opened.page.locator('[data-agent="codex"] .agent-actions button').first().waitFor();
    await opened.page.waitForFunction(() => window.__mock.commands().includes("runtime_status"));
    return opened;
}

describe("modal dialogs by keyboard", () => {
    it("the configure dialog takes the focus and keeps it while loading, ready and working", async () => {
        const { page, context, problems } = await signedIn();
        await page.evaluate(() => {
            window.__mock.setHandler("load_catalog", "hold");
            window.__mock.setHandler("configure_agent", "hold");
        });
        const opener = page
            .locator('[data-agent="claude-code"]')
            .getByRole("button", { name: "Configure" });
        await opener.focus();
        await page.keyboard.press("Enter");
        const dialog = page.getByRole("dialog", { name: "Choose a model" });
        await dialog.waitFor();
        // Loading: the models are disabled, the dialog itself holds the focus until the first
        // of them can take it.
        assert.ok((await focusNow(page)).inside, "the focus stayed behind the dialog");
        await answer(page, "load_catalog", CATALOG);
        await page.waitForFunction(() => document.activeElement?.type === "checkbox");
        await assertTrapped(page, "ready");

        // Opened again, and the keys pressed while it loads.
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal((await focusNow(page)).name, "button Configure");
        await page.keyboard.press("Enter");
        await dialog.waitFor();
        await assertTrapped(page, "loading");
        await answer(page, "load_catalog", CATALOG);
        await dialog.locator("input:not([disabled])").first().waitFor();
        await assertTrapped(page, "loaded");

        // Working: every control is disabled, and Tab still stays in.
        await page.getByRole("button", { name: "Configure", exact: true }).last().click();
        await page.waitForFunction(() => window.__mock.isHeld("configure_agent"));
        await assertTrapped(page, "configuring");
        await page.evaluate(() => window.__mock.resolve("configure_agent", { ok: true }));
        await dialog.waitFor({ state: "detached" });
        await page.waitForFunction(
            () =>
                document.activeElement?.textContent === "Configure" &&
                document.activeElement.closest('[data-agent="claude-code"]') !== null,
        );
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("the canvas confirmations take the focus, keep it and give it back", async () => {
        const { page, context, problems } = await signedIn();
        await page.locator(".sidebar-item").nth(1).click();
        await page.locator(".canvas-toolbar .primary").click();

        // Clear canvas, from the editor.
        const clear = page.getByRole("button", { name: "Clear canvas" });
        await clear.focus();
        await page.keyboard.press("Enter");
        const dialog = page.getByRole("dialog");
        await dialog.waitFor();
        assert.equal((await focusNow(page)).name, "button Cancel");
        await assertTrapped(page, "clear");
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal((await focusNow(page)).name, "button Clear canvas");

        // Delete, from the list.
        await page.locator(".canvas-back").click();
        await page.locator(".canvas-delete").first().focus();
        await page.keyboard.press("Enter");
        await dialog.waitFor();
        assert.equal((await focusNow(page)).name, "button Cancel");
        await assertTrapped(page, "delete");
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.equal(await page.locator(".canvas-project").count(), 1);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("the dialog of a close the page cannot store for takes the focus, keeps it and gives it back", async () => {
        const { page, context, problems } = await signedIn();
        await page.locator(".sidebar-item").nth(1).click();
        await page.locator(".canvas-toolbar .primary").click();
        const prompt = page.locator(".flow-textarea").first();
        await prompt.focus();
        // Local storage refuses the canvas list, as a full one does; the shell asks to close.
        await refuseCanvasIndexWrites(page);
        await page.evaluate(() => {
            window.__KAVREL__.leave({ mayStay: true });
        });
        const dialog = page.getByRole("alertdialog");
        await dialog.waitFor();
        await page.waitForFunction(() => document.activeElement?.textContent === "Keep working");
        await assertTrapped(page, "cannot store");
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        // Back where the user was typing.
        assert.equal(await prompt.evaluate((el) => el === document.activeElement), true);
        assert.deepEqual(problems, []);
        await context.close();
    });
});

// The focus ring of the focused element: its outline, when one is drawn.
const focusRing = (page) =>
    page.evaluate(() => {
        const active = document.activeElement;
        const style = getComputedStyle(active);
        return {
            name: `${active.tagName.toLowerCase()}.${active.className}`,
            ring:
                style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2
                    ? `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}`
                    : "",
        };
    });

// The look of one language card, as far as focus and choice change it.
const cardLook = (card) =>
    card.evaluate((el) => {
        const style = getComputedStyle(el);
        return [style.outlineStyle, style.borderColor, style.backgroundImage].join(" | ");
    });

describe("focus visible", () => {
    for (const width of [1080, 860]) {
        for (const language of ["en", "zh"]) {
            it(`draws keyboard focus apart from the chosen look at ${width} px in ${language}`, async () => {
                // The gate: the detected language is chosen; the focused card looks like neither
                // an idle card nor the chosen one, and the chosen one shows the focus too.
                const gate = await openPage({
                    handlers: { update_status: "hold", session_info: "hold" },
                    locale: language === "zh" ? "zh-CN" : "en-US",
                    viewport: { width, height: 760 },
                });
                const cards = gate.page.locator(".language-choice");
                await cards.first().waitFor();
                const chosen = gate.page.locator(".language-choice.active");
                const idle = cards.filter({ hasNot: gate.page.locator("span") }).last();
                const chosenLook = await cardLook(chosen);
                const idleLook = await cardLook(idle);
                await gate.page.keyboard.press("Tab");
                while (!(await idle.evaluate((el) => el === document.activeElement))) {
                    await gate.page.keyboard.press("Tab");
                }
                const focusedLook = await cardLook(idle);
                assert.notEqual(focusedLook, idleLook);
                assert.notEqual(focusedLook, chosenLook);
                assert.notEqual((await focusRing(gate.page)).ring, "");
                await shot(gate.page, `focus-gate-${width}-${language}`, { fullPage: false });
                await gate.page.keyboard.press("Shift+Tab");
                while (!(await chosen.evaluate((el) => el === document.activeElement))) {
                    await gate.page.keyboard.press("Shift+Tab");
                }
                assert.notEqual(await cardLook(chosen), chosenLook);
                await gate.context.close();

                // The signed-in page: every stop of the Tab order shows the ring, and the
                // configure dialog's controls too.
                const { page, context, problems } = await openPage({
                    handlers: handlers({ update_status: { value: upToDate } }),
                    storage: { "kavrel.desktop.locale": language },
                    viewport: { width, height: 760 },
                });
                await page.locator('[data-agent="codex"] .agent-actions button').first().waitFor();
                await page.waitForFunction(() =>
                    window.__mock.commands().includes("runtime_status"),
                );
                const seen = new Set();
                for (let i = 0; i < 24; i++) {
                    await page.keyboard.press("Tab");
                    const { name, ring } = await focusRing(page);
                    assert.notEqual(ring, "", `no focus ring on ${name}`);
                    seen.add(name.split(".")[0]);
                    if (i === 8)
                        await shot(page, `focus-page-${width}-${language}`, { fullPage: false });
                }
                assert.ok(seen.has("button") && seen.has("select"), [...seen].join(", "));
                await page.locator('[data-agent="codex"] .agent-actions button').first().focus();
                await page.keyboard.press("Enter");
                await page.waitForFunction(() => document.activeElement?.type === "checkbox");
                for (let i = 0; i < 6; i++) {
                    const { name, ring } = await focusRing(page);
                    assert.notEqual(ring, "", `no focus ring on ${name} in the dialog`);
                    await page.keyboard.press("Tab");
                }
                await shot(page, `focus-dialog-${width}-${language}`, { fullPage: false });
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});
