// Unit-test setup: DOM matchers, a deadline for awaited conditions, a fresh DOM, storage and
// in-memory IndexedDB for every test, no bridge or canvas poll loop left over, and the two layout
// classes the graph view needs.

import "@testing-library/jest-dom/vitest";
import "fake-indexeddb/auto";
import { cleanup, configure } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach } from "vitest";

import { stopAllPollLoops } from "../../src/canvas/pollTickets.js";
import { forgetCanvasDatabase, whenCanvasStoreIdle } from "../../src/canvas/store.js";

// findBy… and waitFor wait for a condition up to this deadline (one second by default, too
// short for a page that renders slowly on a busy machine).
configure({ asyncUtilTimeout: 10_000 });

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
