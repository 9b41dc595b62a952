// The Canvas studio in the real window: an old-format canvas whose stored text is damaged is
// reported once beside the list, without a Restore, and its text stays; a canvas created and named
// after signing in is still listed, with its name and its two nodes, and opens after the program
// restarts (WebKitGTK's own local storage and IndexedDB in the temporary home); another account
// signed in on the same computer starts with an empty list and leaves the first account's canvas
// where it was.

import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

// WebDriver keys.
const BACKSPACE = "\uE003";
const ENTER = "\uE007";

// The values of the inputs that match `selector`, in page order.
const valuesOf = (app, selector) =>
    app.execute(
        "return [...document.querySelectorAll(arguments[0])].map((input) => input.value);",
        selector,
    );

// The canvas index that the page keeps for an account.
const storedIndex = (app, email) =>
    app.execute(
        "return JSON.parse(localStorage.getItem(arguments[0]) ?? 'null');",
        `kavrel.desktop.canvas.projects.v1.${email}`,
    );

test("a canvas stays with its account across restarts of the real window", async (t) => {
    let app = await openWindow({ name: "canvas" });
    t.after(() => app.close());

    await app.waitForText("Choose your language");
    await app.click(await app.button("English"));
    // The graph view's resize observers among them: no loop of theirs goes unreported.
    await app.watchProblems();
    await app.click(await app.button("Sign in with browser"));
    await app.waitForText("Balance $42.50", { timeout: 20_000 });

    // An earlier version's single canvas, damaged, waits in local storage.
    const legacyKey = "kavrel.desktop.canvas.v1.user@example.com";
    await app.execute("localStorage.setItem(arguments[0], '{broken');", legacyKey);
    const unreadable = "The old canvas from an earlier version is damaged and cannot be read";
    const restoreOffered = () =>
        app.execute(
            "return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Restore'));",
        );

    await app.click(await app.button("Canvas"));
    await app.waitForText("No canvases yet. Create your first one.");
    await app.waitForText(unreadable);
    assert.equal(await restoreOffered(), false);
    await app.screenshot("1-empty");
    await app.click(await app.button("New canvas"));
    const title = await app.find("input.canvas-title-input");
    await waitFor(
        async () => (await valuesOf(app, "input.canvas-title-input"))[0] === "Untitled canvas",
        { message: "the new canvas's editor" },
    );
    // Typed as a user would: the default name erased, the new one typed, Enter.
    const erase = BACKSPACE.repeat("Untitled canvas".length);
    await app.type(title, `${erase}Kept across restarts${ENTER}`);
    await app.screenshot("2-editor");
    await app.click(await app.button("Back to canvases"));
    await app.waitForText("2 nodes");
    assert.deepEqual(await valuesOf(app, "input.canvas-project-name"), ["Kept across restarts"]);
    await app.screenshot("3-list");

    assert.deepEqual(await app.problems(), []);

    // The same account after a restart.
    await app.close({ keepHome: true });
    const home = app.home;
    t.after(() => rmSync(home, { recursive: true, force: true }));
    app = await openWindow({ name: "canvas-restart", home });
    await app.waitForText("Balance $42.50", { timeout: 20_000 });
    await app.click(await app.button("Canvas"));
    await app.find("input.canvas-project-name");
    assert.deepEqual(await valuesOf(app, "input.canvas-project-name"), ["Kept across restarts"]);
    await app.waitForText("2 nodes");
    // Said once: not again after the restart, and the damaged text is where it was.
    assert.equal((await app.pageText()).includes(unreadable), false);
    assert.equal(await restoreOffered(), false);
    assert.equal(
        await app.execute("return localStorage.getItem(arguments[0]);", legacyKey),
        "{broken",
    );
    await app.screenshot("4-after-restart");
    await app.setWindowSize(860, 760);
    await app.screenshot("4-after-restart-860");
    // Its graph is back too: it opens (a canvas whose record is gone stays on the list).
    await app.click(await app.button("Open"));
    await waitFor(
        async () => (await valuesOf(app, "input.canvas-title-input"))[0] === "Kept across restarts",
        { message: "the canvas opened after the restart" },
    );
    await app.click(await app.button("Back to canvases"));
    await app.waitForText("2 nodes");
    await app.click(await app.button("Sign out"));
    await app.button("Sign in with browser");

    // Another account on the same computer: the service now signs in bob@example.com.
    await app.close({ keepHome: true });
    app = await openWindow({
        name: "canvas-other-account",
        home,
        service: ["--email", "bob@example.com"],
    });
    await app.click(await app.button("Sign in with browser", { timeout: 20_000 }));
    await app.waitForText("bob@example.com", { timeout: 20_000 });
    await app.click(await app.button("Canvas"));
    await app.waitForText("No canvases yet. Create your first one.");
    await app.screenshot("5-other-account");
    const kept = await storedIndex(app, "user@example.com");
    assert.deepEqual(
        kept.map((entry) => [entry.name, entry.nodeCount]),
        [["Kept across restarts", 2]],
    );
    assert.equal(await storedIndex(app, "bob@example.com"), null);
});
