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
