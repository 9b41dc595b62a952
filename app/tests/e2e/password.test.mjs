// A password change in the real window whose answer comes after the user has left the Account
// view: the service takes a few seconds, the user goes to Settings meanwhile, and when the change
// is answered the native side has removed the stored credentials, so the page signs out wherever
// it is and says why; the notice follows a change of language.

import assert from "node:assert/strict";
import { test } from "node:test";

import { openWindow } from "./window_driver.mjs";

const CREDENTIALS = ".config/Kavrelon Desktop/credentials.json";

test("a password change answered after leaving the Account view signs the user out", async (t) => {
    const app = await openWindow({ name: "password", service: ["--control"] });
    t.after(() => app.close());

    await app.signInInEnglish();
    assert.ok(JSON.parse(await app.readHomeFile(CREDENTIALS))["device-token"]);

    // The service accepts the change, but only after four seconds.
    await app.scriptService("POST", "/api/desktop/change-password", {
        body: { ok: true },
        delayMs: 4_000,
    });
    await app.click(await app.button("Account"));
    await app.type(await app.find('input[autocomplete="current-password"]'), "old-password");
    const [fresh, confirmation] = await app.findAll('input[autocomplete="new-password"]');
    await app.type(fresh, "new-secret");
    await app.type(confirmation, "new-secret");
    await app.click(await app.button("Change password"));
    const running = await app.find(".password-card button.primary");
    assert.equal(await app.text(running), "Changing password…");
    assert.equal(await app.enabled(running), false);
    await app.screenshot("1-changing");

    await app.click(await app.button("Settings"));
    await app.waitForText("Credential file");
    assert.ok(
        !app.serviceRequests().some((line) => line === "POST /api/desktop/logout"),
        app.serviceRequests().join("\n"),
    );

    // Answered: signed out, with the reason, whatever view was shown; the credentials are gone.
    await app.waitForText("Password changed. Please sign in again.", { timeout: 20_000 });
    await app.button("Sign in with browser");
    assert.equal(
        await app.text(await app.find(".hero .notice")),
        "Password changed. Please sign in again.",
    );
    const stored = JSON.parse((await app.readHomeFile(CREDENTIALS)) ?? "{}");
    assert.equal(stored["device-token"], undefined);
    assert.equal(stored["api-key"], undefined);
    await app.screenshot("2-signed-out-1080");

    // The notice is reworded with the language.
    await app.click(await app.find('.topbar select.language-select option[value="zh"]'));
    await app.waitForText("密码已修改，请重新登录。");
    await app.setWindowSize(860, 760);
    await app.screenshot("3-signed-out-zh-860");
});
