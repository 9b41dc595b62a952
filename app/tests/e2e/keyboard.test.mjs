// The keyboard in the real window, with the driver's real key presses: each modal dialog (the
// configure dialog, and the canvas's confirmations of a clear and a delete) takes the focus when
// it opens, and Tab and Shift+Tab go round its controls one by one, both ways, never resting on
// the dialog box itself and never reaching the page behind it. WebKitGTK names Shift+Tab
// "Unidentified": the dialogs must tell it by its key all the same.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const TAB = "\uE004";
const SHIFT = "\uE008";

// Where the focus is: the position of the focused control among the open dialog's usable
// controls (in document order), or a text saying where else it is.
const FOCUS = `
    const dialog = document.querySelector('[role="dialog"]');
    const focused = document.activeElement;
    if (!dialog) return "no dialog";
    if (focused === dialog) return "the dialog box";
    if (!focused || focused === document.body) return "the page's body";
    if (!dialog.contains(focused)) return "the page behind: " + focused.outerHTML.slice(0, 80);
    const controls = [...dialog.querySelectorAll("button, input, select, textarea")]
        .filter((control) => !control.disabled);
    return { at: controls.indexOf(focused), of: controls.length };`;

// Presses Tab (or Shift+Tab) once more than the dialog has controls, so that the focus goes all
// the way round and past the end: each press must move it to the next control (the previous one
// backwards), wrapping at the ends.
async function goRound(app, what) {
    for (const [way, modifiers, step] of [
        ["Tab", [], 1],
        ["Shift+Tab", [SHIFT], -1],
    ]) {
        let place = await app.execute(FOCUS);
        assert.equal(typeof place, "object", `${what}: the focus is on ${place} before ${way}`);
        for (let i = 0; i <= place.of; i += 1) {
            await app.press(TAB, [...modifiers]);
            const next = await app.execute(FOCUS);
            const expected = { at: (place.at + step + place.of) % place.of, of: place.of };
            assert.deepEqual(
                next,
                expected,
                `${what}: ${way} from control ${place.at} of ${place.of} went to ${JSON.stringify(next)}`,
            );
            place = next;
        }
    }
}

test("every dialog keeps the keyboard's focus and goes round its controls both ways", async (t) => {
    const app = await openWindow({ name: "keyboard" });
    t.after(() => app.close());
    // Codex counts as installed once its folder exists.
    mkdirSync(app.homePath(".codex"));
    await app.signInInEnglish();

    // The configure dialog, once its models are in.
    const opener = await app.find('[data-agent="codex"] .agent-actions button:first-child');
    await waitFor(() => app.enabled(opener), { message: "Codex's Configure enabled" });
    await app.click(opener);
    await app.find(".modal[aria-busy=false]");
    await waitFor(async () => typeof (await app.execute(FOCUS)) === "object", {
        message: "the focus on a control of the configure dialog",
    });
    await goRound(app, "configure dialog");
    await app.screenshot("1-dialog-focus");
    await app.press("\uE00C");
    await waitFor(async () => (await app.execute(FOCUS)) === "no dialog", {
        message: "Escape closing the configure dialog",
    });

    // The canvas's confirmations: Clear canvas in the editor, Delete on the list.
    await app.click(await app.button("Canvas"));
    // New canvas is enabled once the list has been read; a click before that does nothing.
    await app.waitForText("No canvases yet. Create your first one.");
    await app.click(await app.button("New canvas"));
    await app.find(".react-flow__node-image");
    await app.click(await app.button("Clear canvas"));
    await app.find('[role="dialog"]');
    await goRound(app, "clear canvas");
    await app.press("\uE00C");
    await app.click(await app.button("Back to canvases"));
    await app.click(await app.find(".canvas-delete"));
    await app.find('[role="dialog"]');
    await goRound(app, "delete canvas");
    await app.screenshot("2-confirm-focus");
});
