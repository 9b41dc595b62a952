// The Canvas studio in Chromium with its real local storage and IndexedDB: a canvas created,
// renamed, found again after a reload and deleted behind the confirmation; the fifty-canvas limit;
// a change made just before the page is left (a reload, the desktop shell's ask before the window
// goes, sign-out), found again after a reload; a close the page cannot store for, said in a dialog
// that keeps the window; an old canvas that cannot be read, said once; and screenshots of the list
// and empty states, that notice and that dialog at 1080 and 860 px, in English and Chinese.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { STUDIO_CATALOG, storedNodeData } from "../support/canvasFixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { seedCanvas } from "../support/seedCanvas.js";
import {
    answer,
    canvasRecords,
    openPage,
    refuseCanvasIndexWrites,
    shot,
    stopClock,
    useBrowser,
    waitForEqual,
} from "./page.mjs";

useBrowser();

const EMAIL = "ada@example.com";
// Signed in as ada@example.com with $12.50; the studio answers its catalog.
const handlers = signedInHandlers({
    account_info: { value: { email: EMAIL, balanceUsd: 12.5, currency: "USD" } },
    studio_models: { value: { ...STUDIO_CATALOG, balanceUsd: 12.3456 } },
});

const indexKey = `kavrel.desktop.canvas.projects.v1.${EMAIL}`;
const DAY = 24 * 60 * 60 * 1000;
const canvases = (count, now = Date.UTC(2025, 4, 12, 9, 30)) =>
    Array.from({ length: count }, (_, i) => ({
        id: `canvas-${now - i * DAY}-a${i}`,
        name:
            i === 1
                ? "A storyboard for the spring campaign, with a name that runs long"
                : `Canvas ${count - i}`,
        createdAt: now - i * DAY,
        updatedAt: now - i * DAY,
        nodeCount: i + 1,
    }));

async function openCanvasView({
    locale = "en",
    storage = {},
    width = 1080,
    clock,
    handlers: table = handlers,
} = {}) {
    const opened = await openPage({
        handlers: table,
        clock,
        storage: { "kavrel.desktop.locale": locale, ...storage },
        viewport: { width, height: 760 },
    });
    await opened.page.locator(".sidebar-item").nth(1).click();
    await opened.page.locator(".canvas-home").waitFor();
    return opened;
}

const listedNames = (page) =>
    page
        .locator(".canvas-project-name")
        .evaluateAll((inputs) => inputs.map((input) => input.value));

describe("canvas list", () => {
    it("creates, renames, keeps across a reload and deletes a canvas", async () => {
        const { page, context, problems } = await openCanvasView();
        await page.getByText("No canvases yet. Create your first one.").waitFor();
        assert.equal(
            await page.locator(".canvas-toolbar .balance-pill").innerText(),
            "0 / 50 saved",
        );

        await page.getByRole("button", { name: "New canvas" }).click();
        const title = page.getByRole("textbox", { name: "Canvas name" });
        await title.waitFor();
        assert.equal(await title.inputValue(), "Untitled canvas");
        assert.equal(
            await page.locator(".canvas-toolbar .balance-pill").innerText(),
            "Balance $12.35",
        );
        await shot(page, "canvas-editor-frame");

        await title.fill("Storyboard");
        await title.press("Enter");
        await page.getByRole("button", { name: "Back to canvases" }).click();
        await page.getByRole("textbox", { name: "Canvas name: Storyboard" }).waitFor();
        assert.match(await page.locator(".canvas-project .fine").innerText(), / · 2 nodes$/);

        await page.reload();
        await page.locator(".sidebar-item").nth(1).click();
        await page.getByRole("textbox", { name: "Canvas name: Storyboard" }).waitFor();
        assert.deepEqual(await listedNames(page), ["Storyboard"]);

        await page.getByRole("button", { name: "Delete: Storyboard" }).click();
        const dialog = page.getByRole("dialog", { name: "Delete" });
        await dialog.waitFor();
        assert.equal(
            await dialog.locator(".muted").innerText(),
            "Delete “Storyboard”? This cannot be undone.",
        );
        await shot(page, "canvas-delete-dialog");
        await dialog.getByRole("button", { name: "Delete" }).click();
        await page.getByText("No canvases yet. Create your first one.").waitFor();
        // The list is shown shorter before the record's delete ends.
        await waitForEqual(async () => (await canvasRecords(page)).length, 0);

        // Gone from the database too: a reload with no index finds nothing to recover.
        await page.reload();
        await page.locator(".sidebar-item").nth(1).click();
        await page.getByText("No canvases yet. Create your first one.").waitFor();
        assert.equal(await page.locator(".canvas-home .warning").count(), 0);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("refuses a fifty-first canvas", async () => {
        const { page, context, problems } = await openCanvasView({
            storage: { [indexKey]: JSON.stringify(canvases(50)) },
        });
        await page.getByText("50 / 50 saved").waitFor();
        await page.getByRole("button", { name: "New canvas" }).click();
        await page
            .getByText("You can save up to 50 canvases. Delete one you no longer need first.")
            .waitFor();
        assert.equal(await page.getByRole("button", { name: "New canvas" }).isEnabled(), true);
        assert.equal((await listedNames(page)).length, 50);
        const stored = await page.evaluate(
            (key) => JSON.parse(localStorage.getItem(key)).length,
            indexKey,
        );
        assert.equal(stored, 50);
        assert.deepEqual(problems, []);
        await context.close();
    });
});

// A canvas with one image card, stored, and opened from the list after a reload.
async function seedAndOpen(page) {
    const image = { id: "image-1", type: "image", position: { x: 0, y: 0 } };
    const seed = { nodes: [{ ...image, data: storedNodeData("image") }], edges: [] };
    await seedCanvas(page, EMAIL, seed, "Lighthouse");
    const openSeeded = async () => {
        await page.reload();
        await page.locator(".sidebar-item").nth(1).click();
        // Open, in any language.
        await page.locator(".canvas-project-actions button.secondary").click();
    };
    await openSeeded();
    return openSeeded;
}

// The prompts the stored canvas records hold.
const storedPrompts = async (page) =>
    (await canvasRecords(page)).flatMap((record) => record.nodes.map((node) => node.data.prompt));

// The desktop shell's ask before the window goes, answered by the page.
const askToLeave = (page, mayStay) =>
    page.evaluate((stay) => window.__KAVREL__.leave({ mayStay: stay }), mayStay);

describe("leaving the page", () => {
    // The flush as the page goes begins a write the page has no later turn to see through: it
    // must land all the same.
    it("keeps the prompt typed just before it was left", async () => {
        const { page, context, problems } = await openCanvasView({ clock: Date.now() });
        const openSeeded = await seedAndOpen(page);
        // The clock stands still: the autosave (a quarter of a second after a change) never
        // runs, so only the flush on leaving can store the prompt.
        await stopClock(page);
        const prompt = page.locator(".flow-textarea");
        await prompt.fill("A red kite over the sea");
        await openSeeded();
        assert.equal(await prompt.inputValue(), "A red kite over the sea");
        assert.deepEqual(problems, []);
        await context.close();
    });

    // The window goes as soon as the page answers: the prompt must be stored by then.
    it("stores the prompt typed just before the window closes, before it answers", async () => {
        const { page, context, problems } = await openCanvasView({ clock: Date.now() });
        const openSeeded = await seedAndOpen(page);
        await stopClock(page);
        await page.locator(".flow-textarea").fill("A lantern on the pier");
        assert.deepEqual(await askToLeave(page, true), { stored: true });
        assert.deepEqual(await storedPrompts(page), ["A lantern on the pier"]);
        await openSeeded();
        assert.equal(await page.locator(".flow-textarea").inputValue(), "A lantern on the pier");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("stores the prompt typed just before signing out, before the account is signed out", async () => {
        const { page, context, problems } = await openCanvasView({
            clock: Date.now(),
            handlers: { ...handlers, logout: "hold" },
        });
        await seedAndOpen(page);
        await stopClock(page);
        await page.locator(".flow-textarea").fill("Gulls over the harbour");
        await page.getByRole("button", { name: "Sign out" }).click();
        await waitForEqual(() => page.evaluate(() => window.__mock.isHeld("logout")), true);
        assert.deepEqual(await storedPrompts(page), ["Gulls over the harbour"]);
        await answer(page, "logout", null);
        await page.getByRole("button", { name: "Sign in with browser" }).waitFor();
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("a close the page cannot store for", () => {
    const texts = {
        en: ["Your latest changes could not be saved", "Keep working"],
        zh: ["最近的更改未能保存", "继续工作"],
    };
    for (const locale of ["en", "zh"]) {
        for (const width of [1080, 860]) {
            it(`keeps the window open with the reason at ${width} px in ${locale}`, async () => {
                const { page, context, problems } = await openCanvasView({
                    locale,
                    width,
                    clock: Date.now(),
                });
                await seedAndOpen(page);
                await stopClock(page);
                await refuseCanvasIndexWrites(page);
                await page.locator(".flow-textarea").fill("A tide that cannot be stored");
                const answered = await askToLeave(page, true);
                assert.equal(answered.stored, false);
                assert.equal(answered.stay, true);
                const [title, keep] = texts[locale];
                const dialog = page.getByRole("alertdialog", { name: title });
                await dialog.waitFor();
                assert.equal(await page.evaluate(() => document.activeElement.textContent), keep);
                const box = await dialog.boundingBox();
                assert.ok(box.x >= 0 && box.x + box.width <= width, `the dialog at ${box.x}`);
                await shot(page, `leave-failure-${locale}-${width}`, { fullPage: false });
                // Closed again while it says why: the window goes.
                assert.equal((await askToLeave(page, true)).stay, false);
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

describe("canvas screens", () => {
    for (const locale of ["en", "zh"]) {
        for (const width of [1080, 860]) {
            it(`shows the empty and the filled list, and an old canvas it cannot read, at ${width} px in ${locale}`, async () => {
                const { page, context, problems } = await openCanvasView({ locale, width });
                await page.locator(".canvas-home .empty").waitFor();
                await shot(page, `canvas-empty-${locale}-${width}`);

                await page.evaluate(
                    ([key, list]) => localStorage.setItem(key, list),
                    [indexKey, JSON.stringify(canvases(3))],
                );
                await page.reload();
                await page.locator(".sidebar-item").nth(1).click();
                await page.locator(".canvas-project").nth(2).waitFor();
                // Every entry's actions stay inside the list, also at the narrow width.
                const listRight = await page
                    .locator(".canvas-project-list")
                    .evaluate((el) => el.getBoundingClientRect().right);
                const actionsRight = await page
                    .locator(".canvas-project-actions")
                    .evaluateAll((els) => els.map((el) => el.getBoundingClientRect().right));
                for (const right of actionsRight) {
                    assert.ok(
                        right <= listRight + 0.5,
                        `actions end at ${right}, the list at ${listRight}`,
                    );
                }
                await shot(page, `canvas-list-${locale}-${width}`);

                // An old canvas whose stored text is damaged: said once, beside the list, with
                // no Restore; its text stays where it is.
                const legacyKey = `kavrel.desktop.canvas.v1.${EMAIL}`;
                await page.evaluate((key) => localStorage.setItem(key, "{broken"), legacyKey);
                await page.reload();
                await page.locator(".sidebar-item").nth(1).click();
                const notice = page.locator(".canvas-home .warning");
                await notice.waitFor();
                assert.match(
                    await notice.innerText(),
                    locale === "en" ? /cannot be read, so it cannot be restored/ : /无法读取/,
                );
                assert.equal(await page.locator(".canvas-toolbar-actions button").count(), 1);
                await shot(page, `canvas-unreadable-${locale}-${width}`);
                await page.reload();
                await page.locator(".sidebar-item").nth(1).click();
                await page.locator(".canvas-project").nth(2).waitFor();
                assert.equal(await notice.count(), 0);
                assert.equal(
                    await page.evaluate((key) => localStorage.getItem(key), legacyKey),
                    "{broken",
                );
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

describe("a lost canvas list", () => {
    const said = {
        en: "Rebuilt the canvas list from the canvases saved in this app's database.",
        zh: "已根据本应用数据库中保存的画布重建画布列表。",
    };
    for (const locale of ["en", "zh"]) {
        for (const width of [1080, 860]) {
            it(`is rebuilt from the database and says so at ${width} px in ${locale}`, async () => {
                const { page, context, problems } = await openCanvasView({ locale, width });
                await page.locator(".canvas-home .empty").waitFor();
                await seedCanvas(page, EMAIL, { nodes: [], edges: [] }, "Kept in the database");
                await page.evaluate((key) => localStorage.removeItem(key), indexKey);
                await page.reload();
                await page.locator(".sidebar-item").nth(1).click();
                await page.locator(".canvas-project").waitFor();
                assert.equal(await page.locator(".canvas-home .warning").innerText(), said[locale]);
                assert.deepEqual(await listedNames(page), ["Kept in the database"]);
                await shot(page, `canvas-rebuilt-${locale}-${width}`, { fullPage: false });
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});
