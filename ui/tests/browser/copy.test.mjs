// A command the page gives the user to copy, in Chromium: for folders whose names have Arabic or
// Hebrew letters, left off a launched tool's PATH because other users can write to them, what a
// click on the command selects and what Ctrl+C puts on the clipboard is exactly the shell command,
// with no direction marks of the page's in it; run in a real bash it takes the others' write
// access away from that very folder. (Marks the page set around the command reached the
// clipboard, and bash answered "⁨chmod: command not found", the folder left 0777.) The same in the
// folded part of a long list. Screenshots go to test-results/screens/.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";

import { agentsFixture, launchLeavingOff } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { openPage, shot, useBrowser } from "./page.mjs";

useBrowser();

// Marks that set the direction of text, which a shell reads as part of a word.
const DIRECTION_MARKS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

// Folders with right-to-left letters: alone, with a space, beside Latin letters and digits, with
// a quote; the fourth of them is folded under the line that counts the others.
const NAMES = ["مجلد", "תיקייה חדשה", "bin-עברית-2", "ملف's"];

describe("a command to copy for a folder with right-to-left letters", () => {
    const work = mkdtempSync(join(tmpdir(), "kavrel-copy-"));
    after(() => rmSync(work, { recursive: true, force: true }));

    for (const language of ["zh", "es"]) {
        it(`is copied exactly and mends that folder in bash, in ${language}`, async () => {
            const folders = NAMES.map((name) => {
                const folder = join(work, language, name, "bin");
                mkdirSync(folder, { recursive: true });
                chmodSync(folder, 0o777);
                return folder;
            });
            const { page, context, problems } = await openPage({
                handlers: signedInHandlers({
                    detect_agents: { value: agentsFixture({ installed: ["pi"] }) },
                    ...launchLeavingOff(folders),
                }),
                storage: { "kavrel.desktop.locale": language },
            });
            await context.grantPermissions(["clipboard-read", "clipboard-write"]);
            await page.locator('[data-agent="pi"] .agent-actions button').nth(1).click();
            const notice = page.locator(".content p.notice");
            await notice.locator(".message-item").first().waitFor();
            await page.locator(".content details.message-more summary").click();
            const commands = page.locator(".content .message-item code.message-command");
            assert.equal(await commands.count(), folders.length);

            for (const [i, folder] of folders.entries()) {
                const command = commands.nth(i);
                await command.scrollIntoViewIfNeeded();
                await page.evaluate(() => navigator.clipboard.writeText(""));
                await command.click();
                const selected = await page.evaluate(() => window.getSelection().toString());
                await page.keyboard.press("Control+C");
                const copied = await page.evaluate(() => navigator.clipboard.readText());
                const where = `${language}, folder ${i + 1}`;
                assert.equal(copied, selected, `${where}: the copy is not what was selected`);
                // A real shell, given what was copied, mends exactly that folder.
                const ran = spawnSync("bash", ["-c", copied], { encoding: "utf8" });
                assert.equal(ran.status, 0, `${where}: ${ran.stderr}`);
                assert.equal(statSync(folder).mode & 0o777, 0o755, where);
                assert.doesNotMatch(copied, DIRECTION_MARKS, `${where}: ${JSON.stringify(copied)}`);
                assert.ok(copied.startsWith("chmod g-w,o-w "), `${where}: ${copied}`);
            }
            await notice.scrollIntoViewIfNeeded();
            await shot(page, `copy-rtl-command-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});
