// Unit-test setup: DOM matchers, a fresh DOM, storage and in-memory IndexedDB for every test, and
// no bridge left over.

import "@testing-library/jest-dom/vitest";
import "fake-indexeddb/auto";
import { cleanup } from "@testing-library/react";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, beforeEach } from "vitest";

import { forgetCanvasDatabase, whenCanvasStoreIdle } from "../../src/canvas/store.js";

beforeEach(() => {
    window.localStorage.clear();
    delete window.__KAVREL__;
    forgetCanvasDatabase();
    globalThis.indexedDB = new IDBFactory();
});

// A canvas view that goes saves its open canvas: that work ends before the next test's database.
afterEach(async () => {
    cleanup();
    await whenCanvasStoreIdle();
});
