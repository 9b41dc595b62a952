// The keyboard in the real window, with the driver's real key presses: each modal dialog (the
// configure dialog, and the canvas's confirmations of a clear and a delete) takes the focus when
// it opens, and Tab and Shift+Tab go round its controls one by one, both ways, never resting on
// the dialog box itself and never reaching the page behind it. WebKitGTK names Shift+Tab
// "Unidentified": the dialogs must tell it by its key all the same. And a long launch notice: its
// folded part, its cut texts and its commands are reached, shown whole and copied by keyboard.

import assert from "node:assert/strict";
import { chmodSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { openWindow, removeFolder, waitFor } from "./window_driver.mjs";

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

const ENTER = "\uE007";
const ARROW_DOWN = "\uE015";
const CONTROL = "\uE009";

// Folders on the user's PATH that other users can write to, fourteen of them and one with a long
// name, left off the PATH of the Codex desktop app (a stand-in) that is opened: the launch notice
// names each with its command, the first three shown and the others folded.
async function launchWithFoldersLeftOff(app) {
    mkdirSync(app.homePath(".codex"));
    const desktop = app.homePath(".local/share/Codex/codex-desktop");
    mkdirSync(app.homePath(".local/share/Codex"), { recursive: true });
    writeFileSync(desktop, "#!/bin/sh\nexit 0\n");
    chmodSync(desktop, 0o755);
    await app.signInInEnglish();
    const open = await app.find('[data-agent="codex"] button[title="Open the Codex desktop app"]', {
        timeout: 20_000,
    });
    await waitFor(() => app.enabled(open), { message: "the desktop app's button" });
    await app.click(open);
    await app.find("p.notice .message-item", { timeout: 20_000 });
}

// Folders that other users can write to, under a temporary folder removed after the test: the
// first with a name long enough to be cut on the notice's line, then `count` short ones.
function foldersOthersCanWrite(t, count) {
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-keyboard-path-"));
    t.after(() => removeFolder(work));
    return [`${"d".repeat(150)}-long`, ...Array.from({ length: count }, (_, i) => `bin-${i}`)].map(
        (name) => {
            const folder = join(work, name);
            mkdirSync(folder);
            chmodSync(folder, 0o777);
            return folder;
        },
    );
}

// The real window by keyboard alone: the folded part of the notice opens with Enter, its box takes
// the focus with Tab and the arrow keys scroll it (not the page) to its last folder; a line and a
// native text shown cut take the focus and show their whole while they have it, and a command
// takes it selected, so that Ctrl+C copies exactly that command. (Tab skipped the box, the arrows
// scrolled the page, and the whole texts were the mouse's alone, in their tooltips.)
test("a long notice's folded folders, cut texts and commands are reached by keyboard", async (t) => {
    const folders = foldersOthersCanWrite(t, 14);
    const app = await openWindow({ name: "keyboard-notice", path: folders });
    t.after(() => app.close());
    await launchWithFoldersLeftOff(app);

    // The folded part: Enter on its line, Tab into its box, the arrows down its folders.
    await app.execute(`document.querySelector(".content details.message-more summary").focus();`);
    await app.press(ENTER);
    await app.find(".content details.message-more[open] .message-more-items");
    await app.press(TAB);
    const box = `document.querySelector(".content .message-more-items")`;
    assert.equal(
        await app.execute(`return document.activeElement === ${box};`),
        true,
        `Tab went to ${await app.execute("return document.activeElement.outerHTML.slice(0, 80);")}`,
    );
    const state = () =>
        app.execute(`const box = ${box};
            const last = box.querySelector(".message-item:last-child").getBoundingClientRect();
            const shown = box.getBoundingClientRect();
            return {
                page: window.scrollY,
                top: Math.round(box.scrollTop),
                end: box.scrollHeight - box.clientHeight,
                lastShown: last.bottom <= shown.bottom + 1 && last.top >= shown.top - 1,
            };`);
    const before = await state();
    assert.ok(before.end > 0, "the folded folders fit their box: nothing to scroll");
    // Each press scrolls the box smoothly: the next waits until it has come to rest, so that no
    // press is left over to scroll the page once the box is at its end.
    let at = before;
    for (let i = 0; i < 200 && at.top < before.end - 1; i++) {
        await app.press(ARROW_DOWN);
        const from = at;
        at = await waitFor(
            async () => {
                const first = await state();
                await new Promise((resolve) => setTimeout(resolve, 60));
                const second = await state();
                return first.top === second.top && second.top !== from.top ? second : null;
            },
            { message: "the box scrolled by the arrow key" },
        );
    }
    const after = await state();
    assert.ok(
        after.top >= before.end - 1,
        `the arrows scrolled the box to ${after.top} of ${before.end}`,
    );
    assert.equal(after.page, before.page, "the arrows scrolled the page");
    assert.equal(after.lastShown, true);
    await app.screenshot("1-folded-box-scrolled");

    // The first folder's line, cut: from the button before the notice, Tab reaches the line, its
    // command and its native text, each shown whole while it has the focus.
    await app.execute(
        `window.scrollTo(0, 0); document.querySelector(".summary .primary").focus();`,
    );
    const focused = () =>
        app.execute(`const el = document.activeElement;
            const bare = (text) => text.replace(/[\\u2066-\\u2069]/g, "");
            return {
                name: el.className,
                whole: bare(el.textContent) === bare(el.title ?? ""),
                inBox: el.scrollHeight <= el.clientHeight + 1,
                selected: window.getSelection().toString(),
                text: el.textContent,
            };`);
    await app.press(TAB);
    const line = await focused();
    assert.equal(line.name, "message-text");
    assert.ok(line.whole && line.text.includes(folders[0]), JSON.stringify(line));
    await app.screenshot("2-cut-line-whole");
    await app.press(TAB);
    const command = await focused();
    assert.equal(command.name, "message-command");
    assert.equal(command.selected, `chmod g-w,o-w ${folders[0]}`);
    assert.ok(command.whole && command.inBox, JSON.stringify(command));
    await app.press("c", [CONTROL]);
    await app.execute(`const probe = document.createElement("textarea");
        probe.id = "paste-probe";
        probe.style.position = "fixed";
        probe.style.bottom = "0";
        document.body.append(probe);
        probe.focus({ preventScroll: true });`);
    await app.press("v", [CONTROL]);
    assert.equal(
        await app.execute(`const probe = document.getElementById("paste-probe");
            const text = probe.value;
            probe.remove();
            return text;`),
        command.selected,
    );
    await app.execute(`document.querySelector(".content p.notice code.message-command").focus();`);
    await app.press(TAB);
    const detail = await focused();
    assert.equal(detail.name, "message-detail");
    assert.ok(detail.whole && detail.text.endsWith(folders[0]), JSON.stringify(detail));
    await app.screenshot("3-cut-detail-whole");
});
