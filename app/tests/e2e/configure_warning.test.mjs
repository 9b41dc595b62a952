// A configure run that succeeds without doing everything, in the real window against the fake
// service: Claude Code's ~/.claude.json holds no JSON object, so its first-run setup cannot be
// marked done. The run writes settings.json and is done; the page says so and, under it, the
// warning of what was not done with the program's own reason, in Chinese and Spanish, after the
// dialog and after Configure all, at the two widths the window reaches.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const chooseLanguage = async (app, id) =>
    app.click(await app.find(`.topbar select.language-select option[value="${id}"]`));

// The warning line's text, and whether it lies inside the page's width in the warning colour.
const WARNING = `
    const line = document.querySelector(".content > p.warning");
    if (!line) return null;
    const probe = document.createElement("span");
    probe.style.color = "var(--warn)";
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    return {
        text: line.textContent,
        coloured: getComputedStyle(line).color === colour,
        inside: document.documentElement.scrollWidth <= window.innerWidth,
        items: line.querySelectorAll(".message-item").length,
    };`;

const warningLine = (app, items = 0) =>
    waitFor(
        async () => {
            const line = await app.execute(WARNING);
            return line !== null && line.items === items ? line : null;
        },
        { message: "the warning line", timeout: 20_000 },
    );

test("a run that cannot mark Claude Code's setup done says so as a warning", async (t) => {
    const app = await openWindow({ name: "configure-warning" });
    t.after(() => app.close());
    // Claude Code counts as installed once its folder exists.
    mkdirSync(app.homePath(".claude"));
    writeFileSync(app.homePath(".claude.json"), "[1, 2]\n");

    await app.click(await app.button("中文"));
    await app.watchProblems();
    await app.click(await app.button("通过浏览器登录"));
    await app.waitForText("余额 $42.50", { timeout: 20_000 });

    const configure = await app.find(
        '[data-agent="claude-code"] .agent-actions button:first-child',
    );
    await waitFor(() => app.enabled(configure), { message: "Claude Code's Configure enabled" });
    await app.click(configure);
    await waitFor(
        () =>
            app.execute(
                `const box = document.querySelector(".modal input[type=checkbox]:checked");
                return box !== null && !box.disabled;`,
            ),
        { message: "Claude Code's default model ticked" },
    );
    await app.click(await app.find(".modal .modal-actions button.primary"));
    await app.waitForText("已配置 Claude Code。", { timeout: 20_000 });
    const zh = await warningLine(app);
    assert.ok(zh.text.startsWith("Claude Code 仍可能显示首次运行设置："), zh.text);
    assert.ok(zh.text.includes(`${app.homePath(".claude.json")} is not a JSON object`), zh.text);
    assert.ok(zh.coloured && zh.inside, JSON.stringify(zh));
    assert.match(await app.readHomeFile(".claude/settings.json"), /ANTHROPIC_BASE_URL/);
    assert.equal(await app.readHomeFile(".claude.json"), "[1, 2]\n");
    await app.screenshot("1-dialog-zh-1080");
    await app.setWindowSize(860, 760);
    assert.ok((await warningLine(app)).inside);
    await app.screenshot("2-dialog-zh-860");

    // Spanish, and Configure all: the tool named under the warning's own line.
    await app.setWindowSize(1080, 760);
    await chooseLanguage(app, "es");
    const es = await warningLine(app);
    assert.ok(
        es.text.startsWith("Claude Code puede mostrar aún su configuración inicial: "),
        es.text,
    );
    await app.screenshot("3-dialog-es-1080");
    await app.click(await app.find(".summary button.primary"));
    const all = await warningLine(app, 1);
    assert.ok(all.text.startsWith("Configurado, pero no se hizo todo:"), all.text);
    assert.ok(all.coloured && all.inside, JSON.stringify(all));
    await app.screenshot("4-all-es-1080");
    await app.setWindowSize(860, 760);
    assert.ok((await warningLine(app, 1)).inside);
    await app.screenshot("5-all-es-860");
});
