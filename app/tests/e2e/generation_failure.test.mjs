// Generation when the service fails, in the real window: a picture already generated stays on its
// card when the next submit is refused; and a task the service accepted, whose polls then fail
// five times in a row while the service is down, is brought in by the task-list sync once the
// service is back, with the balance read again.

import assert from "node:assert/strict";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const IMAGE = ".react-flow__node-image";
const resultOf = (app) =>
    app.execute(
        `return document.querySelector("${IMAGE} .flow-output img")?.getAttribute("src") ?? null;`,
    );
const errorOf = (app) =>
    app.execute(`return document.querySelector("${IMAGE} .flow-error")?.textContent ?? null;`);
const fileOf = (id) => `https://files.kavrelon.example/files/${id}.png`;
// The ids of the tasks the card polled, in the order of their first poll.
const polledTasks = (app) => [
    ...new Set(
        app
            .serviceRequests()
            .map((line) => /^GET \/api\/desktop\/studio\/tasks\/([^/?]+)$/.exec(line)?.[1])
            .filter(Boolean),
    ),
];
const accountReads = (app) =>
    app.serviceRequests().filter((line) => line === "GET /api/desktop/account").length;

test("a generated picture survives a refused submit, and a task is brought in after the service was down", async (t) => {
    const app = await openWindow({ name: "generation-failure", service: ["--control"] });
    t.after(() => app.close());

    await app.signInInEnglish();
    await app.setWindowSize(1080, 900);
    await app.click(await app.button("Canvas"));
    await app.waitForText("No canvases yet. Create your first one.");
    await app.click(await app.button("New canvas"));
    // The card takes input once the graph view has measured and shown it.
    await waitFor(
        async () => {
            await app.type(await app.find(`${IMAGE} textarea`), "a lighthouse at dawn");
            return true;
        },
        { message: "the prompt typed" },
    );

    // A first picture, as usual.
    await app.click(await app.find(`${IMAGE} .flow-generate`));
    await waitFor(async () => (await resultOf(app)) !== null, {
        timeout: 30_000,
        message: "the first picture",
    });
    const [first] = polledTasks(app);
    assert.equal(await resultOf(app), fileOf(first));

    // The next submit is refused: the card says why and keeps the picture.
    await app.scriptService("POST", "/api/desktop/studio/tasks", {
        status: 503,
        body: { error: "studio is busy" },
    });
    await app.click(await app.find(`${IMAGE} .flow-generate`));
    await waitFor(async () => (await errorOf(app)) !== null, {
        timeout: 20_000,
        message: "the refusal",
    });
    assert.match(await errorOf(app), /studio is busy|503/);
    assert.equal(await resultOf(app), fileOf(first));
    assert.equal(await app.text(await app.find(`${IMAGE} .flow-generate`)), "Generate");
    await app.execute(`document.querySelector(".canvas-flow").scrollIntoView({ block: "end" });`);
    await app.screenshot("1-refused-keeps-picture");

    // Accepted, then the service goes down before the first poll: five failed polls end the
    // card's polling with the failure's text.
    await app.restoreService();
    await app.scriptService("GET", "/api/desktop/studio/tasks", {
        prefix: true,
        status: 503,
        body: { error: "service unavailable" },
    });
    await app.click(await app.find(`${IMAGE} .flow-generate`));
    await waitFor(() => app.serviceRequests().includes("POST /api/desktop/studio/tasks"), {
        message: "the second task accepted",
    });
    await waitFor(async () => (await errorOf(app)) !== null, {
        timeout: 40_000,
        message: "the card failed after five polls",
    });
    assert.equal(
        await app.find(`${IMAGE} .flow-node.running`, { timeout: 0 }).catch(() => null),
        null,
    );
    const second = polledTasks(app)[1];
    const failedPolls = app
        .serviceRequests()
        .filter((line) => line === `GET /api/desktop/studio/tasks/${second}`);
    assert.equal(failedPolls.length, 5, app.serviceRequests().join("\n"));
    await app.screenshot("2-polls-failed");

    // The service is back and finishes the task (its progress here follows the polls it gets);
    // the sync every 15 s brings the picture in without another poll from the card.
    await app.restoreService();
    const readsBefore = accountReads(app);
    for (let i = 0; i < 3; i += 1) await app.invoke("studio_task", { id: second });
    const { value: finished } = await app.invoke("studio_task", { id: second });
    assert.equal(finished.task.status, "succeeded");
    await waitFor(async () => (await resultOf(app)) === fileOf(second), {
        timeout: 40_000,
        message: "the result brought in by the sync",
    });
    assert.equal(await errorOf(app), null);
    await waitFor(() => accountReads(app) > readsBefore, { message: "the balance read again" });
    await app.screenshot("3-brought-in");
});
