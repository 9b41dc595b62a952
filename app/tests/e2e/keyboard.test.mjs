// The keyboard in the real window: when the configure dialog opens, the focus moves into it, and
// Tab and Shift+Tab go round its controls without ever reaching the page behind it.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const TAB = "\uE004";
const SHIFT = "\uE008";

// Where the focus is: inside the dialog, on the page's body, or on the page behind the dialog.
const FOCUS = `
    const focused = document.activeElement;
    if (!focused || focused === document.body) return "body";
    return focused.closest(".modal") ? "dialog" : "page: " + focused.outerHTML.slice(0, 80);`;

test("the configure dialog keeps the keyboard's focus both ways", async (t) => {
    const app = await openWindow({ name: "keyboard" });
    t.after(() => app.close());
    // Codex counts as installed once its folder exists.
    mkdirSync(app.homePath(".codex"));
    await app.watchProblems();
    await app.signInInEnglish();

    // The card's buttons wait while the account loads.
    const opener = await app.find('[data-agent="codex"] .agent-actions button:first-child');
    await waitFor(() => app.enabled(opener), { message: "Codex's Configure enabled" });
    await app.click(opener);
    await app.find(".modal");
    await waitFor(async () => (await app.execute(FOCUS)) === "dialog", {
        message: "the focus inside the dialog once it opens",
    });

    await app.find(".modal[aria-busy=false]");
    const places = [];
    for (const modifiers of [[SHIFT], []]) {
        for (let i = 0; i < 14; i += 1) {
            await app.press(TAB, [...modifiers]);
            places.push(await app.execute(FOCUS));
        }
    }
    assert.deepEqual(
        places.filter((place) => place !== "dialog"),
        [],
        "every Shift+Tab and Tab keeps the focus in the dialog",
    );
    await app.screenshot("1-dialog-focus");
    assert.deepEqual(await app.problems(), []);
});
