// Nothing the page holds is lost when the program ends, in the real window: a canvas renamed and
// a prompt typed into its card, and at once the window closed as the window manager closes it
// (WM_DELETE_WINDOW: the title bar's close button, the close key), or the program told to end as
// a session does (SIGTERM) or as a closed terminal does to its process group (SIGHUP to the
// program and WebKit's helper processes); twenty times each, and every time the program started
// again on the same home finds both changes. And when the page cannot store (local storage
// full), the window closed stays open with the reason, and goes when it is closed again.

import assert from "node:assert/strict";
import { test } from "node:test";

import { openWindow, removeFolder } from "./window_driver.mjs";

const ROUNDS = Number(process.env.KAVREL_CLOSING_ROUNDS ?? 20);

const valueOf = (app, selector) =>
    app.execute("return document.querySelector(arguments[0])?.value ?? null;", selector);

// Replaces a field's text as a user does: everything selected, the new text typed.
async function retype(app, selector, text) {
    await app.execute(
        "const field = document.querySelector(arguments[0]); field.select();",
        selector,
    );
    await app.type(await app.find(selector), text);
}

// The program on `home` (signed in before), the canvas opened from the list.
async function openCanvas(name, home) {
    const app = await openWindow({ name, home });
    await app.signedInAfterRestart({ timeout: 20_000 });
    await app.click(await app.button("Canvas"));
    await app.click(await app.button("Open"));
    await app.find(".flow-textarea");
    return app;
}

// A signed-in home with one canvas whose image card takes prompts; the window is left open.
async function startHome(name) {
    const app = await openWindow({ name });
    await app.signInInEnglish();
    await app.click(await app.button("Canvas"));
    await app.waitForText("No canvases yet");
    await app.click(await app.button("New canvas"));
    await app.find("input.canvas-title-input", { timeout: 20_000 });
    // Created before the studio catalog arrived, the canvas has no cards yet.
    await app.button("Add image node");
    if ((await app.findAll(".flow-textarea")).length === 0) {
        await app.click(await app.button("Add image node"));
    }
    await app.find(".flow-textarea");
    return app;
}

// `ROUNDS` times: a new name and prompt, then at once `end(app)`; the next start finds them.
async function changesKept(name, end) {
    let app = await startHome(name);
    const home = app.home;
    const lost = [];
    try {
        for (let round = 0; round < ROUNDS; round += 1) {
            if (round > 0) {
                app = await openCanvas(`${name}-${round}`, home);
                const found = [
                    await valueOf(app, "input.canvas-title-input"),
                    await valueOf(app, ".flow-textarea"),
                ];
                if (found.join("|") !== `Canvas ${round - 1}|Prompt ${round - 1}`) {
                    lost.push(`round ${round - 1}: found ${JSON.stringify(found)}`);
                }
            }
            await retype(app, "input.canvas-title-input", `Canvas ${round}`);
            await retype(app, ".flow-textarea", `Prompt ${round}`);
            assert.deepEqual(await app.problems(), []);
            end(app);
            const said = await app.programEnded();
            assert.doesNotMatch(said, /closing without what the page holds/);
            await app.close({ keepHome: true });
        }
        app = await openCanvas(`${name}-last`, home);
        const last = [
            await valueOf(app, "input.canvas-title-input"),
            await valueOf(app, ".flow-textarea"),
        ];
        if (last.join("|") !== `Canvas ${ROUNDS - 1}|Prompt ${ROUNDS - 1}`) {
            lost.push(`round ${ROUNDS - 1}: found ${JSON.stringify(last)}`);
        }
        await app.close({ keepHome: true });
        assert.deepEqual(lost, [], `${lost.length} of ${ROUNDS} changes lost`);
    } finally {
        await app.close({ keepHome: true }).catch(() => {});
        removeFolder(home);
    }
}

test("a change made just before the window manager closes the window is kept", async () => {
    await changesKept("closing-window", (app) => app.closeByWindowManager());
});

test("a change made just before the session ends (SIGTERM) is kept", async () => {
    await changesKept("closing-sigterm", (app) => app.signalProgram("SIGTERM"));
});

test("a change made just before the terminal closes (SIGHUP to the process group) is kept", async () => {
    await changesKept("closing-sighup", (app) => app.signalProgram("SIGHUP", { helpers: true }));
});

test("a close the page cannot store for keeps the window open with the reason", async (t) => {
    const app = await startHome("closing-full");
    t.after(() => app.close());
    // Local storage filled to its last character, and the canvas given a longer name: the
    // canvas list, which holds the name, can no longer be written.
    await app.execute(`
        let key = 0;
        for (const size of [65536, 4096, 256, 16, 1]) {
            const block = "x".repeat(size);
            for (;;) {
                try { localStorage.setItem("filler-" + key++, block); } catch { break; }
            }
        }`);
    await retype(app, "input.canvas-title-input", "A name longer than the one stored");
    await retype(app, ".flow-textarea", "A prompt that cannot be stored");
    app.closeByWindowManager();
    await app.waitForText("Your latest changes could not be saved");
    await app.waitForText("Could not save the canvas. Check local storage space and retry.");
    assert.equal(
        await app.execute("return document.activeElement?.textContent ?? '';"),
        "Keep working",
    );
    await app.screenshot("1-cannot-store");
    // Kept open: the page still answers.
    assert.equal(await valueOf(app, ".flow-textarea"), "A prompt that cannot be stored");

    // Closed again while the dialog says why: the window goes without the change.
    app.closeByWindowManager();
    const said = await app.programEnded();
    assert.match(
        said,
        /closing without what the page holds: Could not save the canvas\. Check local storage space and retry\./,
    );
});
