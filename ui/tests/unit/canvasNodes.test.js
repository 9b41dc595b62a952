// Node data: the money text, the defaults new nodes take from the studio catalog, node ids, the
// result a node keeps through later tasks, the repair of damaged stored graphs, and the size
// check of a reference picture.

import { File as NodeFile } from "node:buffer";

import { afterEach, describe, expect, it, vi } from "vitest";

import { compressReferenceImage } from "../../src/canvas/compressReferenceImage.js";
import { CANVAS_ID_PATTERN, newCanvasId } from "../../src/canvas/ids.js";
import {
    createImageNode,
    createReferenceNode,
    createVideoNode,
    formatUsd,
    mergeNodeData,
    modelChangeFields,
    nodePrice,
    repairGraph,
    resolutionChangeFields,
    resultTask,
} from "../../src/canvas/nodeModel.js";

describe("formatUsd", () => {
    it.each([
        [0, "$0.0000"],
        [0.005, "$0.0050"],
        [0.0099999, "$0.0100"],
        [0.01, "$0.01"],
        [0.125, "$0.13"],
        [1.005, "$1.00"],
        [12, "$12.00"],
        [1234567.5, "$1234567.50"],
        [-5, "$-5.0000"],
        [undefined, "$0.0000"],
    ])("%s gives %s", (amount, text) => {
        expect(formatUsd(amount)).toBe(text);
    });
});

const imageModel = {
    id: "img-1",
    label: "Image one",
    priceUsd: 0.04,
    ratios: ["16:9", "1:1"],
    sizes: ["2K", "1K"],
    outputFormats: ["webp"],
    acceptsReference: true,
};
const videoModel = (extra) => ({
    id: "vid-1",
    label: "Video one",
    perSecondUsd: { "720p": 0.1, "1080p": 0.2 },
    maxSecondsByResolution: {},
    aspects: ["portrait", "landscape"],
    frames: "either",
    promptSkill: true,
    ...extra,
});

describe("node factories", () => {
    it("give a new image node the first image model's first options", () => {
        const node = createImageNode({ images: [imageModel], videos: [] }, { x: 80, y: 120 });
        expect(node).toMatchObject({ type: "image", position: { x: 80, y: 120 } });
        expect(node.id).toMatch(/^image-\d+-[0-9a-z]{1,5}$/);
        expect(node.data).toEqual({
            kind: "image",
            model: "img-1",
            prompt: "",
            ratio: "16:9",
            size: "2K",
            outputFormat: "webp",
            resolution: "",
            seconds: 5,
            aspect: "",
            mode: "references",
            promptSkill: true,
            useInput: true,
            status: "idle",
            task: null,
            error: null,
        });
        expect(Object.keys(node.data)).toEqual(
            Object.keys(createReferenceNode({ x: 0, y: 0 }).data),
        );
        expect(createImageNode({ images: [], videos: [] }, { x: 0, y: 0 }).data).toMatchObject({
            model: "",
            ratio: "1:1",
            size: "1K",
            outputFormat: "png",
        });
    });

    it.each([
        ["a minimum above five", { minSeconds: 8, maxSecondsByResolution: { "720p": 10 } }, 8],
        ["a minimum below five", { minSeconds: 3 }, 5],
        [
            "a maximum below the minimum",
            { minSeconds: 6, maxSecondsByResolution: { "720p": 4 } },
            4,
        ],
        ["neither", {}, 5],
        ["a maximum for another resolution only", { maxSecondsByResolution: { "1080p": 3 } }, 5],
    ])("give a new video node its duration for %s", (_what, extra, seconds) => {
        const node = createVideoNode(
            { images: [], videos: [videoModel(extra)] },
            { x: 520, y: 120 },
        );
        expect(node.data).toMatchObject({
            kind: "video",
            model: "vid-1",
            resolution: "720p",
            aspect: "portrait",
            seconds,
        });
    });

    it("give a video node without models the neutral values", () => {
        expect(createVideoNode({ images: [], videos: [] }, { x: 0, y: 0 }).data).toMatchObject({
            model: "",
            resolution: "",
            seconds: 5,
            aspect: "landscape",
            promptSkill: true,
            useInput: true,
        });
        expect(createReferenceNode({ x: 1, y: 2 }).data).toMatchObject({
            kind: "reference",
            seconds: 0,
            promptSkill: false,
            useInput: false,
        });
    });

    it("make canvas ids of the stored shape", () => {
        expect(newCanvasId()).toMatch(CANVAS_ID_PATTERN);
    });
});

describe("kept result", () => {
    const task = (id, status, extra) => ({ id, kind: "image", status, urls: [], ...extra });
    const done = (id) => task(id, "succeeded", { urls: [`https://cdn.example/${id}.png`] });

    // One node through a run of task answers, from data stored before results were kept (its
    // succeeded task only): after each, the result it shows.
    it("stays until a newer task succeeds", () => {
        const steps = [
            [{ status: "running", error: null }, "t0"],
            [{ status: "running", task: task("t1", "running") }, "t0"],
            [{ status: "running", task: task("t1", "running") }, "t0"],
            [{ status: "failed", task: task("t1", "failed"), error: "refused" }, "t0"],
            [{ status: "running", task: task("t2", "running"), error: null }, "t0"],
            [{ status: "succeeded", task: task("t2", "succeeded") }, "t0"],
            [{ status: "succeeded", task: done("t3") }, "t3"],
            [{ status: "failed", task: task("t4", "failed") }, "t3"],
            [{ status: "succeeded", task: done("t4") }, "t4"],
        ];
        let data = { kind: "image", status: "succeeded", task: done("t0"), error: null };
        for (const [fields, shown] of steps) {
            data = mergeNodeData(data, fields);
            expect(resultTask(data)?.id).toBe(shown);
        }
        // A node showing its own task's result keeps no copy of it.
        expect(data).not.toHaveProperty("lastResult");
    });

    it("is read back from a stored node only when it is a result", () => {
        const stored = (lastResult) =>
            repairGraph(
                [
                    {
                        id: "n",
                        type: "image",
                        position: { x: 0, y: 0 },
                        data: { kind: "image", task: task("t1", "failed"), lastResult },
                    },
                ],
                [],
            ).nodes[0].data;
        expect(resultTask(stored(done("t0")))?.id).toBe("t0");
        expect(stored(task("t0", "running"))).not.toHaveProperty("lastResult");
        expect(stored("https://cdn.example/t0.png")).not.toHaveProperty("lastResult");
    });
});

describe("stored graphs", () => {
    it("drop what cannot be a node and mend the rest", () => {
        const good = createImageNode({ images: [imageModel], videos: [] }, { x: 5, y: 6 });
        const { nodes, edges } = repairGraph(
            [
                good,
                null,
                { id: "", type: "image" },
                { id: "x", type: "sticky-note", position: { x: 0, y: 0 }, data: {} },
                { ...good, data: { kind: "image" } },
                {
                    id: "video-1",
                    type: "video",
                    position: { x: "far", y: 3 },
                    data: {
                        kind: "image",
                        prompt: 7,
                        status: "running",
                        task: { id: "t1" },
                        seconds: 12,
                        future: "kept",
                        resumePending: "yes",
                    },
                },
                { id: "ref-1", type: "reference", measured: { width: 300, height: 200 } },
                { id: "ref-2", type: "reference", measured: { width: 300, height: -1 } },
            ],
            [
                {
                    id: "e1",
                    source: good.id,
                    target: "video-1",
                    sourceHandle: null,
                    targetHandle: 3,
                },
                { id: "e1", source: "video-1", target: good.id },
                { id: "e2", source: good.id, target: "gone" },
                { id: "e3", source: "ref-1" },
            ],
        );
        expect(nodes.map((node) => node.id)).toEqual([good.id, "video-1", "ref-1", "ref-2"]);
        // A stored card size is kept when it is one.
        expect(nodes[2].measured).toEqual({ width: 300, height: 200 });
        expect(nodes[3]).not.toHaveProperty("measured");
        expect(nodes[0]).toEqual(good);
        expect(nodes[1]).toMatchObject({ type: "video", position: { x: 0, y: 3 } });
        expect(nodes[1].data).toMatchObject({
            kind: "video",
            prompt: "",
            status: "running",
            task: { id: "t1" },
            seconds: 12,
            aspect: "landscape",
            future: "kept",
        });
        expect(nodes[1].data).not.toHaveProperty("resumePending");
        expect(nodes[2]).toMatchObject({
            position: { x: 0, y: 0 },
            data: { kind: "reference", status: "idle" },
        });
        expect(edges).toEqual([
            { id: "e1", source: good.id, target: "video-1", sourceHandle: null },
        ]);
    });
});

describe("option rules", () => {
    const catalog = {
        images: [
            imageModel,
            { id: "img-2", label: "Two", ratios: [], sizes: [], outputFormats: [] },
        ],
        videos: [
            videoModel({ maxSecondsByResolution: { "720p": 15, "1080p": 8 }, frames: "either" }),
            {
                id: "vid-2",
                label: "Short",
                perSecondUsd: { "480p": 0.05 },
                maxSecondsByResolution: { "480p": 10 },
                aspects: [],
                frames: "first",
            },
            {
                id: "vid-3",
                label: "Either",
                perSecondUsd: { "4k": 1 },
                aspects: ["square"],
                frames: "either",
            },
        ],
    };
    const video = (extra) => ({
        kind: "video",
        model: "vid-1",
        resolution: "720p",
        seconds: 12,
        mode: "frames",
        ...extra,
    });

    it.each([
        ["an image node: its model's price", { kind: "image", model: "img-1" }, "$0.04"],
        ["an image node without a listed model", { kind: "image", model: "gone" }, "$0.0000"],
        ["a video node: per second times seconds", video({ seconds: 5 }), "$0.50"],
        ["a video node at a resolution without a price", video({ resolution: "4k" }), "$0.0000"],
    ])("price %s", (_what, data, text) => {
        expect(formatUsd(nodePrice(catalog, data))).toBe(text);
    });

    it.each([
        [
            "to a model allowing 10 s at its first resolution, without a frame choice",
            "vid-2",
            {
                model: "vid-2",
                resolution: "480p",
                seconds: 10,
                aspect: "landscape",
                mode: "references",
            },
        ],
        [
            "to a model with a frame choice, keeping the mode",
            "vid-3",
            { model: "vid-3", resolution: "4k", seconds: 12, aspect: "square", mode: "frames" },
        ],
        ["to a model the catalog does not list", "vid-9", null],
    ])("change a video node's model %s", (_what, id, fields) => {
        expect(modelChangeFields(catalog, video(), id)).toEqual(fields);
    });

    it("change an image node's model to its first options, the prompt left alone", () => {
        const data = { kind: "image", model: "img-1", prompt: "a cat", ratio: "16:9" };
        expect(modelChangeFields(catalog, data, "img-2")).toEqual({
            model: "img-2",
            ratio: "1:1",
            size: "1K",
            outputFormat: "png",
        });
    });

    it("clamp the seconds to the chosen resolution's bounds", () => {
        const model = catalog.videos[0];
        expect(resolutionChangeFields(model, video(), "1080p")).toEqual({
            resolution: "1080p",
            seconds: 8,
        });
        expect(resolutionChangeFields(model, video({ seconds: 0 }), "720p").seconds).toBe(1);
    });
});

// A JPEG is refused by the size its frame header announces before it is decoded, also when the
// segments before that header (a colour profile, an embedded preview) fill more than the part of
// the file read first.
describe("reference image size check", () => {
    function jpeg({ width, height, before }) {
        const parts = [[0xff, 0xd8]];
        for (let left = before; left > 0;) {
            const body = Math.min(left, 65_533);
            const segment = new Uint8Array(4 + body);
            segment.set([0xff, 0xe2, (body + 2) >> 8, (body + 2) & 0xff]);
            parts.push(segment);
            left -= body;
        }
        parts.push([0xff, 0xc0, 0, 17, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3]);
        parts.push(new Uint8Array(9), [0xff, 0xd9]);
        // Node's own File: jsdom's cannot be read as bytes.
        return new NodeFile(
            parts.map((part) => Uint8Array.from(part)),
            "photo.jpg",
            { type: "image/jpeg" },
        );
    }

    afterEach(() => {
        delete globalThis.createImageBitmap;
    });

    it.each([
        [
            "a 60,000 × 60,000 frame after 200 KB of other segments",
            { width: 60_000, height: 60_000, before: 200_000 },
            true,
        ],
        [
            "a 60,000 × 60,000 frame right at the start",
            { width: 60_000, height: 60_000, before: 0 },
            true,
        ],
        [
            "an 800 × 600 frame after 200 KB of other segments",
            { width: 800, height: 600, before: 200_000 },
            false,
        ],
    ])("%s", async (_what, shape, refused) => {
        globalThis.createImageBitmap = vi.fn(() => Promise.reject(new Error("decoded")));
        const outcome = compressReferenceImage(jpeg(shape));
        await expect(outcome).rejects.toThrow(refused ? "image-too-large" : "decoded");
        expect(globalThis.createImageBitmap).toHaveBeenCalledTimes(refused ? 0 : 1);
    });
});
