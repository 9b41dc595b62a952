// The editor screen of the open canvas: the toolbar (back to the list, the canvas's name, the hint,
// the studio balance, the add buttons, Clear canvas), the save error line, and the node graph with
// its add menu and connection rules.

import {
    addEdge,
    Background,
    BackgroundVariant,
    Controls,
    getViewportForBounds,
    ReactFlow,
    useReactFlow,
    useStoreApi,
} from "@xyflow/react";
import { ArrowLeft, Image, ImagePlus, Plus, Video } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

import { ErrorBoundary } from "../shell/ViewBoundary.jsx";
import { useLocale } from "../texts/LocaleContext.jsx";
import { hasMessage } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { CanvasContext } from "./CanvasContext.js";
import { CanvasNameField } from "./CanvasNameField.jsx";
import { connectedInputs } from "./generation.js";
import { freePlace, MAX_ZOOM, MIN_ZOOM, nodeSize, rectInside, withLayout } from "./nodeLayout.js";
import {
    createImageNode,
    createReferenceNode,
    createVideoNode,
    formatBalance,
} from "./nodeModel.js";
import { CANVAS_NODE_TYPES } from "./nodeTypes.js";
import { forgetThumbnails } from "./thumbnails.js";

const PRO_OPTIONS = { hideAttribution: true };

// The back link shared by the editor and the page that waits for the catalog.
export function BackToCanvases({ onLeave }) {
    const { t } = useLocale();
    return (
        <button type="button" className="link canvas-back" onClick={onLeave}>
            <ArrowLeft className="h-4 w-4" aria-hidden="true" /> {t("backToCanvases")}
        </button>
    );
}

const FACTORIES = {
    image: (catalog, position) => createImageNode(catalog, position),
    video: (catalog, position) => createVideoNode(catalog, position),
    reference: (_catalog, position) => createReferenceNode(position),
};

// Where the toolbar's add buttons would put a node, stepping with the number of nodes already
// there; the node goes to the free place nearest to it (`freePlace`).
const TOOLBAR_PLACES = {
    image: (n) => ({ x: 80 + 24 * n, y: 80 + 24 * n }),
    video: (n) => ({ x: 120 + 24 * n, y: 520 + 24 * n }),
    reference: (n) => ({ x: 80 + 24 * n, y: 320 + 24 * n }),
};

const KIND_NAMES = { image: "imageNode", video: "videoNode", reference: "referenceNode" };

// What a screen reader calls each card, in the language shown: its kind and its number among the
// cards of that kind ("Image 2"). Made anew only when cards come or go, not when one moves.
function useNodeNames(nodes, t) {
    const cards = JSON.stringify(nodes.map((node) => [node.type, node.id]));
    return useMemo(() => {
        const names = new Map();
        const counts = {};
        for (const [type, id] of JSON.parse(cards)) {
            counts[type] = (counts[type] ?? 0) + 1;
            names.set(id, `${t(KIND_NAMES[type] ?? "imageNode")} ${counts[type]}`);
        }
        return names;
    }, [cards, t]);
}

// The nodes as the graph view draws them: each with its size and handle places (`withLayout`),
// its name and role for screen readers, and image and video nodes with their connected input's
// preview and expiry (never stored). A node whose display is unchanged keeps its object, so the
// graph view and the memoised cards skip it: what was shown for a node object is kept with it
// (until the object goes), so a render React throws away leaves nothing wrong behind.
function useDisplayNodes(nodes, edges, names, role) {
    const [shownFor] = useState(() => new WeakMap());
    return useMemo(() => {
        const inputs = connectedInputs(nodes, edges);
        return nodes.map((node) => {
            const answer = node.type === "reference" ? undefined : inputs.get(node.id);
            const inputImage = answer?.preview;
            const referenceExpired = answer?.expired === true;
            const name = names.get(node.id);
            const cached = shownFor.get(node);
            if (
                cached &&
                cached.inputImage === inputImage &&
                cached.referenceExpired === referenceExpired &&
                cached.name === name &&
                cached.role === role
            ) {
                return cached.shown;
            }
            let shown = {
                ...withLayout(node),
                ariaLabel: name,
                domAttributes: { "aria-roledescription": role },
            };
            if (node.type !== "reference") {
                const data = { ...node.data, referenceExpired };
                if (inputImage) data.inputImage = inputImage;
                else delete data.inputImage;
                shown = { ...shown, data };
            }
            shownFor.set(node, { inputImage, referenceExpired, name, role, shown });
            return shown;
        });
    }, [shownFor, nodes, edges, names, role]);
}

// The connections as the graph view draws them: named by their two cards, with their role, for
// screen readers (never stored).
function useDisplayEdges(edges, names, t) {
    return useMemo(() => {
        const role = { "aria-roledescription": t("flowEdgeRole") };
        return edges.map((edge) => ({
            ...edge,
            ariaLabel: t("flowEdgeLabel", {
                source: names.get(edge.source) ?? edge.source,
                target: names.get(edge.target) ?? edge.target,
            }),
            domAttributes: role,
        }));
    }, [edges, names, t]);
}

// The part of the graph in sight, in graph coordinates, or null before the surface is ready.
function viewRect({ instance, element }) {
    if (!instance || !element || element.clientWidth === 0) return null;
    const { x, y, zoom } = instance.getViewport();
    return {
        x: -x / zoom,
        y: -y / zoom,
        width: element.clientWidth / zoom,
        height: element.clientHeight / zoom,
    };
}

// The fit-view padding of the graph view's own fit (a tenth of the view on each side).
const FIT_PADDING = 0.1;

// React Flow's controls. Its fit-view button only asks for a fit, which the graph view makes at
// the next animation frame: on a busy machine a press that follows the click at once (a handle
// grabbed to connect it) lands before the view has moved, where the handle no longer is once it
// does. So the view is also fitted at once, the same way; the later fit then changes nothing.
function CanvasControls() {
    const store = useStoreApi();
    const flow = useReactFlow();
    const fitNow = () => {
        const { width, height, minZoom, maxZoom } = store.getState();
        const nodes = flow.getNodes();
        if (nodes.length === 0) return;
        const bounds = flow.getNodesBounds(nodes);
        flow.setViewport(
            getViewportForBounds(bounds, width, height, minZoom, maxZoom, FIT_PADDING),
        );
    };
    return <Controls onFitView={fitNow} />;
}

function AddMenu({ menu, onAdd, onAddConnected }) {
    const { t } = useLocale();
    const items =
        menu.connectFrom === undefined
            ? [
                  ["image", Image, "addImage"],
                  ["video", Video, "addVideo"],
                  ["reference", ImagePlus, "addReference"],
              ]
            : menu.connectFromType === "reference"
              ? [
                    ["image", Image, "addImage"],
                    ["video", Video, "addVideo"],
                ]
              : [["video", Video, "addVideo"]];
    return (
        <div className="canvas-menu" role="menu" style={{ left: menu.left, top: menu.top }}>
            {items.map(([kind, Icon, key]) => (
                <button
                    key={kind}
                    type="button"
                    role="menuitem"
                    onClick={() =>
                        menu.connectFrom === undefined
                            ? onAdd(kind, menu.flow)
                            : onAddConnected(menu.flow, menu.connectFrom, kind)
                    }
                >
                    <Icon className="h-4 w-4" aria-hidden="true" /> {t(key)}
                </button>
            ))}
        </div>
    );
}

function FlowSurface({ workspace, catalog, generate, surfaceRef }) {
    const { t } = useLocale();
    const { nodes, edges, menu, busyNode, setMenu, setNodes, setEdges } = workspace;
    const { updateNode, deleteNode, onNodesChange, onEdgesChange } = workspace;
    const names = useNodeNames(nodes, t);
    const displayNodes = useDisplayNodes(nodes, edges, names, t("flowNodeRole"));
    const displayEdges = useDisplayEdges(edges, names, t);

    const context = useMemo(
        () => ({ catalog, updateNode, deleteNode, generate, busyNode, t }),
        [catalog, updateNode, deleteNode, generate, busyNode, t],
    );
    // The names and tooltips of the graph view's controls, and what it tells screen readers of
    // its cards and connections, in the language shown.
    const ariaLabels = useMemo(
        () => ({
            "node.a11yDescription.default": t("flowNodeHint"),
            "node.a11yDescription.keyboardDisabled": t("flowNodeHintKeys"),
            "node.a11yDescription.ariaLiveMessage": ({ x, y }) => t("flowNodeMoved", { x, y }),
            "edge.a11yDescription.default": t("flowEdgeHint"),
            "controls.ariaLabel": t("canvasControls"),
            "controls.zoomIn.ariaLabel": t("zoomIn"),
            "controls.zoomOut.ariaLabel": t("zoomOut"),
            "controls.fitView.ariaLabel": t("fitView"),
            "controls.interactive.ariaLabel": t("toggleInteractivity"),
        }),
        [t],
    );

    const openMenu = (event, extra = {}) => {
        const point = { x: event.clientX, y: event.clientY };
        const instance = surfaceRef.current.instance;
        const flow = instance ? instance.screenToFlowPosition(point) : point;
        setMenu({ left: point.x, top: point.y, flow, ...extra });
    };

    const addNode = (kind, position) => {
        if (!catalog) return;
        setNodes((current) => [...current, FACTORIES[kind](catalog, position)]);
        setMenu(null);
    };

    const connect = useCallback(
        ({ source, target }) =>
            setEdges((current) =>
                current.some((edge) => edge.source === source && edge.target === target)
                    ? current
                    : addEdge({ id: `xy-edge__${source}-${target}`, source, target }, current),
            ),
        [setEdges],
    );

    const addConnectedNode = (position, sourceId, kind) => {
        if (!catalog) return;
        const node = FACTORIES[kind](catalog, position);
        setNodes((current) => [...current, node]);
        connect({ source: sourceId, target: node.id });
        setMenu(null);
    };

    const onConnectEnd = (event, state) => {
        if (state.toNode || state.isValid) return;
        if (typeof TouchEvent !== "undefined" && event instanceof TouchEvent) return;
        const type = state.fromNode?.type;
        if (type !== "image" && type !== "reference") return;
        openMenu(event, { connectFrom: state.fromNode.id, connectFromType: type });
    };

    return (
        <div
            className="canvas-flow"
            ref={(element) => {
                surfaceRef.current.element = element;
            }}
            onDoubleClick={(event) => {
                const target = event.target;
                if (!(target instanceof Element) || target.closest(".flow-node")) return;
                if (target.closest(".react-flow__pane")) openMenu(event);
            }}
        >
            <ErrorBoundary className="canvas-flow-error" retryLabel={t("retry")}>
                <CanvasContext.Provider value={context}>
                    <ReactFlow
                        nodes={displayNodes}
                        edges={displayEdges}
                        nodeTypes={CANVAS_NODE_TYPES}
                        onNodesChange={onNodesChange}
                        onEdgesChange={onEdgesChange}
                        onConnect={connect}
                        onConnectEnd={onConnectEnd}
                        onPaneContextMenu={(event) => {
                            event.preventDefault();
                            openMenu(event);
                        }}
                        onPaneClick={() => setMenu(null)}
                        onInit={(instance) => {
                            surfaceRef.current.instance = instance;
                        }}
                        zoomOnDoubleClick={false}
                        onlyRenderVisibleElements
                        fitView
                        minZoom={MIN_ZOOM}
                        maxZoom={MAX_ZOOM}
                        proOptions={PRO_OPTIONS}
                        ariaLabelConfig={ariaLabels}
                    >
                        <Background variant={BackgroundVariant.Dots} gap={24} size={1} />
                        <CanvasControls />
                    </ReactFlow>
                </CanvasContext.Provider>
            </ErrorBoundary>
            {menu && <AddMenu menu={menu} onAdd={addNode} onAddConnected={addConnectedNode} />}
        </div>
    );
}

// While the editor is shown, the page around it is laid out to the window's height (the
// "canvas-editing" rules of the style sheet). A class on the page's root says so: a `:has()` rule
// on the root would have the browser restyle the whole page on each card mounted or removed, as
// happens every few frames while the graph is panned or zoomed.
function useEditingClass(sectionRef) {
    useLayoutEffect(() => {
        const root = sectionRef.current?.closest(".app");
        if (!root) return undefined;
        root.classList.add("canvas-editing");
        return () => root.classList.remove("canvas-editing");
    }, [sectionRef]);
}

export function CanvasEditor({ workspace, catalog, generate }) {
    const { t } = useLocale();
    const sectionRef = useRef(null);
    useEditingClass(sectionRef);
    // The cards' thumbnails go with the canvas.
    useEffect(() => forgetThumbnails, []);
    const { activeId, activeProject, saveError, setNodes, nodesRef } = workspace;
    // The graph view's instance and its element, set by the surface.
    const surfaceRef = useRef({ instance: null, element: null });
    // A node from the toolbar goes where no card stands, in sight when there is room; when there
    // is none in sight, the view moves to it.
    const addFromToolbar = (kind) => {
        const current = nodesRef.current;
        const view = viewRect(surfaceRef.current);
        const made = FACTORIES[kind](catalog, TOOLBAR_PLACES[kind](current.length));
        const size = nodeSize(made);
        const position = freePlace(current, size, made.position, view);
        setNodes((latest) => [...latest, { ...made, position }]);
        const { instance } = surfaceRef.current;
        if (view && instance && !rectInside(view, position, size)) {
            instance.setCenter(position.x + size.width / 2, position.y + size.height / 2, {
                zoom: instance.getZoom(),
            });
        }
    };
    return (
        <section className="canvas-page canvas-editor" ref={sectionRef}>
            <div className="canvas-toolbar">
                <div className="canvas-editor-title">
                    <BackToCanvases onLeave={workspace.leaveCanvas} />
                    <CanvasNameField
                        className="canvas-title-input"
                        name={activeProject?.name ?? ""}
                        label={t("canvasName")}
                        onRename={(text) => workspace.renameCanvas(activeId, text)}
                        onFinish={() => workspace.finishRename(activeId)}
                    />
                    <p className="fine">{t("canvasHint")}</p>
                </div>
                <div className="canvas-toolbar-actions">
                    <span className="balance-pill">
                        {t("balanceLabel")} {formatBalance(catalog.balanceUsd)}
                    </span>
                    <button
                        type="button"
                        className="secondary"
                        onClick={() => addFromToolbar("image")}
                    >
                        <Plus className="h-4 w-4" aria-hidden="true" /> {t("addImage")}
                    </button>
                    <button
                        type="button"
                        className="secondary"
                        onClick={() => addFromToolbar("video")}
                    >
                        <Plus className="h-4 w-4" aria-hidden="true" /> {t("addVideo")}
                    </button>
                    <button
                        type="button"
                        className="secondary"
                        onClick={() => addFromToolbar("reference")}
                    >
                        <ImagePlus className="h-4 w-4" aria-hidden="true" /> {t("addReference")}
                    </button>
                    <button
                        type="button"
                        className="link"
                        onClick={() => workspace.setConfirmRequest({ kind: "clear" })}
                    >
                        {t("clearCanvas")}
                    </button>
                </div>
            </div>
            {hasMessage(saveError) && <MessageLine className="error" message={saveError} />}
            <FlowSurface
                key={activeId}
                workspace={workspace}
                catalog={catalog}
                generate={generate}
                surfaceRef={surfaceRef}
            />
        </section>
    );
}
