// Starts the whole page against a mock bridge, as the desktop shell would show it, with English
// stored as the chosen language unless told otherwise.

import { StrictMode } from "react";
import { act, render } from "@testing-library/react";

import { App } from "../../src/shell/App.jsx";
import { agentsFixture, CATALOG } from "./fixtures.js";
import { createMockBridge, signedInHandlers } from "./mockBridge.js";
import { TIME_SCALE } from "./timeScale.js";

export const EMAIL = "ada@example.com";
export const SELECTIONS_KEY = `kavrel.desktop.model-selection.v1.${EMAIL}`;

export function renderApp(handlers, { locale = "en", storage = {} } = {}) {
    if (locale !== null) window.localStorage.setItem("kavrel.desktop.locale", locale);
    for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
    const bridge = createMockBridge(handlers);
    window.__KAVREL__ = bridge;
    const view = render(
        <StrictMode>
            <App />
        </StrictMode>,
    );
    return { bridge, ...view };
}

// A signed-in start with the sample catalogue and the agents in `installed` installed.
export function renderSignedIn({
    installed = [],
    configured = [],
    catalog = CATALOG,
    launch = {},
    overrides = {},
    ...options
} = {}) {
    return renderApp(
        signedInHandlers({
            load_catalog: { value: catalog },
            detect_agents: { value: agentsFixture({ installed, configured }) },
            launch_status: { value: launch },
            ...overrides,
        }),
        options,
    );
}

// Lets pending promise callbacks run.
export const settleAll = () => act(async () => {});

// Waits, with a deadline (times TIME_SCALE; by default that of Testing Library's own waits, as the
// unit tests' setup sets it), until `check` stops throwing, and answers what it gave. It yields on
// real immediate callbacks (the in-memory database's), so it also works while timeouts are faked.
export async function until(check, deadlineMs = 10_000) {
    const end = Date.now() + deadlineMs * TIME_SCALE;
    for (;;) {
        try {
            return await check();
        } catch (error) {
            if (Date.now() > end) throw error;
            await act(() => new Promise((resolve) => setImmediate(resolve)));
        }
    }
}

export const storedSelections = () => JSON.parse(window.localStorage.getItem(SELECTIONS_KEY));
