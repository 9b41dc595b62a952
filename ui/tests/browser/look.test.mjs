// The look of the frame, the agent cards and the icon buttons in Chromium, measured at the two
// widths the window reaches and in English and Chinese: the update banner and the install notice
// keep their distance from the frame below, icons stand centred beside their labels, and the
// buttons of every agent card are of one height with none left alone on a row. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { STUDIO_CATALOG } from "../support/canvasFixtures.js";
import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { cssColour, openPage, shot, useBrowser } from "./page.mjs";

useBrowser();

const OFFER = {
    currentVersion: "0.2.6",
    latestVersion: "0.2.7",
    minSupportedVersion: "0.2.0",
    updateAvailable: true,
    forceUpdate: false,
    downloadUrl: "https://downloads.kavrelon.example/kavrelon-desktop_0.2.7_amd64.deb",
    sha256: "a".repeat(64),
    releaseNotes: null,
};

const handlers = signedInHandlers({
    update_status: { value: OFFER },
    install_update: {
        value: "/home/ada/.cache/kavrel-desktop-update/kavrelon-desktop_0.2.7_amd64.deb",
    },
    load_catalog: { value: CATALOG },
    detect_agents: { value: agentsFixture({ installed: ["codex", "pi", "claude-desktop"] }) },
    launch_status: { value: {} },
    studio_models: { value: STUDIO_CATALOG },
});

const CASES = [1080, 860].flatMap((width) => ["en", "zh"].map((language) => ({ width, language })));

const open = ({ width, language }) =>
    openPage({
        handlers,
        storage: { "kavrel.desktop.locale": language },
        viewport: { width, height: 760 },
    });

// The vertical gap between the bottom of `above` and the top of `below`, in CSS pixels.
const gapBetween = (page, above, below) =>
    page.evaluate(
        ([a, b]) =>
            document.querySelector(b).getBoundingClientRect().top -
            document.querySelector(a).getBoundingClientRect().bottom,
        [above, below],
    );

// For every element matching `selector`: how far its icon's middle lies from its label's middle.
const iconOffsets = (page, selector) =>
    page.locator(selector).evaluateAll((elements) =>
        elements.map((element) => {
            const icon = element.querySelector("svg").getBoundingClientRect();
            const range = document.createRange();
            const label = [...element.childNodes].filter(
                (node) => node.nodeType === 3 && node.textContent.trim() !== "",
            );
            range.setStartBefore(label[0]);
            range.setEndAfter(label.at(-1));
            const text = range.getBoundingClientRect();
            return Math.abs(icon.top + icon.height / 2 - (text.top + text.height / 2));
        }),
    );

describe("look", () => {
    for (const { width, language } of CASES) {
        it(`keeps the frame, the cards and the icon buttons even at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await open({ width, language });
            await page.locator('[data-agent="codex"] .agent-actions').waitFor();

            // The banner, then the install outcome line, stand apart from the frame below.
            await page.locator(".update-banner").waitFor();
            assert.ok((await gapBetween(page, ".update-banner", ".app-shell")) >= 16);
            await shot(page, `look-banner-${width}-${language}`, { fullPage: false });
            await page.locator(".update-now").click();
            await page.locator(".update-notice").waitFor();
            assert.ok((await gapBetween(page, ".update-notice", ".app-shell")) >= 16);

            // One height for every card button, and Codex's three buttons on one row.
            const heights = await page
                .locator(".agent-actions button, article.agent > button")
                .evaluateAll((buttons) =>
                    buttons.map((button) => button.getBoundingClientRect().height),
                );
            assert.equal(new Set(heights).size, 1, `button heights ${heights}`);
            const codexTops = await page
                .locator('[data-agent="codex"] .agent-actions button')
                .evaluateAll((buttons) =>
                    buttons.map((button) => button.getBoundingClientRect().top),
                );
            assert.equal(codexTops.length, 3);
            assert.equal(new Set(codexTops).size, 1, `Codex's buttons at ${codexTops}`);
            await shot(page, `look-connect-${width}-${language}`, { fullPage: false });

            // Icons centred beside their labels: New canvas, Delete, the add buttons.
            await page.locator(".sidebar-item").nth(1).click();
            await page.locator(".canvas-toolbar .primary").click();
            await page.locator(".canvas-toolbar-actions .secondary svg").first().waitFor();
            for (const offset of await iconOffsets(page, ".canvas-toolbar-actions .secondary")) {
                assert.ok(offset <= 1.5, `an add button's icon is ${offset} px off its label`);
            }
            await shot(page, `look-editor-${width}-${language}`, { fullPage: false });
            await page.locator(".canvas-back").click();
            await page.locator(".canvas-delete").waitFor();
            for (const selector of [".canvas-toolbar .primary", ".canvas-delete"]) {
                for (const offset of await iconOffsets(page, selector)) {
                    assert.ok(offset <= 1.5, `${selector}: the icon is ${offset} px off its label`);
                }
            }
            await shot(page, `look-canvases-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

const errorColour = (page) => cssColour(page, "--error");

describe("a failed update", () => {
    const command =
        "sudo apt install /home/ada/.cache/kavrel-desktop-update/kavrelon-desktop_0.2.7_amd64.deb";
    const refusal = `could not open installer: no package installer found; install it with: ${command}`;
    for (const { width, language } of CASES) {
        it(`says so in red, stands clear of the frame and can be closed at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers: { ...handlers, install_update: { error: refusal } },
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            await page.locator(".update-now").click();
            const notice = page.locator(".update-notice");
            await notice.locator(".manual-install code").waitFor();
            const line = notice.locator("p.error").first();
            assert.equal(
                await line.evaluate((el) => getComputedStyle(el).color),
                await errorColour(page),
            );
            assert.ok((await gapBetween(page, ".update-notice", ".app-shell")) >= 16);
            await shot(page, `update-failed-${width}-${language}`, { fullPage: false });
            await notice.locator("button.icon").click();
            assert.equal(await notice.count(), 0);
            assert.equal(await page.locator(".manual-install").count(), 0);
            // The banner stays, and a new attempt can fail again.
            await page.locator(".update-now").click();
            await notice.waitFor();
            assert.deepEqual(problems, []);
            await context.close();

            // The forced-update screen keeps the failure and its command, in red too.
            const forced = await openPage({
                handlers: {
                    ...handlers,
                    update_status: { value: { ...OFFER, forceUpdate: true } },
                    install_update: { error: refusal },
                },
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            await forced.page.locator(".update-actions .primary").click();
            await forced.page.locator(".manual-install code").waitFor();
            assert.equal(
                await forced.page
                    .locator(".update-gate p.error")
                    .evaluate((el) => getComputedStyle(el).color),
                await errorColour(forced.page),
            );
            assert.equal(await forced.page.locator(".update-gate button.icon").count(), 0);
            await shot(forced.page, `update-failed-forced-${width}-${language}`, {
                fullPage: false,
            });
            assert.deepEqual(forced.problems, []);
            await forced.context.close();
        });
    }
});
