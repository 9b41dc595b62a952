// The state of the Canvas studio: the scope's canvas list, the open canvas's nodes and edges, the
// message lines, the confirmation request, and the actions on canvases (create, open, rename,
// delete, leave, restore the legacy canvas) with the autosave 250 ms after the last change, the
// store of the open canvas before the page is left (`leaving.js`: the window closing, sign-out),
// and the flushes when the page is hidden, the view goes away or the account changes. Every store
// write goes through the sequences of `sequences.js`, and leaving waits for every one under way.
//
// Asynchronous steps and the flushes read mirrors of the nodes, edges, list, open id and loaded
// flag (kept up to date as they are set, not only on render), so they act on the latest values.
// Each start-up, change of scope and unmount begins a new epoch: a step that waited drops its
// answer when the epoch it began in is over.

import { applyEdgeChanges, applyNodeChanges } from "@xyflow/react";
import { useCallback, useEffect, useRef, useState } from "react";

import { finishBeforeLeaving, keepBeforeLeaving } from "../shell/leaving.js";
import { useStableFunction } from "../shell/lifecycle.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { message, messageParts } from "../texts/messages.js";
import { createImageNode, createVideoNode, mergeNodeData } from "./nodeModel.js";
import { pollRegistry } from "./pollTickets.js";
import {
    createCanvas,
    findCanvases,
    finishedName,
    flushCanvas,
    oneRunPerKey,
    openCanvas,
    readCanvasList,
    renameCanvas,
    restoreLegacyCanvas,
    saveCanvas,
    unlistCanvas,
} from "./sequences.js";
import {
    canvasRecordKey,
    noteLegacyUnreadableReported,
    readCanvasIndex,
    serializeGraph,
} from "./store.js";

export const AUTOSAVE_DELAY_MS = 250;

// Where the two nodes of a new canvas stand.
const START_IMAGE_POSITION = { x: 80, y: 120 };
const START_VIDEO_POSITION = { x: 520, y: 120 };

// One save at a time per canvas, for every view of the page: a save asked for while one runs
// waits, and one more save then stores the latest graph asked for.
const canvasSaves = oneRunPerKey((_key, { scope, listOf, id, graph, record }) =>
    saveCanvas(scope, listOf, id, graph, record),
);

// Whether two graphs store the same: node ids, types, positions and data, and edge ends and
// handles, all compared by identity (the graph view copies a node to select it, but keeps its
// position and data). The cards' measured sizes do not count: they are kept with the graph only
// so that opening it need not draw every card, and a card measured while its picture still loads
// is briefly smaller; they are stored with the next change that counts.
function sameStoredGraph(a, b) {
    if (a.nodes.length !== b.nodes.length || a.edges.length !== b.edges.length) return false;
    const sameNodes = a.nodes.every((node, i) => {
        const other = b.nodes[i];
        return (
            node.id === other.id &&
            node.type === other.type &&
            node.position === other.position &&
            node.data === other.data
        );
    });
    return (
        sameNodes &&
        a.edges.every((edge, i) => {
            const other = b.edges[i];
            return (
                edge.id === other.id &&
                edge.source === other.source &&
                edge.target === other.target &&
                edge.sourceHandle === other.sourceHandle &&
                edge.targetHandle === other.targetHandle &&
                edge.type === other.type
            );
        })
    );
}

// State whose latest value is also readable at once through `ref`, also between a change and the
// next render. `set` takes a value or a function of the latest value.
function useMirroredState(initial) {
    const [value, setValue] = useState(initial);
    const ref = useRef(value);
    const set = useCallback((next) => {
        const resolved = typeof next === "function" ? next(ref.current) : next;
        ref.current = resolved;
        setValue(resolved);
    }, []);
    return [value, set, ref];
}

export function useCanvasWorkspace({ accountEmail, catalog }) {
    const { messageText } = useLocale();
    const scope = accountEmail ?? "anonymous";

    const [canvasList, setCanvasList, listRef] = useMirroredState(null);
    const [nodes, setNodes, nodesRef] = useMirroredState([]);
    const [edges, setEdges, edgesRef] = useMirroredState([]);
    const [activeId, setActiveId, activeIdRef] = useMirroredState(null);
    const [loaded, setLoaded, loadedRef] = useMirroredState(false);
    // The list's notice and the save error line hold messages (messages.js), "" for none.
    const [notice, setNotice] = useState("");
    const [saveError, setSaveError] = useState("");
    const [migrationFailed, setMigrationFailed] = useState(false);
    const [confirmRequest, setConfirmRequest] = useState(null);
    const [menu, setMenu] = useState(null);
    const [busyNode, setBusyNode] = useState("");

    const scopeRef = useRef(scope);
    const epochRef = useRef(0);
    const creatingRef = useRef(false);
    const openRequestRef = useRef(0);
    const autosaveTimerRef = useRef(null);
    // For the generation steps: whether the view is on the page, the once-per-canvas task sync
    // and the nodes' poll tickets.
    const mountedRef = useRef(false);
    const taskSyncedRef = useRef(false);
    const pollTickets = pollRegistry;
    // Whether the view's first start has run: a view that appears leaves the loops of an earlier
    // view running (they end on their own), a change of account withdraws them.
    const startedRef = useRef(false);
    // The last graph the autosave looked at: a change of only selections or measured sizes saves
    // nothing (`sameStoredGraph`).
    const lastGraphRef = useRef(null);
    // What the open canvas's record holds ({key, name, nodes, edges}, the node and edge objects
    // that were stored or loaded), so that a save of an unchanged graph rewrites only the index.
    const recordRef = useRef(null);

    // The list a sequence sees for a scope after a wait: ours while the scope is still shown,
    // else (another account, or the view has gone) that scope's stored index.
    const listOf = useCallback(
        (forScope) => (forScope === scopeRef.current ? listRef.current : readCanvasIndex(forScope)),
        [listRef],
    );

    // A function that tells whether the current epoch is still the one it was made in.
    const epochCheck = () => {
        const epoch = epochRef.current;
        return () => epochRef.current === epoch;
    };

    const showNotices = (keys) => {
        if (keys.length > 0) setNotice(messageParts(keys.map((key) => message(key))));
    };

    // For a save of the graph `nodes`, `edges` of canvas `id` into `forScope`: whether the record
    // holds it already under the entry's name, and noting that it does once written.
    const recordTracking = (forScope, id, nodes, edges) => {
        const key = canvasRecordKey(forScope, id);
        return {
            recordHolds: (entry) => {
                const held = recordRef.current;
                return (
                    held?.key === key &&
                    held.name === entry.name &&
                    sameStoredGraph(held, { nodes, edges })
                );
            },
            recorded: (entry) => {
                if (recordRef.current?.key === key)
                    recordRef.current = { key, name: entry.name, nodes, edges };
            },
        };
    };

    // No canvas open: nothing generating, every poll loop told to stop (except, at the view's
    // start, those of a view that went before).
    const closeEditor = useStableFunction(({ stopLoops = true } = {}) => {
        recordRef.current = null;
        setActiveId(null);
        setLoaded(false);
        setBusyNode("");
        taskSyncedRef.current = false;
        if (stopLoops) pollTickets.withdrawAll();
        setNodes([]);
        setEdges([]);
    });

    // The open canvas, as it is now, saved into `forScope` without waiting and without showing
    // anything.
    const flushOpenCanvas = useStableFunction((forScope) => {
        const id = activeIdRef.current;
        if (forScope === null || id === null || !loadedRef.current) return;
        const project = listRef.current?.find((entry) => entry.id === id);
        if (!project) return;
        const graph = serializeGraph(nodesRef.current, edgesRef.current);
        const record = recordTracking(forScope, id, nodesRef.current, edgesRef.current);
        canvasSaves.replaceWaiting(canvasRecordKey(forScope, id), {
            scope: forScope,
            listOf,
            id,
            graph,
            record,
        });
        finishBeforeLeaving(flushCanvas(forScope, project, graph, record));
    });

    // The names a canvas list read for the first time gives the canvases it finds without one.
    const canvasNames = useStableFunction(() => ({
        untitledName: messageText("untitledCanvas"),
        legacyName: messageText("legacyCanvas"),
    }));

    // An unreadable legacy canvas is said once: its notice is noted as said when it is shown.
    const applyListLoad = useStableFunction((forScope, outcome) => {
        setCanvasList(outcome.list);
        setMigrationFailed(outcome.migrationFailed);
        showNotices(outcome.notices);
        if (outcome.legacyUnreadable) noteLegacyUnreadableReported(forScope);
    });

    // Start-up, and again for every new scope: the list screen with the scope's canvases. The
    // previous scope's open canvas is flushed into that scope first.
    useEffect(() => {
        scopeRef.current = scope;
        epochRef.current += 1;
        const isCurrent = epochCheck();
        closeEditor({ stopLoops: startedRef.current });
        startedRef.current = true;
        const ready = readCanvasList(scope);
        if (ready) {
            applyListLoad(scope, ready);
        } else {
            // Another scope's list is never shown or added to while this one is read.
            setCanvasList(null);
            findCanvases(scope, canvasNames(), isCurrent).then((outcome) => {
                if (outcome && isCurrent()) applyListLoad(scope, outcome);
            });
        }
        return () => {
            flushOpenCanvas(scope);
            epochRef.current += 1;
            // Until the next start, a save still under way sees the stored index.
            scopeRef.current = null;
        };
    }, [scope, closeEditor, applyListLoad, flushOpenCanvas, canvasNames, setCanvasList]);

    useEffect(() => {
        mountedRef.current = true;
        const onPageHide = () => flushOpenCanvas(scopeRef.current);
        window.addEventListener("pagehide", onPageHide);
        return () => {
            mountedRef.current = false;
            window.removeEventListener("pagehide", onPageHide);
        };
    }, [flushOpenCanvas]);

    // Saves the canvas and answers the save's outcome (`saveCanvas` of sequences.js); shows the
    // new list, or the save error.
    const storeOpenCanvas = useStableFunction(async (id, currentNodes, currentEdges) => {
        const forScope = scopeRef.current;
        const isCurrent = epochCheck();
        const graph = serializeGraph(currentNodes, currentEdges);
        const outcome = await finishBeforeLeaving(
            canvasSaves.run(canvasRecordKey(forScope, id), {
                scope: forScope,
                listOf,
                id,
                graph,
                record: recordTracking(forScope, id, currentNodes, currentEdges),
            }),
        );
        if (isCurrent()) {
            if (outcome.list) setCanvasList(outcome.list);
            if (outcome.error) setSaveError(message(outcome.error));
        }
        return outcome;
    });

    // Saves the canvas and answers whether it worked.
    const saveOpenCanvas = useStableFunction(
        async (id, currentNodes, currentEdges) =>
            (await storeOpenCanvas(id, currentNodes, currentEdges)).ok,
    );

    // Before the page is left: the open canvas as it is now, stored at once and waited for (the
    // autosave may still be waiting for its quarter of a second). A canvas deleted meanwhile has
    // nothing to store; a write that fails is said.
    useEffect(
        () =>
            keepBeforeLeaving(async () => {
                clearTimeout(autosaveTimerRef.current);
                const id = activeIdRef.current;
                if (id === null || !loadedRef.current) return null;
                const outcome = await storeOpenCanvas(id, nodesRef.current, edgesRef.current);
                return outcome.error ? message(outcome.error) : null;
            }),
        [activeIdRef, loadedRef, nodesRef, edgesRef, storeOpenCanvas],
    );

    // The autosave: 250 ms after the last change of the open canvas that is stored (a change of
    // only selections or measured sizes is not, and does not put the save off either).
    useEffect(() => {
        if (activeId === null || !loaded) {
            clearTimeout(autosaveTimerRef.current);
            lastGraphRef.current = null;
            return;
        }
        const previous = lastGraphRef.current;
        lastGraphRef.current = { activeId, scope, nodes, edges };
        if (
            previous?.activeId === activeId &&
            previous.scope === scope &&
            sameStoredGraph(previous, { nodes, edges })
        )
            return;
        clearTimeout(autosaveTimerRef.current);
        autosaveTimerRef.current = setTimeout(() => {
            const id = activeIdRef.current;
            if (id !== null && loadedRef.current)
                saveOpenCanvas(id, nodesRef.current, edgesRef.current);
        }, AUTOSAVE_DELAY_MS);
    }, [
        nodes,
        edges,
        activeId,
        loaded,
        scope,
        activeIdRef,
        loadedRef,
        nodesRef,
        edgesRef,
        saveOpenCanvas,
    ]);
    useEffect(() => () => clearTimeout(autosaveTimerRef.current), []);

    // `stored` is what the canvas's record holds ({name, nodes, edges}).
    const showCanvas = (id, canvasNodes, canvasEdges, stored) => {
        recordRef.current = { key: canvasRecordKey(scopeRef.current, id), ...stored };
        setSaveError("");
        setNotice("");
        setMenu(null);
        setBusyNode("");
        taskSyncedRef.current = false;
        pollTickets.withdrawAll();
        setNodes(canvasNodes);
        setEdges(canvasEdges);
        setActiveId(id);
        setLoaded(true);
    };

    const createNewCanvas = () => finishBeforeLeaving(createCanvasNow());
    const createCanvasNow = async () => {
        if (creatingRef.current || listRef.current === null) return;
        creatingRef.current = true;
        try {
            const forScope = scopeRef.current;
            const isCurrent = epochCheck();
            const startNodes = catalog
                ? [
                      createImageNode(catalog, START_IMAGE_POSITION),
                      createVideoNode(catalog, START_VIDEO_POSITION),
                  ]
                : [];
            const outcome = await createCanvas(forScope, listOf, {
                name: messageText("untitledCanvas"),
                nodes: startNodes,
            });
            if (!isCurrent()) return;
            if (outcome.notice) {
                setNotice(message(outcome.notice));
                return;
            }
            setCanvasList(outcome.list);
            showCanvas(outcome.project.id, startNodes, [], {
                name: outcome.project.name,
                nodes: startNodes,
                edges: [],
            });
        } finally {
            creatingRef.current = false;
        }
    };

    const enterCanvas = async (id) => {
        const isCurrent = epochCheck();
        const request = ++openRequestRef.current;
        const opened = await openCanvas(scopeRef.current, id, messageText("generationInterrupted"));
        if (!isCurrent() || request !== openRequestRef.current) return;
        if (!opened) {
            setNotice(message("canvasLoadFailed"));
            return;
        }
        showCanvas(id, opened.nodes, opened.edges, opened.stored);
    };

    // Back to the list: the canvas is saved first; what could not be saved is not kept.
    const leaveCanvas = async () => {
        clearTimeout(autosaveTimerRef.current);
        const id = activeIdRef.current;
        if (id !== null && loadedRef.current) {
            const isCurrent = epochCheck();
            const saved = await saveOpenCanvas(id, nodesRef.current, edgesRef.current);
            if (!isCurrent()) return;
            if (!saved) setNotice(message("canvasSaveFailed"));
        }
        closeEditor();
        setMenu(null);
        setSaveError("");
    };

    // Merges `fields` into the node's data (`mergeNodeData`: a field given as undefined is
    // removed, a new task keeps the node's last result); an id no longer on the canvas changes
    // nothing.
    const updateNode = useCallback(
        (nodeId, fields) =>
            setNodes((current) => {
                const index = current.findIndex((node) => node.id === nodeId);
                if (index < 0) return current;
                const data = mergeNodeData(current[index].data, fields);
                const next = current.slice();
                next[index] = { ...current[index], data };
                return next;
            }),
        [setNodes],
    );

    // The card's delete: the node, its edges, its poll loop and its busy mark go; the menu closes.
    const deleteNode = useCallback(
        (nodeId) => {
            setNodes((current) => current.filter((node) => node.id !== nodeId));
            setEdges((current) =>
                current.filter((edge) => edge.source !== nodeId && edge.target !== nodeId),
            );
            pollTickets.withdraw(nodeId);
            setBusyNode((current) => (current === nodeId ? "" : current));
            setMenu(null);
        },
        [setNodes, setEdges, pollTickets],
    );

    const renameCanvasTo = (id, text) => {
        if (listRef.current === null) return;
        const outcome = renameCanvas(scopeRef.current, listRef.current, id, text);
        setCanvasList(outcome.list);
        if (!outcome.stored) setSaveError(message("canvasSaveFailed"));
    };

    const finishRename = (id) => {
        const entry = listRef.current?.find((item) => item.id === id);
        if (!entry) return;
        const name = finishedName(entry.name, messageText("untitledCanvas"));
        if (name !== null) renameCanvasTo(id, name);
    };

    const removeCanvas = async (project) => {
        setNotice("");
        if (listRef.current === null) return;
        const isCurrent = epochCheck();
        const outcome = unlistCanvas(scopeRef.current, listRef.current, project.id);
        if (outcome.error) {
            setSaveError(message(outcome.error));
            return;
        }
        setCanvasList(outcome.list);
        setConfirmRequest(null);
        const deleted = await outcome.deleteRecord();
        if (!deleted && isCurrent()) setSaveError(message("canvasSaveFailed"));
    };

    const runConfirmed = async () => {
        if (!confirmRequest) return;
        if (confirmRequest.kind === "delete") {
            await removeCanvas(confirmRequest.project);
            return;
        }
        setNodes([]);
        setEdges([]);
        setConfirmRequest(null);
    };

    const restoreLegacy = async () => {
        setNotice("");
        const isCurrent = epochCheck();
        const forScope = scopeRef.current;
        const outcome = await restoreLegacyCanvas(forScope, messageText("legacyCanvas"));
        if (!isCurrent()) return;
        if (outcome.notice) {
            setNotice(message(outcome.notice));
            if (outcome.unreadable) {
                setMigrationFailed(false);
                noteLegacyUnreadableReported(forScope);
            }
            return;
        }
        setMigrationFailed(false);
        setCanvasList(outcome.list);
        setNotice(message("canvasRecoveredLegacy"));
    };

    // React Flow's reports of moves, selections, sizes and removals.
    const onNodesChange = useCallback(
        (changes) => setNodes((current) => applyNodeChanges(changes, current)),
        [setNodes],
    );
    const onEdgesChange = useCallback(
        (changes) => setEdges((current) => applyEdgeChanges(changes, current)),
        [setEdges],
    );

    const activeProject =
        activeId === null ? null : (canvasList?.find((entry) => entry.id === activeId) ?? null);

    return {
        scope,
        canvasList,
        activeId,
        activeProject,
        loaded,
        nodes,
        edges,
        notice,
        saveError,
        migrationFailed,
        confirmRequest,
        menu,
        busyNode,
        setNodes,
        setEdges,
        updateNode,
        deleteNode,
        onNodesChange,
        onEdgesChange,
        setMenu,
        setBusyNode,
        setConfirmRequest,
        nodesRef,
        edgesRef,
        activeIdRef,
        mountedRef,
        taskSyncedRef,
        pollTickets,
        createCanvas: createNewCanvas,
        enterCanvas,
        leaveCanvas,
        renameCanvas: renameCanvasTo,
        finishRename,
        removeCanvas,
        runConfirmed,
        restoreLegacyCanvas: restoreLegacy,
        saveCanvas: saveOpenCanvas,
        flushCanvas: () => flushOpenCanvas(scopeRef.current),
    };
}
