// Unit-test setup: DOM matchers, a deadline for awaited conditions, a fresh DOM, storage and
// in-memory IndexedDB for every test, no bridge or canvas poll loop left over, and the two layout
// classes, the surface size and the animation frames the graph view needs.

import "@testing-library/jest-dom/vitest";
import "fake-indexeddb/auto";
import { cleanup, configure } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach, vi } from "vitest";

import { stopAllPollLoops } from "../../src/canvas/pollTickets.js";
import { forgetCanvasDatabase, whenCanvasStoreIdle } from "../../src/canvas/store.js";
import { TIME_SCALE } from "../support/timeScale.js";

// findBy… and waitFor wait for a condition up to this deadline (one second by default, too
// short for a page that renders slowly on a busy machine), times the test command's time scale.
configure({ asyncUtilTimeout: 10_000 * TIME_SCALE });
// The limits of vite.config.js, with the scale of this file's start (which follows the load).
vi.setConfig({ testTimeout: 30_000 * TIME_SCALE, hookTimeout: 30_000 * TIME_SCALE });

// jsdom lays nothing out: the graph view only needs these to exist.
globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
};
globalThis.DOMMatrixReadOnly ??= class {
    constructor(transform) {
        const scale = /scale\(([\d.]+)\)/.exec(transform ?? "");
        this.m22 = scale ? Number(scale[1]) : 1;
    }
};

// Animation frames come at once (after the current task), not from jsdom's timer, which a test's
// fake clock would hold back: the canvas draws its cards in turns, one batch a frame.
window.requestAnimationFrame = (callback) => setImmediate(() => callback(performance.now()));
window.cancelAnimationFrame = () => {};

// The graph view draws only the cards in its view, whose size it reads from its element: give it
// a large one (jsdom's would be 0, which the view takes as 500 x 500 px), so that every card of a
// test's canvas is drawn.
const FLOW_SIZE = { offsetWidth: 4000, offsetHeight: 3000 };
for (const [name, size] of Object.entries(FLOW_SIZE)) {
    const own = Object.getOwnPropertyDescriptor(HTMLElement.prototype, name);
    Object.defineProperty(HTMLElement.prototype, name, {
        configurable: true,
        get() {
            return this.classList.contains("react-flow__renderer") ? size : own.get.call(this);
        },
    });
}

beforeEach(() => {
    window.localStorage.clear();
    delete window.__KAVREL__;
    forgetCanvasDatabase();
    stopAllPollLoops();
    globalThis.indexedDB = new IDBFactory();
});

// A canvas view that goes saves its open canvas: that work ends before the next test's database.
afterEach(async () => {
    cleanup();
    await whenCanvasStoreIdle();
});
