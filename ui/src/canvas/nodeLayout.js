// The size of node cards on the graph and where new ones go.
//
// The graph view draws every card whose size and handle places it does not know, to measure it:
// opening a canvas of a thousand nodes would draw a thousand cards once. So each node keeps the
// size its card was last measured at (stored with the graph), a node never measured has an
// estimate from its kind, and the handle places follow from the size (each card has its input
// handle in the middle of its left edge and its output handle in the middle of its right edge).
// The graph view then draws only the cards in view, and measures them as they appear.

export const NODE_WIDTH = 300;
// The graph view's zoom limits.
export const MIN_ZOOM = 0.2;
export const MAX_ZOOM = 2;
// The handles' drawn size (the style sheet's "flow-handle").
const HANDLE_SIZE = 10;
// The room kept free around a node placed from the toolbar.
export const NODE_GAP = 24;

// Card heights as they are drawn with a catalog's first model and no result yet; a reference
// card with its picture, and an image or video card with its result, are taller.
const BASE_HEIGHT = { image: 480, video: 490, reference: 200 };
const REFERENCE_PICTURE_HEIGHT = 270;
const RESULT_HEIGHT = 130;

const isSize = (value) =>
    value !== null &&
    typeof value === "object" &&
    Number.isFinite(value.width) &&
    Number.isFinite(value.height) &&
    value.width > 0 &&
    value.height > 0;

// The measured size a node carries ({width, height}), or null.
export const measuredSize = (node) =>
    isSize(node.measured) ? { width: node.measured.width, height: node.measured.height } : null;

// An estimate of a card's size for a node that was never measured.
export function estimatedSize(node) {
    const data = node.data ?? {};
    let height = BASE_HEIGHT[node.type] ?? BASE_HEIGHT.image;
    if (node.type === "reference" && data.referenceImage) height += REFERENCE_PICTURE_HEIGHT;
    if (node.type !== "reference" && (data.task || data.lastResult)) height += RESULT_HEIGHT;
    return { width: NODE_WIDTH, height };
}

export const nodeSize = (node) => measuredSize(node) ?? estimatedSize(node);

// Where the graph view finds the handles of a card of this size, relative to its corner. One list
// per kind and size, shared by every node of that kind and size (a thousand nodes on opening).
const handleLists = new Map();
export function handlePlaces(type, size) {
    const key = `${type === "reference" ? "r" : "n"}${size.width}x${size.height}`;
    let list = handleLists.get(key);
    if (!list) {
        if (handleLists.size > 1000) handleLists.clear();
        list = Object.freeze(makeHandlePlaces(type, size));
        handleLists.set(key, list);
    }
    return list;
}

function makeHandlePlaces(type, { width, height }) {
    const y = height / 2 - HANDLE_SIZE / 2;
    const source = {
        id: null,
        type: "source",
        position: "right",
        x: width - HANDLE_SIZE / 2,
        y,
        width: HANDLE_SIZE,
        height: HANDLE_SIZE,
    };
    if (type === "reference") return [source];
    const target = { ...source, type: "target", position: "left", x: -HANDLE_SIZE / 2 };
    return [target, source];
}

// The node as the graph view gets it: with its size (measured, else estimated) and its handle
// places, so that the view neither draws it to measure it nor waits for that to fit the view.
export function withLayout(node) {
    const size = isSize(node.measured) ? node.measured : estimatedSize(node);
    return { ...node, measured: size, handles: handlePlaces(node.type, size) };
}

const boxOf = (node) => ({ x: node.position.x, y: node.position.y, ...nodeSize(node) });

// Whether a box of `size` at `place` keeps `NODE_GAP` away from every box.
function isFree(boxes, place, size) {
    return boxes.every(
        (box) =>
            place.x >= box.x + box.width + NODE_GAP ||
            place.x + size.width + NODE_GAP <= box.x ||
            place.y >= box.y + box.height + NODE_GAP ||
            place.y + size.height + NODE_GAP <= box.y,
    );
}

// Whether a box of `size` at `place` lies wholly inside `view`.
export const rectInside = (view, place, size) =>
    place.x >= view.x &&
    place.y >= view.y &&
    place.x + size.width <= view.x + view.width &&
    place.y + size.height <= view.y + view.height;

// Where a new card of `size` goes: at `wanted` when nothing stands there; else at the free place
// nearest to it, preferring one inside `view` (the part of the graph in sight, in graph
// coordinates; null when unknown). Free places are looked for beside and below every card and
// on a grid over the view; the one right of all cards is always free.
export function freePlace(nodes, size, wanted, view = null) {
    const boxes = nodes.map(boxOf);
    if (isFree(boxes, wanted, size) && (!view || rectInside(view, wanted, size))) return wanted;
    const candidates = [wanted];
    for (const box of boxes) {
        const right = box.x + box.width + NODE_GAP;
        const below = box.y + box.height + NODE_GAP;
        candidates.push(
            { x: right, y: wanted.y },
            { x: wanted.x, y: below },
            { x: right, y: box.y },
            { x: box.x, y: below },
        );
    }
    if (view) {
        // About forty steps across the view, never closer than twice the gap.
        const step = Math.max(NODE_GAP * 2, view.width / 40);
        for (let y = view.y + NODE_GAP; y + size.height <= view.y + view.height; y += step) {
            for (let x = view.x + NODE_GAP; x + size.width <= view.x + view.width; x += step) {
                candidates.push({ x, y });
            }
        }
    }
    const distance = (place) => Math.hypot(place.x - wanted.x, place.y - wanted.y);
    const rank = (place) => (view && !rectInside(view, place, size) ? 1 : 0);
    candidates.sort((a, b) => rank(a) - rank(b) || distance(a) - distance(b));
    return candidates.find((place) => isFree(boxes, place, size)) ?? wanted;
}
