// Canvas benchmark: large saved canvases opened, panned, zoomed and edited in the built page, in
// two engines: Debian's Chromium against a mock of the desktop bridge, and the real window
// (WebKitGTK, driven through the end-to-end program and its window driver, signed in against the
// fake service). For each engine it prints:
//   - opening a canvas of 1,000 nodes (and of 200): the time from the click on Open to the cards
//     shown, the longest task of the page meanwhile (until a second after, which takes in the save
//     after opening), and the most cards the page held at once;
//   - the 95th percentile of the gaps between animation frames while panning and zooming 200 and
//     1,000 nodes, and while dragging one card of 200;
//   - the database writes of twenty quick prompt edits, of a pan alone, and of the save after
//     opening a canvas of 200 nodes holding 67 reference pictures (28 MB), with its open time.
// The canvases are saved as this version saves them in that engine (each card with the size it is
// drawn at there, measured first on a small canvas).
// A figure over its target is printed as a miss; the run fails only when a figure cannot be
// measured at all, and says why (pass --enforce to fail on a miss too). The actions run inside the
// page, one step per animation frame, so both engines get the same input.
//
// Usage (after `npm run build`, and for the real window a build with kavrel-desktop-e2e and
// kavrel-fake-service, under a display): node scripts/bench-canvas.mjs [--enforce]
// [--engines=chromium,window] (also window-dmabuf: the real window with WebKit's DMA-BUF
// renderer). KAVREL_BUILD_DIR names that build (default build/test); without its end-to-end
// program the real window is skipped with a note. KAVREL_TIME_SCALE multiplies every deadline.

import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";

import { chromium } from "playwright-core";

import { servePage } from "../tests/browser/server.mjs";
import { gridCanvas } from "../tests/support/canvasFixtures.js";
import { signedInHandlers } from "../tests/support/mockBridge.js";
import { TIME_SCALE } from "../tests/support/timeScale.js";

const uiDir = new URL("../", import.meta.url).pathname;
const repoRoot = resolve(uiDir, "..");
const enforce = process.argv.includes("--enforce");
const enginesArg = process.argv.find((arg) => arg.startsWith("--engines="))?.slice(10);
const ENGINES = (enginesArg ?? "chromium,window").split(",");
const VIEWPORT = { width: 1080, height: 760 };

// Targets: milliseconds, except the write counts.
const TARGETS = {
    open1000: 1500,
    longestTask1000: 200,
    pan200: 33,
    zoom200: 33,
    drag200: 33,
    pan1000: 50,
    zoom1000: 50,
    editWrites: 1,
    panWrites: 0,
    picturesWrites: 0,
};

// A figure could not be measured: the run fails with this reason.
class Unmeasured extends Error {}

// The part of the benchmark that runs in the page: installed once per page as `window.__bench`.
// Each action is started with `start` and answers through `result`, so that no single call to the
// page has to wait long (the window driver's scripts have a time limit).
const PAGE_LIBRARY = String.raw`(() => {
    if (window.__bench) return true;
    const results = new Map();
    let next = 0;
    let writes = 0;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
        writes += 1;
        return put.apply(this, args);
    };
    const frame = () => new Promise((done) => requestAnimationFrame(() => done(performance.now())));
    const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
    const p95 = (gaps) => {
        const sorted = [...gaps].sort((a, b) => a - b);
        return sorted.length === 0 ? 0 : sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.95))];
    };
    const gapsOf = (times) => times.slice(1).map((time, i) => time - times[i]);
    const must = (value, why) => {
        if (!value) throw new Error(why);
        return value;
    };

    // The longest time the page's thread was busy while the watch ran: the largest gap between
    // the turns of a timer loop.
    const watchTasks = () => {
        let last = performance.now();
        let longest = 0;
        let on = true;
        const tick = () => {
            const now = performance.now();
            longest = Math.max(longest, now - last);
            last = now;
            if (on) setTimeout(tick, 0);
        };
        setTimeout(tick, 0);
        return () => {
            on = false;
            return longest;
        };
    };

    const openDatabase = () => new Promise((resolve, reject) => {
        const request = indexedDB.open("kavrel-desktop-canvas", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("projects", { keyPath: "key" });
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
    });

    // A picture of noise: a JPEG data URL of about 420 KB, as a reference card keeps it.
    const noisePicture = () => {
        const canvas = document.createElement("canvas");
        canvas.width = 800;
        canvas.height = 600;
        const context = canvas.getContext("2d");
        const image = context.createImageData(canvas.width, canvas.height);
        for (let i = 0; i < image.data.length; i += 1) image.data[i] = (i % 4 === 3) ? 255 : Math.random() * 256;
        context.putImageData(image, 0, 0);
        return canvas.toDataURL("image/jpeg", 0.82);
    };

    const actions = {
        // Saves canvases as the canvas store keeps them: {name, graph}, or {name, pictures: {graph,
        // with}} for a graph whose first "with" reference cards get a picture.
        async seed({ scope, canvases }) {
            const db = await openDatabase();
            const key = "kavrel.desktop.canvas.projects.v1." + scope;
            const index = JSON.parse(localStorage.getItem(key) ?? "[]");
            let picture = null;
            for (const [i, canvas] of canvases.entries()) {
                let graph = canvas.graph;
                if (canvas.pictures) {
                    picture ??= noisePicture();
                    graph = structuredClone(canvas.pictures.graph);
                    let left = canvas.pictures.with;
                    for (const node of graph.nodes) {
                        if (node.type !== "reference" || left === 0) continue;
                        node.data.referenceImage = picture;
                        node.data.referenceName = "picture-" + left + ".jpg";
                        left -= 1;
                    }
                }
                const now = Date.now() - i;
                const project = { id: "canvas-" + now + "-bench" + i, name: canvas.name, createdAt: now, updatedAt: now, nodeCount: graph.nodes.length };
                await new Promise((resolve, reject) => {
                    const transaction = db.transaction("projects", "readwrite");
                    transaction.objectStore("projects").put({ ...project, ...graph, key: scope + "\u0000" + project.id, scope });
                    transaction.oncomplete = resolve;
                    transaction.onerror = () => reject(transaction.error);
                });
                index.push(project);
            }
            db.close();
            localStorage.setItem(key, JSON.stringify(index));
            return { bytes: picture ? picture.length : 0 };
        },

        // Opens the listed canvas of this name: the time from the click to the cards shown (the
        // first frame with every card in view drawn, of the set of cards that then stays for five
        // frames), the longest task until
        // a second after that, the most cards held at once, and the database writes meanwhile.
        async open({ name, limitMs }) {
            const row = [...document.querySelectorAll(".canvas-project")].find(
                (item) => item.querySelector("input.canvas-project-name")?.value === name);
            const button = must(row?.querySelector("button.secondary"), "the list shows no canvas " + name);
            const writesBefore = writes;
            let most = 0;
            const observer = new MutationObserver(() => {
                most = Math.max(most, document.querySelectorAll(".react-flow__node").length);
            });
            observer.observe(document.body, { childList: true, subtree: true });
            const stopWatch = watchTasks();
            const start = performance.now();
            button.click();
            let shownAt = 0;
            let shown = "";
            for (let still = 0; still < 5; ) {
                const now = await frame();
                if (now - start > limitMs) {
                    observer.disconnect();
                    stopWatch();
                    throw new Error("no cards were shown within " + Math.round(limitMs / 1000) + " s of the click on Open");
                }
                // Cards still waiting for their turn to be drawn are not shown yet.
                const waiting = document.querySelector(".flow-node-waiting") !== null;
                const cards = waiting ? "" : [...document.querySelectorAll(".react-flow__node")].map((node) => node.dataset.id).join();
                if (cards !== "" && cards === shown) {
                    still += 1;
                } else {
                    still = 0;
                    shown = cards;
                    shownAt = now;
                }
            }
            await sleep(1000);
            observer.disconnect();
            return {
                openMs: shownAt - start,
                longestTaskMs: stopWatch(),
                mostCards: most,
                cards: document.querySelectorAll(".react-flow__node").length,
                writes: writes - writesBefore,
            };
        },

        // The size each card in view is drawn at, by node id.
        async cardSizes() {
            const sizes = {};
            for (const node of document.querySelectorAll(".react-flow__node")) {
                sizes[node.dataset.id] = { width: node.offsetWidth, height: node.offsetHeight };
            }
            return sizes;
        },

        // Waits until the pictures in view have loaded (their thumbnails made) and the cards have
        // kept their sizes for ten frames, and the autosave has had its quiet time.
        async settle({ limitMs }) {
            const start = performance.now();
            const sizes = () => [...document.querySelectorAll(".react-flow__node")].map((node) => node.offsetHeight).join();
            let last = "";
            for (let still = 0; still < 10; ) {
                await frame();
                if (performance.now() - start > limitMs) throw new Error("the cards did not settle");
                const loading = document.querySelector(".picture-pending") !== null ||
                    [...document.querySelectorAll(".react-flow__node img")].some((img) => !img.complete);
                const now = loading || document.querySelector(".flow-node-waiting") ? "" : sizes();
                still = now !== "" && now === last ? still + 1 : 0;
                last = now;
            }
            await sleep(800);
            return true;
        },

        // Back to the list (the canvas is saved on the way).
        async leave() {
            must(document.querySelector(".canvas-back"), "no editor to leave").click();
            for (let i = 0; i < 600 && !document.querySelector(".canvas-home"); i += 1) await sleep(50);
            must(document.querySelector(".canvas-home"), "the list did not come back");
            return true;
        },

        async zoomIn() {
            must(document.querySelector(".react-flow__controls-zoomin"), "no zoom control").click();
            await frame();
            await frame();
            return true;
        },

        // Drags the pane from a free place between the cards, one move a frame.
        async pan() {
            const area = document.querySelector(".canvas-flow").getBoundingClientRect();
            let start = null;
            for (let y = area.top + 10; !start && y < area.bottom - 10; y += 8) {
                for (let x = area.left + 10; !start && x < area.right - 10; x += 8) {
                    if (document.elementFromPoint(x, y)?.classList.contains("react-flow__pane")) start = { x, y };
                }
            }
            must(start, "no free place of the pane to pan from");
            return { p95: await dragFrom(document.elementFromPoint(start.x, start.y), start, (i) => [-6 * i, -3 * i]) };
        },

        // Turns the wheel over the middle of the graph, in and then out, one step a frame.
        async zoom() {
            const pane = must(document.querySelector(".react-flow__pane"), "no pane");
            const area = pane.getBoundingClientRect();
            const x = area.left + area.width / 2;
            const y = area.top + area.height / 2;
            const times = [];
            for (let i = 0; i < 30; i += 1) {
                times.push(await frame());
                pane.dispatchEvent(new WheelEvent("wheel", { bubbles: true, cancelable: true, clientX: x, clientY: y, deltaY: i < 15 ? 60 : -60, deltaMode: 0 }));
            }
            times.push(await frame());
            return { p95: p95(gapsOf(times)) };
        },

        // Drags the first image card in view by its title.
        async drag() {
            const title = must(document.querySelector(".react-flow__node-image .flow-node-head strong"), "no image card in view");
            const box = title.getBoundingClientRect();
            return { p95: await dragFrom(title, { x: box.left + 5, y: box.top + 5 }, (i) => [4 * i, 2 * i]) };
        },

        // Twenty edits of a prompt, 5 ms apart, then the writes once the autosave's quiet time has
        // passed.
        async edits() {
            const field = must(document.querySelector(".react-flow__node-image textarea"), "no prompt in view");
            const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
            await sleep(600);
            const before = writes;
            field.focus();
            let text = field.value;
            for (const letter of "twenty quick letters") {
                text += letter;
                setValue.call(field, text);
                field.dispatchEvent(new Event("input", { bubbles: true }));
                await sleep(5);
            }
            field.blur();
            await sleep(800);
            return { writes: writes - before };
        },

        // The writes of a pan alone, once the autosave's quiet time has passed.
        async panWrites() {
            await sleep(600);
            const before = writes;
            await actions.pan();
            await sleep(800);
            return { writes: writes - before };
        },
    };

    // Presses on target at start, moves by step(i) a frame for sixty frames, lets go; answers the
    // 95th percentile of the frame gaps meanwhile.
    async function dragFrom(target, start, step) {
        const mouse = (type, element, x, y) => element.dispatchEvent(new MouseEvent(type, {
            bubbles: true, cancelable: true, view: window, clientX: x, clientY: y, button: 0, buttons: type === "mouseup" ? 0 : 1,
        }));
        const times = [await frame()];
        mouse("mousedown", target, start.x, start.y);
        for (let i = 1; i <= 60; i += 1) {
            times.push(await frame());
            const [dx, dy] = step(i);
            mouse("mousemove", document, start.x + dx, start.y + dy);
        }
        const [dx, dy] = step(60);
        mouse("mouseup", document, start.x + dx, start.y + dy);
        times.push(await frame());
        return p95(gapsOf(times));
    }

    window.__bench = {
        start(name, args) {
            const id = (next += 1);
            results.set(id, { done: false });
            actions[name](args).then(
                (value) => results.set(id, { done: true, value }),
                (error) => results.set(id, { done: true, error: String(error?.message ?? error) }),
            );
            return id;
        },
        result(id) {
            return results.get(id);
        },
    };
    return true;
})()`;

// Runs an action in the page and waits for its answer, at most `limitMs` (times the time scale).
async function act(engine, name, args = {}, limitMs = 60_000) {
    const limit = limitMs * TIME_SCALE;
    const id = await engine.evaluate(
        `window.__bench.start(${JSON.stringify(name)}, ${JSON.stringify({ ...args, limitMs: limit })})`,
    );
    const deadline = Date.now() + limit + 5_000;
    for (;;) {
        const state = await engine.evaluate(`window.__bench.result(${id})`);
        if (state?.done) {
            if (state.error) throw new Unmeasured(`${name}: ${state.error}`);
            return state.value;
        }
        if (Date.now() > deadline)
            throw new Unmeasured(
                `${name}: no answer from the page within ${Math.round(limit / 1000)} s`,
            );
        await new Promise((done) => setTimeout(done, 100));
    }
}

const PICTURES = 67;

// A grid canvas of `count` cards as this version saves it in this engine: each card with the size
// it is drawn at here (`sizes` of a reference card with a picture, a reference card without, an
// image and a video card), the first `pictures` reference cards holding a picture.
function savedGrid(count, sizes, pictures = 0) {
    const graph = gridCanvas(count);
    let left = pictures;
    for (const node of graph.nodes) {
        const picture = node.type === "reference" && left > 0;
        if (picture) left -= 1;
        node.measured = sizes[picture ? "picture" : node.type];
    }
    return graph;
}

async function measure(engine, scope) {
    const figures = {};
    await engine.evaluate(PAGE_LIBRARY);
    // The card sizes of this engine, from a small canvas of one card of each kind, and a
    // reference card with a picture.
    const sample = gridCanvas(4, { sizes: false });
    await act(engine, "seed", {
        scope,
        canvases: [{ name: "Bench sizes", pictures: { graph: sample, with: 1 } }],
    });
    await engine.showCanvasList();
    await act(engine, "open", { name: "Bench sizes" }, 120_000);
    await act(engine, "settle", {}, 120_000);
    const drawn = await act(engine, "cardSizes");
    await act(engine, "leave");
    const sizes = {
        picture: drawn["reference-0"],
        image: drawn["image-1"],
        video: drawn["video-2"],
        reference: drawn["reference-3"],
    };
    for (const [kind, size] of Object.entries(sizes)) {
        if (!size) throw new Unmeasured(`the ${kind} card of the small canvas was not drawn`);
    }
    // The canvases as this version saves them.
    const canvases = [
        { name: "Bench 200", graph: savedGrid(200, sizes) },
        { name: "Bench 1000", graph: savedGrid(1000, sizes) },
        {
            name: "Bench pictures",
            pictures: { graph: savedGrid(200, sizes, PICTURES), with: PICTURES },
        },
    ];
    const { bytes } = await act(engine, "seed", { scope, canvases });
    figures.pictureBytes = bytes * PICTURES;
    await engine.showCanvasList();

    const large = await act(engine, "open", { name: "Bench 1000" }, 120_000);
    Object.assign(figures, {
        open1000: large.openMs,
        longestTask1000: large.longestTaskMs,
        mostCards1000: large.mostCards,
        cards1000: large.cards,
    });
    await act(engine, "zoomIn");
    figures.pan1000 = (await act(engine, "pan")).p95;
    figures.zoom1000 = (await act(engine, "zoom")).p95;
    await act(engine, "leave");

    const small = await act(engine, "open", { name: "Bench 200" }, 120_000);
    Object.assign(figures, {
        open200: small.openMs,
        longestTask200: small.longestTaskMs,
        mostCards200: small.mostCards,
    });
    await act(engine, "zoomIn");
    figures.pan200 = (await act(engine, "pan")).p95;
    figures.zoom200 = (await act(engine, "zoom")).p95;
    figures.drag200 = (await act(engine, "drag")).p95;
    figures.panWrites = (await act(engine, "panWrites")).writes;
    figures.editWrites = (await act(engine, "edits")).writes;
    await act(engine, "leave");

    const pictures = await act(engine, "open", { name: "Bench pictures" }, 120_000);
    Object.assign(figures, {
        openPictures: pictures.openMs,
        longestTaskPictures: pictures.longestTaskMs,
        picturesWrites: pictures.writes,
    });
    await act(engine, "leave");
    return figures;
}

// ---- The engines ----

const CATALOG = {
    balanceUsd: 5,
    images: [
        {
            id: "img-1",
            label: "Image",
            priceUsd: 0.04,
            ratios: ["1:1"],
            sizes: ["1K", "2K"],
            outputFormats: ["png"],
            acceptsReference: true,
        },
    ],
    videos: [
        {
            id: "vid-1",
            label: "Video",
            perSecondUsd: { "720p": 0.1 },
            maxSecondsByResolution: {},
            aspects: ["landscape"],
            frames: "either",
            promptSkill: true,
        },
    ],
};
const EMAIL = "bench@example.com";
const HANDLERS = signedInHandlers({
    session_info: { value: { loggedIn: true, email: EMAIL } },
    account_info: { value: { email: EMAIL, balanceUsd: 5, currency: "USD" } },
    studio_models: { value: CATALOG },
    studio_tasks: { value: { tasks: [] } },
});

// Chromium: the built page served on loopback with a mock of the desktop bridge.
async function inChromium() {
    const mockSource = `${readFileSync(`${uiDir}tests/support/mockBridge.js`, "utf8").replace(/^export /gm, "")}
window.createMockBridge = createMockBridge;`;
    const browser = await chromium.launch({
        executablePath: process.env.KAVREL_CHROMIUM ?? "/usr/bin/chromium",
        args: [
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
        ],
    });
    const server = await servePage(`${uiDir}dist`);
    try {
        const context = await browser.newContext({ viewport: VIEWPORT });
        context.setDefaultTimeout(60_000 * TIME_SCALE);
        const page = await context.newPage();
        await page.addInitScript({ content: mockSource });
        await page.addInitScript((table) => {
            localStorage.setItem("kavrel.desktop.locale", "en");
            window.__mock = window.createMockBridge(table);
            window.__KAVREL__ = { invoke: window.__mock.invoke };
        }, HANDLERS);
        await page.goto(`${server.origin}/index.html`);
        await page.locator(".sidebar-item").first().waitFor();
        const engine = {
            evaluate: (expression) => page.evaluate(expression),
            // The Canvas view, shown afresh (it reads the canvas list when it is shown).
            showCanvasList: async () => {
                await page.locator(".sidebar-item").first().click();
                await page.locator(".sidebar-item").nth(1).click();
                await page.locator(".canvas-project").first().waitFor();
            },
        };
        return await measure(engine, EMAIL);
    } finally {
        await browser.close();
        await server.close();
    }
}

// The real window: the end-to-end program signed in against the fake service. `dmabuf` runs
// WebKit's DMA-BUF renderer (which the window driver needs for screenshots; without a GPU, as under
// Xvfb, it composites with software GL); otherwise the renderer the program takes without a
// display of its own (scripts/run.sh under Xvfb).
async function inWindow({ dmabuf = false } = {}) {
    const buildDir = resolve(repoRoot, process.env.KAVREL_BUILD_DIR ?? "build/test");
    if (!existsSync(resolve(buildDir, "app/kavrel-desktop-e2e"))) {
        return { skipped: `${buildDir} has no end-to-end program (kavrel-desktop-e2e)` };
    }
    if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
        return { skipped: "no display (run it under xvfb-run)" };
    }
    const { openWindow } = await import("../../app/tests/e2e/window_driver.mjs");
    let app;
    try {
        app = await openWindow({
            name: "canvas-bench",
            env: dmabuf ? {} : { WEBKIT_DISABLE_DMABUF_RENDERER: "1" },
        });
    } catch (error) {
        throw new Unmeasured(`the window did not open: ${error.message}`);
    }
    try {
        await app.click(await app.button("English", { timeout: 30_000 }));
        await app.click(await app.button("Sign in with browser"));
        await app.waitForText("Balance $42.50", { timeout: 30_000 });
        await app.setWindowSize(VIEWPORT.width, VIEWPORT.height);
        const engine = {
            evaluate: (expression) => app.execute(`return ${expression};`),
            showCanvasList: async () => {
                await app.click(await app.button("Connect"));
                await app.click(await app.button("Canvas"));
                await app.find(".canvas-project", { timeout: 30_000 });
            },
        };
        return await measure(engine, "user@example.com");
    } catch (error) {
        throw error instanceof Unmeasured ? error : new Unmeasured(error.message);
    } finally {
        await app.close();
    }
}

// ---- The report ----

const ms = (value) => `${value.toFixed(1)} ms`;
const seconds = (value) => `${(value / 1000).toFixed(2)} s`;

function report(name, figures) {
    const line = (text) => console.log(`canvas bench (${name}): ${text}`);
    line(
        `open 1000 nodes ${seconds(figures.open1000)} (target ${seconds(TARGETS.open1000)}), longest task ${ms(figures.longestTask1000)} (target ${TARGETS.longestTask1000} ms), ${figures.mostCards1000} cards drawn at most, ${figures.cards1000} in view`,
    );
    line(
        `open 200 nodes ${seconds(figures.open200)}, longest task ${ms(figures.longestTask200)}, ${figures.mostCards200} cards drawn at most`,
    );
    line(
        `200 nodes pan p95 ${ms(figures.pan200)} (target ${TARGETS.pan200}), zoom p95 ${ms(figures.zoom200)} (target ${TARGETS.zoom200}), drag p95 ${ms(figures.drag200)} (target ${TARGETS.drag200})`,
    );
    line(
        `1000 nodes pan p95 ${ms(figures.pan1000)} (target ${TARGETS.pan1000}), zoom p95 ${ms(figures.zoom1000)} (target ${TARGETS.zoom1000})`,
    );
    line(
        `twenty quick edits cost ${figures.editWrites} IndexedDB write(s) (target ${TARGETS.editWrites}); a pan alone ${figures.panWrites} (target ${TARGETS.panWrites})`,
    );
    line(
        `200 nodes with 67 reference pictures (${(figures.pictureBytes / 1e6).toFixed(0)} MB) opened in ${seconds(figures.openPictures)}, longest task ${ms(figures.longestTaskPictures)}, ${figures.picturesWrites} record write(s) after opening (target ${TARGETS.picturesWrites})`,
    );
    const misses = [];
    for (const [key, target] of Object.entries(TARGETS)) {
        const exact = key.endsWith("Writes");
        if (exact ? figures[key] !== target : figures[key] > target)
            misses.push(`${key} ${Math.round(figures[key] * 10) / 10} (target ${target})`);
    }
    for (const miss of misses) line(`miss: ${miss}`);
    return misses.length;
}

const runs = {
    chromium: inChromium,
    window: () => inWindow(),
    "window-dmabuf": () => inWindow({ dmabuf: true }),
};
let misses = 0;
const failures = [];
for (const name of ENGINES) {
    if (!runs[name]) {
        failures.push(`unknown engine "${name}" (${Object.keys(runs).join(", ")})`);
        continue;
    }
    try {
        const figures = await runs[name]();
        if (figures.skipped) {
            console.log(`canvas bench (${name}): not run: ${figures.skipped}`);
            continue;
        }
        misses += report(name, figures);
    } catch (error) {
        failures.push(`${name}: ${error instanceof Unmeasured ? error.message : error.stack}`);
    }
}
for (const failure of failures) console.log(`canvas bench: could not measure in ${failure}`);
if (failures.length > 0 || (enforce && misses > 0)) process.exit(1);
