// The canvas store and its write orders over an in-memory IndexedDB: the index read from damaged
// storage, records kept apart by scope, writes that settle with their transaction, the legacy
// forms and their migration, recovery, and what create, save, flush and delete leave behind when
// something fails or happens in between.

import { afterEach, describe, expect, it, vi } from "vitest";

import {
    canvasIndexKey,
    deleteCanvasRecord,
    forgetCanvasDatabase,
    hasLegacyCanvas,
    legacyCanvasKey,
    legacyCanvasState,
    legacyProjectIds,
    legacyProjectKey,
    listCanvasRecords,
    loadCanvasRecord,
    migrateLegacyCanvas,
    noteLegacyUnreadableReported,
    openCanvasDatabase,
    readCanvasIndex,
    recoverCanvasIndex,
    saveCanvasRecord,
    serializeGraph,
    writeCanvasIndex,
} from "../../src/canvas/store.js";
import {
    createCanvas,
    findCanvases,
    flushCanvas,
    oneRunPerKey,
    readCanvasList,
    renameCanvas,
    restoreLegacyCanvas,
    saveCanvas,
    unlistCanvas,
} from "../../src/canvas/sequences.js";
import { canvasEntry } from "../support/canvasFixtures.js";
import { refuseIndexWrites } from "../support/fullStorage.js";

const SCOPE = "ann@mail.co";
const NAMES = { untitledName: "Untitled canvas", legacyName: "Previous canvas" };

const node = (id, extra = {}) => ({
    id,
    type: "image",
    position: { x: 1, y: 2 },
    data: { kind: "image" },
    ...extra,
});
const graphOf = (count) => ({
    nodes: Array.from({ length: count }, (_, i) => node(`image-${i}`)),
    edges: [],
});

// Every record of the store, all scopes.
async function allRecords() {
    const db = await openCanvasDatabase();
    return new Promise((resolve, reject) => {
        const request = db.transaction("projects").objectStore("projects").getAll();
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
    });
}

const setJson = (key, value) => window.localStorage.setItem(key, JSON.stringify(value));
const storedIndex = (scope = SCOPE) =>
    JSON.parse(window.localStorage.getItem(canvasIndexKey(scope)));

afterEach(() => vi.restoreAllMocks());

describe("canvas index", () => {
    it.each([
        ["absent", null, []],
        ["not JSON", "{oops", []],
        ["not an array", JSON.stringify({ id: "a", name: "x" }), []],
    ])("reads as empty when %s", (_what, text, expected) => {
        if (text !== null) window.localStorage.setItem(canvasIndexKey(SCOPE), text);
        expect(readCanvasIndex(SCOPE)).toEqual(expected);
    });

    it("drops entries without text id or name and mends the others", () => {
        vi.spyOn(Date, "now").mockReturnValue(9000);
        setJson(canvasIndexKey(SCOPE), [
            null,
            { id: 1, name: "numeric id" },
            { id: "no-name" },
            {
                id: "a",
                name: "x".repeat(70),
                createdAt: "1500",
                updatedAt: 2000,
                nodeCount: -3,
                extra: true,
            },
            { id: "b", name: "zero time", createdAt: 0, updatedAt: 0, nodeCount: "4" },
            {
                id: "c",
                name: `a${"😀".repeat(30)}`,
                createdAt: 1,
                updatedAt: "soon",
                nodeCount: null,
            },
            { id: "d", name: "older", createdAt: 1, updatedAt: 1000, nodeCount: 2 },
        ]);
        expect(readCanvasIndex(SCOPE)).toEqual([
            // Times that read as 0 or not a number take the current time and sort first (in their
            // stored order); a name keeps its first 60 code units, never half a character.
            { id: "b", name: "zero time", createdAt: 9000, updatedAt: 9000, nodeCount: 4 },
            { id: "c", name: `a${"😀".repeat(29)}`, createdAt: 1, updatedAt: 9000, nodeCount: 0 },
            { id: "a", name: "x".repeat(60), createdAt: 1500, updatedAt: 2000, nodeCount: 0 },
            { id: "d", name: "older", createdAt: 1, updatedAt: 1000, nodeCount: 2 },
        ]);
    });

    it("is written with the five members in order and fails when storage refuses", () => {
        writeCanvasIndex(SCOPE, [
            { nodeCount: 2, extra: 1, updatedAt: 3, name: "n", createdAt: 1, id: "a" },
        ]);
        expect(window.localStorage.getItem(canvasIndexKey(SCOPE))).toBe(
            '[{"id":"a","name":"n","createdAt":1,"updatedAt":3,"nodeCount":2}]',
        );
        refuseIndexWrites();
        expect(() => writeCanvasIndex(SCOPE, [])).toThrow();
    });
});

describe("canvas records", () => {
    it("keep each scope's canvases apart, even under the same id", async () => {
        await saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a"), graphOf(1));
        await saveCanvasRecord(
            "bob@mail.co",
            { ...canvasEntry("canvas-1-a"), name: "Bob's" },
            graphOf(2),
        );
        // A record under our key whose scope member says otherwise is not ours.
        const db = await openCanvasDatabase();
        await new Promise((resolve) => {
            const tx = db.transaction("projects", "readwrite");
            tx.objectStore("projects").put({
                key: `${SCOPE}\u0000canvas-2-b`,
                scope: "other",
                nodes: [],
                edges: [],
            });
            tx.oncomplete = resolve;
        });

        const loaded = await loadCanvasRecord(SCOPE, "canvas-1-a");
        expect(loaded).toEqual({
            ...canvasEntry("canvas-1-a"),
            nodes: graphOf(1).nodes,
            edges: [],
        });
        expect(await loadCanvasRecord(SCOPE, "canvas-2-b")).toBeNull();
        expect((await listCanvasRecords(SCOPE)).map((r) => r.name)).toEqual(["Canvas canvas-1-a"]);
        expect((await listCanvasRecords("bob@mail.co")).map((r) => r.nodes.length)).toEqual([2]);
        expect(
            (await recoverCanvasIndex("bob@mail.co", "Untitled")).list.map((e) => e.name),
        ).toEqual(["Bob's"]);
    });

    it("reads only the scope's own key range when listing", async () => {
        const getAll = vi.spyOn(IDBObjectStore.prototype, "getAll");
        await listCanvasRecords(SCOPE);
        const range = getAll.mock.calls[0][0];
        expect(range.includes(`${SCOPE}\u0000canvas-1-a`)).toBe(true);
        expect(range.includes(`${SCOPE}.uk\u0000canvas-1-a`)).toBe(false);
        expect(range.includes(`${SCOPE}`)).toBe(false);
    });

    it("reject a write whose transaction aborts after the request succeeded, and store nothing", async () => {
        const put = IDBObjectStore.prototype.put;
        vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(function (...args) {
            const request = put.apply(this, args);
            // As a full disk does at commit: the request has succeeded, the transaction aborts.
            request.addEventListener("success", () => this.transaction.abort());
            return request;
        });
        // A committing transaction cannot be aborted by the page, only by the database: the
        // store's own commit is held back so that the test can stand in for the database.
        vi.spyOn(IDBTransaction.prototype, "commit").mockImplementation(() => {});
        await expect(
            saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a"), graphOf(1)),
        ).rejects.toBeTruthy();
        vi.mocked(IDBObjectStore.prototype.put).mockRestore();
        vi.mocked(IDBTransaction.prototype.commit).mockRestore();
        expect(await allRecords()).toEqual([]);
    });

    it("reject a write the database cannot take", async () => {
        const unclonable = {
            nodes: [node("image-1", { data: { kind: "image", run: () => {} } })],
            edges: [],
        };
        await expect(
            saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a"), unclonable),
        ).rejects.toBeTruthy();
        expect(await allRecords()).toEqual([]);
    });

    it("fail for good, with one message, when the database cannot be opened", async () => {
        forgetCanvasDatabase();
        const open = vi.fn(() => {
            const request = {};
            setTimeout(() => request.onerror?.());
            return request;
        });
        globalThis.indexedDB = { open };
        await expect(loadCanvasRecord(SCOPE, "canvas-1-a")).rejects.toThrow(
            "IndexedDB open failed",
        );
        await expect(
            saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a"), graphOf(0)),
        ).rejects.toThrow("IndexedDB open failed");
        expect(open).toHaveBeenCalledTimes(1);
    });

    it("serialise only what the graph needs, with each card's measured size", () => {
        const nodes = [
            {
                ...node("image-1"),
                measured: { width: 300 },
                selected: true,
                dragging: false,
                width: 3,
                handles: [],
            },
            { ...node("image-2"), measured: { width: 300, height: 479, extra: 1 } },
        ];
        const edges = [
            {
                id: "e",
                source: "a",
                target: "b",
                sourceHandle: null,
                selected: true,
                animated: true,
                style: {},
            },
        ];
        expect(serializeGraph(nodes, edges)).toEqual({
            nodes: [node("image-1"), { ...node("image-2"), measured: { width: 300, height: 479 } }],
            edges: [{ id: "e", source: "a", target: "b", sourceHandle: null }],
        });
    });
});

describe("legacy forms", () => {
    it("take only keys whose rest after the scope is a canvas id", () => {
        setJson(legacyProjectKey(SCOPE, "canvas-17-abc12"), { nodes: [], edges: [] });
        setJson(legacyProjectKey(`${SCOPE}.uk`, "canvas-18-x"), { nodes: [], edges: [] });
        setJson(legacyProjectKey(SCOPE, "canvas-19-x.extra"), { nodes: [], edges: [] });
        setJson(legacyProjectKey(SCOPE, "canvas-20-ABC"), { nodes: [], edges: [] });
        expect(legacyProjectIds(SCOPE)).toEqual(["canvas-17-abc12"]);
        expect(legacyProjectIds(`${SCOPE}.uk`)).toEqual(["canvas-18-x"]);
    });

    it("never let one account take another's canvases when its e-mail is a prefix", async () => {
        setJson(legacyProjectKey(`${SCOPE}.uk`, "canvas-18-x"), {
            nodes: [node("image-1")],
            edges: [],
        });
        expect(await recoverCanvasIndex(SCOPE, "Untitled")).toEqual({
            list: [],
            fromDatabase: false,
        });
        expect(
            window.localStorage.getItem(legacyProjectKey(`${SCOPE}.uk`, "canvas-18-x")),
        ).not.toBeNull();
        expect(await allRecords()).toEqual([]);
    });

    it("move a per-canvas graph into the database when it is loaded", async () => {
        vi.spyOn(Date, "now").mockReturnValue(5000);
        const legacy = {
            nodes: [node("image-1"), node("image-2")],
            edges: [{ id: "e", source: "image-1", target: "image-2" }],
        };
        setJson(legacyProjectKey(SCOPE, "canvas-1-a"), legacy);
        const loaded = await loadCanvasRecord(SCOPE, "canvas-1-a");
        expect(loaded).toEqual({
            id: "canvas-1-a",
            name: "",
            createdAt: 5000,
            updatedAt: 5000,
            nodeCount: 2,
            ...legacy,
        });
        expect(window.localStorage.getItem(legacyProjectKey(SCOPE, "canvas-1-a"))).toBeNull();
        expect(await loadCanvasRecord(SCOPE, "canvas-1-a")).toEqual(loaded);
        // A delete takes a legacy graph of the same id too.
        setJson(legacyProjectKey(SCOPE, "canvas-1-a"), legacy);
        await deleteCanvasRecord(SCOPE, "canvas-1-a");
        expect(window.localStorage.getItem(legacyProjectKey(SCOPE, "canvas-1-a"))).toBeNull();
        expect(await allRecords()).toEqual([]);
    });

    it.each([
        ["absent", undefined, "none"],
        ["an empty node list", { nodes: [], edges: [] }, "none"],
        ["not JSON", "{broken", "unreadable"],
        ["JSON that is no object", [1, 2], "unreadable"],
        ["without a node list", { nodes: "x" }, "unreadable"],
        ["a canvas", { nodes: [node("image-1")] }, "waiting"],
    ])("say what a single canvas is when it is %s", (_what, value, state) => {
        if (typeof value === "string") window.localStorage.setItem(legacyCanvasKey(SCOPE), value);
        else if (value !== undefined) setJson(legacyCanvasKey(SCOPE), value);
        expect(legacyCanvasState(SCOPE)).toBe(state);
        expect(hasLegacyCanvas(SCOPE)).toBe(state === "waiting");
    });

    it("migrate a single canvas into a named canvas at the top of the index", async () => {
        setJson(canvasIndexKey(SCOPE), [canvasEntry("canvas-1-a", 1000)]);
        setJson(legacyCanvasKey(SCOPE), {
            nodes: [node("a"), node("b"), node("c")],
            edges: "broken",
        });
        const entry = await migrateLegacyCanvas(SCOPE, "Previous canvas");
        expect(entry).toMatchObject({ name: "Previous canvas", nodeCount: 3 });
        expect(storedIndex().map((e) => e.id)).toEqual([entry.id, "canvas-1-a"]);
        expect(window.localStorage.getItem(legacyCanvasKey(SCOPE))).toBeNull();
        expect(await loadCanvasRecord(SCOPE, entry.id)).toMatchObject({
            nodes: [node("a"), node("b"), node("c")],
            edges: [],
        });
    });

    it("leave everything as it was when the migrated index cannot be written", async () => {
        setJson(legacyCanvasKey(SCOPE), { nodes: [node("a")], edges: [] });
        refuseIndexWrites();
        expect(await migrateLegacyCanvas(SCOPE, "Previous canvas")).toBeNull();
        expect(await allRecords()).toEqual([]);
        expect(hasLegacyCanvas(SCOPE)).toBe(true);
    });

    it("migrate once when asked twice at once", async () => {
        setJson(legacyCanvasKey(SCOPE), { nodes: [node("a")], edges: [] });
        const [first, second] = await Promise.all([
            migrateLegacyCanvas(SCOPE, "Previous canvas"),
            migrateLegacyCanvas(SCOPE, "Previous canvas"),
        ]);
        expect(second).toEqual(first);
        expect(await allRecords()).toHaveLength(1);
        expect(storedIndex()).toHaveLength(1);
    });
});

describe("list load for an empty index", () => {
    const live = () => true;

    it("rebuilds the index from the records, naming unnamed canvases", async () => {
        await saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a", 1000, { name: "" }), graphOf(1));
        await saveCanvasRecord(
            SCOPE,
            canvasEntry("canvas-2-b", 3000, { nodeCount: 4 }),
            graphOf(4),
        );
        const outcome = await findCanvases(SCOPE, NAMES, live);
        expect(outcome.list.map((e) => [e.id, e.name, e.nodeCount])).toEqual([
            ["canvas-2-b", "Canvas canvas-2-b", 4],
            ["canvas-1-a", "Untitled canvas", 0],
        ]);
        expect(outcome.notices).toEqual(["canvasRecovered"]);
        expect(storedIndex()).toEqual(outcome.list);
    });

    it("moves legacy graphs in when the database has none", async () => {
        setJson(legacyProjectKey(SCOPE, "canvas-1-a"), { nodes: [node("a")], edges: [] });
        setJson(legacyProjectKey(SCOPE, "canvas-2-b"), {
            nodes: [node("a"), node("b")],
            edges: [],
        });
        const outcome = await findCanvases(SCOPE, NAMES, live);
        expect(outcome.list.map((e) => [e.name, e.nodeCount]).sort()).toEqual([
            ["Untitled canvas", 1],
            ["Untitled canvas", 2],
        ]);
        expect(outcome.notices).toEqual(["canvasRecoveredLegacy"]);
        expect(legacyProjectIds(SCOPE)).toEqual([]);
        expect(await allRecords()).toHaveLength(2);
    });

    it("migrates the single canvas when nothing else is found", async () => {
        setJson(legacyCanvasKey(SCOPE), { nodes: [node("a")], edges: [] });
        const migrated = await findCanvases(SCOPE, NAMES, live);
        expect(migrated).toMatchObject({
            notices: [],
            migrationFailed: false,
            list: [{ name: "Previous canvas" }],
        });
    });

    // A canvas that could not be written now is offered again (space may be freed); one that
    // cannot be read never will be: it is reported until the report is noted, then left alone,
    // its text kept. Another text under the key is looked at anew.
    it("tells a single canvas it cannot write now from one it can never read", async () => {
        setJson(legacyCanvasKey(SCOPE), { nodes: [node("a")], edges: [] });
        const refusal = refuseIndexWrites();
        expect(await findCanvases(SCOPE, NAMES, live)).toMatchObject({
            list: [],
            notices: ["canvasMigrationFailed"],
            migrationFailed: true,
        });
        refusal.mockRestore();
        expect(await restoreLegacyCanvas(SCOPE, "Previous canvas")).toMatchObject({
            list: [{ name: "Previous canvas" }],
        });

        window.localStorage.setItem(legacyCanvasKey("bob"), "{broken");
        const unreadable = {
            list: [],
            notices: ["canvasLegacyUnreadable"],
            migrationFailed: false,
            legacyUnreadable: true,
        };
        expect(await findCanvases("bob", NAMES, live)).toEqual(unreadable);
        expect(await restoreLegacyCanvas("bob", "Previous canvas")).toEqual({
            notice: "canvasLegacyUnreadable",
            unreadable: true,
        });
        noteLegacyUnreadableReported("bob");
        expect(await findCanvases("bob", NAMES, live)).toMatchObject({ notices: [] });
        setJson(canvasIndexKey("bob"), [canvasEntry("canvas-1-a")]);
        expect(readCanvasList("bob")).toMatchObject({ notices: [], migrationFailed: false });
        expect(window.localStorage.getItem(legacyCanvasKey("bob"))).toBe("{broken");
        expect(await allRecords()).toHaveLength(1);

        window.localStorage.setItem(legacyCanvasKey("bob"), "{broken again");
        expect(readCanvasList("bob").notices).toEqual(["canvasLegacyUnreadable"]);
    });

    it("writes nothing more for a caller that no longer waits", async () => {
        await saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a"), graphOf(1));
        expect(await findCanvases(SCOPE, NAMES, () => false)).toBeNull();
        expect(window.localStorage.getItem(canvasIndexKey(SCOPE))).toBeNull();
    });
});

describe("write orders", () => {
    // The workspace's list, held the way the view holds it.
    function holder(list) {
        const state = { list };
        return { state, listOf: () => state.list };
    }

    it("creates up to fifty canvases and refuses the next without writing", async () => {
        const full = Array.from({ length: 50 }, (_, i) => canvasEntry(`canvas-${i}-a`));
        const { listOf } = holder(full);
        expect(await createCanvas(SCOPE, listOf, { name: "New", nodes: [] })).toEqual({
            notice: "canvasLimit",
        });
        expect(await allRecords()).toEqual([]);

        const { listOf: shortList } = holder(full.slice(1));
        const created = await createCanvas(SCOPE, shortList, {
            name: "New",
            nodes: graphOf(2).nodes,
        });
        expect(created.list).toHaveLength(50);
        expect(created.list[0]).toEqual(created.project);
        expect(created.project.nodeCount).toBe(2);
        expect(storedIndex()[0].id).toBe(created.project.id);
    });

    it("takes the new record back when the index refuses a create", async () => {
        refuseIndexWrites();
        const { listOf } = holder([]);
        expect(await createCanvas(SCOPE, listOf, { name: "New", nodes: [] })).toEqual({
            notice: "canvasSaveFailed",
        });
        expect(await allRecords()).toEqual([]);
    });

    it("saves the record, then the index with the new time and count, keeping a rename made meanwhile", async () => {
        const { state, listOf } = holder([
            canvasEntry("canvas-1-a", 1000),
            canvasEntry("canvas-2-b", 2000),
        ]);
        vi.spyOn(Date, "now").mockReturnValue(7000);
        const saving = saveCanvas(SCOPE, listOf, "canvas-1-a", graphOf(3));
        state.list = renameCanvas(SCOPE, state.list, "canvas-1-a", "Renamed").list;
        const outcome = await saving;
        expect(outcome.ok).toBe(true);
        expect(outcome.list[0]).toEqual({
            ...canvasEntry("canvas-1-a", 7000),
            name: "Renamed",
            nodeCount: 3,
        });
        expect(storedIndex()).toEqual(outcome.list);
        expect((await loadCanvasRecord(SCOPE, "canvas-1-a")).nodes).toHaveLength(3);
    });

    it("leaves neither entry nor record of a canvas deleted while its save waits", async () => {
        const { state, listOf } = holder([canvasEntry("canvas-1-a")]);
        writeCanvasIndex(SCOPE, state.list);
        const saving = saveCanvas(SCOPE, listOf, "canvas-1-a", graphOf(1));
        const unlisted = unlistCanvas(SCOPE, state.list, "canvas-1-a");
        state.list = unlisted.list;
        expect(await unlisted.deleteRecord()).toBe(true);
        expect(await saving).toEqual({ ok: false });
        expect(storedIndex()).toEqual([]);
        expect(await allRecords()).toEqual([]);
    });

    it("reports a save whose index write fails and keeps the record", async () => {
        const { listOf } = holder([canvasEntry("canvas-1-a")]);
        refuseIndexWrites();
        expect(await saveCanvas(SCOPE, listOf, "canvas-1-a", graphOf(1))).toEqual({
            ok: false,
            error: "canvasSaveFailed",
        });
        expect(await allRecords()).toHaveLength(1);
        expect(await saveCanvas(SCOPE, () => [], "canvas-1-a", graphOf(1))).toEqual({ ok: false });
    });

    it("flushes into the index only a canvas that is still listed", async () => {
        writeCanvasIndex(SCOPE, [canvasEntry("canvas-1-a", 1000), canvasEntry("canvas-2-b", 2000)]);
        vi.spyOn(Date, "now").mockReturnValue(9000);
        await flushCanvas(SCOPE, canvasEntry("canvas-1-a"), graphOf(2));
        expect(storedIndex()[0]).toEqual({ ...canvasEntry("canvas-1-a", 9000), nodeCount: 2 });

        // Deleted while the flush wrote its record: it stays deleted.
        const flushing = flushCanvas(SCOPE, canvasEntry("canvas-2-b"), graphOf(1));
        unlistCanvas(SCOPE, storedIndex(), "canvas-2-b");
        await flushing;
        expect(storedIndex().map((e) => e.id)).toEqual(["canvas-1-a"]);
        expect((await allRecords()).map((r) => r.id)).toEqual(["canvas-1-a"]);
    });

    it("unlists first and keeps the canvas when the index refuses a delete", async () => {
        await saveCanvasRecord(SCOPE, canvasEntry("canvas-1-a"), graphOf(1));
        writeCanvasIndex(SCOPE, [canvasEntry("canvas-1-a")]);
        refuseIndexWrites();
        expect(unlistCanvas(SCOPE, [canvasEntry("canvas-1-a")], "canvas-1-a")).toEqual({
            error: "canvasSaveFailed",
        });
        expect(storedIndex()).toHaveLength(1);
        expect(await allRecords()).toHaveLength(1);
    });
});

describe("one run per key", () => {
    it("runs one at a time and once more with the latest input asked for meanwhile", async () => {
        const started = [];
        const finish = [];
        const runs = oneRunPerKey((key, input) => {
            started.push(`${key}:${input}`);
            return new Promise((resolve) => finish.push(() => resolve(`${key}:${input} done`)));
        });
        const first = runs.run("a", 1);
        const other = runs.run("b", 1);
        const second = runs.run("a", 2);
        const third = runs.run("a", 3);
        expect(started).toEqual(["a:1", "b:1"]);
        finish.shift()();
        expect(await first).toBe("a:1 done");
        expect(started).toEqual(["a:1", "b:1", "a:3"]);
        runs.replaceWaiting("a", 4);
        finish.pop()();
        expect(await Promise.all([second, third])).toEqual(["a:3 done", "a:3 done"]);
        finish.shift()();
        expect(await other).toBe("b:1 done");
    });
});
