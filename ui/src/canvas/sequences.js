// What each action of the canvas workspace writes, in which order, and what it undoes when a
// write fails. The database record is written before the index (the index never lists a canvas
// whose record was not stored); a delete writes the index first. Each sequence answers an outcome
// that the workspace shows: failures are text keys, never the store's own messages.
//
// `listOf(scope)` gives the canvas list as the workspace holds it now for that scope (the index
// read from storage when the workspace has moved on to another scope), so a sequence that waited
// for the database looks at the list as it is after its wait.

import {
    CANVAS_LIMIT,
    cutCanvasName,
    deleteCanvasRecord,
    legacyCanvasState,
    legacyUnreadableReported,
    loadCanvasRecord,
    migrateLegacyCanvas,
    readCanvasIndex,
    recoverCanvasIndex,
    saveCanvasRecord,
    serializeGraph,
    sortNewestFirst,
    writeCanvasIndex,
} from "./store.js";
import { taskRuns } from "./generation.js";
import { newCanvasId } from "./ids.js";
import { repairGraph } from "./nodeModel.js";

// What a list load says of a legacy single canvas that was not migrated (`legacy`, its state
// from `legacyCanvasState`), after `notices`: one that waits is offered again (Restore, with the
// text that asks for space); one that cannot be read is reported once, with `legacyUnreadable`
// set so that the workspace notes it as said when it shows it, and never offered.
function legacyOutcome(scope, legacy, notices) {
    if (legacy === "waiting") {
        return {
            notices: [...notices, "canvasMigrationFailed"],
            migrationFailed: true,
            legacyUnreadable: false,
        };
    }
    const report = legacy === "unreadable" && !legacyUnreadableReported(scope);
    return {
        notices: report ? [...notices, "canvasLegacyUnreadable"] : notices,
        migrationFailed: false,
        legacyUnreadable: report,
    };
}

// The part of the list load that needs no waiting: the scope's index when it has entries.
// Answers null when the index is empty and the canvases must be looked for (`findCanvases`).
export function readCanvasList(scope) {
    const legacy = legacyCanvasState(scope);
    const list = readCanvasIndex(scope);
    if (list.length === 0) return null;
    return { list, ...legacyOutcome(scope, legacy, []) };
}

// The list load for an empty index: canvases recovered from the database or from legacy graphs
// (written as the new index), else the migrated legacy single canvas. `isCurrent()` tells whether
// the caller still wants the answer; when it does not, nothing more is written and the answer is
// null.
export async function findCanvases(scope, { untitledName, legacyName }, isCurrent) {
    const legacy = legacyCanvasState(scope);
    try {
        const { list, fromDatabase } = await recoverCanvasIndex(scope, untitledName);
        if (!isCurrent()) return null;
        if (list.length > 0) {
            writeCanvasIndex(scope, list);
            const said = fromDatabase ? "canvasRecovered" : "canvasRecoveredLegacy";
            return { list, ...legacyOutcome(scope, legacy, [said]) };
        }
    } catch {
        if (!isCurrent()) return null;
        // Recovery failed or its index could not be written: go on as if nothing was found.
    }
    const migrated = await migrateLegacyCanvas(scope, legacyName);
    if (!isCurrent()) return null;
    if (migrated) {
        return { list: [migrated], notices: [], migrationFailed: false, legacyUnreadable: false };
    }
    return { list: [], ...legacyOutcome(scope, legacy, []) };
}

// A new canvas with the given starting nodes: {list, project} or {notice}.
export async function createCanvas(scope, listOf, { name, nodes }) {
    if (listOf(scope).length >= CANVAS_LIMIT) return { notice: "canvasLimit" };
    const now = Date.now();
    const project = {
        id: newCanvasId(),
        name,
        createdAt: now,
        updatedAt: now,
        nodeCount: nodes.length,
    };
    try {
        await saveCanvasRecord(scope, project, serializeGraph(nodes, []));
    } catch {
        return { notice: "canvasSaveFailed" };
    }
    const list = sortNewestFirst([project, ...listOf(scope)]);
    try {
        writeCanvasIndex(scope, list);
    } catch {
        await deleteCanvasRecord(scope, project.id).catch(() => {});
        return { notice: "canvasSaveFailed" };
    }
    return { list, project };
}

// The list with the canvas's entry taking the save's time and node count, newest first; null
// when the list no longer holds the canvas.
function withSavedEntry(list, id, { updatedAt, nodeCount }) {
    if (!list?.some((entry) => entry.id === id)) return null;
    return sortNewestFirst(
        list.map((entry) => (entry.id === id ? { ...entry, updatedAt, nodeCount } : entry)),
    );
}

// Saves the open canvas: {ok: true, list}, or {ok: false} with `error` when a write failed. A
// canvas deleted while its record was written gets the record deleted again; a name given
// meanwhile is kept, as the entry is taken from the list after the wait. `recordHolds(entry)`
// tells that the record already holds this graph under the entry's name: then only the index
// takes the save's time (rewriting a record of many reference images copies megabytes for
// nothing). `recorded(entry)` is called once the record holds the graph.
export async function saveCanvas(scope, listOf, id, graph, { recordHolds, recorded } = {}) {
    const entry = listOf(scope)?.find((item) => item.id === id);
    if (!entry) return { ok: false };
    const saved = { ...entry, updatedAt: Date.now(), nodeCount: graph.nodes.length };
    if (!recordHolds?.(entry)) {
        try {
            await saveCanvasRecord(scope, saved, graph);
        } catch {
            return { ok: false, error: "canvasSaveFailed" };
        }
        recorded?.(entry);
    }
    const list = withSavedEntry(listOf(scope), id, saved);
    if (!list) {
        await deleteCanvasRecord(scope, id).catch(() => {});
        return { ok: false };
    }
    try {
        writeCanvasIndex(scope, list);
    } catch {
        return { ok: false, error: "canvasSaveFailed" };
    }
    return { ok: true, list };
}

// The save made when the page is hidden, the workspace goes away or the account changes: the
// record at once (unless `recordHolds` says it holds this graph already), then the index, into
// the scope the canvas was opened under. Nothing is shown and failures are ignored. A canvas that
// is no longer in the stored index after the record's write (deleted meanwhile) is not listed
// again, and its record is deleted again.
export async function flushCanvas(scope, project, graph, { recordHolds } = {}) {
    const saved = { ...project, updatedAt: Date.now(), nodeCount: graph.nodes.length };
    try {
        if (!recordHolds?.(project)) await saveCanvasRecord(scope, saved, graph);
        const list = withSavedEntry(readCanvasIndex(scope), project.id, saved);
        if (list) writeCanvasIndex(scope, list);
        else await deleteCanvasRecord(scope, project.id);
    } catch {
        // The next open shows what was stored before.
    }
}

// The list with the canvas renamed (cut to 60 code units), and whether the index took it.
export function renameCanvas(scope, list, id, text) {
    const name = cutCanvasName(text);
    const next = list.map((entry) => (entry.id === id ? { ...entry, name } : entry));
    try {
        writeCanvasIndex(scope, next);
        return { list: next, stored: true };
    } catch {
        return { list: next, stored: false };
    }
}

// The name a finished edit leaves: trimmed, the default name for an empty one; null when it
// stays as it is.
export function finishedName(name, untitledName) {
    const trimmed = name.trim();
    if (trimmed === "") return untitledName;
    return trimmed === name ? null : trimmed;
}

// Deletes a canvas: the index first ({list} without it, or {error} and nothing deleted); the
// record afterwards through `deleteRecord`.
export function unlistCanvas(scope, list, id) {
    const next = list.filter((entry) => entry.id !== id);
    try {
        writeCanvasIndex(scope, next);
    } catch {
        return { error: "canvasSaveFailed" };
    }
    return {
        list: next,
        deleteRecord: () =>
            deleteCanvasRecord(scope, id).then(
                () => true,
                () => false,
            ),
    };
}

// Loads a canvas to open: its nodes (mended where damaged, running generations marked to resume
// or as interrupted) and edges, or null when it is missing or unreadable; and `stored`, the
// graph and name its record holds (a node changed on opening is a new object, not in it).
export async function openCanvas(scope, id, interruptedText) {
    let record;
    try {
        record = await loadCanvasRecord(scope, id);
    } catch {
        return null;
    }
    if (!record) return null;
    const { nodes, edges } = repairGraph(record.nodes, record.edges);
    return {
        nodes: nodes.map((node) => resumeOrInterrupt(node, interruptedText)),
        edges,
        stored: { name: record.name, nodes, edges },
    };
}

// A node saved while it generated: with its running task it waits to be followed again; without
// one its submit never got an answer that was saved (the task it may hold is its earlier result,
// which it keeps).
function resumeOrInterrupt(node, interruptedText) {
    if (node.data.status !== "running") return node;
    const data = taskRuns(node.data)
        ? { ...node.data, resumePending: true }
        : { ...node.data, status: "failed", error: interruptedText, resumePending: false };
    return { ...node, data };
}

// Retries the legacy single canvas's migration: {list} with it, or {notice}; `unreadable` when
// the text under the legacy key can never be migrated (it is no longer offered).
export async function restoreLegacyCanvas(scope, legacyName) {
    const migrated = await migrateLegacyCanvas(scope, legacyName);
    if (migrated) return { list: readCanvasIndex(scope) };
    if (legacyCanvasState(scope) === "unreadable") {
        return { notice: "canvasLegacyUnreadable", unreadable: true };
    }
    return { notice: "canvasMigrationFailed" };
}

// Runs `run(key, input)` one at a time per key. A call made while one runs waits for it, then
// one more run takes the latest input asked for meanwhile; every waiting caller gets that run's
// answer. `replaceWaiting` hands newer input to a run that waits, without starting one.
export function oneRunPerKey(run) {
    const states = new Map();
    const start = (key, input) => {
        const state = { waiting: null };
        states.set(key, state);
        state.current = run(key, input).finally(() => {
            const next = state.waiting;
            if (!next) {
                states.delete(key);
                return;
            }
            state.waiting = null;
            start(key, next.input).current.then(next.resolve, next.reject);
        });
        return state;
    };
    return {
        run(key, input) {
            const state = states.get(key);
            if (!state) return start(key, input).current;
            if (state.waiting) {
                state.waiting.input = input;
                return state.waiting.promise;
            }
            const waiting = { input };
            waiting.promise = new Promise((resolve, reject) => {
                waiting.resolve = resolve;
                waiting.reject = reject;
            });
            state.waiting = waiting;
            return waiting.promise;
        },
        replaceWaiting(key, input) {
            const waiting = states.get(key)?.waiting;
            if (waiting) waiting.input = input;
        },
    };
}
