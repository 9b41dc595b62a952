// Generation for the open canvas: `generate` submits a node's request and follows its task, a
// task of a reopened canvas is followed again, and the task list is synced once per opened
// canvas, on every focus of the window and every 15 s while a node holds a task that still runs
// (also one whose poll loop gave up when the service could not be reached: the sync brings its
// end in). The balance is refreshed when a task ends.

import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

import { DesktopApi, errorText } from "../shell/desktopApi.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import {
    buildStudioRequest,
    connectedInput,
    runPollLoop,
    SYNC_INTERVAL_MS,
    syncChanges,
    taskFields,
    taskOf,
    taskRuns,
} from "./generation.js";
import { mergeNodeData } from "./nodeModel.js";

const hasTaskId = (data) => typeof data?.task?.id === "string" && data.task.id !== "";

export function useGeneration({ workspace, catalog, onBalanceChanged }) {
    const { messageText } = useLocale();
    const { nodes, activeId, loaded, updateNode, setNodes, setBusyNode, pollTickets } = workspace;
    const { nodesRef, edgesRef, activeIdRef, mountedRef, taskSyncedRef } = workspace;

    // The latest of what the loops call back, so a loop started earlier uses today's. Set once a
    // render is committed (before any effect or event of it runs), never by a render React may
    // throw away.
    const latest = useRef({});
    useLayoutEffect(() => {
        latest.current = { catalog, onBalanceChanged, messageText };
    });
    const syncingRef = useRef(false);
    // Counts the canvases shown, so an answer for a canvas that was closed and opened again is
    // dropped as well.
    const shownRef = useRef(0);
    useEffect(() => {
        shownRef.current += 1;
    }, [activeId]);

    const release = useCallback(
        (nodeId) => setBusyNode((current) => (current === nodeId ? "" : current)),
        [setBusyNode],
    );

    const pollTask = useCallback(
        (nodeId, taskId) => {
            const ticket = pollTickets.issue(nodeId);
            runPollLoop(taskId, () => pollTickets.isCurrent(nodeId, ticket), {
                fetchTask: DesktopApi.studioTask,
                update: (fields) => updateNode(nodeId, fields),
                release: () => release(nodeId),
                ended: () => latest.current.onBalanceChanged?.(),
                errorText,
                timeoutText: latest.current.messageText("generationTimeout"),
            });
        },
        [pollTickets, updateNode, release],
    );

    const generate = useCallback(
        async (nodeId) => {
            const node = nodesRef.current.find((candidate) => candidate.id === nodeId);
            const currentCatalog = latest.current.catalog;
            if (!node || !currentCatalog) return;
            const canvasId = activeIdRef.current;
            const shown = shownRef.current;
            const { data } = node;
            if (data.prompt.trim() === "" || data.model === "") return;
            // One request per node at a time: a second press while it runs does nothing.
            if (data.status === "running") return;
            const input = connectedInput(nodesRef.current, edgesRef.current, nodeId)?.input ?? null;
            const isVideo = data.kind === "video";
            const accepts =
                !isVideo &&
                currentCatalog.images.some(
                    (model) => model.id === data.model && model.acceptsReference === true,
                );
            const body = buildStudioRequest(
                { ...data, kind: isVideo ? "video" : "image" },
                input,
                accepts,
            );
            // The node keeps its last result until the new task replaces it: a submit that fails
            // must not lose a picture already paid for.
            updateNode(nodeId, { status: "running", error: null });
            setBusyNode(nodeId);
            const stillOpen = () =>
                mountedRef.current &&
                canvasId !== null &&
                activeIdRef.current === canvasId &&
                shownRef.current === shown;
            let task;
            try {
                task = taskOf(await DesktopApi.studioSubmit(body));
                if (!task || typeof task.id !== "string" || task.id === "") {
                    throw "the studio answer holds no task";
                }
            } catch (error) {
                if (stillOpen()) {
                    updateNode(nodeId, { status: "failed", error: errorText(error) });
                    release(nodeId);
                }
                return;
            }
            if (!stillOpen()) return;
            updateNode(nodeId, taskFields(task));
            pollTask(nodeId, task.id);
        },
        [nodesRef, edgesRef, activeIdRef, mountedRef, updateNode, setBusyNode, release, pollTask],
    );

    const syncTasks = useCallback(async () => {
        if (syncingRef.current) return;
        syncingRef.current = true;
        try {
            const answer = await DesktopApi.studioTasks();
            if (!mountedRef.current) return;
            const result = syncChanges(nodesRef.current, answer);
            if (!result || result.changes.size === 0) return;
            setNodes((current) =>
                current.map((node) =>
                    result.changes.has(node.id)
                        ? { ...node, data: mergeNodeData(node.data, result.changes.get(node.id)) }
                        : node,
                ),
            );
            setBusyNode((current) => (result.ended.has(current) ? "" : current));
            // No poll loop heard the end of these: the balance is read again here.
            if (result.recovered.size > 0) latest.current.onBalanceChanged?.();
        } catch {
            // A failed sync shows nothing; the next one tries again.
        } finally {
            syncingRef.current = false;
        }
    }, [mountedRef, nodesRef, setNodes, setBusyNode]);

    // Tasks that were running when the canvas was saved are followed again, each from its first
    // wait; the last of them stays the busy node. The mirror of the nodes is read, so a second
    // run of this effect for the same change finds nothing left to resume.
    useEffect(() => {
        const pending = nodesRef.current.filter(
            (node) => node.data.resumePending === true && hasTaskId(node.data),
        );
        if (pending.length === 0) return;
        const ids = new Set(pending.map((node) => node.id));
        setNodes((current) =>
            current.map((node) =>
                ids.has(node.id) ? { ...node, data: { ...node.data, resumePending: false } } : node,
            ),
        );
        for (const node of pending) {
            setBusyNode(node.id);
            pollTask(node.id, node.data.task.id);
        }
    }, [nodes, nodesRef, setNodes, setBusyNode, pollTask]);

    // The first sync of an opened or created canvas, once it has a node.
    useEffect(() => {
        if (activeId === null || !loaded || nodes.length === 0 || taskSyncedRef.current) return;
        taskSyncedRef.current = true;
        syncTasks();
    }, [activeId, loaded, nodes, taskSyncedRef, syncTasks]);

    useEffect(() => {
        window.addEventListener("focus", syncTasks);
        return () => window.removeEventListener("focus", syncTasks);
    }, [syncTasks]);

    const following = nodes.some((node) => taskRuns(node.data));
    useEffect(() => {
        if (!following) return undefined;
        const timer = setInterval(syncTasks, SYNC_INTERVAL_MS);
        return () => clearInterval(timer);
    }, [following, syncTasks]);

    return { generate, syncTasks };
}
