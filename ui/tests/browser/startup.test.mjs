// The built page in Debian's Chromium, served on loopback under the page policy, with a mock of
// the desktop bridge: a first start (language gate, update check, sign-in, the signed-in frame),
// the forced-update screen with markup in outside texts, and the narrow-window breakpoint.
// Screenshots of each screen go to test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { answer, commands, openPage, shot, upToDate, useBrowser } from "./page.mjs";

useBrowser();

describe("first start", () => {
    it("goes from the language gate through the update check to sign-in and the app", async () => {
        const { page, context, problems } = await openPage({
            handlers: {
                session_info: { value: { loggedIn: false, email: null } },
                update_status: "hold",
                app_version: { value: "0.2.6" },
                start_login: "hold",
                load_catalog: { value: [] },
                detect_agents: { value: [] },
                launch_status: { value: {} },
                ensure_key: {
                    value: {
                        keyMasked: "sk-…9f2c",
                        keyType: "created",
                        created: true,
                        spendLimit: null,
                    },
                },
                account_info: {
                    value: { email: "ada@example.com", balanceUsd: 12.5, currency: "USD" },
                },
                runtime_status: {
                    value: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true },
                },
            },
        });
        await page.getByRole("heading", { name: "Choose your language" }).waitFor();
        assert.equal(await page.getAttribute("html", "lang"), "en");
        assert.match(
            await page.locator(".language-choice.active").innerText(),
            /English\s+System language/,
        );
        assert.deepEqual(await commands(page), ["session_info", "update_status", "app_version"]);
        await shot(page, "1-language-gate");

        await page.getByRole("button", { name: "English" }).click();
        await page.getByText("Checking for updates…").waitFor();
        await shot(page, "2-update-check");

        await answer(page, "update_status", {
            ...upToDate,
            latestVersion: "0.3.0",
            updateAvailable: true,
            downloadUrl: "https://downloads.kavrelon.example/KavrelDesktop-0.3.0.exe",
            sha256: "ab".repeat(32),
        });
        await page.getByRole("button", { name: "Sign in with browser" }).waitFor();
        assert.equal(
            await page.getByRole("status").innerText(),
            "Version 0.3.0 is available\nUpdate now\nLater",
        );
        await shot(page, "3-sign-in");

        await page.getByRole("button", { name: "Sign in with browser" }).click();
        await page.getByRole("button", { name: "Waiting for browser approval…" }).waitFor();
        const waiting = page.getByRole("button", { name: "Waiting for browser approval…" });
        assert.equal(await waiting.isDisabled(), true);
        // A disabled button does not rise under the pointer.
        await waiting.hover({ force: true });
        // Let the button's style transitions finish before reading the computed values.
        await waiting.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
        assert.equal(await waiting.evaluate((el) => getComputedStyle(el).transform), "none");
        assert.equal(await waiting.evaluate((el) => getComputedStyle(el).opacity), "0.5");
        await answer(page, "start_login", { loggedIn: true, email: "ada@example.com" });
        await page.getByText("Balance $12.50").waitFor();
        await page.getByText("Signed in. Installed AI tools have been detected.").waitFor();
        await page.getByRole("button", { name: "Later" }).click();
        await shot(page, "4-signed-in");

        // The language can change from the top bar at any time.
        await page.getByRole("combobox", { name: "Language" }).selectOption("zh");
        await page.getByRole("button", { name: "画布" }).click();
        assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
        assert.equal(
            await page.evaluate(() => localStorage.getItem("kavrel.desktop.locale")),
            "zh",
        );
        await shot(page, "5-signed-in-zh");

        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("forced update", () => {
    it("blocks the window and shows outside markup as text", async () => {
        const markup = "<b>Bold</b> <img src=x onerror=\"document.title='pwned'\">";
        const { page, context, problems } = await openPage({
            locale: "ja-JP",
            handlers: {
                session_info: { value: { loggedIn: true, email: "ada@example.com" } },
                update_status: { error: `update check failed: ${markup}` },
                app_version: { value: "0.2.6" },
                load_catalog: { value: [] },
                detect_agents: { value: [] },
                launch_status: { value: {} },
                ensure_key: { error: "ensure failed" },
                account_info: {
                    value: { email: "ada@example.com", balanceUsd: 1, currency: "USD" },
                },
                runtime_status: { value: { nodeVersion: null, npmVersion: null, ok: false } },
                proxy_status: { value: { configured: false, running: false, error: null } },
            },
            storage: {
                "kavrel.desktop.locale": "ja",
                "kavrel.desktop.update-cache": JSON.stringify({
                    ...upToDate,
                    latestVersion: "0.3.0",
                    minSupportedVersion: "0.3.0",
                    updateAvailable: true,
                    forceUpdate: true,
                    downloadUrl: "https://downloads.kavrelon.example/KavrelDesktop-0.3.0.exe",
                    sha256: "ab".repeat(32),
                    releaseNotes: markup,
                }),
            },
        });
        await page.getByRole("heading", { name: "アップデートが必要です" }).waitFor();
        await page.getByText(markup, { exact: true }).waitFor();
        assert.equal(await page.locator("#root b, #root img").count(), 0);
        assert.notEqual(await page.title(), "pwned");
        await shot(page, "6-forced-update");

        await page.getByRole("combobox", { name: "言語" }).selectOption("en");
        await page.getByRole("heading", { name: "Update required" }).waitFor();
        assert.deepEqual(problems, []);
        await context.close();
    });
});

describe("no installer for the downloaded package", () => {
    it("offers the command with a copy button, in English and Chinese, wide and narrow", async () => {
        const command =
            "sudo apt install /home/ada/.cache/kavrel-desktop-update/kavrelon-desktop_0.3.0_amd64.deb";
        const forced = {
            ...upToDate,
            latestVersion: "0.3.0",
            minSupportedVersion: "0.3.0",
            updateAvailable: true,
            forceUpdate: true,
            downloadUrl: "http://127.0.0.1:18080/downloads/kavrelon-desktop_0.3.0_amd64.deb",
            sha256: "ab".repeat(32),
        };
        for (const [language, copyLabel, copiedLabel] of [
            ["en", "Copy", "Copied"],
            ["zh", "复制", "已复制"],
        ]) {
            for (const width of [1080, 860]) {
                const { page, context, problems } = await openPage({
                    handlers: {
                        session_info: { value: { loggedIn: false, email: null } },
                        update_status: { value: forced },
                        app_version: { value: "0.2.6" },
                        install_update: {
                            error: `could not open installer: no package installer found; install it with: ${command}`,
                        },
                    },
                    storage: { "kavrel.desktop.locale": language },
                    viewport: { width, height: 760 },
                });
                await context.grantPermissions(["clipboard-read", "clipboard-write"]);
                await page.locator(".update-actions .primary").click();
                await page.locator(".manual-install code").getByText(command).waitFor();
                await page.getByRole("button", { name: copyLabel, exact: true }).click();
                await page.getByRole("button", { name: copiedLabel, exact: true }).waitFor();
                assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);
                // The command box stays within the window, however long the path.
                const box = await page.locator(".manual-install").boundingBox();
                assert.ok(box.x >= 0 && box.x + box.width <= width, `box at ${box.x}+${box.width}`);
                await shot(page, `8-manual-install-${language}-${width}`);
                assert.deepEqual(problems, []);
                await context.close();
            }
        }
    });
});

describe("narrow windows", () => {
    it("stacks the sidebar above the workspace at 860 px and below", async () => {
        const handlers = {
            session_info: {
                value: { loggedIn: true, email: "a-very-long-address-for-testing@example.com" },
            },
            update_status: { value: upToDate },
            app_version: { value: "0.2.6" },
            load_catalog: { value: [] },
            detect_agents: { value: [] },
            launch_status: { value: {} },
            ensure_key: {
                value: { keyMasked: "sk-…", keyType: "reused", created: false, spendLimit: null },
            },
            account_info: { value: { email: "a@example.com", balanceUsd: 0.5, currency: "USD" } },
            runtime_status: { value: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true } },
            proxy_status: { value: { configured: true, running: true, error: null } },
        };
        const columns = {};
        for (const width of [861, 860]) {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": "en" },
                viewport: { width, height: 700 },
            });
            await page.locator(".app-shell").waitFor();
            columns[width] = await page
                .locator(".app-shell")
                .evaluate((el) => getComputedStyle(el).gridTemplateColumns);
            const email = await page
                .locator(".account-email")
                .evaluate((el) => el.getBoundingClientRect().width);
            assert.ok(email <= 180, `e-mail is ${email} px wide`);
            if (width === 860) await shot(page, "7-narrow");
            assert.deepEqual(problems, []);
            await context.close();
        }
        assert.match(columns[861], /^210px /);
        assert.equal(columns[860].split(" ").length, 1);
    });
});
