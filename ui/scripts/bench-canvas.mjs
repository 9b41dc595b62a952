// Canvas benchmark: the built page in Debian's Chromium with a large saved canvas. Reports the
// frame times (95th percentile of the gaps between animation frames) while panning and zooming
// 200 nodes, dragging one of them, and panning 500; and how many IndexedDB writes twenty quick
// edits and a pan alone cause. Figures are printed, not enforced: a shared machine's load would
// make a timed check flaky (pass --enforce to fail on a miss).
//
// Usage (after `npm run build`): node scripts/bench-canvas.mjs [--enforce]

import { readFileSync } from "node:fs";

import { chromium } from "playwright-core";

import { servePage } from "../tests/browser/server.mjs";
import { storedNodeData } from "../tests/support/canvasFixtures.js";
import { seedCanvas } from "../tests/support/seedCanvas.js";

const uiDir = new URL("../", import.meta.url).pathname;
const enforce = process.argv.includes("--enforce");
const EMAIL = "bench@example.com";
const TARGETS = { pan200: 50, zoom200: 50, drag200: 33, pan500: 100 };

const mockSource = `${readFileSync(`${uiDir}tests/support/mockBridge.js`, "utf8").replace(/^export /gm, "")}
window.createMockBridge = createMockBridge;`;

const CATALOG = {
    balanceUsd: 5,
    images: [{ id: "img-1", label: "Image", priceUsd: 0.04, ratios: ["1:1"], sizes: ["1K", "2K"], outputFormats: ["png"], acceptsReference: true }],
    videos: [{ id: "vid-1", label: "Video", perSecondUsd: { "720p": 0.1 }, maxSecondsByResolution: {}, aspects: ["landscape"], frames: "either", promptSkill: true }],
};
const handlers = {
    session_info: { value: { loggedIn: true, email: EMAIL } },
    update_status: { value: { currentVersion: "0.2.6", latestVersion: "0.2.6", minSupportedVersion: "0.2.0", updateAvailable: false, forceUpdate: false, downloadUrl: null, sha256: null, releaseNotes: null } },
    app_version: { value: "0.2.6" },
    load_catalog: { value: [] },
    detect_agents: { value: [] },
    launch_status: { value: {} },
    ensure_key: { value: { keyMasked: "sk-…0000", keyType: "created", created: true, spendLimit: null } },
    account_info: { value: { email: EMAIL, balanceUsd: 5, currency: "USD" } },
    runtime_status: { value: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true } },
    proxy_status: { value: { configured: true, running: true, error: null } },
    studio_models: { value: CATALOG },
    studio_tasks: { value: { tasks: [] } },
};

// A grid of image, video and reference nodes, each reference feeding the image beside it.
function graph(count) {
    const nodes = [];
    const edges = [];
    const kinds = ["reference", "image", "video"];
    for (let i = 0; i < count; i += 1) {
        const kind = kinds[i % 3];
        const data = storedNodeData(kind, { prompt: kind === "reference" ? "" : `Prompt ${i}`, seconds: 5 });
        nodes.push({ id: `${kind}-${i}`, type: kind, position: { x: (i % 20) * 360, y: Math.floor(i / 20) * 720 }, data });
        if (kind === "image") edges.push({ id: `xy-edge__reference-${i - 1}-image-${i}`, source: `reference-${i - 1}`, target: `image-${i}` });
    }
    return { nodes, edges };
}

const p95 = (gaps) => {
    const sorted = [...gaps].sort((a, b) => a - b);
    return sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))];
};

async function openCanvas(browser, server, count) {
    const context = await browser.newContext({ viewport: { width: 1080, height: 760 } });
    const page = await context.newPage();
    await page.addInitScript({ content: mockSource });
    await page.addInitScript((table) => {
        localStorage.setItem("kavrel.desktop.locale", "en");
        window.__mock = createMockBridge(table);
        window.__KAVREL__ = { invoke: window.__mock.invoke };
        // Counts the database writes.
        window.__puts = 0;
        const put = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = function (...args) {
            window.__puts += 1;
            return put.apply(this, args);
        };
        // Records the time of every animation frame while `__recording` is set.
        window.__frames = [];
        const tick = (time) => {
            if (window.__recording) window.__frames.push(time);
            requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
    }, handlers);
    await page.goto(`${server.origin}/index.html`);
    await seedCanvas(page, EMAIL, graph(count), "Bench");
    await page.locator(".sidebar-item").nth(1).click();
    await page.getByRole("button", { name: "Open" }).click();
    await page.locator(".react-flow__node").nth(count - 1).waitFor({ state: "attached" });
    // Closer than the fitted view, as a user works: many cards on screen.
    await page.locator(".react-flow__controls-zoomin").click();
    await page.waitForTimeout(500);
    return { context, page };
}

// Runs `action` while recording frames; answers the 95th percentile of the frame gaps in ms.
async function framesDuring(page, action) {
    await page.evaluate(() => {
        window.__frames = [];
        window.__recording = true;
    });
    await action();
    const frames = await page.evaluate(() => {
        window.__recording = false;
        return window.__frames;
    });
    return p95(frames.slice(1).map((time, i) => time - frames[i]));
}

async function pan(page) {
    const box = await page.locator(".canvas-flow").boundingBox();
    // Start on the pane between two rows of cards, found by asking the page.
    const start = await page.evaluate(({ x, y, width, height }) => {
        for (let py = y + 10; py < y + height - 10; py += 8) {
            for (let px = x + 10; px < x + width - 10; px += 8) {
                if (document.elementFromPoint(px, py)?.classList.contains("react-flow__pane")) return { x: px, y: py };
            }
        }
        return null;
    }, box);
    if (!start) throw new Error("no free pane to start panning from");
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (let i = 1; i <= 60; i += 1) {
        await page.mouse.move(start.x - i * 6, start.y - i * 3);
    }
    await page.mouse.up();
}

async function zoom(page) {
    const box = await page.locator(".canvas-flow").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 30; i += 1) await page.mouse.wheel(0, i < 15 ? 60 : -60);
}

async function drag(page) {
    const head = page.locator(".react-flow__node-image .flow-node-head strong").first();
    const box = await head.boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    for (let i = 1; i <= 60; i += 1) await page.mouse.move(box.x + 5 + i * 4, box.y + 5 + i * 2);
    await page.mouse.up();
}

const browser = await chromium.launch({
    executablePath: process.env.KAVREL_CHROMIUM ?? "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
});
const server = await servePage(`${uiDir}dist`);
const figures = {};
try {
    {
        const { context, page } = await openCanvas(browser, server, 200);
        await page.waitForTimeout(400);
        const before = await page.evaluate(() => window.__puts);
        figures.pan200 = await framesDuring(page, () => pan(page));
        await page.waitForTimeout(600);
        figures.panWrites = (await page.evaluate(() => window.__puts)) - before;
        figures.zoom200 = await framesDuring(page, () => zoom(page));
        figures.drag200 = await framesDuring(page, () => drag(page));

        // Twenty edits within 250 ms: one write once the autosave's quiet time has passed.
        await page.waitForTimeout(600);
        const field = page.locator(".react-flow__node-image .flow-textarea").first();
        await field.focus();
        const start = await page.evaluate(() => window.__puts);
        await page.keyboard.type("twenty quick letters", { delay: 10 });
        await page.waitForTimeout(800);
        figures.editWrites = (await page.evaluate(() => window.__puts)) - start;
        await context.close();
    }
    {
        const { context, page } = await openCanvas(browser, server, 500);
        figures.pan500 = await framesDuring(page, () => pan(page));
        await context.close();
    }
} finally {
    await browser.close();
    await server.close();
}

const ms = (value) => `${value.toFixed(1)} ms`;
console.log(`canvas bench: 200 nodes pan p95 ${ms(figures.pan200)} (target ${TARGETS.pan200}), zoom p95 ${ms(figures.zoom200)} (target ${TARGETS.zoom200}), drag p95 ${ms(figures.drag200)} (target ${TARGETS.drag200})`);
console.log(`canvas bench: 500 nodes pan p95 ${ms(figures.pan500)} (target ${TARGETS.pan500})`);
console.log(`canvas bench: twenty edits within 250 ms cost ${figures.editWrites} IndexedDB write(s); a pan alone ${figures.panWrites}`);
const misses = Object.entries(TARGETS).filter(([key, target]) => figures[key] > target);
if (figures.editWrites !== 1) misses.push(["editWrites", 1]);
if (figures.panWrites !== 0) misses.push(["panWrites", 0]);
for (const [key, target] of misses) console.log(`canvas bench: ${key} misses its target ${target}`);
if (enforce && misses.length > 0) process.exit(1);
