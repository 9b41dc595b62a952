// Card sizes and places: the size and handle places the graph view gets for every node (so it
// need not draw a card to measure it), and where a node added from the toolbar goes.

import { describe, expect, it } from "vitest";

import {
    freePlace,
    handlePlaces,
    NODE_GAP,
    nodeSize,
    withLayout,
} from "../../src/canvas/nodeLayout.js";
import { storedNodeData } from "../support/canvasFixtures.js";

const node = (id, type, x, y, measured) => ({
    id,
    type,
    position: { x, y },
    data: storedNodeData(type),
    ...(measured ? { measured } : {}),
});

describe("node layout", () => {
    it("gives each node its measured size, else an estimate from its kind, and its handle places", () => {
        const measured = withLayout(node("a", "image", 0, 0, { width: 300, height: 611 }));
        expect(measured.measured).toEqual({ width: 300, height: 611 });
        expect(measured.handles).toEqual([
            expect.objectContaining({
                type: "target",
                position: "left",
                x: -5,
                y: 300.5,
                width: 10,
                height: 10,
            }),
            expect.objectContaining({ type: "source", position: "right", x: 295, y: 300.5 }),
        ]);

        // A reference card has only its output handle; one with a picture is estimated taller.
        const reference = withLayout(node("r", "reference", 0, 0));
        expect(reference.handles.map((handle) => handle.type)).toEqual(["source"]);
        const withPicture = {
            ...node("p", "reference", 0, 0),
            data: storedNodeData("reference", { referenceImage: "data:image/jpeg;base64,AA" }),
        };
        expect(nodeSize(withPicture).height).toBeGreaterThan(nodeSize(reference).height);
        expect(handlePlaces("video", { width: 300, height: 100 })[1]).toMatchObject({
            x: 295,
            y: 45,
        });
    });

    const image = (x, y) => node(`i${x}-${y}`, "image", x, y, { width: 300, height: 480 });
    const size = { width: 300, height: 200 };
    it.each([
        ["an empty canvas: the place asked for", [], { x: 80, y: 80 }, null, { x: 80, y: 80 }],
        ["a free place asked for", [image(600, 0)], { x: 80, y: 80 }, null, { x: 80, y: 80 }],
        // Below the card it would cover is nearer than beside it.
        [
            "a covered place: the nearest free one",
            [image(80, 80)],
            { x: 128, y: 368 },
            null,
            { x: 128, y: 584 },
        ],
        [
            "covered, and a card below: beside",
            [image(80, 80), image(80, 584)],
            { x: 128, y: 368 },
            null,
            { x: 404, y: 368 },
        ],
        // The view shows only the left card and the room below it.
        [
            "a free place in sight before a nearer one out of it",
            [image(80, 80)],
            { x: 128, y: 368 },
            { x: 0, y: 0, width: 400, height: 900 },
            { x: 80, y: 584 },
        ],
        [
            "no room in sight: the nearest free place",
            [image(80, 80)],
            { x: 128, y: 368 },
            { x: 80, y: 80, width: 300, height: 480 },
            { x: 128, y: 584 },
        ],
    ])("%s", (_what, nodes, wanted, view, place) => {
        expect(freePlace(nodes, size, wanted, view)).toEqual(place);
    });

    it("always finds a place that keeps the gap from every card, also among many", () => {
        const nodes = [];
        for (let i = 0; i < 400; i += 1)
            nodes.push(image((i % 20) * 330, Math.floor(i / 20) * 510));
        const place = freePlace(
            nodes,
            size,
            { x: 500, y: 500 },
            { x: 0, y: 0, width: 2000, height: 1500 },
        );
        for (const other of nodes) {
            const apart =
                place.x >= other.position.x + 300 + NODE_GAP ||
                place.x + size.width + NODE_GAP <= other.position.x ||
                place.y >= other.position.y + 480 + NODE_GAP ||
                place.y + size.height + NODE_GAP <= other.position.y;
            expect(apart).toBe(true);
        }
    });
});
