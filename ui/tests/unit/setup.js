// Unit-test setup: DOM matchers, a fresh DOM and storage for every test, and no bridge left over.

import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach } from "vitest";

beforeEach(() => {
    window.localStorage.clear();
    delete window.__KAVREL__;
});

afterEach(() => {
    cleanup();
});
