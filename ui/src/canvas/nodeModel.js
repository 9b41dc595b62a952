// The nodes of a canvas as data: the three kinds, the defaults a new node takes from the studio
// catalog, the duration bounds of video models, the money text, the result a node keeps, changes
// merged into a node's data, and the repair of nodes and edges read back from storage (a damaged
// node is dropped or mended, never a blank page; a measured size that is not one is dropped).

import { newId } from "./ids.js";
import { measuredSize } from "./nodeLayout.js";

export const NODE_KINDS = ["image", "video", "reference"];

// "$" and the amount in fixed-point notation: four decimals below 0.01 (zero and negative amounts
// included), else two. `toFixed` works from the exact value of the double and rounds only exact
// halves up, so 0.125 gives $0.13 and 1.005 (stored just below) gives $1.00. An amount that is not
// a finite number counts as 0.
export function formatUsd(amount) {
    const value = typeof amount === "number" && Number.isFinite(amount) ? amount : 0;
    return `$${value.toFixed(value < 0.01 ? 4 : 2)}`;
}

// A balance the service may leave out: "—" while it is not known, never a made-up $0.0000.
export function formatBalance(amount) {
    return typeof amount === "number" && Number.isFinite(amount) ? formatUsd(amount) : "—";
}

// The shortest and longest duration a video model allows at a resolution: `minSeconds` or 1
// (absent or 0), and the model's maximum for that resolution or 15.
export function videoDurationBounds(model, resolution) {
    const min = Number(model?.minSeconds) || 1;
    const limits = model?.maxSecondsByResolution;
    const max =
        limits && Object.hasOwn(limits, resolution) && typeof limits[resolution] === "number"
            ? limits[resolution]
            : 15;
    return { min, max };
}

// Raised to the lower bound, then lowered to the upper one (so the upper bound wins when the two
// cross).
export function clampSeconds(seconds, { min, max }) {
    return Math.min(Math.max(seconds, min), max);
}

// The data every node carries, with the neutral values of a kind that does not use a member.
function baseData(kind) {
    return {
        kind,
        model: "",
        prompt: "",
        ratio: "",
        size: "",
        outputFormat: "",
        resolution: "",
        seconds: 0,
        aspect: "",
        mode: "references",
        promptSkill: false,
        useInput: false,
        status: "idle",
        task: null,
        error: null,
    };
}

const firstOf = (list, fallback) => (Array.isArray(list) && list.length > 0 ? list[0] : fallback);

function imageData(catalog) {
    const model = firstOf(catalog?.images, null);
    return {
        ...baseData("image"),
        model: model?.id ?? "",
        ratio: firstOf(model?.ratios, "1:1"),
        size: firstOf(model?.sizes, "1K"),
        outputFormat: firstOf(model?.outputFormats, "png"),
        seconds: 5,
        promptSkill: true,
        useInput: true,
    };
}

function videoData(catalog) {
    const model = firstOf(catalog?.videos, null);
    const resolution = resolutionsOf(model)[0] ?? "";
    return {
        ...baseData("video"),
        model: model?.id ?? "",
        resolution,
        seconds: model ? clampSeconds(5, videoDurationBounds(model, resolution)) : 5,
        aspect: firstOf(model?.aspects, "landscape"),
        promptSkill: true,
        useInput: true,
    };
}

// The catalog entry a node's `model` names, among the models of its kind; null when none.
export function modelOf(catalog, data) {
    const list = data.kind === "video" ? catalog?.videos : catalog?.images;
    return (Array.isArray(list) ? list : []).find((model) => model.id === data.model) ?? null;
}

// What one generation of the node costs as its card shows it: an image model's price, or a
// video model's price per second at the node's resolution times its seconds; 0 without either.
export function nodePrice(catalog, data) {
    const model = modelOf(catalog, data);
    if (!model) return 0;
    if (data.kind !== "video") return typeof model.priceUsd === "number" ? model.priceUsd : 0;
    const perSecond = model.perSecondUsd?.[data.resolution];
    return typeof perSecond === "number" && Object.hasOwn(model.perSecondUsd, data.resolution)
        ? perSecond * data.seconds
        : 0;
}

// A video model's resolutions: the member names of its prices, in the service's order.
export function resolutionsOf(model) {
    const prices = model?.perSecondUsd;
    return prices && typeof prices === "object" ? Object.keys(prices) : [];
}

// The members a choice of model writes: the new model's first options, the seconds clamped to
// its bounds, and for video the mode only where the model lets the user choose it. Null when the
// catalog does not list the id.
export function modelChangeFields(catalog, data, id) {
    if (data.kind === "video") {
        const model = (catalog?.videos ?? []).find((entry) => entry.id === id);
        if (!model) return null;
        const resolution = resolutionsOf(model)[0] ?? "";
        return {
            model: id,
            resolution,
            seconds: clampSeconds(data.seconds, videoDurationBounds(model, resolution)),
            aspect: firstOf(model.aspects, "landscape"),
            mode: model.frames === "either" ? data.mode : "references",
        };
    }
    const model = (catalog?.images ?? []).find((entry) => entry.id === id);
    if (!model) return null;
    return {
        model: id,
        ratio: firstOf(model.ratios, "1:1"),
        size: firstOf(model.sizes, "1K"),
        outputFormat: firstOf(model.outputFormats, "png"),
    };
}

export const resolutionChangeFields = (model, data, resolution) => ({
    resolution,
    seconds: clampSeconds(data.seconds, videoDurationBounds(model, resolution)),
});

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

const isResult = (task) =>
    isObject(task) &&
    task.status === "succeeded" &&
    Array.isArray(task.urls) &&
    typeof task.urls[0] === "string" &&
    task.urls[0] !== "";

// The task whose result the node shows and offers: its own task when that succeeded with a
// result, else the earlier result it keeps (`lastResult`), else null. A node keeps its last
// result while a newer task runs and after that task failed, so a picture already paid for is
// never lost to a failure; nodes stored before results were kept have only `task`.
export const resultTask = (data) =>
    isResult(data?.task) ? data.task : isResult(data?.lastResult) ? data.lastResult : null;

// The node's data with `fields` merged in (a field given as undefined is removed). A new `task`
// without a result hands the result the node showed until now on to `lastResult`; a task with a
// result takes its place.
export function mergeNodeData(data, fields) {
    const next = { ...data, ...fields };
    for (const [member, value] of Object.entries(fields)) {
        if (value === undefined) delete next[member];
    }
    if (Object.hasOwn(fields, "task") && fields.task !== data.task) {
        const kept = isResult(next.task) ? null : resultTask(data);
        if (kept) next.lastResult = kept;
        else delete next.lastResult;
    }
    return next;
}

const DATA_OF_KIND = {
    image: imageData,
    video: videoData,
    reference: () => baseData("reference"),
};

function makeNode(kind, data, position) {
    return { id: newId(kind), type: kind, position: { x: position.x, y: position.y }, data };
}

export const createImageNode = (catalog, position) =>
    makeNode("image", imageData(catalog), position);
export const createVideoNode = (catalog, position) =>
    makeNode("video", videoData(catalog), position);
export const createReferenceNode = (position) =>
    makeNode("reference", baseData("reference"), position);

const isFiniteNumber = (value) => typeof value === "number" && Number.isFinite(value);

// The type each member must have; a stored member of another type takes the kind's default.
const MEMBER_CHECKS = {
    model: (v) => typeof v === "string",
    prompt: (v) => typeof v === "string",
    ratio: (v) => typeof v === "string",
    size: (v) => typeof v === "string",
    outputFormat: (v) => typeof v === "string",
    resolution: (v) => typeof v === "string",
    seconds: isFiniteNumber,
    aspect: (v) => typeof v === "string",
    mode: (v) => v === "references" || v === "frames",
    promptSkill: (v) => typeof v === "boolean",
    useInput: (v) => typeof v === "boolean",
    status: (v) => typeof v === "string" && v !== "",
    task: (v) => v === null || isObject(v),
    error: (v) => v === null || typeof v === "string",
};
const OPTIONAL_CHECKS = {
    referenceImage: (v) => typeof v === "string",
    referenceName: (v) => typeof v === "string",
    resumePending: (v) => typeof v === "boolean",
    lastResult: isResult,
};

// One stored node as the editor can hold it, or null when it cannot be one: it needs a text id
// and one of the three types. Everything else is mended from the kind's defaults (without a
// catalog); members of later versions are kept as they are.
function repairNode(raw) {
    if (!isObject(raw) || typeof raw.id !== "string" || raw.id === "") return null;
    if (!NODE_KINDS.includes(raw.type)) return null;
    const stored = isObject(raw.data) ? raw.data : {};
    const defaults = DATA_OF_KIND[raw.type](null);
    const data = { ...stored, kind: raw.type };
    for (const [member, valid] of Object.entries(MEMBER_CHECKS)) {
        data[member] = valid(stored[member]) ? stored[member] : defaults[member];
    }
    for (const [member, valid] of Object.entries(OPTIONAL_CHECKS)) {
        if (!valid(stored[member])) delete data[member];
    }
    const position = isObject(raw.position) ? raw.position : {};
    const node = {
        id: raw.id,
        type: raw.type,
        position: {
            x: isFiniteNumber(position.x) ? position.x : 0,
            y: isFiniteNumber(position.y) ? position.y : 0,
        },
        data,
    };
    const size = measuredSize(raw);
    if (size) node.measured = size;
    return node;
}

const EDGE_OPTIONAL = ["sourceHandle", "targetHandle", "type"];

// An edge joins two nodes of the graph: one whose ends are gone, or that repeats an id, is
// dropped.
function repairEdge(raw, nodeIds) {
    if (!isObject(raw)) return null;
    const { id, source, target } = raw;
    if (typeof id !== "string" || typeof source !== "string" || typeof target !== "string")
        return null;
    if (!nodeIds.has(source) || !nodeIds.has(target)) return null;
    const edge = { id, source, target };
    for (const member of EDGE_OPTIONAL) {
        const value = raw[member];
        if (typeof value === "string" || value === null) edge[member] = value;
    }
    return edge;
}

// The stored graph of a canvas as the editor can show it: nodes that cannot be one are dropped
// (with later copies of an id), the others mended; edges keep only what joins remaining nodes.
export function repairGraph(nodes, edges) {
    const repairedNodes = [];
    const nodeIds = new Set();
    for (const raw of Array.isArray(nodes) ? nodes : []) {
        const node = repairNode(raw);
        if (!node || nodeIds.has(node.id)) continue;
        nodeIds.add(node.id);
        repairedNodes.push(node);
    }
    const repairedEdges = [];
    const edgeIds = new Set();
    for (const raw of Array.isArray(edges) ? edges : []) {
        const edge = repairEdge(raw, nodeIds);
        if (!edge || edgeIds.has(edge.id)) continue;
        edgeIds.add(edge.id);
        repairedEdges.push(edge);
    }
    return { nodes: repairedNodes, edges: repairedEdges };
}
