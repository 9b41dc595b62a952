// Shared data of the canvas tests: a small studio catalog with one image and one video model, and
// canvas index entries.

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
