// A start of the real window while the service hangs: the signed-in user's agents, their launch
// state and the Node.js runtime are found on this computer and shown at once, while the key, the
// catalog and the balance wait for the service; when its calls fail the error line offers Retry,
// and once the service answers again the page asks again by itself and fills in what was missing.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, removeFolder, waitFor } from "./window_driver.mjs";

// The service's answers held this long, then refused: far longer than the local calls take, even
// on a busy machine.
const HANG_MS = 20_000;

const summary = (app) => app.execute("return document.querySelector('.summary').innerText;");

// A user signed in with Codex installed (it counts as installed once its folder exists), and the
// program started again on that home with the fake service under the test's control and no page
// loaded yet; both are closed, and the home removed, when the test ends.
async function signedInThenRestarted(t, name) {
    let app = await openWindow({ name });
    t.after(() => app.close());
    mkdirSync(app.homePath(".codex"));
    await app.signInInEnglish();
    await app.close({ keepHome: true });
    const home = app.home;
    t.after(() => removeFolder(home));
    app = await openWindow({ name: `${name}-restart`, home, service: ["--control"], page: null });
    return app;
}

test("a start while the service hangs shows what is local at once and the rest once it answers", async (t) => {
    const app = await signedInThenRestarted(t, "service-hang");
    // The key and the catalog hang; the balance, asked once the key has settled, fails at once.
    for (const [method, path, delayMs] of [
        ["POST", "/api/desktop/keys/ensure", HANG_MS],
        ["GET", "/api/desktop/catalog", HANG_MS],
        ["GET", "/api/desktop/account", 0],
    ]) {
        await app.scriptService(method, path, {
            status: 503,
            body: { error: { message: "service unavailable" } },
            delayMs,
        });
    }
    const opened = Date.now();
    await app.open();
    await app.watchProblems();
    await app.signedInAfterRestart({ timeout: HANG_MS });

    // What is local, while the service still holds its answers: the cards, the runtime,
    // Configure all.
    await app.find('[data-agent="codex"] .agent-actions', { timeout: HANG_MS });
    assert.equal((await app.findAll("article.agent")).length, 13);
    await app.find(".summary button.primary:enabled");
    await waitFor(async () => !/Runtime: Reading…/.test(await summary(app)), {
        timeout: HANG_MS,
        message: "the runtime line",
    });
    assert.match(await summary(app), /Configure all \(1\)/);
    assert.match(await summary(app), /API key: Reading…/, "the local parts waited for the service");
    assert.ok(Date.now() - opened < HANG_MS, "the local parts waited for the service");
    assert.match(await app.pageText(), /Balance —/);
    await app.screenshot("1-service-hangs");

    // The service's calls fail: the error line offers Retry, and the balance is still unknown.
    const retry = await app.find("p.error button.link", { timeout: HANG_MS * 2 });
    assert.equal(await app.text(retry), "Retry");
    assert.match(await app.pageText(), /Balance —/);
    await app.screenshot("2-service-failed");

    // The service is back: the page asks again by itself, without a restart or a click.
    await app.restoreService();
    await app.waitForText("Balance $42.50", { timeout: 30_000 });
    await waitFor(async () => (await app.findAll("p.error")).length === 0, {
        timeout: 30_000,
        message: "the error line to go",
    });
    assert.match(await summary(app), /API key: kv-test-/);
    assert.doesNotMatch(
        await app.text(await app.find('[data-agent="codex"] .agent-model')),
        /Click Configure/,
    );
    await app.screenshot("3-service-back");
    assert.deepEqual(await app.problems(), []);
});

// A configure dialog opened while the service takes connections and never answers: its catalogue
// request gives up with the time-out, and once the service answers again the dialog takes the
// catalogue the page's own retry brings in (its model ticked, Configure enabled), with no error.
test("a configure dialog opened while the service hangs follows the catalogue once it answers", async (t) => {
    const app = await signedInThenRestarted(t, "dialog-hang");
    // Far longer than the program waits for the service (30 s).
    await app.scriptService("GET", "/api/desktop/catalog", { delayMs: 600_000 });
    await app.open();
    await app.signedInAfterRestart();
    const opener = await app.find('[data-agent="codex"] .agent-actions button:first-child');
    await waitFor(() => app.enabled(opener), { message: "Codex's Configure enabled" });
    await app.click(opener);
    const error = await app.find(".modal p.error", { timeout: 45_000 });
    assert.match(await app.text(error), /The server did not answer in time/);
    await app.screenshot("1-dialog-timed-out");

    await app.restoreService();
    await app.find(".modal input[type=checkbox]:checked", { timeout: 60_000 });
    await waitFor(async () => (await app.findAll(".modal p.error")).length === 0, {
        message: "the dialog's error line to go",
    });
    const confirm = await app.find(".modal .modal-actions button.primary");
    await waitFor(() => app.enabled(confirm), { message: "Configure enabled" });
    await app.screenshot("2-dialog-follows");
});
