// Shared data of the canvas tests: a small studio catalog with one image and one video model,
// canvas index entries and stored node data.

export const STUDIO_CATALOG = {
    balanceUsd: 0.005,
    images: [
        {
            id: "img-1",
            label: "Image one",
            priceUsd: 0.04,
            ratios: ["1:1"],
            sizes: ["1K"],
            outputFormats: ["png"],
        },
    ],
    videos: [
        {
            id: "vid-1",
            label: "Video one",
            perSecondUsd: { "720p": 0.1 },
            maxSecondsByResolution: {},
            aspects: ["landscape"],
        },
    ],
};

// An entry of the canvas index named after its id.
export const canvasEntry = (id, updatedAt = 1000, extra = {}) => ({
    id,
    name: `Canvas ${id}`,
    createdAt: 1000,
    updatedAt,
    nodeCount: 0,
    ...extra,
});

// A node's stored data as the factories write it, with a test model of its kind and a prompt,
// plus `extra`.
export function storedNodeData(kind, extra = {}) {
    const isImage = kind === "image";
    const isVideo = kind === "video";
    return {
        kind,
        model: isImage ? "img-1" : isVideo ? "vid-1" : "",
        prompt: kind === "reference" ? "" : "a lighthouse at dawn",
        ratio: isImage ? "1:1" : "",
        size: isImage ? "1K" : "",
        outputFormat: isImage ? "png" : "",
        resolution: isVideo ? "720p" : "",
        seconds: isVideo ? 6 : isImage ? 5 : 0,
        aspect: isVideo ? "landscape" : "",
        mode: "references",
        promptSkill: kind !== "reference",
        useInput: kind !== "reference",
        status: "idle",
        task: null,
        error: null,
        ...extra,
    };
}

// The sizes the cards of `storedNodeData` are drawn at, as the graph view measures them.
export const CARD_SIZES = {
    image: { width: 300, height: 479 },
    video: { width: 300, height: 489 },
    reference: { width: 300, height: 200 },
};

// A saved canvas of `count` cards in rows of twenty (reference, image, video, ...), each reference
// card feeding the image card beside it. With `sizes` (as this version saves a canvas) each node
// carries its card's size; without, as earlier versions saved it.
export function gridCanvas(count, { sizes = true } = {}) {
    const nodes = [];
    const edges = [];
    const kinds = ["reference", "image", "video"];
    for (let i = 0; i < count; i += 1) {
        const kind = kinds[i % 3];
        const data = storedNodeData(kind, { prompt: kind === "reference" ? "" : `Prompt ${i}` });
        const position = { x: (i % 20) * 360, y: Math.floor(i / 20) * 720 };
        nodes.push({
            id: `${kind}-${i}`,
            type: kind,
            position,
            data,
            ...(sizes ? { measured: CARD_SIZES[kind] } : {}),
        });
        if (kind === "image") {
            edges.push({
                id: `xy-edge__reference-${i - 1}-image-${i}`,
                source: `reference-${i - 1}`,
                target: `image-${i}`,
            });
        }
    }
    return { nodes, edges };
}
