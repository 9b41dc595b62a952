// Signing out when the stored credentials cannot be removed: the data folder made immutable with
// chattr +i (root and a file system that keeps the flag; skipped with the reason otherwise). The
// window says that signing out did not complete and stays signed in, the password change reports
// the same, and once the folder is writable again signing out works.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { test } from "node:test";

import { openWindow } from "./window_driver.mjs";

const FOLDER = ".config/Kavrelon Desktop";
// The credential file, named by the native text.
const cause = (app) =>
    "remove credential device-token failed: create private file failed: " +
    `${app.homePath(FOLDER)}/credentials.json: Operation not permitted`;

// Sets or clears the immutable flag; the reason when it cannot be used here.
function immutable(folder, on) {
    try {
        execFileSync("chattr", [on ? "+i" : "-i", folder], { stdio: "pipe" });
    } catch (error) {
        return `chattr failed: ${String(error.stderr ?? error.message).trim()}`;
    }
    if (!on) return "";
    try {
        writeFileSync(`${folder}/.probe`, "");
    } catch {
        return "";
    }
    execFileSync("chattr", ["-i", folder]);
    return "the file system ignores the immutable flag";
}

test("a sign-out that cannot remove the credentials says so and keeps the user signed in", async (t) => {
    const app = await openWindow({ name: "sign-out" });
    t.after(() => app.close());
    await app.signInInEnglish();

    const folder = app.homePath(FOLDER);
    const why = immutable(folder, true);
    if (why !== "") {
        t.skip(`no immutable folder here (${why})`);
        return;
    }
    let locked = true;
    t.after(() => locked && immutable(folder, false));

    await app.click(await app.button("Account"));
    const [, pageSignOut] = await app.findAll("button.link");
    await app.click(pageSignOut);
    await app.waitForText("Signing out did not complete: this computer is still signed in.");
    await app.waitForText(cause(app));
    assert.match(await app.pageText(), /user@example\.com/);
    assert.doesNotMatch(await app.pageText(), /Sign in with browser/);
    await app.screenshot("1-sign-out-failed");
    await app.setWindowSize(860, 760);
    await app.screenshot("2-sign-out-failed-860");
    await app.setWindowSize(1080, 760);

    // The service takes the new password; the credentials still cannot go.
    const fields = await app.findAll("input.text-input");
    await app.type(fields[0], "old-password");
    await app.type(fields[1], "new secret");
    await app.type(fields[2], "new secret");
    await app.click(await app.button("Change password"));
    await app.waitForText(
        `the password was changed, but signing out did not complete: ${cause(app)}`,
    );
    assert.doesNotMatch(await app.pageText(), /Sign in with browser/);
    await app.screenshot("3-password-changed-sign-out-failed");
    const kept = JSON.parse(await app.readHomeFile(`${FOLDER}/credentials.json`));
    assert.equal(kept["device-token"], "device-token-1");

    immutable(folder, false);
    locked = false;
    const [topSignOut] = await app.findAll("button.link");
    await app.click(topSignOut);
    await app.button("Sign in with browser");
    assert.doesNotMatch(await app.pageText(), /Signing out did not complete/);
    assert.equal(await app.readHomeFile(`${FOLDER}/credentials.json`), "{}\n");
    await app.screenshot("4-signed-out");
});
