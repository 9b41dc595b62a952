// Generation when the service fails, in the real window: a picture already generated stays on its
// card when the next submit is refused; a task the service accepted, whose polls then fail five
// times in a row while the service is down, is brought in by the task-list sync once the service
// is back, with the balance read again; and a newer task that the service takes and then fails
// leaves the last picture on its card with the failure beside it, also in the stored canvas
// opened again, when the task fails while its canvas is closed, and when it fails while the
// program is closed (the canvas opened after a restart). The page reports no problem meanwhile.

import assert from "node:assert/strict";
import { test } from "node:test";

import { openWindow, removeFolder, waitFor } from "./window_driver.mjs";

const IMAGE = ".react-flow__node-image";
const resultOf = (app) =>
    app.execute(
        `return document.querySelector("${IMAGE} .flow-output img")?.getAttribute("src") ?? null;`,
    );
const errorOf = (app) =>
    app.execute(`return document.querySelector("${IMAGE} .flow-error")?.textContent ?? null;`);
const captionOf = (app) =>
    app.execute(
        `return document.querySelector("${IMAGE} .flow-output img + span")?.textContent ?? null;`,
    );
const fileOf = (id) => `https://files.kavrelon.example/files/${id}.png`;

// Back to the list, and the canvas opened again from its stored record.
async function reopenCanvas(app) {
    await app.click(await app.button("Back to canvases"));
    await app.waitForText("Canvas history");
    await app.click(await app.button("Open"));
    await app.find(`${IMAGE} .flow-generate`);
}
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
    let app = await openWindow({ name: "generation-failure", service: ["--control"] });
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

    // A newer task is taken, then fails at the service: the picture paid for stays, with the
    // failure beside it and a word that it is the earlier result.
    const taskAfter = (id) => `task-${Number(id.slice("task-".length)) + 1}`;
    const failedTask = (id, error) => ({
        task: { id, kind: "image", status: "failed", error, urls: [], expired: false },
    });
    const third = taskAfter(second);
    await app.scriptService("GET", "/api/desktop/studio/tasks/", {
        prefix: true,
        body: failedTask(third, "the prompt was refused"),
    });
    await app.click(await app.find(`${IMAGE} .flow-generate`));
    await waitFor(async () => (await errorOf(app)) === "the prompt was refused", {
        timeout: 20_000,
        message: "the newer task's failure",
    });
    assert.equal(await resultOf(app), fileOf(second));
    assert.equal(await captionOf(app), "Previous result");
    assert.ok(app.serviceRequests().includes(`GET /api/desktop/studio/tasks/${third}`));
    await app.execute(`document.querySelector(".canvas-flow").scrollIntoView({ block: "end" });`);
    await app.screenshot("4-newer-task-failed");

    // Stored so: back on the list and the canvas opened again, the card shows the same.
    await reopenCanvas(app);
    await waitFor(async () => (await errorOf(app)) === "the prompt was refused", {
        message: "the failure after reopening",
    });
    assert.equal(await resultOf(app), fileOf(second));
    await app.screenshot("5-reopened");

    // A newer task still runs when its canvas is closed, and fails meanwhile: opened again, the
    // canvas follows it to its end and keeps the picture.
    const fourth = taskAfter(third);
    await app.scriptService("GET", "/api/desktop/studio/tasks/", {
        prefix: true,
        body: { task: { id: fourth, kind: "image", status: "running", error: null, urls: [] } },
    });
    await app.click(await app.find(`${IMAGE} .flow-generate`));
    await waitFor(() => app.serviceRequests().includes(`GET /api/desktop/studio/tasks/${fourth}`), {
        message: "the task followed",
    });
    await app.click(await app.button("Back to canvases"));
    await app.waitForText("Canvas history");
    await app.scriptService("GET", "/api/desktop/studio/tasks/", {
        prefix: true,
        body: failedTask(fourth, "the studio gave up"),
    });
    await app.scriptService("GET", "/api/desktop/studio/tasks", {
        body: { tasks: [failedTask(fourth, "the studio gave up").task] },
    });
    await app.click(await app.button("Open"));
    await waitFor(async () => (await errorOf(app)) === "the studio gave up", {
        timeout: 20_000,
        message: "the failure brought in after reopening",
    });
    assert.equal(await resultOf(app), fileOf(second));
    assert.equal(await captionOf(app), "Previous result");
    await app.execute(`document.querySelector(".canvas-flow").scrollIntoView({ block: "end" });`);
    await app.screenshot("6-failed-while-closed");

    // A newer task still runs when the program is closed, and fails meanwhile: after a restart,
    // the canvas opened again follows it to its end and keeps the picture.
    const fifth = taskAfter(fourth);
    await app.scriptService("GET", "/api/desktop/studio/tasks/", {
        prefix: true,
        body: { task: { id: fifth, kind: "image", status: "running", error: null, urls: [] } },
    });
    await app.click(await app.find(`${IMAGE} .flow-generate`));
    await waitFor(() => app.serviceRequests().includes(`GET /api/desktop/studio/tasks/${fifth}`), {
        message: "the task followed before the restart",
    });
    await app.close({ keepHome: true });
    const home = app.home;
    t.after(() => removeFolder(home));
    app = await openWindow({
        name: "generation-failure-restart",
        home,
        service: ["--control"],
        page: null,
    });
    await app.scriptService("GET", "/api/desktop/studio/tasks/", {
        prefix: true,
        body: failedTask(fifth, "the studio gave up while you were away"),
    });
    await app.scriptService("GET", "/api/desktop/studio/tasks", {
        body: { tasks: [failedTask(fifth, "the studio gave up while you were away").task] },
    });
    await app.open();
    await app.signedInAfterRestart();
    await app.click(await app.button("Canvas"));
    await app.click(await app.button("Open"));
    await waitFor(async () => (await errorOf(app)) === "the studio gave up while you were away", {
        timeout: 20_000,
        message: "the failure brought in after the restart",
    });
    assert.equal(await resultOf(app), fileOf(second));
    assert.equal(await captionOf(app), "Previous result");
    await app.waitForStill([".react-flow__node"]);
    await app.screenshot("7-failed-while-program-closed");
});
