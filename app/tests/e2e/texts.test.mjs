// The interface's own words in the real window, against the fake service: a refused catalogue in
// Chinese (the failure worded in Chinese, the program's own text under it), a configure notice in
// Japanese (its sentences set without a space), and on the canvas in Chinese the video aspect and
// the zoom controls by their Chinese names and a studio refusal shown by the service's message.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

// A message line of the page: its own text and the detail lines under it.
const lineOf = (app, selector) =>
    app.execute(
        `const line = document.querySelector(${JSON.stringify(selector)});
        if (!line) return null;
        return {
            text: line.firstChild.textContent,
            details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
        };`,
    );

const chooseLanguage = async (app, id) =>
    app.click(await app.find(`.topbar select.language-select option[value="${id}"]`));

test("the window speaks the chosen language in its failures, notices and canvas", async (t) => {
    const app = await openWindow({ name: "texts", service: ["--control"] });
    t.after(() => app.close());
    // Codex counts as installed once its folder exists.
    mkdirSync(app.homePath(".codex"));

    // Chinese, with the service refusing the catalogue.
    await app.click(await app.button("中文"));
    await app.scriptService("GET", "/api/desktop/catalog", { status: 500, body: {} });
    await app.click(await app.button("通过浏览器登录"));
    await app.waitForText("余额 $42.50", { timeout: 20_000 });
    const refused = await waitFor(() => lineOf(app, ".content > .error"), {
        message: "the error line",
    });
    assert.deepEqual(refused, {
        text: "服务器返回了错误（HTTP 500）。",
        details: ["could not load model catalog: HTTP 500 Internal Server Error"],
    });
    await app.screenshot("1-catalogue-refused-zh");

    // Japanese: Codex configured through the dialog, whose catalogue now loads.
    await app.restoreService();
    await chooseLanguage(app, "ja");
    await app.click(await app.find('[data-agent="codex"] .agent-actions button:first-child'));
    await waitFor(
        () =>
            app.execute(
                `const box = document.querySelector(".modal input[type=checkbox]:checked");
                return box !== null && !box.disabled;`,
            ),
        { message: "Codex's default model ticked" },
    );
    await app.click(await app.find(".modal .modal-actions button.primary"));
    await app.waitForText("Codex を設定しました。Codex を再起動すると使えます。", {
        timeout: 20_000,
    });
    await app.screenshot("2-configured-ja");

    // Chinese canvas: the new video node's aspect and the controls in Chinese; a refused submit
    // shows the message of the service's JSON body.
    await chooseLanguage(app, "zh");
    await app.click(await app.button("画布"));
    // New canvas waits for the list to be read.
    await app.waitForText("还没有画布，创建第一个吧。");
    await app.click(await app.button("新建画布"));
    // The cards are drawn in turns once the graph view has measured the editor.
    await app.find(".react-flow__node-video select", { timeout: 30_000 });
    assert.deepEqual(
        await app.execute(
            `const video = document.querySelector(".react-flow__node-video");
            return [...video.querySelectorAll("select")[2].options].map((o) => [o.value, o.text]);`,
        ),
        [["landscape", "横屏"]],
    );
    assert.deepEqual(
        await app.execute(
            `return [...document.querySelectorAll(".react-flow__controls button")]
                .map((b) => b.title + "|" + b.getAttribute("aria-label"));`,
        ),
        ["放大|放大", "缩小|缩小", "适应画面|适应画面", "锁定或解锁画布|锁定或解锁画布"],
    );
    await app.scriptService("POST", "/api/desktop/studio/tasks", {
        status: 402,
        body: { error: { code: "insufficient_balance", message: "余额不足，请充值" } },
    });
    await waitFor(
        async () => {
            await app.type(await app.find(".react-flow__node-image textarea"), "a lighthouse");
            return true;
        },
        { message: "the prompt typed" },
    );
    await app.click(await app.find(".react-flow__node-image .flow-generate"));
    const error = await waitFor(() => lineOf(app, ".react-flow__node-image .flow-error"), {
        timeout: 20_000,
        message: "the refusal on the card",
    });
    assert.deepEqual(error, { text: "HTTP 402: 余额不足，请充值", details: [] });
    await app.screenshot("3-canvas-zh");
});
