// The page by keyboard alone in Chromium, with real key presses: every modal dialog (the configure
// dialog, the canvas confirmations, the dialog of a close the page cannot store for) takes the
// focus when it opens and keeps Tab and Shift+Tab inside (while its data loads, while it works,
// and when it is ready), Escape closes it and the opener gets the focus back; keyboard focus is
// drawn as a ring of its own, apart from the selected and hover looks. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { STUDIO_CATALOG } from "../support/canvasFixtures.js";
import { agentsFixture, CATALOG, launchLeavingOff } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import {
    answer,
    openPage,
    refuseCanvasIndexWrites,
    shot,
    upToDate,
    useBrowser,
    WAIT_LIMIT_MS,
} from "./page.mjs";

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

// What `read` answers once two readings 60 ms apart agree and differ from `from` (a scroll came to
// rest), or after the wait limit, what it answers then.
async function cameToRest(read, from, limit = WAIT_LIMIT_MS) {
    const deadline = Date.now() + limit;
    for (;;) {
        const first = await read();
        await new Promise((resolve) => setTimeout(resolve, 60));
        const second = await read();
        const rested = isDeepStrictEqual(first, second) && !isDeepStrictEqual(second, from);
        if (rested || Date.now() > deadline) return second;
    }
}

// What is folded under a line and scrolls in a box of its own: the many folders of a launch notice
// left off the tool's PATH, and npm's last lines under a failed install. The fold opens with
// Enter, its box takes the focus with Tab, and the arrow keys scroll the box (not the page) down
// to its last line. (In the real window Tab skipped the box and the arrows scrolled the page, so
// what lay past its height could not be reached; Chromium reached it, with no focus ring.)
describe("a folded box that scrolls, by keyboard", () => {
    const folders = Array.from(
        { length: 14 },
        (_, i) => `/home/ada/tools/${"d".repeat(60)}/bin-${String(i + 1).padStart(2, "0")}`,
    );
    const npmLog = Array.from({ length: 60 }, (_, i) => `npm error line ${i + 1}`).join("\n");
    const cases = [
        {
            what: "folders left off PATH",
            overrides: launchLeavingOff(folders),
            button: '[data-agent="pi"] .agent-actions button >> nth=1',
            fold: ".content details.message-more",
            box: ".message-more-items",
            last: ".message-item:last-child",
        },
        {
            what: "npm's last lines",
            overrides: { install_agent: { error: npmLog } },
            button: '[data-agent="claude-code"] .agent-actions button:last-child',
            fold: ".content details.message-log",
            box: "pre",
            last: null,
        },
    ];
    for (const { what, overrides, button, fold, box: boxIn, last } of cases) {
        for (const language of ["en", "zh"]) {
            it(`opens, takes Tab and scrolls with the arrows: ${what}, in ${language}`, async () => {
                const { page, context, problems } = await openPage({
                    handlers: handlers(overrides),
                    storage: { "kavrel.desktop.locale": language },
                });
                await page.locator(button).first().click();
                const folded = page.locator(fold);
                await folded.locator("summary").focus();
                await page.keyboard.press("Enter");
                const box = folded.locator(boxIn);
                await box.waitFor();
                await page.keyboard.press("Tab");
                assert.equal(await box.evaluate((el) => el === document.activeElement), true);
                assert.equal((await focusRing(page)).ring !== "", true, "no focus ring on the box");
                assert.equal(await box.getAttribute("role"), "region");
                assert.equal(
                    await box.evaluate(
                        (el) =>
                            document.getElementById(el.getAttribute("aria-labelledby")).textContent,
                    ),
                    await folded.locator("summary").textContent(),
                );
                const state = () =>
                    box.evaluate((el, lastItem) => {
                        const shown = el.getBoundingClientRect();
                        const range = document.createRange();
                        range.selectNodeContents(lastItem ? el.querySelector(lastItem) : el);
                        const end = lastItem
                            ? range.getBoundingClientRect()
                            : [...range.getClientRects()].at(-1);
                        return {
                            page: window.scrollY,
                            top: el.scrollTop,
                            end: el.scrollHeight - el.clientHeight,
                            lastShown: end.bottom <= shown.bottom + 1 && end.top >= shown.top - 1,
                        };
                    }, last);
                const before = await state();
                assert.ok(before.end > 0, "what is folded fits its box: nothing to scroll");
                assert.equal(before.lastShown, false);
                // Each press scrolls the box smoothly: the next waits until it has come to rest,
                // so that no press is left over to scroll the page once the box is at its end.
                // A press that moves nothing for a while is tried again, a few times, with what
                // held the focus kept for the message: under load Chromium has been seen to drop
                // one.
                let at = before;
                const unmoved = [];
                for (let i = 0; i < 200 && at.top < before.end && unmoved.length < 3; i++) {
                    await page.keyboard.press("ArrowDown");
                    const from = at;
                    at = await cameToRest(state, from, WAIT_LIMIT_MS / 6);
                    if (at.top !== from.top) continue;
                    unmoved.push({
                        ...at,
                        focused: await box.evaluate((el) => el === document.activeElement),
                    });
                }
                if (unmoved.length > 0) console.error("presses that moved nothing:", unmoved);
                const after = await state();
                assert.equal(
                    after.top,
                    before.end,
                    `the arrows did not scroll the box to its end: ${JSON.stringify(unmoved)}`,
                );
                assert.equal(after.page, before.page, "the arrows scrolled the page");
                assert.equal(after.lastShown, true);
                const name = what.split(" ")[0].replace(/\W/g, "");
                await shot(page, `keyboard-folded-${name}-${language}`, { fullPage: false });
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});

// Texts shown cut with their whole in a tooltip (a long e-mail in the top bar, a folder of 4,000
// characters on a notice line, its command and its native text, a long agent name): the Tab key
// reaches every one of them, and each shows its whole while it has the focus. Texts that are
// whole take no place in the Tab order.
describe("whole texts behind tooltips by keyboard", () => {
    const folder = `/home/ada/${"d".repeat(3_990)}`;
    const long = (name) => `${name} ${"n".repeat(300)} end`;
    const NAME = `(el) => el.tagName.toLowerCase() + "." + el.className`;
    // Every element with a tooltip that holds its whole text while it shows it cut: by the page
    // (an ellipsis, each piece of what it shows in the tooltip) or by its box.
    const CUT = `(() => {
        const bare = (text) => text.replace(/[\\u2066-\\u2069]/g, "");
        return [...document.querySelectorAll("[title]")].filter((el) => {
            if (el.closest("button, select, input, option")) return false;
            const title = bare(el.title);
            const text = bare(el.textContent);
            if (text !== title && text.includes("…")) {
                return text.split("…").every((piece) => title.includes(piece));
            }
            return title === text &&
                (el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1);
        });
    })()`;
    // Presses Tab from where the focus is to the end of the page (until the focus comes back to an
    // element it was on): each cut text it reaches must show its whole, with the focus ring. The
    // names of those reached, in order; a screenshot at each.
    async function tabThrough(page, name) {
        await page.evaluate(() => {
            for (const el of document.querySelectorAll("[data-tabbed]")) delete el.dataset.tabbed;
        });
        const reached = [];
        for (let i = 0; i < 120; i++) {
            await page.keyboard.press("Tab");
            const at = await page.evaluate(`(() => {
                const el = document.activeElement;
                if (el.dataset.tabbed) return "again";
                el.dataset.tabbed = "yes";
                if (!${CUT}.includes(el) && !el.matches("[title]:not(button, select, input)")) return null;
                const bare = (text) => text.replace(/[\\u2066-\\u2069]/g, "");
                return {
                    name: (${NAME})(el),
                    whole: bare(el.textContent) === bare(el.title),
                    inBox: el.scrollHeight <= el.clientHeight + 1 && el.scrollWidth <= el.clientWidth + 1,
                    ring: getComputedStyle(el).outlineStyle !== "none",
                };
            })()`);
            if (at === "again") break;
            if (at === null) continue;
            assert.ok(at.whole && at.inBox, `${at.name} is not shown whole: ${JSON.stringify(at)}`);
            assert.ok(at.ring, `no focus ring on ${at.name}`);
            await shot(page, `${name}-${reached.length + 1}`, { fullPage: false });
            reached.push(at.name);
        }
        return reached;
    }

    for (const [width, language] of [
        [1080, "en"],
        [860, "es"],
    ]) {
        it(`reaches each and shows it whole at ${width} px in ${language}`, async () => {
            const agents = agentsFixture({ installed: ["codex", "pi"] }).map((agent) =>
                agent.id === "pi" ? { ...agent, name: long("Pi") } : agent,
            );
            const { page, context, problems } = await openPage({
                handlers: handlers({
                    session_info: {
                        value: { loggedIn: true, email: `${"a".repeat(200)}@example.com` },
                    },
                    detect_agents: { value: agents },
                    ...launchLeavingOff([folder]),
                }),
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            await page.locator('[data-agent="pi"] .agent-actions button').nth(1).click();
            await page.locator(".content p.notice .message-item").waitFor();
            await page.waitForFunction(() => window.__mock.commands().includes("runtime_status"));
            const cut = await page.evaluate(`${CUT}.map(${NAME})`);
            for (const expected of [
                "span.account-email",
                "span.message-text",
                "code.message-command",
                "span.message-detail",
                "h2.",
            ]) {
                assert.ok(
                    cut.some((name) => name.startsWith(expected)),
                    `${expected} is not among the cut texts: ${cut.join(", ")}`,
                );
            }
            assert.deepEqual(
                await tabThrough(page, `keyboard-whole-connect-${width}-${language}`),
                cut,
            );
            // Left, each is cut again.
            assert.deepEqual(await page.evaluate(`${CUT}.map(${NAME})`), cut);

            // The Account view: the e-mail, clamped to two lines.
            await page.locator(".sidebar-item").nth(3).click();
            await page.locator(".account-card strong").first().waitFor();
            const account = await page.evaluate(`${CUT}.map(${NAME})`);
            assert.ok(account.includes("strong.whole-on-focus"), account.join(", "));
            // From the page's first control (the language select, before the e-mail in the top bar).
            await page.locator(".topbar select").focus();
            assert.deepEqual(
                await tabThrough(page, `keyboard-whole-account-${width}-${language}`),
                account,
            );
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});
