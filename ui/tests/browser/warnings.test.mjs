// What a configure run that succeeded did not do or lost, in Chromium at the two widths the window
// reaches, in Chinese and Spanish: after the dialog and after Configure all, the notice says the
// tool is configured and the warning line under it, in the warning colour, what was not done and
// the save that was lost, with long paths kept inside the page. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { cssColour, openPage, shot, useBrowser } from "./page.mjs";

useBrowser();

const HOME = "/home/ada-lovelace-with-a-long-account-name";
const CLAUDE_JSON = `${HOME}/.claude.json`;
const KEPT = `${HOME}/.config/Kavrelon Desktop/backups/claude-code/.claude.json-0123456789abcdef/20261025-013000-123-.claude.json`;
const CAUSE = `${CLAUDE_JSON} kept changing while it was being configured (another program is writing it); the version that program saved just as the app replaced the file is lost, and the file as the app read it is kept as ${KEPT}. Close that program and try again.`;

const RESULT = {
    ok: true,
    message: `Restart Claude Code (or start a new session) to use the new gateway. Onboarding was not updated: ${CAUSE}`,
    backupPath: `${HOME}/.config/Kavrelon Desktop/backups/claude-code/settings.json-fedcba9876543210/20261025-013000-100-settings.json`,
    restartRequired: true,
    warnings: [
        {
            kind: "onboardingNotUpdated",
            text: `Onboarding was not updated: ${CAUSE}`,
            file: CLAUDE_JSON,
            cause: CAUSE,
            lost: ["save"],
            keptAs: KEPT,
        },
    ],
};

const handlers = signedInHandlers({
    load_catalog: { value: CATALOG },
    detect_agents: { value: agentsFixture({ installed: ["claude-code"] }) },
    launch_status: { value: {} },
    configure_agent: { value: RESULT },
});

const SAID = {
    zh: { lost: "版本已丢失", notDone: "仍可能显示首次运行设置", all: "已配置，但以下事项未完成" },
    es: {
        lost: "Se perdió la versión de",
        notDone: "puede mostrar aún su configuración inicial",
        all: "Configurado, pero no se hizo todo",
    },
};

const CASES = [1080, 860].flatMap((width) => ["zh", "es"].map((language) => ({ width, language })));

describe("warnings of a run that succeeded", () => {
    for (const { width, language } of CASES) {
        it(`are shown under the notice at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await openPage({
                handlers,
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });
            const card = page.locator('[data-agent="claude-code"]');
            await card.locator(".agent-actions button").first().click();
            const confirm = page.locator(".modal .modal-actions button.primary");
            await page.locator(".modal[aria-busy=false]").waitFor();
            await confirm.click();
            await page.locator(".modal").waitFor({ state: "detached" });

            const warning = page.locator(".content > p.warning");
            await warning.waitFor();
            const text = await warning.textContent();
            assert.ok(text.includes(SAID[language].lost), text);
            assert.ok(text.includes(SAID[language].notDone), text);
            // The copy's path is long: the line cuts it, and its tooltip holds it whole.
            const titles = await warning
                .locator("[title]")
                .evaluateAll((elements) => elements.map((element) => element.title));
            assert.ok(
                text.includes(KEPT) || titles.some((title) => title.includes(KEPT)),
                `${text}\n${titles.join("\n")}`,
            );
            assert.equal(
                await warning.evaluate((el) => getComputedStyle(el).color),
                await cssColour(page, "--warn"),
            );
            const notice = page.locator(".content > p.notice");
            assert.ok(
                (await notice.boundingBox()).y < (await warning.boundingBox()).y,
                "the warning stands under the notice",
            );
            // Nothing of it reaches past the page.
            assert.equal(
                await page.evaluate(
                    () => document.documentElement.scrollWidth <= window.innerWidth,
                ),
                true,
            );
            await shot(page, `configure-warning-${width}-${language}`, { fullPage: false });

            // Configure all names the tool under its own line.
            await page.locator(".summary button.primary").click();
            await page.locator(".content > p.warning .message-item").waitFor();
            const all = await page.locator(".content > p.warning").textContent();
            assert.ok(all.includes(SAID[language].all), all);
            assert.ok(all.includes("Claude Code"), all);
            assert.equal(
                await page.evaluate(
                    () => document.documentElement.scrollWidth <= window.innerWidth,
                ),
                true,
            );
            await shot(page, `configure-all-warning-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});
