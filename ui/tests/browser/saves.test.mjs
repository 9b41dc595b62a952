// A configure run stopped or warned because another program may save the same file, in Chromium at
// the two widths the window reaches, in Chinese and Spanish: a folder that cannot be watched for
// its saves (the system's limit of watches reached, with the command that raises it as a command
// of its own), and a save of another program that the run's replacement lost, each worded in the
// language shown with the native text under it, inside the page. Screenshots go to
// test-results/screens/.

import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { openPage, shot, useBrowser } from "./page.mjs";

useBrowser();

const HOME = "/home/ada-lovelace-with-a-long-account-name";
const CLAUDE_JSON = `${HOME}/.claude.json`;
const KEPT = `${HOME}/.config/Kavrelon Desktop/backups/claude-code/.claude.json-0123456789abcdef/20261025-013000-123-.claude.json`;
const COMMAND = "sysctl fs.inotify.max_user_watches=524288";
const WATCH_REFUSED = `cannot watch the folder ${HOME} for a save of another program, which a rename could replace unseen: the limit of inotify watches for this user is reached (fs.inotify.max_user_watches); to raise it, run as root: ${COMMAND}`;
const SAVE_LOST = `${CLAUDE_JSON} kept changing while it was being configured (another program is writing it); the version that program saved just as the app replaced the file is lost, and the file as the app read it is kept as ${KEPT}. Close that program and try again.`;

const SAID = {
    zh: { watch: "可监视文件夹数量的上限", lost: "那个程序保存的版本已丢失" },
    es: {
        watch: "límite del sistema de carpetas vigiladas",
        lost: "la versión que guardó ese programa se perdió",
    },
};

const handlers = (configure) =>
    signedInHandlers({
        load_catalog: { value: CATALOG },
        detect_agents: { value: agentsFixture({ installed: ["claude-code"] }) },
        launch_status: { value: {} },
        configure_agent: configure,
    });

// Opens Claude Code's dialog and configures it.
async function configure(page) {
    await page.locator('[data-agent="claude-code"] .agent-actions button').first().click();
    await page.locator(".modal[aria-busy=false]").waitFor();
    await page.locator(".modal .modal-actions button.primary").click();
}

// The native text under a line: as it stands, or whole in its tooltip when it is cut.
async function detail(line) {
    const shown = line.locator(".message-detail");
    return (await shown.getAttribute("title")) ?? (await shown.textContent());
}

const insidePage = (page) =>
    page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);

const CASES = [1080, 860].flatMap((width) => ["zh", "es"].map((language) => ({ width, language })));

describe("another program's saves", () => {
    for (const { width, language } of CASES) {
        const open = (configureAnswer) =>
            openPage({
                handlers: handlers(configureAnswer),
                storage: { "kavrel.desktop.locale": language },
                viewport: { width, height: 760 },
            });

        // A run stopped: the dialog's error line, the command it carries set apart.
        for (const [what, native, said, command, name] of [
            ["a folder that cannot be watched", WATCH_REFUSED, "watch", COMMAND, "watch-refused"],
            ["a save lost", SAVE_LOST, "lost", null, "lost"],
        ]) {
            it(`${what} stops the run at ${width} px in ${language}`, async () => {
                const { page, context, problems } = await open({ error: native });
                await configure(page);
                const error = page.locator(".modal p.error");
                await error.waitFor();
                assert.ok((await error.textContent()).includes(SAID[language][said]));
                const commands = await error.locator(".message-command").allTextContents();
                assert.deepEqual(commands, command === null ? [] : [command]);
                assert.equal(await detail(error), native);
                assert.equal(await insidePage(page), true);
                await shot(page, `saves-${name}-${width}-${language}`, { fullPage: false });
                assert.deepEqual(problems, []);
                await context.close();
            });
        }

        it(`a run warned that it could not watch at ${width} px in ${language}`, async () => {
            const { page, context, problems } = await open({
                value: {
                    ok: true,
                    message: `Restart Claude Code to use it. Onboarding was not updated: ${WATCH_REFUSED}`,
                    backupPath: null,
                    restartRequired: true,
                    warnings: [
                        {
                            kind: "onboardingNotUpdated",
                            text: `Onboarding was not updated: ${WATCH_REFUSED}`,
                            file: CLAUDE_JSON,
                            cause: WATCH_REFUSED,
                            lost: null,
                            keptAs: null,
                        },
                    ],
                },
            });
            await configure(page);
            await page.locator(".modal").waitFor({ state: "detached" });
            const warning = page.locator(".content > p.warning");
            await warning.waitFor();
            assert.ok((await warning.textContent()).includes(SAID[language].watch));
            assert.equal(await warning.locator(".message-command").textContent(), COMMAND);
            assert.equal(await detail(warning), WATCH_REFUSED);
            assert.equal(await insidePage(page), true);
            await shot(page, `saves-watch-warning-${width}-${language}`, { fullPage: false });
            assert.deepEqual(problems, []);
            await context.close();
        });
    }
});
