// Identities of canvases and nodes: a prefix, the current time in milliseconds and a short random
// base-36 suffix. `CANVAS_ID_PATTERN` is the exact shape of a canvas id, for telling one apart
// from other text that follows a storage key's prefix.

export const CANVAS_ID_PATTERN = /^canvas-\d+-[0-9a-z]{1,5}$/;

// Up to five base-36 characters: the first digits after the point of a random fraction (a
// fraction of exactly 0 has none, and gives "0").
function randomSuffix() {
    return Math.random().toString(36).slice(2, 7) || "0";
}

export function newId(prefix) {
    return `${prefix}-${Date.now()}-${randomSuffix()}`;
}

export const newCanvasId = () => newId("canvas");
