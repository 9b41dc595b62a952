// A new user's first start in the real window: the language gate, the update check, sign-in
// through the system browser against the fake service, the signed-in frame, and a restart.

import assert from "node:assert/strict";
import { test } from "node:test";

import { openWindow, removeFolder } from "./window_driver.mjs";

test("a new user chooses a language, signs in through the browser and is still signed in after a restart", async (t) => {
    let app = await openWindow({ name: "sign-in" });
    t.after(() => app.close());

    await app.waitForText("Choose your language");
    await app.screenshot("1-language-gate");
    await app.click(await app.button("English"));

    const signIn = await app.button("Sign in with browser");
    await app.screenshot("2-sign-in");
    await app.click(signIn);

    // The signed-in frame: the account in the top bar, the views in the sidebar.
    await app.waitForText("Balance $42.50", { timeout: 20_000 });
    await app.waitForText("user@example.com");
    await app.find("aside.sidebar");
    await app.screenshot("3-signed-in");
    await app.setWindowSize(860, 760);
    await app.screenshot("4-signed-in-860");

    const [authorize] = app.browserLog();
    assert.match(authorize, /^http:\/\/127\.0\.0\.1:\d+\/desktop\/authorize\?/);
    const requests = app.serviceRequests();
    assert.ok(
        requests.some((line) => line.startsWith("POST /api/desktop/exchange")),
        requests.join("\n"),
    );
    const credentials = JSON.parse(
        await app.readHomeFile(".config/Kavrelon Desktop/credentials.json"),
    );
    assert.equal(credentials["device-email"], "user@example.com");
    assert.equal(credentials["device-token"], "device-token-1");

    // The language and the sign-in survive a restart.
    await app.close({ keepHome: true });
    const home = app.home;
    app = await openWindow({ name: "sign-in-restart", home });
    t.after(() => removeFolder(home));
    await app.waitForText("Balance $42.50", { timeout: 20_000 });
    assert.doesNotMatch(await app.pageText(), /Choose your language/);
});
