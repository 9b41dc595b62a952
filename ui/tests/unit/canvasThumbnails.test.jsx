// Thumbnails of the pictures the cards show small: their size, one made per picture and one at a
// time, shown once made, and the picture itself where none can be made. Making them from real
// pictures is the browser tests' part (jsdom has no decoder).

import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";

import { CardPicture } from "../../src/canvas/CardPicture.jsx";
import {
    forgetThumbnails,
    setThumbnailMaker,
    thumbnailSize,
    THUMBNAIL_BOX,
} from "../../src/canvas/thumbnails.js";
import { settleAll, until } from "../support/renderApp.jsx";

const picture = (name) => `data:image/jpeg;base64,${btoa(name)}`;

// A maker the test answers by hand: each call waits until `finish(url, answer)`.
function manualMaker() {
    const pending = new Map();
    const calls = [];
    const make = (url) =>
        new Promise((resolve, reject) => {
            calls.push(url);
            pending.set(url, { resolve, reject });
        });
    const finish = async (url, answer) => {
        await until(() => expect(pending.has(url)).toBe(true));
        await act(async () => {
            if (answer instanceof Error) pending.get(url).reject(answer);
            else pending.get(url).resolve(answer);
        });
    };
    return { make, calls, finish };
}

const shownSources = (container) =>
    [...container.querySelectorAll("img, .picture-pending")].map((element) =>
        element.tagName === "IMG" ? element.getAttribute("src") : "pending",
    );

afterEach(() => setThumbnailMaker(null));

describe("thumbnail size", () => {
    it.each([
        ["a 4:3 photo at twice the box", [1280, 960, 2], { width: 560, height: 420 }],
        ["a portrait photo is bounded by the height", [960, 1280, 2], { width: 360, height: 480 }],
        ["a screen of twice the pixels", [1280, 960, 4], { width: 1120, height: 840 }],
        ["a thin strip keeps a pixel", [4000, 2, 2], { width: 560, height: 1 }],
        ["a picture that already fits", [560, 420, 2], null],
        ["a small picture is never enlarged", [48, 32, 2], null],
    ])("%s", (_name, [width, height, scale], size) => {
        expect(thumbnailSize(width, height, THUMBNAIL_BOX, scale)).toEqual(size);
    });
});

describe("card pictures", () => {
    it("show a placeholder, then the thumbnail, made once per picture and one at a time", async () => {
        const maker = manualMaker();
        setThumbnailMaker(maker.make);
        const [a, b] = [picture("a"), picture("b")];
        const { container } = render(
            <>
                <CardPicture url={a} alt="" />
                <CardPicture url={a} alt="" />
                <CardPicture url={b} alt="" />
            </>,
        );
        expect(shownSources(container)).toEqual(["pending", "pending", "pending"]);
        // The second picture waits until the first is made.
        await until(() => expect(maker.calls).toEqual([a]));
        await settleAll();
        expect(maker.calls).toEqual([a]);
        await maker.finish(a, "data:image/jpeg;base64,dGh1bWItYQ==");
        await until(() => expect(maker.calls).toEqual([a, b]));
        expect(shownSources(container)).toEqual([
            "data:image/jpeg;base64,dGh1bWItYQ==",
            "data:image/jpeg;base64,dGh1bWItYQ==",
            "pending",
        ]);
        // A picture that cannot be made smaller is shown as it is.
        await maker.finish(b, new Error("The source image could not be decoded."));
        expect(shownSources(container)).toEqual([
            "data:image/jpeg;base64,dGh1bWItYQ==",
            "data:image/jpeg;base64,dGh1bWItYQ==",
            b,
        ]);
    });

    it("show a result address as it is, and forget thumbnails with their canvas", async () => {
        const maker = manualMaker();
        setThumbnailMaker(maker.make);
        const first = render(<CardPicture url="https://cdn.example/t1.png" alt="" />);
        expect(shownSources(first.container)).toEqual(["https://cdn.example/t1.png"]);
        first.unmount();

        const a = picture("a");
        const shown = render(<CardPicture url={a} alt="" />);
        await maker.finish(a, "data:image/jpeg;base64,dGh1bWI=");
        shown.unmount();
        expect(
            render(<CardPicture url={a} alt="" />).container.querySelector("img"),
        ).not.toBeNull();
        forgetThumbnails();
        const again = render(<CardPicture url={a} alt="" />);
        expect(shownSources(again.container)).toEqual(["pending"]);
        await until(() => expect(maker.calls).toEqual([a, a]));

        // A picture still waiting for its turn when its canvas closes is never decoded.
        const b = picture("b");
        const waiting = render(<CardPicture url={b} alt="" />);
        again.unmount();
        waiting.unmount();
        forgetThumbnails();
        await maker.finish(a, "data:image/jpeg;base64,dGh1bWI=");
        await settleAll();
        expect(maker.calls).toEqual([a, a]);
    });
});
