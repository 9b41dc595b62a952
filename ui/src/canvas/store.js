// The canvas store: each account's canvases on this computer. The canvas index (id, name, dates,
// node count of every canvas of a scope) lives in local storage; each canvas's whole graph lives
// as one record in the IndexedDB database "kavrel-desktop-canvas". It also reads the two storage
// forms of earlier versions (one canvas per scope, and one graph per canvas in local storage) and
// moves them into the database.
//
// Every key and record belongs to a scope: the account's e-mail, or "anonymous". Reading local
// storage never fails (damaged values read as nothing stored); database operations reject.

import { CANVAS_ID_PATTERN, newCanvasId } from "./ids.js";
import { measuredSize } from "./nodeLayout.js";

export const CANVAS_LIMIT = 50;
export const CANVAS_NAME_MAX = 60;

const DB_NAME = "kavrel-desktop-canvas";
const DB_VERSION = 1;
const STORE = "projects";

const INDEX_PREFIX = "kavrel.desktop.canvas.projects.v1.";
const LEGACY_CANVAS_PREFIX = "kavrel.desktop.canvas.v1.";
const LEGACY_PROJECT_PREFIX = "kavrel.desktop.canvas.project.v1.";
// Beside a legacy single canvas that cannot be read: which text was reported to the user.
const LEGACY_UNREADABLE_PREFIX = "kavrel.desktop.canvas.unreadable.v1.";

export const canvasIndexKey = (scope) => `${INDEX_PREFIX}${scope}`;
export const legacyCanvasKey = (scope) => `${LEGACY_CANVAS_PREFIX}${scope}`;
export const legacyProjectKey = (scope, id) => `${LEGACY_PROJECT_PREFIX}${scope}.${id}`;
export const legacyUnreadableKey = (scope) => `${LEGACY_UNREADABLE_PREFIX}${scope}`;
export const canvasRecordKey = (scope, id) => `${scope}\u0000${id}`;

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

// ---- Local storage ----

function readItem(key) {
    try {
        return window.localStorage.getItem(key);
    } catch {
        return null;
    }
}

function readJson(key) {
    const text = readItem(key);
    if (!text) return undefined;
    try {
        return JSON.parse(text);
    } catch {
        return undefined;
    }
}

function removeItem(key) {
    try {
        window.localStorage.removeItem(key);
    } catch {
        // A key that cannot be removed is read again next time; nothing else depends on it.
    }
}

// A name of at most 60 UTF-16 code units, never ending in half of a surrogate pair.
export function cutCanvasName(name) {
    if (name.length <= CANVAS_NAME_MAX) return name;
    const cut = name.slice(0, CANVAS_NAME_MAX);
    const last = cut.charCodeAt(CANVAS_NAME_MAX - 1);
    return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

// A stored time, or now when it is missing, zero or not a number.
function readTime(value, now) {
    const number = Number(value);
    return Number.isFinite(number) && number !== 0 ? number : now;
}

// Newest `updatedAt` first; entries with equal times keep their order.
export function sortNewestFirst(list) {
    return [...list].sort((a, b) => b.updatedAt - a.updatedAt);
}

// The five members of an index entry, in their stored order.
const indexEntry = ({ id, name, createdAt, updatedAt, nodeCount }) => ({
    id,
    name,
    createdAt,
    updatedAt,
    nodeCount,
});

export function readCanvasIndex(scope) {
    const value = readJson(canvasIndexKey(scope));
    if (!Array.isArray(value)) return [];
    const now = Date.now();
    const entries = value
        .filter(
            (item) =>
                isObject(item) && typeof item.id === "string" && typeof item.name === "string",
        )
        .map((item) => {
            const count = Number(item.nodeCount);
            return {
                id: item.id,
                name: cutCanvasName(item.name),
                createdAt: readTime(item.createdAt, now),
                updatedAt: readTime(item.updatedAt, now),
                nodeCount: Number.isFinite(count) && count > 0 ? count : 0,
            };
        });
    return sortNewestFirst(entries);
}

// Throws when local storage refuses the write (full).
export function writeCanvasIndex(scope, list) {
    window.localStorage.setItem(canvasIndexKey(scope), JSON.stringify(list.map(indexEntry)));
}

// The legacy graph of one canvas, when both of its lists are there.
export function readLegacyProject(scope, id) {
    const value = readJson(legacyProjectKey(scope, id));
    if (!isObject(value) || !Array.isArray(value.nodes) || !Array.isArray(value.edges)) return null;
    return { nodes: value.nodes, edges: value.edges };
}

// What the legacy single-canvas key holds: "none" (nothing, or an object whose node list is
// empty: nothing to move, and it is left alone), "waiting" (a canvas, moved once its record and
// the index can be written) or "unreadable" (text that is not JSON, or JSON that is not an object
// with a node list: no later attempt can read it either, so it is never migrated, and it is left
// where it is).
export function legacyCanvasState(scope) {
    const text = readItem(legacyCanvasKey(scope));
    if (!text) return "none";
    let value;
    try {
        value = JSON.parse(text);
    } catch {
        return "unreadable";
    }
    if (!isObject(value) || !Array.isArray(value.nodes)) return "unreadable";
    return value.nodes.length === 0 ? "none" : "waiting";
}

// Whether a legacy single canvas waits to be migrated.
export const hasLegacyCanvas = (scope) => legacyCanvasState(scope) === "waiting";

// A short mark of a text: its length and its 32-bit FNV-1a hash over the UTF-16 code units.
function fingerprint(text) {
    let hash = 0x811c9dc5;
    for (let i = 0; i < text.length; i += 1) {
        hash = Math.imul(hash ^ text.charCodeAt(i), 0x01000193) >>> 0;
    }
    return `${text.length}:${hash.toString(16)}`;
}

// Whether the user has been told that the scope's legacy single canvas cannot be read: the mark
// names the text that was reported, so another text under the key (an earlier version run again)
// is looked at anew.
export function legacyUnreadableReported(scope) {
    const text = readItem(legacyCanvasKey(scope));
    return text !== null && readItem(legacyUnreadableKey(scope)) === fingerprint(text);
}

// Notes that the user has been told. Never fails: a mark that cannot be written (full storage)
// only means that it is said once more at the next list load.
export function noteLegacyUnreadableReported(scope) {
    const text = readItem(legacyCanvasKey(scope));
    if (text === null) return;
    try {
        window.localStorage.setItem(legacyUnreadableKey(scope), fingerprint(text));
    } catch {
        // Said again next time.
    }
}

// The ids of the scope's legacy per-canvas graphs. Only keys whose rest after the scope is exactly
// a canvas id count: the keys of a scope that merely begins with this one ("ann@mail.co" and
// "ann@mail.co.uk") are not ours.
export function legacyProjectIds(scope) {
    const prefix = `${LEGACY_PROJECT_PREFIX}${scope}.`;
    const ids = [];
    try {
        const storage = window.localStorage;
        for (let i = 0; i < storage.length; i += 1) {
            const key = storage.key(i);
            if (key === null || !key.startsWith(prefix)) continue;
            const id = key.slice(prefix.length);
            if (CANVAS_ID_PATTERN.test(id)) ids.push(id);
        }
    } catch {
        // The ids found so far.
    }
    return ids;
}

// ---- The database ----

let databaseOpen = null;

// The one connection of the page, opened on first use and never closed. A failed open is kept
// too: every later operation fails the same way.
export function openCanvasDatabase() {
    if (databaseOpen) return databaseOpen;
    databaseOpen = new Promise((resolve, reject) => {
        let request;
        try {
            request = window.indexedDB.open(DB_NAME, DB_VERSION);
        } catch (error) {
            reject(error ?? new Error("IndexedDB open failed"));
            return;
        }
        request.onupgradeneeded = () => {
            const db = request.result;
            if (!db.objectStoreNames.contains(STORE))
                db.createObjectStore(STORE, { keyPath: "key" });
        };
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error ?? new Error("IndexedDB open failed"));
    });
    return databaseOpen;
}

// Test seam: forgets the page's connection (closing it), so that the next operation opens the
// database again.
export function forgetCanvasDatabase() {
    const open = databaseOpen;
    databaseOpen = null;
    open?.then(
        (db) => db.close(),
        () => {},
    );
}

// Requests started and not yet settled.
let requestsUnderWay = 0;

// Test seam: resolves once no request is under way any more, also none started by what a
// settled one set off (a flush that follows its write with a delete).
export async function whenCanvasStoreIdle() {
    do {
        await new Promise((resolve) => setTimeout(resolve, 0));
    } while (requestsUnderWay > 0);
}

// Runs one request in a transaction of its own. It settles when the transaction does: a request's
// success is not yet a commit (a full disk shows only when the transaction completes or aborts),
// so a write never reports success for data that was not stored. The transaction is committed as
// soon as its request is made: left to commit on its own, it would wait until the page has handled
// the request's success (which could add another request), and a page being left (the flush when
// it is hidden) never does. The browser then drops the write: the graph saved before it stays
// stored, and the newest one is lost.
async function runRequest(mode, makeRequest) {
    requestsUnderWay += 1;
    try {
        return await runInTransaction(mode, makeRequest);
    } finally {
        requestsUnderWay -= 1;
    }
}

async function runInTransaction(mode, makeRequest) {
    const db = await openCanvasDatabase();
    return new Promise((resolve, reject) => {
        let request;
        let transaction;
        const fail = () => reject(failureOf(transaction, request));
        try {
            transaction = db.transaction(STORE, mode);
            request = makeRequest(transaction.objectStore(STORE));
            transaction.commit();
        } catch (error) {
            try {
                transaction?.abort();
            } catch {
                // Already finished.
            }
            reject(error ?? new Error("IndexedDB request failed"));
            return;
        }
        transaction.oncomplete = () => resolve(request.result);
        transaction.onerror = fail;
        transaction.onabort = fail;
    });
}

function failureOf(transaction, request) {
    try {
        return transaction.error ?? request.error ?? new Error("IndexedDB request failed");
    } catch {
        return new Error("IndexedDB request failed");
    }
}

// Whether a record is a canvas of this scope.
function isCanvasOf(record, scope) {
    return (
        isObject(record) &&
        record.scope === scope &&
        Array.isArray(record.nodes) &&
        Array.isArray(record.edges)
    );
}

const canvasOfRecord = ({ id, name, createdAt, updatedAt, nodeCount, nodes, edges }) => ({
    id,
    name,
    createdAt,
    updatedAt,
    nodeCount,
    nodes,
    edges,
});

// Creates or replaces the canvas's record.
export function saveCanvasRecord(scope, project, graph) {
    const record = {
        ...indexEntry(project),
        nodes: graph.nodes,
        edges: graph.edges,
        key: canvasRecordKey(scope, project.id),
        scope,
    };
    return runRequest("readwrite", (store) => store.put(record));
}

// Deletes the record (an absent one counts as deleted), then the legacy graph of the same id.
export async function deleteCanvasRecord(scope, id) {
    await runRequest("readwrite", (store) => store.delete(canvasRecordKey(scope, id)));
    removeItem(legacyProjectKey(scope, id));
}

// The canvas under the id, or null. A legacy graph of that id is moved into the database first.
export async function loadCanvasRecord(scope, id) {
    const record = await runRequest("readonly", (store) => store.get(canvasRecordKey(scope, id)));
    if (isCanvasOf(record, scope)) return canvasOfRecord(record);
    const legacy = readLegacyProject(scope, id);
    if (!legacy) return null;
    const project = {
        id,
        name: "",
        createdAt: Date.now(),
        updatedAt: Date.now(),
        nodeCount: legacy.nodes.length,
    };
    await saveCanvasRecord(scope, project, legacy);
    removeItem(legacyProjectKey(scope, id));
    return { ...project, nodes: legacy.nodes, edges: legacy.edges };
}

// The scope's canvases in key order. Only the scope's own key range is read: its keys are the
// scope, a NUL and the id, so they lie between the scope followed by NUL and by U+0001.
export async function listCanvasRecords(scope) {
    const range = IDBKeyRange.bound(`${scope}\u0000`, `${scope}\u0001`, false, true);
    const records = await runRequest("readonly", (store) => store.getAll(range));
    return records.filter((record) => isCanvasOf(record, scope)).map(canvasOfRecord);
}

// ---- Migration and recovery ----

// One run at a time per scope: a caller that asks while a run for the scope is under way shares
// its outcome (two list loads in a row, as a remount does, never migrate or recover twice).
function oncePerScope(run) {
    const running = new Map();
    return (scope, ...args) => {
        if (running.has(scope)) return running.get(scope);
        const pending = run(scope, ...args).finally(() => running.delete(scope));
        running.set(scope, pending);
        return pending;
    };
}

// Moves the legacy single canvas into a new canvas named `name`: its record, then the index, then
// the legacy key is removed. All or nothing: on any failure the record is deleted again, the
// legacy key stays and the answer is null.
export const migrateLegacyCanvas = oncePerScope(async (scope, name) => {
    const value = readJson(legacyCanvasKey(scope));
    if (!isObject(value) || !Array.isArray(value.nodes) || value.nodes.length === 0) return null;
    const now = Date.now();
    const entry = {
        id: newCanvasId(),
        name,
        createdAt: now,
        updatedAt: now,
        nodeCount: value.nodes.length,
    };
    const edges = Array.isArray(value.edges) ? value.edges : [];
    try {
        await saveCanvasRecord(scope, entry, { nodes: value.nodes, edges });
        const others = readCanvasIndex(scope).filter((item) => item.id !== entry.id);
        writeCanvasIndex(scope, sortNewestFirst([entry, ...others]));
        window.localStorage.removeItem(legacyCanvasKey(scope));
        return entry;
    } catch {
        await deleteCanvasRecord(scope, entry.id).catch(() => {});
        return null;
    }
});

const listEntry = (canvas, fallbackName) => ({
    id: canvas.id,
    name: canvas.name || fallbackName,
    createdAt: canvas.createdAt,
    updatedAt: canvas.updatedAt,
    nodeCount: canvas.nodeCount,
});

// Rebuilds an index for the scope from its database records, else from its legacy per-canvas
// graphs in local storage (moving each into the database): {list, fromDatabase}, where
// `fromDatabase` says which of the two it came from. Writes no index; fails when the database
// fails.
export const recoverCanvasIndex = oncePerScope(async (scope, fallbackName) => {
    const records = await listCanvasRecords(scope);
    if (records.length > 0) {
        const list = records.map((record) => listEntry(record, fallbackName));
        return { list: sortNewestFirst(list), fromDatabase: true };
    }
    const recovered = [];
    for (const id of legacyProjectIds(scope)) {
        const canvas = await loadCanvasRecord(scope, id);
        if (canvas)
            recovered.push(listEntry({ ...canvas, nodeCount: canvas.nodes.length }, fallbackName));
    }
    return { list: sortNewestFirst(recovered), fromDatabase: false };
});

// ---- Graphs ----

const EDGE_MEMBERS = ["id", "source", "target", "sourceHandle", "targetHandle", "type"];

// What is stored of the editor's graph: each node's id, type, position, whole data and the size
// its card was last measured at (so that opening the canvas need not draw every card to measure
// it; not the selection or dragging state), and each edge's ends and handles.
export function serializeGraph(nodes, edges) {
    return {
        nodes: nodes.map((node) => {
            const stored = {
                id: node.id,
                type: node.type,
                position: { x: node.position.x, y: node.position.y },
                data: node.data,
            };
            const size = measuredSize(node);
            if (size) stored.measured = size;
            return stored;
        }),
        edges: edges.map((edge) => {
            const stored = {};
            for (const member of EDGE_MEMBERS) {
                if (edge[member] !== undefined) stored[member] = edge[member];
            }
            return stored;
        }),
    };
}
