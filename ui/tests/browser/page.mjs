// Drives the built page in Debian's Chromium: the page served on loopback under the page policy,
// a mock of the desktop bridge installed before the page's script runs, and a record of every
// page error, console error (policy violations included) and request that leaves the page's
// origin. Screenshots go to test-results/screens/.

import { deepStrictEqual } from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { after, before } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { chromium } from "playwright-core";

import { TIME_SCALE } from "../support/timeScale.js";
import { servePage } from "./server.mjs";

const uiDir = new URL("../../", import.meta.url).pathname;
const screensDir = `${uiDir}test-results/screens`;
// The mock's module text as a page script (init scripts run in a function scope, so the factory
// is put on window explicitly).
const mockSource = `${readFileSync(`${uiDir}tests/support/mockBridge.js`, "utf8").replace(/^export /gm, "")}
window.createMockBridge = createMockBridge;`;

let server;
let browser;

// Starts the page server and the browser for the calling test file.
export function useBrowser() {
    before(async () => {
        mkdirSync(screensDir, { recursive: true });
        server = await servePage(`${uiDir}dist`);
        browser = await chromium.launch({
            executablePath: process.env.KAVREL_CHROMIUM ?? "/usr/bin/chromium",
            args: [
                "--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-quic",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
            ],
        });
    });
    after(async () => {
        await browser?.close();
        await server?.close();
    });
}

// Every wait of the page tests (Playwright's own limit is 30 s).
export const WAIT_LIMIT_MS = 30_000 * TIME_SCALE;

// Opens the page with the mock bridge answering from `handlers` (data only: { value },
// { error } or "hold") and `storage` put in local storage first. With `clock` (a start time in
// milliseconds) the page's timers and dates run on a clock the test moves (`page.clock`).
export async function openPage({
    handlers,
    locale = "en-US",
    storage = {},
    viewport = { width: 1080, height: 760 },
    clock,
}) {
    const context = await browser.newContext({ locale, viewport });
    context.setDefaultTimeout(WAIT_LIMIT_MS);
    if (clock !== undefined) await context.clock.install({ time: clock });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
        // The browser asks for a favicon on its own; the page has none.
        if (message.type() === "error" && !message.location().url.endsWith("/favicon.ico")) {
            problems.push(`console: ${message.text()}`);
        }
    });
    await page.route("**/*", (route) => {
        const url = route.request().url();
        if (url.startsWith(server.origin)) return route.continue();
        problems.push(`request outside the page: ${url}`);
        return route.abort();
    });
    await page.addInitScript({ content: mockSource });
    await page.addInitScript(
        ([table, stored]) => {
            for (const [key, value] of Object.entries(stored))
                window.localStorage.setItem(key, value);
            window.__mock = window.createMockBridge(table);
            const { invoke, onLeave, leave } = window.__mock;
            window.__KAVREL__ = { invoke, onLeave, leave };
        },
        [handlers, storage],
    );
    await page.goto(`${server.origin}/index.html`);
    return { page, context, problems };
}

export const commands = (page) => page.evaluate(() => window.__mock.commands());
export const callsOf = (page, command) =>
    page.evaluate(
        (c) => window.__mock.calls.filter((call) => call.command === c).map((call) => call.args),
        command,
    );
export const answer = (page, command, value) =>
    page.evaluate(([c, v]) => window.__mock.resolve(c, v), [command, value]);
// The colour of a CSS variable (`--error`, `--warn`) as the page computes it.
export const cssColour = (page, variable) =>
    page.evaluate((name) => {
        const probe = document.createElement("span");
        probe.style.color = `var(${name})`;
        document.body.append(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
    }, variable);

export const shot = (page, name, { fullPage = true } = {}) =>
    page.screenshot({ path: `${screensDir}/${name}.png`, fullPage });

// Stops the clock of a page opened with `clock`: from here the page's time moves only when the test
// moves it. The clock can only be stopped ahead of the page's time, which goes on while the test
// reads it; a minute ahead stays ahead on a busy machine. Timers due by then run once.
export async function stopClock(page) {
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
}

// Waits until `read()` answers `expected` (compared deeply), reading it again every 50 ms within
// the wait limit, for a state the page reaches after a click, a key or a write: reading it once
// at once tests how fast the page is. Past the limit it fails as an assertion on the last answer.
// (Playwright's waitForFunction is no such wait for a condition the page must await, such as a
// database read: it takes the promise the function answers as a true value and returns at once.)
export async function waitForEqual(read, expected, message) {
    const deadline = Date.now() + WAIT_LIMIT_MS;
    for (;;) {
        const actual = await read();
        if (isDeepStrictEqual(actual, expected)) return actual;
        if (Date.now() > deadline) deepStrictEqual(actual, expected, message);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// Makes the page's local storage refuse every write of a canvas index, as a full storage does.
export const refuseCanvasIndexWrites = (page) =>
    page.evaluate(() => {
        const setItem = Storage.prototype.setItem;
        Storage.prototype.setItem = function (key, value) {
            if (key.startsWith("kavrel.desktop.canvas.projects.v1.")) {
                throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
            }
            return setItem.call(this, key, value);
        };
    });

// The records of the page's canvas database, as the canvas store keeps them (every scope's).
export const canvasRecords = (page) =>
    page.evaluate(
        () =>
            new Promise((resolve, reject) => {
                const request = indexedDB.open("kavrel-desktop-canvas", 1);
                // As the page creates it, so that a read before the page's first use leaves the
                // database as the page expects it.
                request.onupgradeneeded = () =>
                    request.result.createObjectStore("projects", { keyPath: "key" });
                request.onerror = () => reject(request.error);
                request.onsuccess = () => {
                    const db = request.result;
                    const all = db.transaction("projects").objectStore("projects").getAll();
                    all.onsuccess = () => {
                        db.close();
                        resolve(all.result);
                    };
                    all.onerror = () => {
                        db.close();
                        reject(all.error);
                    };
                };
            }),
    );

export { UP_TO_DATE as upToDate } from "../support/mockBridge.js";
