// The app's page in the real window of the real program: it reaches the native side only through
// its bridge and runs under the page policy. (Where the window may navigate is checked by the
// window smoke test: a window under automation never sees the page's requests for new windows.)

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { appVersion, openWindow, servicePort } from "./window_driver.mjs";

describe("the page in the real window", () => {
    let app;
    before(async () => {
        app = await openWindow({ name: "page" });
        await app.waitForText("Choose your language");
    });
    after(() => app?.close());

    it("calls commands through the bridge and gets plain texts as errors", async () => {
        assert.deepEqual(await app.invoke("app_version"), { value: appVersion() });
        // A fresh home: nobody is signed in, and the service is not asked.
        assert.deepEqual(await app.invoke("session_info"), {
            value: { loggedIn: false, email: null },
        });
        assert.deepEqual(await app.invoke("install_agent", {}), {
            error: "invalid args `agentId` for command `install_agent`: command install_agent missing required key agentId",
        });
        assert.deepEqual(await app.invoke("App_version"), {
            error: "Command App_version not found",
        });
        const bridge = await app.execute(`
            try { window.__KAVREL__ = null; } catch (e) {}
            try { window.__KAVREL__.invoke = null; } catch (e) {}
            return typeof window.__KAVREL__.invoke;`);
        assert.equal(bridge, "function");
    });

    it("is served with the page policy and the hash of the script it runs", async () => {
        const served = await app.execute(`
            const page = await fetch("/index.html");
            const html = await page.text();
            const src = /<script type="module"[^>]*src="([^"]+)"/.exec(html)[1];
            const script = await (await fetch(src)).arrayBuffer();
            const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", script));
            return {
                policy: page.headers.get("content-security-policy"),
                hash: btoa(String.fromCharCode(...digest)),
            };`);
        const origin = `http://127.0.0.1:${servicePort()}`;
        assert.equal(
            served.policy,
            `default-src 'self'; connect-src 'self' ${origin}; img-src 'self' data: https:; ` +
                "media-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; " +
                `script-src 'self' 'sha256-${served.hash}'`,
        );
        const inline = await app.execute(`
            const s = document.createElement("script");
            s.textContent = "window.__inlineRan = true";
            document.body.append(s);
            s.remove();
            return window.__inlineRan === true;`);
        assert.equal(inline, false, "an inline script ran");
        const missing = await app.execute(
            "return fetch('/favicon.ico').then((r) => r.status, () => 'refused');",
        );
        assert.equal(missing, "refused");
        // The refusals were reported as the policy's, and are forgotten: they were asked for.
        const problems = await app.problems();
        assert.ok(
            problems.some((problem) => problem.startsWith("policy: script-src")),
            problems.join("\n"),
        );
        await app.watchProblems();
    });
});
