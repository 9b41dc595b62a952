// A generation on the canvas in the real window: after signing in, a new canvas gets a reference
// card from the add menu, a picture chosen through its file field, and a connection to the image
// card by dragging between their handles; Generate sends the prompt and the compressed picture to
// the fake service, whose task finishes after a few polls with an https address, and the card
// shows the finished result (the picture itself does not load here) and the balance is read again.

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { test } from "node:test";

import { gradientPng } from "../../../ui/tests/support/gradientPng.js";
import { openWindow, waitFor } from "./window_driver.mjs";

const PROMPT = "a lighthouse at dawn";

// The growth of the image card, in graph units, once a picture is connected to it and its result
// is shown: a card placed closer below it would end up partly covered.
const IMAGE_GROWTH = 200;

// The room the add menu takes below the pointer (it is drawn there, whatever the window's edge).
const MENU_ROOM = 160;

// An empty place of the graph, in view and at least `room` graph units below the image card, where
// a click reaches the pane itself and the add menu fits in the window; null when there is none.
const emptyPlace = (room) => `
    const pane = document.querySelector(".react-flow__pane").getBoundingClientRect();
    const image = document.querySelector(".react-flow__node-image").getBoundingClientRect();
    const zoom = new DOMMatrix(getComputedStyle(document.querySelector(".react-flow__viewport")).transform).a;
    const bottom = Math.min(pane.bottom - 24, innerHeight - ${MENU_ROOM});
    for (let y = image.bottom + 24 + ${room} * zoom; y < bottom; y += 16) {
        for (let x = Math.max(pane.left + 24, image.left - 60); x < pane.right - 24; x += 16) {
            if (document.elementFromPoint(x, y)?.classList.contains("react-flow__pane")) return [x, y];
        }
    }
    return null;`;

// Where the editor stands in the window: the page does not scroll, the graph area ends in the
// window with the page's bottom padding below it, and the zoom controls lie inside it.
const FIT = `
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const flow = box(".canvas-flow");
    return {
        scrolls: document.documentElement.scrollHeight > innerHeight,
        fills: Math.abs(innerHeight - 24 - flow.bottom) <= 1,
        controlsShown: box(".react-flow__controls").bottom <= flow.bottom,
    };`;
const FITS = { scrolls: false, fills: true, controlsShown: true };

// The zoom of the graph view.
const zoom = (app) =>
    app.execute(`
        const viewport = document.querySelector(".react-flow__viewport");
        return viewport ? new DOMMatrix(getComputedStyle(viewport).transform).a : 0;`);

const accountReads = (app) =>
    app.serviceRequests().filter((line) => line === "GET /api/desktop/account").length;

test("a reference card connected to an image card generates a picture through the service", async (t) => {
    const app = await openWindow({ name: "canvas-generation" });
    t.after(() => app.close());
    const picture = app.homePath("harbour.png");
    writeFileSync(picture, gradientPng(320, 240));

    await app.click(await app.button("English"));
    // The graph view's resize observers among them: no loop of theirs goes unreported.
    await app.watchProblems();
    await app.click(await app.button("Sign in with browser"));
    await app.waitForText("Balance $42.50", { timeout: 20_000 });
    await app.setWindowSize(1080, 900);
    await app.click(await app.button("Canvas"));
    await app.waitForText("No canvases yet. Create your first one.");
    await app.click(await app.button("New canvas"));
    await app.find(".react-flow__node-image textarea");

    // A reference card from the add menu, below the image card and clear of its growth (zoomed out
    // to make room, once the view has fitted the two new cards).
    await app.waitForStill([".react-flow__node"]);
    const fitted = await zoom(app);
    // The graph area, zoom controls included, fits the window: nothing to scroll.
    assert.deepEqual(await app.execute(FIT), FITS);
    await app.click(await app.find(".react-flow__controls-zoomout"));
    await app.click(await app.find(".react-flow__controls-zoomout"));
    await waitFor(async () => (await zoom(app)) < fitted * 0.8, { message: "the view zoomed out" });
    // Further out while there is no room below the image card for what it grows by (the cards
    // stay in the middle, so their bottom rises).
    for (let i = 0; i < 8 && !(await app.execute(emptyPlace(IMAGE_GROWTH))); i += 1) {
        await app.click(await app.find(".react-flow__controls-zoomout"));
        await app.waitForStill([".react-flow__node"]);
    }
    // A double click there opens the add menu. On a busy machine its two clicks may come further
    // apart than the desktop's double-click time, which makes two single clicks: then it is done
    // again, as a user would.
    await waitFor(
        async () => {
            const [x, y] = await waitFor(
                async () =>
                    (await app.execute(emptyPlace(IMAGE_GROWTH))) ?? app.execute(emptyPlace(0)),
                { message: "an empty place" },
            );
            await app.doubleClickAt(x, y);
            return app.find(".canvas-menu", { timeout: 2_000 }).catch(() => null);
        },
        { timeout: 30_000, message: "the add menu opened by a double click" },
    );
    const items = await app.findAll(".canvas-menu [role=menuitem]");
    const labels = await Promise.all(items.map((item) => app.text(item)));
    assert.deepEqual(labels, ["Add image node", "Add video node", "Add reference image"]);
    await app.click(items[2]);
    await app.type(await app.find(".react-flow__node-reference input.reference-file"), picture);
    await app.find(".react-flow__node-reference .reference-preview img", { timeout: 20_000 });
    assert.equal(
        await app.execute("return document.querySelector('.reference-name').textContent;"),
        "harbour.png",
    );

    // Its handle dragged onto the image card's input, with all three cards in view (the drag
    // waits for both handles to stand still).
    await app.click(await app.find(".react-flow__controls-fitview"));
    await app.drag(
        await app.find(".react-flow__node-reference .react-flow__handle.source"),
        await app.find(".react-flow__node-image .react-flow__handle.target"),
    );
    await app.find(".react-flow__edge");
    await app.waitForText("Reference image connected");

    await app.type(await app.find(".react-flow__node-image textarea"), PROMPT);
    await app.click(await app.find(".react-flow__controls-fitview"));
    await app.screenshot("1-connected");

    const readsBefore = accountReads(app);
    await app.click(await app.find(".react-flow__node-image .flow-generate"));
    await app.find(".react-flow__node-image .flow-node.running");
    await app.screenshot("2-generating");

    // What the service was asked for: the prompt and the compressed picture.
    const { value: listed } = await app.invoke("studio_tasks");
    assert.equal(listed.tasks.length, 1);
    const { id, request } = listed.tasks[0];
    assert.equal(request.kind, "image");
    assert.equal(request.prompt, PROMPT);
    assert.equal(request.images.length, 1);
    assert.match(request.images[0], /^data:image\/jpeg;base64,/);
    assert.equal(request.referenceTaskId, undefined);

    // Done after a few polls: the result shown from its https address, the card ready again, and
    // the balance read again.
    const result = await app.find(".react-flow__node-image .flow-output img", { timeout: 30_000 });
    assert.equal(
        await app.attribute(result, "src"),
        `https://files.kavrelon.example/files/${id}.png`,
    );
    const generate = await app.find(".react-flow__node-image .flow-generate");
    assert.equal(await app.text(generate), "Generate");
    assert.equal(await app.enabled(generate), true);
    assert.equal((await app.findAll(".react-flow__node-image .flow-node.running")).length, 0);
    await waitFor(() => accountReads(app) > readsBefore, { message: "the balance read again" });
    const polls = app
        .serviceRequests()
        .filter((line) => line === `GET /api/desktop/studio/tasks/${id}`);
    assert.ok(polls.length >= 3, polls.join("\n"));

    await app.screenshot("3-finished");
    await app.setWindowSize(860, 900);
    await app.click(await app.find(".react-flow__controls-fitview"));
    assert.deepEqual(await app.execute(FIT), FITS);
    await app.screenshot("4-finished-860");

    // The editor fits the default window and the narrow layout, in English and in Chinese (whose
    // toolbar wraps differently).
    const layouts = [
        ["en", 1080, 760, "Back to canvases"],
        ["en", 860, 760, "Back to canvases"],
        ["zh", 860, 760, "返回画布列表"],
        ["zh", 1080, 760, "返回画布列表"],
    ];
    for (const [locale, width, height, back] of layouts) {
        const current = await app.execute(
            "return document.querySelector('.topbar select.language-select').value;",
        );
        if (current !== locale) {
            await app.click(
                await app.find(`.topbar select.language-select option[value="${locale}"]`),
            );
        }
        await app.setWindowSize(width, height);
        await app.button(back);
        await app.click(await app.find(".react-flow__controls-fitview"));
        await app.waitForStill([".react-flow__node", ".canvas-flow"]);
        assert.deepEqual(await app.execute(FIT), FITS, `${locale} at ${width} x ${height}`);
        await app.screenshot(`5-editor-${locale}-${width}x${height}`);
    }
    assert.deepEqual(await app.problems(), []);
});
