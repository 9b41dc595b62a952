// Generation tasks as data and loops: the age of an image result, the connected input, the
// request body, the addresses the page may show, the poll loop's cadence, failure count, limit
// and ticket, and the task-list sync.

import { afterEach, describe, expect, it, vi } from "vitest";

import {
    buildStudioRequest,
    connectedInput,
    connectedInputs,
    isReferenceExpired,
    REFERENCE_TTL_MS,
    runPollLoop,
    syncChanges,
} from "../../src/canvas/generation.js";
import { createPollTickets } from "../../src/canvas/pollTickets.js";
import { httpsUrl, imageDataUrl, pictureUrl, taskResultUrl } from "../../src/canvas/safeMedia.js";

const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);
const DATA_URL = "data:image/jpeg;base64,/9j/AA==";
const imageTask = (extra) => ({
    id: "task-1",
    kind: "image",
    status: "succeeded",
    urls: ["https://cdn.example/a.png"],
    createdAt: new Date(NOW - 60_000).toISOString(),
    expired: false,
    ...extra,
});
const node = (id, data) => ({ id, type: data.kind, position: { x: 0, y: 0 }, data });
const edge = (source, target) => ({ id: `xy-edge__${source}-${target}`, source, target });

afterEach(() => vi.useRealTimers());

describe("isReferenceExpired", () => {
    const ago = (ms) => new Date(NOW - ms).toISOString();
    it.each([
        ["1 h 59 min old", imageTask({ createdAt: ago(REFERENCE_TTL_MS - 60_000) }), false],
        ["exactly 2 h old", imageTask({ createdAt: ago(REFERENCE_TTL_MS) }), false],
        ["2 h and 1 ms old", imageTask({ createdAt: ago(REFERENCE_TTL_MS + 1) }), true],
        ["marked expired by the service", imageTask({ expired: true }), true],
        ["with a date that does not parse", imageTask({ createdAt: "yesterday-ish" }), false],
        ["without a date", imageTask({ createdAt: undefined, expired: false }), false],
        ["a video result, however old", imageTask({ kind: "video", expired: true }), false],
        ["still running", imageTask({ status: "running", expired: true }), false],
    ])("an image task %s", (_what, task, expired) => {
        expect(isReferenceExpired({ kind: "image", task }, NOW)).toBe(expired);
    });
});

describe("connectedInput", () => {
    const reference = node("ref", { kind: "reference", referenceImage: DATA_URL });
    const image = node("img", { kind: "image", task: imageTask() });
    const video = node("vid", { kind: "video", task: imageTask({ kind: "video" }) });
    const old = node("old", {
        kind: "image",
        task: imageTask({ createdAt: new Date(NOW - REFERENCE_TTL_MS - 1).toISOString() }),
    });
    const target = node("t", { kind: "video" });

    it.each([
        [
            "a reference node gives its picture",
            [reference],
            { input: { kind: "data", dataUrl: DATA_URL }, preview: DATA_URL },
        ],
        [
            "an image node gives its task, previewed by its address",
            [image],
            { input: { kind: "task", taskId: "task-1" }, preview: "https://cdn.example/a.png" },
        ],
        ["a video node gives nothing", [video], null],
        ["an expired image result says so", [old], { expired: true }],
        [
            "the first edge wins over a later one",
            [reference, image],
            { input: { kind: "data", dataUrl: DATA_URL }, preview: DATA_URL },
        ],
        ["no edge, no input", [], null],
    ])("%s", (_what, sources, expected) => {
        const nodes = [...sources, target];
        const edges = sources.map((source) => edge(source.id, "t"));
        expect(connectedInput(nodes, edges, "t", NOW)).toEqual(expected);
        expect(connectedInputs(nodes, edges, NOW).get("t") ?? null).toEqual(expected);
    });

    // A canvas record is outside input: a stored picture that is not an image data URL is never
    // sent to the service, as it is never shown.
    it.each([
        ["a script address", "javascript:alert(1)"],
        ["a page as data", "data:text/html;base64,PHNjcmlwdD4="],
        ["a remote address", "https://elsewhere.example/a.jpg"],
        ["an image with text after its data", `${DATA_URL}"><script>`],
    ])("a reference node holding %s gives nothing", (_what, referenceImage) => {
        const stored = node("ref", { kind: "reference", referenceImage });
        const nodes = [stored, node("t", { kind: "image", useInput: true })];
        expect(connectedInput(nodes, [edge("ref", "t")], "t", NOW)).toBeNull();
        expect(
            buildStudioRequest(
                { kind: "image", model: "m", prompt: "p", ratio: "1:1", size: "1K" },
                connectedInput(nodes, [edge("ref", "t")], "t", NOW)?.input ?? null,
                true,
            ).images,
        ).toEqual([]);
    });

    it("lets an image node feed itself its own last result", () => {
        expect(connectedInput([image], [edge("img", "img")], "img", NOW)?.input).toEqual({
            kind: "task",
            taskId: "task-1",
        });
    });
});

describe("buildStudioRequest", () => {
    const image = {
        kind: "image",
        model: "img-1",
        prompt: "  a cat ",
        ratio: "1:1",
        size: "1K",
        outputFormat: "png",
        useInput: true,
    };
    const video = {
        kind: "video",
        model: "vid-1",
        prompt: "waves",
        resolution: "720p",
        seconds: 6,
        aspect: "landscape",
        mode: "references",
        promptSkill: false,
    };
    const data = { kind: "data", dataUrl: DATA_URL };
    const task = { kind: "task", taskId: "task-9" };
    const imageBase = {
        kind: "image",
        model: "img-1",
        prompt: "  a cat ",
        ratio: "1:1",
        size: "1K",
        images: [],
    };
    const videoBase = {
        kind: "video",
        model: "vid-1",
        prompt: "waves",
        resolution: "720p",
        duration: 6,
        aspect: "landscape",
        images: [],
    };

    it.each([
        ["image without input", image, null, true, imageBase],
        ["image with a picture", image, data, true, { ...imageBase, images: [DATA_URL] }],
        ["image with a task", image, task, true, { ...imageBase, referenceTaskId: "task-9" }],
        ["image whose model takes no reference", image, data, false, imageBase],
        ["image with the input switched off", { ...image, useInput: false }, task, true, imageBase],
        [
            "image in webp",
            { ...image, outputFormat: "webp" },
            null,
            true,
            { ...imageBase, outputFormat: "webp" },
        ],
        ["video without input", video, null, false, videoBase],
        [
            "video, first frame from a picture",
            { ...video, mode: "frames" },
            data,
            false,
            { ...videoBase, firstFrame: DATA_URL },
        ],
        [
            "video, first frame from a task",
            { ...video, mode: "frames" },
            task,
            false,
            { ...videoBase, firstFrameTaskId: "task-9" },
        ],
        ["video, reference picture", video, data, false, { ...videoBase, images: [DATA_URL] }],
        [
            "video, reference task, input switch ignored",
            { ...video, useInput: false },
            task,
            false,
            { ...videoBase, referenceTaskId: "task-9" },
        ],
        [
            "video with prompt enhancement",
            { ...video, promptSkill: true },
            null,
            false,
            { ...videoBase, promptSkill: true },
        ],
    ])("%s", (_what, nodeData, input, accepts, body) => {
        expect(buildStudioRequest(nodeData, input, accepts)).toEqual(body);
    });
});

describe("addresses shown", () => {
    it.each([
        ["https://cdn.example/a.png", "https://cdn.example/a.png", null],
        ["http://cdn.example/a.png", null, null],
        ["javascript:alert(1)", null, null],
        ["/files/a.png", null, null],
        [DATA_URL, null, DATA_URL],
        ["data:image/svg+xml;utf8,<svg onload=alert(1)>", null, null],
        ["data:text/html;base64,PGgxPg==", null, null],
        [42, null, null],
    ])("%s", (value, https, image) => {
        expect(httpsUrl(value)).toBe(https);
        expect(imageDataUrl(value)).toBe(image);
        expect(pictureUrl(value)).toBe(image ?? https);
    });

    it("read a long picture's whole text once, and only its head where it is just shown", () => {
        const long = `data:image/jpeg;base64,${"A".repeat(2_000_000)}`;
        const tests = vi.spyOn(RegExp.prototype, "test");
        expect(imageDataUrl(long)).toBe(long);
        const first = tests.mock.calls.length;
        expect(imageDataUrl(long)).toBe(long);
        // The second answer comes from the first: only the head is matched again, no pattern
        // that runs to the end of the text.
        const again = tests.mock.contexts.slice(first).map((pattern) => pattern.source);
        expect(again.length).toBeGreaterThan(0);
        expect(again.filter((source) => source.endsWith("$"))).toEqual([]);
        // Shown only: a text that a whole check refuses still begins as a picture.
        const junk = `${long}!`;
        expect(pictureUrl(junk)).toBe(junk);
        expect(imageDataUrl(junk)).toBeNull();
        expect(pictureUrl(`data:image/jpeg,${"A".repeat(100)}`)).toBeNull();
    });

    it("show a task's first address only", () => {
        expect(taskResultUrl({ urls: ["https://a.example/1.png", "https://b"] })).toBe(
            "https://a.example/1.png",
        );
        expect(taskResultUrl({ urls: [] })).toBeNull();
        expect(taskResultUrl({})).toBeNull();
    });
});

describe("runPollLoop", () => {
    // Runs a loop against `answers` (one per poll: a task status, or an error text), with fake
    // timers; records when each poll was made and what the loop wrote.
    async function drive(answers, { isCurrent = () => true, whileRunning = () => {} } = {}) {
        vi.useFakeTimers();
        whileRunning();
        const start = Date.now();
        const polls = [];
        const updates = [];
        const events = [];
        let index = 0;
        const hooks = {
            fetchTask: async (id) => {
                polls.push(Date.now() - start);
                const next = answers[Math.min(index++, answers.length - 1)];
                if (next.startsWith("error")) throw next;
                return { task: { id, status: next, error: null, urls: [] } };
            },
            update: (fields) => updates.push(fields),
            release: () => events.push("release"),
            ended: () => events.push("ended"),
            errorText: String,
            timeoutText: "Generation took too long. Please try again shortly.",
        };
        const done = runPollLoop("task-1", isCurrent, hooks);
        await vi.advanceTimersByTimeAsync(2_000_000);
        await done;
        return { polls, updates, events };
    }

    it("polls every 2 s for the first 15 polls, then every 5 s, and stops when the task ends", async () => {
        const { polls, updates, events } = await drive([...Array(16).fill("running"), "succeeded"]);
        expect(polls.slice(0, 3)).toEqual([2000, 4000, 6000]);
        expect(polls[14]).toBe(30_000);
        expect(polls[15]).toBe(35_000);
        expect(polls).toHaveLength(17);
        expect(updates.at(-1)).toMatchObject({ status: "succeeded" });
        expect(events).toEqual(["release", "ended"]);
    });

    it("stays quiet through four failures in a row, an answer resets the count", async () => {
        const failures = Array(4).fill("error: busy");
        const { updates, events } = await drive([...failures, "running", ...failures, "succeeded"]);
        expect(updates.map((u) => u.status)).toEqual(["running", "succeeded"]);
        expect(events).toEqual(["release", "ended"]);
    });

    it("fails the node with the fifth failure's text, keeping its task", async () => {
        const { polls, updates, events } = await drive([
            "running",
            "error 1",
            "error 2",
            "error 3",
            "error 4",
            "error 5",
        ]);
        expect(polls).toHaveLength(6);
        expect(updates.at(-1)).toEqual({ status: "failed", error: "error 5" });
        expect(events).toEqual(["release"]);
    });

    it("gives up after 360 polls of a task that still runs", async () => {
        const { polls, updates, events } = await drive(["running"]);
        expect(polls).toHaveLength(360);
        expect(polls.at(-1)).toBe(15 * 2000 + 345 * 5000);
        expect(updates.at(-1)).toEqual({
            status: "failed",
            error: "Generation took too long. Please try again shortly.",
        });
        expect(events).toEqual(["release"]);
    });

    it("stops without a call or a change once its ticket is withdrawn", async () => {
        const tickets = createPollTickets();
        const ticket = tickets.issue("n1");
        const isCurrent = () => tickets.isCurrent("n1", ticket);
        const whileRunning = () => setTimeout(() => tickets.issue("n1"), 5000);
        const { polls, updates, events } = await drive(["running"], { isCurrent, whileRunning });
        expect(polls).toEqual([2000, 4000]);
        expect(updates).toHaveLength(2);
        expect(events).toEqual([]);
    });
});

describe("syncChanges", () => {
    const withTask = (id, status, taskStatus, extra = {}) =>
        node(id, {
            kind: "image",
            status,
            task: { id: `task-${id}`, status: taskStatus },
            ...extra,
        });
    const listed = (id, status) => ({ id: `task-${id}`, status, error: null, urls: [] });

    it("brings listed tasks in, marks the ended ones, and never sets a failed node running again", () => {
        const nodes = [
            withTask("a", "running", "running", { resumePending: true }),
            withTask("b", "running", "running"),
            withTask("c", "failed", "running"),
            withTask("d", "failed", "running"),
            node("e", { kind: "image", status: "idle", task: null }),
        ];
        const answer = {
            tasks: [
                listed("a", "running"),
                listed("b", "succeeded"),
                listed("c", "running"),
                listed("d", "succeeded"),
            ],
        };
        const { changes, ended } = syncChanges(nodes, answer);
        expect([...changes.keys()]).toEqual(["a", "b", "d"]);
        expect(changes.get("a")).toEqual({
            status: "running",
            task: listed("a", "running"),
            error: null,
        });
        expect(changes.get("b")).toMatchObject({ status: "succeeded", resumePending: false });
        expect([...ended]).toEqual(["b", "d"]);
    });

    // Generate was pressed again: the node still holds its earlier, succeeded task until the
    // submit answers, and a listing of that task must not end the new run. A node whose poll
    // loop gave up takes the listed end, and says so, since no loop heard it.
    it("leaves a node waiting for its submit alone, and names the ends no loop heard", () => {
        const nodes = [
            withTask("a", "running", "succeeded"),
            withTask("b", "failed", "running"),
            withTask("c", "running", "running"),
        ];
        const answer = {
            tasks: [listed("a", "succeeded"), listed("b", "succeeded"), listed("c", "failed")],
        };
        const { changes, ended, recovered } = syncChanges(nodes, answer);
        expect([...changes.keys()]).toEqual(["b", "c"]);
        expect([...ended]).toEqual(["b", "c"]);
        expect([...recovered]).toEqual(["b"]);
    });

    it("ignores an answer without a list", () => {
        expect(syncChanges([], { tasks: "nope" })).toBeNull();
        expect(syncChanges([], null)).toBeNull();
    });
});
