// Generation tasks as data and as loops: which picture a node takes as its input (and how long a
// generated image may serve as one), the body submitted to the studio, the poll loop that follows
// one task, and the task-list sync. Nothing here holds React state: the loops read and write the
// canvas through the functions they are given, so they can be driven by fake timers in tests.

import { resultTask } from "./nodeModel.js";
import { imageDataUrl } from "./safeMedia.js";

export const REFERENCE_TTL_MS = 7_200_000;
export const POLL_LIMIT = 360;
export const FAST_POLLS = 15;
export const FAST_POLL_MS = 2_000;
export const SLOW_POLL_MS = 5_000;
export const POLL_ERROR_LIMIT = 5;
export const SYNC_INTERVAL_MS = 15_000;

// One timer and nothing else.
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const nonEmptyText = (value) => typeof value === "string" && value !== "";
const firstUrl = (task) => (Array.isArray(task?.urls) ? task.urls[0] : undefined);

// The node holds a task that, as last heard, still runs at the service. A node keeps its last
// task when a generation fails or a new one is being submitted (so its earlier result stays),
// so this is not the same as the node's own status being "running".
export const taskRuns = (data) => nonEmptyText(data?.task?.id) && data.task.status === "running";

// Generate was pressed and the service has not answered the submit yet: the node runs, but the
// task it holds is its earlier, ended one (or none).
export const awaitingSubmit = (data) => data?.status === "running" && !taskRuns(data);

// Whether the node's result (`resultTask`: its succeeded task, or the earlier result it keeps
// after a newer task failed) is an image too old to serve as an input.
export function isReferenceExpired(data, now = Date.now()) {
    const task = resultTask(data);
    if (!task || task.kind !== "image" || task.status !== "succeeded") return false;
    if (task.expired === true) return true;
    const created = Date.parse(typeof task.createdAt === "string" ? task.createdAt : "");
    if (Number.isNaN(created)) return false;
    return now - created > REFERENCE_TTL_MS;
}

// What a node offers to the nodes it feeds: a reference node its picture, an image node the
// result it shows, when that is an unexpired image (always by task id, never by address). Video
// results offer nothing.
// A stored picture goes to the service only as the image data URL the card would show; anything
// else in a stored canvas offers nothing.
export function referenceInputOf(data, now = Date.now()) {
    if (data?.kind === "reference") {
        const dataUrl = imageDataUrl(data.referenceImage);
        return dataUrl ? { kind: "data", dataUrl } : null;
    }
    const task = resultTask(data);
    if (
        task &&
        task.kind === "image" &&
        task.status === "succeeded" &&
        nonEmptyText(firstUrl(task)) &&
        !isReferenceExpired(data, now)
    ) {
        return { kind: "task", taskId: task.id };
    }
    return null;
}

// The input of a node: the source of the first edge (in list order) that ends at it. Answers
// {input, preview}, {expired: true} or null.
export function connectedInput(nodes, edges, nodeId, now = Date.now()) {
    const edge = edges.find((candidate) => candidate.target === nodeId);
    if (!edge) return null;
    return inputFrom(
        nodes.find((node) => node.id === edge.source),
        now,
    );
}

// `connectedInput` of every node at once, for drawing a large canvas: node id to its answer
// (nodes without an input are left out).
export function connectedInputs(nodes, edges, now = Date.now()) {
    const byId = new Map(nodes.map((node) => [node.id, node]));
    const answers = new Map();
    const seen = new Set();
    for (const edge of edges) {
        if (seen.has(edge.target)) continue;
        seen.add(edge.target);
        const answer = inputFrom(byId.get(edge.source), now);
        if (answer) answers.set(edge.target, answer);
    }
    return answers;
}

function inputFrom(source, now) {
    if (!source) return null;
    const input = referenceInputOf(source.data, now);
    if (!input) return isReferenceExpired(source.data, now) ? { expired: true } : null;
    const preview = input.kind === "data" ? input.dataUrl : firstUrl(resultTask(source.data));
    return { input, preview };
}

// The body of `studio_submit` for a node's data, its input (or null) and whether its image model
// takes a reference. The texts go as they stand; the prompt is not trimmed.
export function buildStudioRequest(data, input, acceptsReference) {
    if (data.kind === "video") {
        const body = {
            kind: "video",
            model: data.model,
            prompt: data.prompt,
            resolution: data.resolution,
            duration: data.seconds,
            aspect: data.aspect,
            images: [],
        };
        if (input && data.mode === "frames") {
            if (input.kind === "task") body.firstFrameTaskId = input.taskId;
            else body.firstFrame = input.dataUrl;
        } else if (input) {
            if (input.kind === "task") body.referenceTaskId = input.taskId;
            else body.images = [input.dataUrl];
        }
        if (data.promptSkill === true) body.promptSkill = true;
        return body;
    }
    const body = {
        kind: "image",
        model: data.model,
        prompt: data.prompt,
        ratio: data.ratio,
        size: data.size,
        images: [],
    };
    if (input && acceptsReference && data.useInput !== false) {
        if (input.kind === "task") body.referenceTaskId = input.taskId;
        else body.images = [input.dataUrl];
    }
    if (nonEmptyText(data.outputFormat) && data.outputFormat !== "png") {
        body.outputFormat = data.outputFormat;
    }
    return body;
}

export const taskOf = (answer) =>
    answer !== null &&
    typeof answer === "object" &&
    answer.task !== null &&
    typeof answer.task === "object"
        ? answer.task
        : null;

// The members a task answer writes into its node.
export const taskFields = (task) => ({
    status: typeof task.status === "string" ? task.status : "failed",
    task,
    error: typeof task.error === "string" ? task.error : null,
});

// Follows one task until it ends, fails five polls in a row, or has been polled 360 times.
// `isCurrent()` tells whether the loop still holds its node's ticket: once it does not, the loop
// stops without another call or change. `hooks`: fetchTask(id), update(fields), release() (clear
// the busy node if it is this node), ended() (the balance refresh), errorText(error),
// timeoutText.
export async function runPollLoop(taskId, isCurrent, hooks) {
    let failures = 0;
    for (let poll = 0; poll < POLL_LIMIT; poll += 1) {
        await sleep(poll < FAST_POLLS ? FAST_POLL_MS : SLOW_POLL_MS);
        if (!isCurrent()) return;
        let task = null;
        let failure = null;
        try {
            task = taskOf(await hooks.fetchTask(taskId));
            if (!task) failure = "the task answer holds no task";
        } catch (error) {
            failure = hooks.errorText(error);
        }
        if (!isCurrent()) return;
        if (task) {
            hooks.update(taskFields(task));
            if (task.status !== "running") {
                hooks.release();
                hooks.ended();
                return;
            }
            failures = 0;
            continue;
        }
        failures += 1;
        if (failures >= POLL_ERROR_LIMIT) {
            hooks.update({ status: "failed", error: failure });
            hooks.release();
            return;
        }
    }
    hooks.update({ status: "failed", error: hooks.timeoutText });
    hooks.release();
}

// What a task-list answer changes: per node id the members to merge, the ids of the nodes whose
// task has ended, and of those the ones whose poll loop had given up on it (`recovered`: their
// end was heard by no loop). A node whose own status is no longer "running" (it failed or timed
// out here) is not set back to running by a listing that still says so; it keeps its task, and
// a later sync brings in the task's end. A node waiting for the answer of a new submit is left
// alone: the task it still holds is its earlier one.
export function syncChanges(nodes, answer) {
    const listed = new Map();
    const tasks = answer !== null && typeof answer === "object" ? answer.tasks : undefined;
    if (!Array.isArray(tasks)) return null;
    for (const task of tasks) {
        if (task !== null && typeof task === "object" && nonEmptyText(task.id)) {
            listed.set(task.id, task);
        }
    }
    const changes = new Map();
    const ended = new Set();
    const recovered = new Set();
    for (const node of nodes) {
        const id = node.data?.task?.id;
        if (!nonEmptyText(id) || !listed.has(id) || awaitingSubmit(node.data)) continue;
        const task = listed.get(id);
        const running = task.status === "running";
        if (running && node.data.status !== "running") continue;
        if (!running) {
            ended.add(node.id);
            if (node.data.status === "failed" && node.data.task.status === "running") {
                recovered.add(node.id);
            }
        }
        changes.set(
            node.id,
            running ? taskFields(task) : { ...taskFields(task), resumePending: false },
        );
    }
    return { changes, ended, recovered };
}
