// The canvas editor in Chromium: the add menus and connections, Backspace against the card's
// delete, reference images read and compressed by the browser's own decoder and canvas, a whole
// generation against the mock bridge on a controlled clock, and screenshots of every card state
// at 1080 and 860 px, in English and Chinese.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { gridCanvas, storedNodeData } from "../support/canvasFixtures.js";
import { gradientPng as png } from "../support/gradientPng.js";
import { seedCanvas } from "../support/seedCanvas.js";
import { TIME_SCALE } from "../support/timeScale.js";
import {
    callsOf,
    canvasRecords,
    openPage,
    shot,
    stopClock,
    upToDate,
    useBrowser,
    waitForEqual,
} from "./page.mjs";

useBrowser();

const EMAIL = "ada@example.com";
const RESULT_HOST = "https://cdn.kavrelon.test";
const CATALOG = {
    balanceUsd: 0.0042,
    images: [
        {
            id: "img-1",
            label: "Image one",
            priceUsd: 0.04,
            ratios: ["1:1", "16:9"],
            sizes: ["1K", "2K"],
            outputFormats: ["png"],
            acceptsReference: true,
        },
        {
            id: "img-plain",
            label: "Image, no reference",
            priceUsd: 0.02,
            ratios: ["1:1"],
            sizes: ["1K"],
            outputFormats: ["png"],
            acceptsReference: false,
        },
    ],
    videos: [
        {
            id: "vid-1",
            label: "Video one",
            perSecondUsd: { "720p": 0.1, "1080p": 0.2 },
            maxSecondsByResolution: { "1080p": 8 },
            aspects: ["landscape", "portrait"],
            frames: "either",
            promptSkill: true,
        },
    ],
};

const handlers = {
    session_info: { value: { loggedIn: true, email: EMAIL } },
    update_status: { value: upToDate },
    app_version: { value: "0.2.6" },
    load_catalog: { value: [] },
    detect_agents: { value: [] },
    launch_status: { value: {} },
    ensure_key: {
        value: { keyMasked: "sk-…9f2c", keyType: "created", created: true, spendLimit: null },
    },
    account_info: { value: { email: EMAIL, balanceUsd: 12.5, currency: "USD" } },
    runtime_status: { value: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true } },
    proxy_status: { value: { configured: true, running: true, error: null } },
    studio_models: { value: CATALOG },
    studio_tasks: { value: { tasks: [] } },
};

const RESULT_PNG = png(320, 200);
const THUMB = `data:image/png;base64,${png(48, 32).toString("base64")}`;

async function openEditor({ locale = "en", width = 1080, clock, seed, answers = {} } = {}) {
    const opened = await openPage({
        handlers: { ...handlers, ...answers },
        clock,
        storage: { "kavrel.desktop.locale": locale },
        viewport: { width, height: 760 },
    });
    const { page } = opened;
    // The service's result pictures, served here instead of the network.
    await page.route(`${RESULT_HOST}/**`, (route) =>
        route.fulfill({ status: 200, contentType: "image/png", body: RESULT_PNG }),
    );
    if (seed) {
        await seedCanvas(page, EMAIL, seed, "States");
        await page.locator(".sidebar-item").nth(1).click();
        await page
            .getByRole("button", { name: /Open|打开/ })
            .first()
            .click();
    } else {
        await page.locator(".sidebar-item").nth(1).click();
        await page.getByRole("button", { name: "New canvas" }).click();
    }
    await page.locator(".react-flow__node").first().waitFor();
    return opened;
}

const nodeCount = (page) => page.locator(".react-flow__node").count();
const edgeCount = (page) => page.locator(".react-flow__edge").count();
const menuItems = (page) => page.locator(".canvas-menu button").allInnerTexts();

// Drags from a node's right handle to a point of the window with the mouse.
async function dragFromHandle(page, node, to) {
    const handle = node.locator(".react-flow__handle-right");
    const box = await handle.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x - 20, to.y - 20, { steps: 4 });
    await page.mouse.move(to.x, to.y, { steps: 2 });
    await page.mouse.up();
}

// The size and head of the picture a reference card of this file name holds in the saved canvas,
// once the autosave has stored it (looked for each 50 ms, for at most `limitMs`).
const savedPicture = (page, name) =>
    page.evaluate(
        async ([fileName, limitMs]) => {
            const read = async () => {
                const db = await new Promise((resolve, reject) => {
                    const request = indexedDB.open("kavrel-desktop-canvas", 1);
                    request.onsuccess = () => resolve(request.result);
                    request.onerror = () => reject(request.error);
                });
                const records = await new Promise((resolve, reject) => {
                    const request = db.transaction("projects").objectStore("projects").getAll();
                    request.onsuccess = () => resolve(request.result);
                    request.onerror = () => reject(request.error);
                });
                db.close();
                return records
                    .flatMap((record) => record.nodes ?? [])
                    .find((n) => n.data?.referenceName === fileName);
            };
            const deadline = performance.now() + limitMs;
            let node = await read();
            while (!node && performance.now() < deadline) {
                await new Promise((resolve) => setTimeout(resolve, 50));
                node = await read();
            }
            if (!node) return null;
            const img = new Image();
            img.src = node.data.referenceImage;
            await img.decode();
            return [img.naturalWidth, img.naturalHeight, img.src.slice(0, 23)];
        },
        [name, 10_000 * TIME_SCALE],
    );

async function emptyPoint(page) {
    const box = await page.locator(".canvas-flow").boundingBox();
    return { x: box.x + box.width - 60, y: box.y + 40 };
}

// Waits until every card in view is drawn (the graph view draws them in turns, a batch a frame)
// and the set of cards drawn has stayed the same for `frames` frames.
const cardsSettled = (page, frames) =>
    page.evaluate(async (count) => {
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        let last = "";
        for (let still = 0; still < count;) {
            await frame();
            const waiting = document.querySelector(".flow-node-waiting") !== null;
            const now = waiting
                ? ""
                : String(document.querySelectorAll(".react-flow__node").length);
            still = now !== "" && now === last ? still + 1 : 0;
            last = now;
        }
    }, frames);

// Fits the view to the nodes, and answers a point of empty pane towards the bottom right corner,
// once the cards in view are drawn (they are drawn in turns). The point keeps clear of the last
// 40 px along the pane's edges, where a connection dragged there pans the view for as long as the
// pointer stays (the graph view's auto-pan): a connection dropped there would move every card a
// busy machine's few frames further away, out of view.
async function fitAndFindRoom(page) {
    await page.locator(".react-flow__controls-fitview").click();
    await cardsSettled(page, 3);
    return page.evaluate(() => {
        const pane = document.querySelector(".react-flow__pane");
        const box = pane.getBoundingClientRect();
        const margin = 60;
        const clear = (x, y) =>
            [-24, 0, 24].every((dx) =>
                [-24, 0, 24].every((dy) => document.elementFromPoint(x + dx, y + dy) === pane),
            );
        for (let y = box.bottom - margin; y > box.top + margin; y -= 20) {
            for (let x = box.right - margin; x > box.left + margin; x -= 20) {
                if (clear(x, y)) return { x, y };
            }
        }
        throw new Error("no empty pane left in view");
    });
}

// Where the editor stands in the window: it must fit it, the graph area taking the height the
// headers leave, with nothing to scroll.
const editorFit = (page) =>
    page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect();
        return {
            scroll: document.documentElement.scrollHeight - innerHeight,
            height: innerHeight,
            topbar: box(".topbar").top,
            flowTop: box(".canvas-flow").top,
            flowBottom: box(".canvas-flow").bottom,
            controlsBottom: box(".react-flow__controls").bottom,
        };
    });

function assertFits(fit, what) {
    assert.equal(fit.scroll, 0, `${what}: the page scrolls by ${fit.scroll} px`);
    assert.ok(fit.topbar >= 0, `${what}: the top bar is at ${fit.topbar}`);
    // The page's bottom padding is all that is left below the graph area.
    assert.ok(
        Math.abs(fit.height - 24 - fit.flowBottom) <= 1,
        `${what}: the graph ends at ${fit.flowBottom} of ${fit.height}`,
    );
    assert.ok(
        fit.controlsBottom <= fit.flowBottom,
        `${what}: the zoom controls end at ${fit.controlsBottom}`,
    );
}

// The boxes of the cards drawn, in page coordinates.
const cardBoxes = (page) =>
    page.locator(".react-flow__node").evaluateAll((nodes) =>
        nodes.map((node) => {
            const { left, top, right, bottom } = node.getBoundingClientRect();
            return { id: node.dataset.id, left, top, right, bottom };
        }),
    );

function assertApart(boxes) {
    for (const [i, a] of boxes.entries()) {
        for (const b of boxes.slice(i + 1)) {
            const apart =
                a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
            assert.ok(apart, `${a.id} and ${b.id} overlap`);
        }
    }
}

describe("canvas editor", () => {
    it("fits the window and puts the toolbar's new nodes where no card stands", async () => {
        const { page, context, problems } = await openEditor();
        assertFits(await editorFit(page), "1080 x 760");
        // A reference card, then one of each kind: none covers another, nor the image card's
        // Generate button.
        for (const name of [
            "Add reference image",
            "Add image node",
            "Add video node",
            "Add reference image",
        ]) {
            await page.getByRole("button", { name }).click();
        }
        await page.locator(".react-flow__controls-fitview").click();
        await page.waitForFunction(
            () => document.querySelectorAll(".react-flow__node").length === 6,
        );
        assertApart(await cardBoxes(page));
        const generate = page.locator(".react-flow__node-image .flow-generate").first();
        const covered = await generate.evaluate((button) => {
            const { left, top, width, height } = button.getBoundingClientRect();
            return !button.contains(document.elementFromPoint(left + width / 2, top + height / 2));
        });
        assert.equal(covered, false);
        assertFits(await editorFit(page), "1080 x 760, six cards");
        await shot(page, "canvas-editor-added");
        // Taller and lower windows: the graph area follows.
        for (const [width, height] of [
            [1080, 900],
            [860, 760],
            [900, 620],
        ]) {
            await page.setViewportSize({ width, height });
            assertFits(await editorFit(page), `${width} x ${height}`);
        }
        // Back on the list, the page is laid out as every other view again.
        await page.locator(".canvas-back").click();
        await page.locator(".canvas-home").waitFor();
        assert.equal(
            await page.locator(".app").evaluate((app) => getComputedStyle(app).display),
            "block",
        );
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("fits the view at once when asked, so a handle grabbed right after is where it is drawn", async () => {
        const { page, context, problems } = await openEditor();
        await page.getByRole("button", { name: "Add reference image" }).click();
        await page.locator(".react-flow__controls-zoomin").click();
        await page.locator(".react-flow__controls-zoomin").click();
        // The click and what a quick hand (or a test driver) reads right after it, in one go.
        const seen = await page.evaluate(async () => {
            const transform = () =>
                getComputedStyle(document.querySelector(".react-flow__viewport")).transform;
            const centre = (selector) => {
                const box = document.querySelector(selector).getBoundingClientRect();
                return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
            };
            const before = transform();
            document.querySelector(".react-flow__controls-fitview").click();
            await Promise.resolve();
            const at = transform();
            const from = centre(".react-flow__node-reference .react-flow__handle-right");
            const to = centre(".react-flow__node-image .react-flow__handle-left");
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            return { before, at, after: transform(), from, to };
        });
        assert.notEqual(seen.at, seen.before);
        assert.equal(seen.after, seen.at);
        await page.mouse.move(seen.from.x, seen.from.y);
        await page.mouse.down();
        await page.mouse.move(seen.to.x - 20, seen.to.y - 20, { steps: 4 });
        await page.mouse.move(seen.to.x, seen.to.y, { steps: 2 });
        await page.mouse.up();
        await page.locator(".react-flow__edge").waitFor();
        assert.deepEqual(problems, []);
        await context.close();
    });

    for (const sizes of [true, false]) {
        it(`opens a canvas of 300 cards drawing only those in view (${sizes ? "sizes stored" : "saved without sizes"})`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": "en" },
            });
            await seedCanvas(page, EMAIL, gridCanvas(300, { sizes }), "Large");
            await page.locator(".sidebar-item").nth(1).click();
            // The most cards the page ever holds while the canvas opens.
            await page.evaluate(() => {
                window.__mostCards = 0;
                new MutationObserver(() => {
                    const cards = document.querySelectorAll(".react-flow__node").length;
                    window.__mostCards = Math.max(window.__mostCards, cards);
                }).observe(document.body, { childList: true, subtree: true });
            });
            await page.getByRole("button", { name: "Open" }).click();
            await cardsSettled(page, 10);
            const shown = await nodeCount(page);
            const most = await page.evaluate(() => window.__mostCards);
            assert.ok(shown > 0 && shown < 120, `${shown} cards drawn`);
            assert.ok(
                most <= shown + 20,
                `${most} cards drawn at once while opening, ${shown} in view`,
            );

            // Edges leave their source card's handle where the card draws it (the graph view
            // took the handle places from the card's size, not from drawing it).
            const [edgeStart, handle] = await page.evaluate(() => {
                const viewport = document.querySelector(".react-flow__viewport");
                const zoom = new DOMMatrix(getComputedStyle(viewport).transform).a;
                const origin = viewport.getBoundingClientRect();
                const toFlow = (x, y) => [(x - origin.left) / zoom, (y - origin.top) / zoom];
                for (const edge of document.querySelectorAll(".react-flow__edge")) {
                    const source = /^xy-edge__(reference-\d+)-/.exec(edge.dataset.id)[1];
                    const card = document.querySelector(`.react-flow__node[data-id="${source}"]`);
                    if (!card) continue;
                    const [, x, y] = /^M\s*([-\d.]+)[ ,]+([-\d.]+)/.exec(
                        edge.querySelector("path").getAttribute("d"),
                    );
                    const box = card
                        .querySelector(".react-flow__handle-right")
                        .getBoundingClientRect();
                    return [[Number(x), Number(y)], toFlow(box.right, box.top + box.height / 2)];
                }
                return [null, null];
            });
            assert.ok(edgeStart, "an edge with its source card in view");
            assert.ok(
                Math.hypot(edgeStart[0] - handle[0], edgeStart[1] - handle[1]) < 1.5,
                `edge from ${edgeStart}, handle at ${handle}`,
            );
            assert.deepEqual(problems, []);
            await context.close();
        });
    }

    // React Flow updates its store inside its resize observers' callbacks, and React commits the
    // update at once: a card mounted or resized there would be an observation the browser cannot
    // deliver in that frame, reported as a page error. The page's observers hand their
    // observations on after the browser's delivery.
    it("lets an observer's callback add and observe an element without an undelivered observation", async () => {
        const { page, context, problems } = await openEditor();
        const reported = await page.evaluate(async () => {
            const errors = [];
            const keep = (event) => errors.push(event.message);
            window.addEventListener("error", keep);
            const layer = document.querySelector(".react-flow__nodes");
            const first = document.createElement("div");
            first.style.height = "10px";
            layer.append(first);
            let added = null;
            let calls = 0;
            const observer = new ResizeObserver(() => {
                calls += 1;
                if (added) return;
                added = document.createElement("div");
                added.style.height = "12px";
                layer.append(added);
                observer.observe(added);
            });
            observer.observe(first);
            for (let i = 0; i < 4; i += 1) await new Promise((done) => requestAnimationFrame(done));
            observer.disconnect();
            first.remove();
            added?.remove();
            window.removeEventListener("error", keep);
            return { errors, calls };
        });
        assert.deepEqual(reported.errors, []);
        assert.equal(reported.calls, 2, "the added element's observation is delivered too");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("opens menus, connects nodes, and tells Backspace from the card's delete", async () => {
        const { page, context, problems } = await openEditor();
        // Each state a click or a key leads to is waited for: the graph view draws cards in turns
        // and closes its menu on the pane's own click handling, a frame or more later on a busy
        // machine. What must not happen is read at once.
        await waitForEqual(() => nodeCount(page), 2);
        const spot = await emptyPoint(page);

        // Right-click: the add menu at the pointer; a click on the pane closes it.
        await page.mouse.click(spot.x, spot.y, { button: "right" });
        await waitForEqual(
            () => menuItems(page),
            ["Add image node", "Add video node", "Add reference image"],
        );
        const menuBox = await page.locator(".canvas-menu").boundingBox();
        assert.ok(Math.abs(menuBox.x - spot.x) < 8 && Math.abs(menuBox.y - spot.y) < 8);
        await page.mouse.click(spot.x, spot.y);
        await waitForEqual(() => page.locator(".canvas-menu").count(), 0);

        // A double-click on a card opens nothing; one on the pane opens the same menu.
        await page.locator(".flow-node-head strong").first().dblclick();
        assert.equal(await page.locator(".canvas-menu").count(), 0);
        await page.mouse.dblclick(spot.x, spot.y);
        await page.getByRole("menuitem", { name: "Add reference image" }).click();
        await waitForEqual(() => nodeCount(page), 3);
        const reference = page.locator(".react-flow__node-reference");

        // A connection dropped in empty space: from a reference node, image or video, already
        // connected; from an image node only video; from a video node nothing.
        await dragFromHandle(page, reference, await fitAndFindRoom(page));
        await waitForEqual(() => menuItems(page), ["Add image node", "Add video node"]);
        await page.getByRole("menuitem", { name: "Add image node" }).click();
        await waitForEqual(() => nodeCount(page), 4);
        await waitForEqual(() => edgeCount(page), 1);

        const image = page.locator(".react-flow__node-image").first();
        await dragFromHandle(page, image, await fitAndFindRoom(page));
        await waitForEqual(() => menuItems(page), ["Add video node"]);
        await page.keyboard.press("Escape");
        assert.equal(await page.locator(".canvas-menu").count(), 1);
        await page.mouse.click(...Object.values(await fitAndFindRoom(page)));
        await waitForEqual(() => page.locator(".canvas-menu").count(), 0);

        const video = page.locator(".react-flow__node-video").first();
        await dragFromHandle(page, video, await fitAndFindRoom(page));
        assert.equal(await page.locator(".canvas-menu").count(), 0);

        // The same two nodes joined twice make one edge.
        await fitAndFindRoom(page);
        const target = page
            .locator(".react-flow__node-video")
            .first()
            .locator(".react-flow__handle-left");
        for (let i = 0; i < 2; i += 1) {
            const box = await target.boundingBox();
            await dragFromHandle(page, reference, {
                x: box.x + box.width / 2,
                y: box.y + box.height / 2,
            });
        }
        await waitForEqual(() => edgeCount(page), 2);
        await shot(page, "canvas-editor-connected");

        // Backspace removes the selected node and its edges; the card's delete does the same.
        await reference.locator(".flow-node-head strong").click();
        await page.keyboard.press("Backspace");
        await waitForEqual(() => nodeCount(page), 3);
        await waitForEqual(() => edgeCount(page), 0);
        await page
            .locator(".react-flow__node-video")
            .first()
            .getByRole("button", { name: "Delete node" })
            .click();
        await waitForEqual(() => nodeCount(page), 2);
        // Backspace in a prompt edits the text, not the graph.
        const prompt = page.locator(".react-flow__node-image .flow-textarea").first();
        await prompt.fill("ab");
        await prompt.press("Backspace");
        await waitForEqual(() => prompt.inputValue(), "a");
        assert.equal(await nodeCount(page), 2);
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("reads reference images through the browser's decoder and canvas", async () => {
        const { page, context, problems } = await openEditor();
        await page.getByRole("button", { name: "Add reference image" }).click();
        const card = page.locator(".reference-node");
        await card.waitFor();

        // Drops a file made in the page: a PNG of the given size padded to `bytes`, or raw bytes.
        const drop = (spec) =>
            card.evaluate(async (element, { base64, bytes, name, type }) => {
                const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
                const parts = [data];
                if (bytes) parts.push(new Uint8Array(bytes - data.length));
                const file = new File(parts, name, { type });
                const transfer = new DataTransfer();
                transfer.items.add(file);
                element.dispatchEvent(
                    new DragEvent("drop", {
                        dataTransfer: transfer,
                        bubbles: true,
                        cancelable: true,
                    }),
                );
            }, spec);
        // The card shows a thumbnail for its box at the largest zoom (280 × 240 twice over); the
        // canvas keeps the whole picture.
        const previewSize = () =>
            card.locator(".reference-preview img").evaluate(async (img) => {
                await img.decode();
                return [img.naturalWidth, img.naturalHeight, img.src.slice(0, 23)];
            });

        await drop({
            base64: png(4000, 3000).toString("base64"),
            name: "big.png",
            type: "image/png",
        });
        await card.locator(".reference-name").getByText("big.png").waitFor();
        assert.deepEqual(await savedPicture(page, "big.png"), [
            1280,
            960,
            "data:image/jpeg;base64,",
        ]);
        assert.deepEqual(await previewSize(), [560, 420, "data:image/jpeg;base64,"]);

        const small = png(800, 600).toString("base64");
        await drop({
            base64: small,
            bytes: 20 * 1024 * 1024,
            name: "exact.png",
            type: "image/png",
        });
        await card.locator(".reference-name").getByText("exact.png").waitFor();
        assert.deepEqual(await savedPicture(page, "exact.png"), [
            800,
            600,
            "data:image/jpeg;base64,",
        ]);
        assert.deepEqual(await previewSize(), [560, 420, "data:image/jpeg;base64,"]);

        const tooLarge =
            "The image is still larger than 1 MB after compression. Use another image.";
        await drop({
            base64: small,
            bytes: 20 * 1024 * 1024 + 1,
            name: "over.png",
            type: "image/png",
        });
        await card.getByText(tooLarge).waitFor();
        // The earlier picture stays.
        assert.equal(await card.locator(".reference-name").innerText(), "exact.png");

        // A header that announces 60,000 × 60,000 pixels is refused before any decoding.
        const header = png(1, 1);
        header.writeUInt32BE(60000, 16);
        header.writeUInt32BE(60000, 20);
        await drop({ base64: header.toString("base64"), name: "bomb.png", type: "image/png" });
        await card.getByText(tooLarge).waitFor();

        await drop({
            base64: Buffer.from("just text").toString("base64"),
            name: "notes.txt",
            type: "text/plain",
        });
        await card.getByText("Could not read this image. Use JPEG, PNG or WebP.").waitFor();

        await card.getByRole("button", { name: "Remove" }).click();
        // The card is short again: bring it into view, as only cards in view are drawn.
        await page.locator(".react-flow__controls-fitview").click();
        await card.getByRole("button", { name: "Choose image" }).waitFor();
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("shows pictures in the cards as thumbnails and sends the whole picture", async () => {
        const photo = `data:image/png;base64,${png(1280, 960).toString("base64")}`;
        const seed = {
            nodes: [
                {
                    id: "reference-1",
                    type: "reference",
                    position: { x: 0, y: 0 },
                    data: storedNodeData("reference", {
                        referenceImage: photo,
                        referenceName: "photo.png",
                    }),
                },
                {
                    id: "image-1",
                    type: "image",
                    position: { x: 380, y: 0 },
                    data: storedNodeData("image"),
                },
            ],
            edges: [
                { id: "xy-edge__reference-1-image-1", source: "reference-1", target: "image-1" },
            ],
        };
        const { page, context, problems } = await openEditor({ seed });
        const shown = (selector) =>
            page.locator(selector).evaluate(async (img) => {
                await img.decode();
                return { width: img.naturalWidth, height: img.naturalHeight, src: img.src };
            });
        const preview = await shown(".reference-preview img");
        const input = await shown('[data-id="image-1"] .flow-reference img');
        // One thumbnail of the picture, sized for the reference card's box at the largest zoom
        // (280 × 240 twice over), serves both cards.
        assert.deepEqual([preview.width, preview.height], [560, 420]);
        assert.equal(input.src, preview.src);
        assert.ok(
            preview.src.length < photo.length / 2,
            `a thumbnail of ${preview.src.length} characters`,
        );

        await page.locator('[data-id="image-1"]').getByRole("button", { name: "Generate" }).click();
        await page.waitForFunction(() =>
            window.__mock.calls.some((call) => call.command === "studio_submit"),
        );
        const [request] = await callsOf(page, "studio_submit");
        assert.equal(request.body.images.length, 1);
        assert.ok(request.body.images[0] === photo, "the request carries the whole stored picture");
        assert.deepEqual(problems, []);
        await context.close();
    });

    it("runs a generation to its result on a controlled clock and refreshes the balance", async () => {
        const start = Date.UTC(2026, 0, 10, 12, 0, 0);
        const { page, context, problems } = await openEditor({ clock: start });
        // From here the page's time moves only when the test moves it.
        await stopClock(page);
        await page.evaluate((host) => {
            let polls = 0;
            const task = (status) => ({
                id: "task-1",
                kind: "image",
                status,
                error: null,
                urls: status === "succeeded" ? [`${host}/task-1.png`] : [],
                createdAt: new Date().toISOString(),
                expired: false,
            });
            window.__mock.setHandler("studio_submit", () => ({ task: task("running") }));
            window.__mock.setHandler("studio_task", () => {
                polls += 1;
                return { task: task(polls >= 3 ? "succeeded" : "running") };
            });
        }, RESULT_HOST);

        const image = page.locator(".react-flow__node-image");
        await image.locator(".flow-textarea").fill("a lighthouse at dawn");
        const accountCalls = (await callsOf(page, "account_info")).length;
        await image.getByRole("button", { name: "Generate" }).click();
        await image.getByRole("button", { name: "Generating…" }).waitFor();
        assert.equal(await image.locator(".flow-node.running").count(), 1);
        // A second press while the request runs sends nothing more.
        await image.locator(".flow-generate").click({ force: true });
        await shot(page, "canvas-node-running");

        assert.deepEqual(await callsOf(page, "studio_submit"), [
            {
                body: {
                    kind: "image",
                    model: "img-1",
                    prompt: "a lighthouse at dawn",
                    ratio: "1:1",
                    size: "1K",
                    images: [],
                },
            },
        ]);
        await page.clock.runFor(1999);
        assert.equal((await callsOf(page, "studio_task")).length, 0);
        await page.clock.runFor(1);
        await page.clock.runFor(4000);
        await image.locator(".flow-output img").waitFor();
        assert.equal(
            await image.locator(".flow-output img").getAttribute("src"),
            `${RESULT_HOST}/task-1.png`,
        );
        assert.equal((await callsOf(page, "studio_task")).length, 3);
        assert.equal((await callsOf(page, "account_info")).length, accountCalls + 1);
        assert.equal(await image.getByRole("button", { name: "Generate" }).isEnabled(), true);

        // The result serves the video node as its input once connected.
        const video = page.locator(".react-flow__node-video");
        const box = await video.locator(".react-flow__handle-left").boundingBox();
        await dragFromHandle(page, image, { x: box.x + box.width / 2, y: box.y + box.height / 2 });
        await video.getByText("Reference image connected").waitFor();
        await page.clock.runFor(300);
        await shot(page, "canvas-node-succeeded");
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("kept result", () => {
    // The service takes a newer task, which then fails: the card keeps the picture of the task
    // before with the failure beside it, also once the page is loaded again from its database.
    for (const [locale, width] of [
        ["en", 1080],
        ["en", 860],
        ["zh", 1080],
        ["zh", 860],
    ]) {
        it(`keeps a picture beside the failure of a newer task, also after a reload, at ${width} px in ${locale}`, async () => {
            const task = (id, status, extra) => ({
                id,
                kind: "image",
                status,
                error: null,
                urls: [],
                createdAt: new Date().toISOString(),
                expired: false,
                ...extra,
            });
            const refusal = "The prompt was refused by the content filter.";
            const seed = {
                nodes: [
                    {
                        id: "image-1",
                        type: "image",
                        position: { x: 0, y: 0 },
                        data: storedNodeData("image", {
                            status: "succeeded",
                            task: task("t-kept", "succeeded", {
                                urls: [`${RESULT_HOST}/t-kept.png`],
                            }),
                        }),
                    },
                ],
                edges: [],
            };
            const { page, context, problems } = await openEditor({ locale, width, seed });
            await page.evaluate(
                ([running, failed]) => {
                    window.__mock.setHandler("studio_submit", { value: { task: running } });
                    window.__mock.setHandler("studio_task", { value: { task: failed } });
                },
                [task("t-new", "running"), task("t-new", "failed", { error: refusal })],
            );
            const image = page.locator(".react-flow__node-image");
            const shows = async () => ({
                picture: await image.locator(".flow-output img").getAttribute("src"),
                caption: await image.locator(".flow-output").innerText(),
                failure: await image.locator(".flow-error").innerText(),
            });
            const kept = {
                picture: `${RESULT_HOST}/t-kept.png`,
                caption: locale === "en" ? "Previous result" : "上一次的结果",
                failure: refusal,
            };
            await image.locator(".flow-output img").waitFor();
            await image.locator(".flow-generate").click();
            await image.locator(".flow-error").waitFor();
            assert.deepEqual(await shows(), kept);
            assert.equal(await image.locator(".flow-node.running").count(), 0);
            // Stored: the failed task is in the record, and so is the kept picture.
            const stored = async () => {
                const [record] = await canvasRecords(page);
                const { status, task, error, lastResult } = record.nodes[0].data;
                return { status, task: `${task.id} ${task.status}`, error, kept: lastResult?.id };
            };
            await waitForEqual(stored, {
                status: "failed",
                task: "t-new failed",
                error: refusal,
                kept: "t-kept",
            });

            await page.reload();
            await page.locator(".sidebar-item").nth(1).click();
            await page
                .getByRole("button", { name: /Open|打开/ })
                .first()
                .click();
            await image.locator(".flow-error").waitFor();
            await image.locator(".flow-output img").waitFor();
            assert.deepEqual(await shows(), kept);
            // The whole card in view.
            await page.locator(".react-flow__controls-fitview").click();
            await shot(page, `canvas-kept-result-${locale}-${width}`);
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});

// A canvas that holds every state a card can show.
function statesCanvas() {
    const now = Date.now();
    const ago = (ms) => new Date(now - ms).toISOString();
    const base = (id, kind, x, y, data) => ({
        id,
        type: kind,
        position: { x, y },
        data: storedNodeData(kind, {
            prompt: kind === "reference" ? "" : "A lighthouse on a cliff at dawn, soft fog",
            ...data,
        }),
    });
    const task = (id, extra) => ({
        id,
        kind: "image",
        status: "succeeded",
        error: null,
        urls: [`${RESULT_HOST}/${id}.png`],
        createdAt: ago(60_000),
        expired: false,
        ...extra,
    });
    return {
        nodes: [
            base("reference-1", "reference", 0, 0, {
                referenceImage: THUMB,
                referenceName: "sketch.png",
            }),
            base("image-ok", "image", 380, 0, { status: "succeeded", task: task("t-ok") }),
            base("video-in", "video", 760, 0, {}),
            base("image-plain", "image", 380, 760, { model: "img-plain" }),
            base("image-old", "image", 0, 760, {
                status: "succeeded",
                task: task("t-old", { createdAt: ago(3 * 3600_000) }),
            }),
            base("video-old", "video", 760, 760, {}),
            // The service's refusal with its JSON body, and a poll that timed out.
            base("image-failed", "image", 1140, 0, {
                status: "failed",
                error: 'HTTP 402: {"error":{"code":"insufficient_balance","message":"insufficient balance"}}',
            }),
            base("video-failed", "video", 1520, 0, {
                status: "failed",
                error: "request failed: Operation timed out after 30010 milliseconds with 0 bytes received",
            }),
            base("image-running", "image", 1140, 760, {
                status: "running",
                task: { id: "t-run", kind: "image", status: "running", urls: [] },
            }),
            // A newer task failed: the picture of the one before stays, the failure beside it.
            base("image-kept", "image", 1520, 0, {
                status: "failed",
                error: "The prompt was refused by the content filter.",
                task: task("t-refused", {
                    status: "failed",
                    error: "The prompt was refused by the content filter.",
                    urls: [],
                }),
                lastResult: task("t-kept"),
            }),
        ],
        edges: [
            { id: "xy-edge__image-ok-video-in", source: "image-ok", target: "video-in" },
            {
                id: "xy-edge__reference-1-image-plain",
                source: "reference-1",
                target: "image-plain",
            },
            { id: "xy-edge__image-old-video-old", source: "image-old", target: "video-old" },
        ],
    };
}

describe("canvas card states", () => {
    for (const locale of ["en", "zh"]) {
        for (const width of [1080, 860]) {
            it(`shows every card state at ${width} px in ${locale}`, async () => {
                // The running node is followed again: its poll is held, so it stays running.
                const { page, context, problems } = await openEditor({
                    locale,
                    width,
                    seed: statesCanvas(),
                    answers: { studio_task: "hold" },
                });
                await page.locator(".react-flow__node").nth(8).waitFor();
                await page.locator(".react-flow__node-image .flow-output img").first().waitFor();
                await shot(page, `canvas-states-${locale}-${width}`);
                // Closer: the cards as a user reads them.
                await page.locator(".react-flow__controls-zoomin").click();
                await page.locator(".react-flow__controls-zoomin").click();
                await shot(page, `canvas-states-near-${locale}-${width}`);
                if (width === 860) {
                    // Stacked in a column, the actions follow the hint's last line at the
                    // toolbar's gap (and half a line of leading), with no empty band between.
                    const band = await page.evaluate(() => {
                        const text = document.createRange();
                        text.selectNodeContents(
                            document.querySelector(".canvas-editor-title > .fine"),
                        );
                        const actions = document.querySelector(".canvas-toolbar-actions");
                        return (
                            actions.getBoundingClientRect().top -
                            text.getBoundingClientRect().bottom
                        );
                    });
                    assert.ok(band <= 24, `${band} px between the hint and the actions`);
                }
                // The Generate label sits in the middle of its 32 px button, not on its lower edge.
                const offset = await page.evaluate(() => {
                    const button = document.querySelector('[data-id="video-in"] .flow-generate');
                    const text = document.createRange();
                    text.selectNodeContents(button);
                    const box = button.getBoundingClientRect();
                    const label = text.getBoundingClientRect();
                    return (label.top + label.bottom) / 2 - (box.top + box.bottom) / 2;
                });
                assert.ok(
                    Math.abs(offset) <= 2,
                    `the Generate label is ${offset} px off its button's middle`,
                );
                if (locale === "en" && width === 1080) {
                    // Cards are drawn in turns: each is waited for before what it lacks is read.
                    const plain = page.locator('[data-id="image-plain"]');
                    await plain.locator(".flow-reference.unsupported").waitFor();
                    assert.equal(await plain.getByText("Use connected image").count(), 0);
                    const old = page.locator('[data-id="video-old"]');
                    await old.locator(".flow-note-warning").waitFor();
                    assert.equal(await old.locator(".flow-reference").count(), 0);
                    assert.equal(
                        await page.locator('[data-id="image-failed"] .flow-error').innerText(),
                        "HTTP 402: insufficient balance",
                    );
                    await page.locator('[data-id="image-running"] .flow-node.running').waitFor();
                    const kept = page.locator('[data-id="image-kept"]');
                    assert.equal(
                        await kept.locator(".flow-output img").getAttribute("src"),
                        `${RESULT_HOST}/t-kept.png`,
                    );
                    assert.equal(
                        await kept.locator(".flow-error").innerText(),
                        "The prompt was refused by the content filter.",
                    );
                }
                if (locale === "zh") {
                    const video = page.locator('[data-id="video-in"]');
                    assert.deepEqual(
                        await video.locator("select").nth(2).locator("option").allInnerTexts(),
                        ["横屏", "竖屏"],
                    );
                    const failed = page.locator('[data-id="video-failed"] .flow-error');
                    assert.equal(
                        await failed.evaluate((p) => p.firstChild.textContent),
                        "服务器响应超时。请稍后重试。",
                    );
                    // The native text stands on a line of its own, smaller, inside the card.
                    const detail = await failed.evaluate((p) => {
                        const line = document.createRange();
                        line.selectNodeContents(p.firstChild);
                        const span = p.querySelector(".message-detail").getBoundingClientRect();
                        const card = p.closest(".flow-node").getBoundingClientRect();
                        return {
                            below: span.top >= line.getBoundingClientRect().bottom - 1,
                            inside: span.left >= card.left && span.right <= card.right,
                            smaller:
                                parseFloat(
                                    getComputedStyle(p.querySelector(".message-detail")).fontSize,
                                ) < parseFloat(getComputedStyle(p).fontSize),
                        };
                    });
                    assert.deepEqual(detail, { below: true, inside: true, smaller: true });
                    assert.deepEqual(
                        await page
                            .locator(".react-flow__controls button")
                            .evaluateAll((buttons) =>
                                buttons.map((b) => [b.title, b.getAttribute("aria-label")]),
                            ),
                        [
                            ["放大", "放大"],
                            ["缩小", "缩小"],
                            ["适应画面", "适应画面"],
                            ["锁定或解锁画布", "锁定或解锁画布"],
                        ],
                    );
                }
                assert.deepEqual(problems, []);
                await context.close();
            });
        }
    }
});
