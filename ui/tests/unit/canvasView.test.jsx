// The Canvas studio against a mocked bridge and an in-memory IndexedDB: the list screen, new
// canvases with and without the studio catalog, opening (with generations that were running),
// renaming, deleting behind the confirmation, the autosave and the flushes on hiding the page,
// changing the account and signing out, and the legacy canvas under strict mode.

import { StrictMode } from "react";
import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CanvasView } from "../../src/canvas/CanvasView.jsx";
import {
    canvasIndexKey,
    legacyCanvasKey,
    loadCanvasRecord,
    readCanvasIndex,
    saveCanvasRecord,
    writeCanvasIndex,
} from "../../src/canvas/store.js";
import { useCanvasWorkspace } from "../../src/canvas/useCanvasWorkspace.js";
import { App } from "../../src/shell/App.jsx";
import { translate } from "../../src/texts/i18n.js";
import { LanguageSelect } from "../../src/texts/LanguageSelect.jsx";
import { LocaleProvider } from "../../src/texts/LocaleContext.jsx";
import { canvasEntry, STUDIO_CATALOG } from "../support/canvasFixtures.js";
import { refuseIndexWrites } from "../support/fullStorage.js";
import { detailTexts, lineText } from "../support/messageLine.js";
import { createMockBridge, signedInHandlers } from "../support/mockBridge.js";
import { until } from "../support/renderApp.jsx";

const EMAIL = "ada@example.com";

function renderCanvas({ handlers = {}, email = EMAIL, locale = "en" } = {}) {
    window.localStorage.setItem("kavrel.desktop.locale", locale);
    const bridge = createMockBridge({ studio_models: { value: STUDIO_CATALOG }, ...handlers });
    window.__KAVREL__ = bridge;
    const tree = (accountEmail) => (
        <StrictMode>
            <LocaleProvider>
                <CanvasView accountEmail={accountEmail} onBalanceChanged={() => {}} />
            </LocaleProvider>
        </StrictMode>
    );
    const view = render(tree(email));
    return { bridge, ...view, switchAccount: (next) => view.rerender(tree(next)) };
}

async function storeCanvas(project, nodes = [], scope = EMAIL) {
    await saveCanvasRecord(scope, project, { nodes, edges: [] });
    writeCanvasIndex(scope, [...readCanvasIndex(scope), project]);
}

// Creates a canvas from the list screen once the list and the catalog are there, and waits for
// its editor; it starts with its two nodes.
async function openNewCanvas(scope = EMAIL) {
    const button = await until(() => screen.getByRole("button", { name: "New canvas" }));
    await until(() => expect(button).toBeEnabled());
    await act(async () => {});
    fireEvent.click(button);
    await until(() => screen.getByRole("button", { name: "Clear canvas" }));
    expect(readCanvasIndex(scope)[0].nodeCount).toBe(2);
    return readCanvasIndex(scope)[0].id;
}

function clearOpenCanvas() {
    fireEvent.click(screen.getByRole("button", { name: "Clear canvas" }));
    fireEvent.click(
        within(screen.getByRole("dialog")).getByRole("button", { name: "Clear canvas" }),
    );
}

const projectRow = (name) =>
    screen.getByRole("textbox", { name: `Canvas name: ${name}` }).closest(".canvas-project");
const listedNames = () =>
    screen.queryAllByRole("textbox", { name: /^Canvas name: / }).map((input) => input.value);

afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
});

describe("list screen", () => {
    it("starts empty, with nothing opened by itself", async () => {
        renderCanvas();
        expect(await screen.findByText("No canvases yet. Create your first one.")).toHaveClass(
            "empty",
        );
        expect(screen.getByText("0 / 50 saved")).toHaveClass("balance-pill");
        expect(screen.getByRole("button", { name: "New canvas" })).toBeEnabled();
        expect(screen.queryByRole("button", { name: "Back to canvases" })).toBeNull();
    });

    it.each([
        ["en", "Canvas name: ", ["1 node", "2 nodes"]],
        ["es", "Nombre del lienzo: ", ["1 nodo", "2 nodos"]],
        ["zh", "画布名称：", ["1 个节点", "2 个节点"]],
    ])("counts each canvas's nodes in %s", async (locale, nameLabel, counts) => {
        await storeCanvas(canvasEntry("one", 2000, { nodeCount: 1 }));
        await storeCanvas(canvasEntry("two", 1000, { nodeCount: 2 }));
        renderCanvas({ locale });
        const row = await until(() =>
            screen
                .getByRole("textbox", { name: `${nameLabel}Canvas one` })
                .closest(".canvas-project"),
        );
        const countOf = (element) => element.querySelector(".fine").textContent.split(" · ")[1];
        const rows = [row, row.parentElement.lastElementChild];
        expect(rows.map(countOf)).toEqual(counts);
    });

    it("shows the catalog's failure with Retry, which loads it again", async () => {
        const { bridge } = renderCanvas({ handlers: { studio_models: { error: "HTTP 502" } } });
        const warning = await screen.findByText(/Could not load the model catalog/);
        expect(lineText(warning)).toBe(
            "Could not load the model catalog. Check your network or service status, then retry.Retry",
        );
        expect(detailTexts(warning)).toEqual(["HTTP 502"]);
        bridge.setHandler("studio_models", { value: STUDIO_CATALOG });
        fireEvent.click(within(warning).getByRole("button", { name: "Retry" }));
        await until(() =>
            expect(screen.queryByText(/Could not load the model catalog/)).toBeNull(),
        );
    });

    // A native text as long as a page is cut on its line, its start and end kept, whole in the
    // tooltip, and set apart for the text direction.
    it("cuts a long native text under the catalog's failure", async () => {
        const error = `studio catalog request failed: ${"e".repeat(10_000)}\u202e: HTTP 502`;
        renderCanvas({ handlers: { studio_models: { error } } });
        const warning = await screen.findByText(/Could not load the model catalog/);
        const detail = warning.querySelector(".message-detail");
        expect(detail).toHaveAttribute("title", error);
        expect(detail.textContent).toMatch(
            /^\u2068studio catalog request failed: e+…e+\u202e: HTTP 502\u2069$/,
        );
        expect(detail.textContent.length).toBeLessThan(250);
    });

    it("refuses a fifty-first canvas and keeps New canvas enabled", async () => {
        const full = Array.from({ length: 50 }, (_, i) => canvasEntry(`canvas-${i}-a`, 1000 + i));
        writeCanvasIndex(EMAIL, full);
        renderCanvas();
        await screen.findByText("50 / 50 saved");
        fireEvent.click(screen.getByRole("button", { name: "New canvas" }));
        expect(
            await screen.findByText(
                "You can save up to 50 canvases. Delete one you no longer need first.",
            ),
        ).toHaveClass("warning");
        expect(screen.getByRole("button", { name: "New canvas" })).toBeEnabled();
        expect(readCanvasIndex(EMAIL)).toHaveLength(50);
    });
});

describe("notices", () => {
    it("are reworded when the language changes", async () => {
        writeCanvasIndex(
            EMAIL,
            Array.from({ length: 50 }, (_, i) => canvasEntry(`canvas-${i}-a`, 1000 + i)),
        );
        window.localStorage.setItem("kavrel.desktop.locale", "en");
        window.__KAVREL__ = createMockBridge({ studio_models: { value: STUDIO_CATALOG } });
        render(
            <LocaleProvider>
                <LanguageSelect label="Language" />
                <CanvasView accountEmail={EMAIL} onBalanceChanged={() => {}} />
            </LocaleProvider>,
        );
        await screen.findByText("50 / 50 saved");
        fireEvent.click(screen.getByRole("button", { name: "New canvas" }));
        await screen.findByText(
            "You can save up to 50 canvases. Delete one you no longer need first.",
        );
        fireEvent.change(screen.getByRole("combobox", { name: "Language" }), {
            target: { value: "zh" },
        });
        expect(screen.getByText(translate("zh", "canvasLimit"))).toHaveClass("warning");
    });
});

describe("new canvas", () => {
    it("starts with an image and a video node and opens at once", async () => {
        renderCanvas();
        const id = await openNewCanvas();
        expect(screen.getByRole("textbox", { name: "Canvas name" })).toHaveValue("Untitled canvas");
        expect(screen.getByText("Balance $0.0050")).toHaveClass("balance-pill");

        const record = await loadCanvasRecord(EMAIL, id);
        expect(record.nodes.map((node) => [node.type, node.position, node.data.model])).toEqual([
            ["image", { x: 80, y: 120 }, "img-1"],
            ["video", { x: 520, y: 120 }, "vid-1"],
        ]);
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        expect(await screen.findByText(/· 2 nodes$/)).toHaveClass("fine");
    });

    it("shows a dash for a balance the studio catalog leaves out", async () => {
        const { balanceUsd: _left, ...withoutBalance } = STUDIO_CATALOG;
        renderCanvas({ handlers: { studio_models: { value: withoutBalance } } });
        await openNewCanvas();
        expect(screen.getByText("Balance —")).toHaveClass("balance-pill");
    });

    it("made before the catalog has loaded, is empty and waits for it on its own page", async () => {
        const { bridge } = renderCanvas({ handlers: { studio_models: "hold" } });
        await until(() => expect(screen.getByRole("button", { name: "New canvas" })).toBeEnabled());
        fireEvent.click(screen.getByRole("button", { name: "New canvas" }));
        await screen.findByRole("button", { name: "Back to canvases" });
        expect(screen.getByText("Reading…")).toBeInTheDocument();
        expect(screen.queryByRole("textbox", { name: "Canvas name" })).toBeNull();
        expect(readCanvasIndex(EMAIL)[0].nodeCount).toBe(0);

        // Strict mode loaded the catalog twice; the first answer is dropped.
        await act(async () => {
            while (bridge.isHeld("studio_models")) bridge.resolve("studio_models", STUDIO_CATALOG);
        });
        expect(await screen.findByRole("textbox", { name: "Canvas name" })).toHaveValue(
            "Untitled canvas",
        );
    });

    it("shows the catalog's failure with Retry on the waiting page", async () => {
        const { bridge } = renderCanvas({
            handlers: { studio_models: { error: "request failed: timeout" } },
        });
        await until(() => expect(screen.getByRole("button", { name: "New canvas" })).toBeEnabled());
        fireEvent.click(screen.getByRole("button", { name: "New canvas" }));
        await screen.findByRole("button", { name: "Back to canvases" });
        const failure = screen.getByText(/Could not load the model catalog/);
        expect(lineText(failure)).toBe(
            "Could not load the model catalog. Check your network or service status, then retry.",
        );
        expect(detailTexts(failure)).toEqual(["request failed: timeout"]);
        bridge.setHandler("studio_models", { value: STUDIO_CATALOG });
        fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        await screen.findByRole("textbox", { name: "Canvas name" });
    });
});

describe("opening", () => {
    it("follows generations that were running again, or marks them interrupted without a task id", async () => {
        const node = (id, data) => ({
            id,
            type: "image",
            position: { x: 0, y: 0 },
            data: { kind: "image", ...data },
        });
        await storeCanvas(canvasEntry("canvas-1-a", 1000, { nodeCount: 3 }), [
            node("image-1", { status: "running", task: { id: "task-7", status: "running" } }),
            node("image-2", { status: "running", task: null }),
            node("image-3", { status: "succeeded", task: { id: "task-6" } }),
        ]);
        renderCanvas();
        await screen.findByText("1 / 50 saved");
        fireEvent.click(
            within(projectRow("Canvas canvas-1-a")).getByRole("button", { name: "Open" }),
        );
        await screen.findByRole("button", { name: "Back to canvases" });
        // Saved 250 ms after opening, with what opening changed: the task with an id is being
        // followed again (no longer waiting to be), the one without is interrupted.
        const saved = await until(async () => {
            const record = await loadCanvasRecord(EMAIL, "canvas-1-a");
            expect(record.updatedAt).toBeGreaterThan(1000);
            return record;
        });
        expect(saved.nodes.map((n) => [n.data.status, n.data.resumePending, n.data.error])).toEqual(
            [
                ["running", false, null],
                [
                    "failed",
                    false,
                    "The previous generation was interrupted before its task id was saved. Try again; if you were charged, check the task history on the website.",
                ],
                ["succeeded", undefined, null],
            ],
        );
    });

    it("stays on the list when the record is gone, and moves an opened canvas to the top", async () => {
        await storeCanvas(canvasEntry("canvas-1-a", 1000));
        await storeCanvas(canvasEntry("canvas-2-b", 2000));
        writeCanvasIndex(EMAIL, [...readCanvasIndex(EMAIL), canvasEntry("canvas-3-c", 500)]);
        renderCanvas();
        await screen.findByText("3 / 50 saved");
        expect(listedNames()).toEqual([
            "Canvas canvas-2-b",
            "Canvas canvas-1-a",
            "Canvas canvas-3-c",
        ]);

        fireEvent.click(
            within(projectRow("Canvas canvas-3-c")).getByRole("button", { name: "Open" }),
        );
        expect(
            await screen.findByText(
                "Could not load this canvas. It may have been deleted or its local data is damaged.",
            ),
        ).toHaveClass("warning");

        fireEvent.click(
            within(projectRow("Canvas canvas-1-a")).getByRole("button", { name: "Open" }),
        );
        fireEvent.click(await screen.findByRole("button", { name: "Back to canvases" }));
        await until(() => expect(listedNames()[0]).toBe("Canvas canvas-1-a"));
        expect(readCanvasIndex(EMAIL)[0].id).toBe("canvas-1-a");
    });
});

describe("renaming", () => {
    it("cuts names to 60, writes every keystroke, and gives a blank name the default on leaving", async () => {
        await storeCanvas(canvasEntry("canvas-1-a", 1000));
        await storeCanvas(canvasEntry("canvas-2-b", 2000));
        renderCanvas();
        const field = await screen.findByRole("textbox", {
            name: "Canvas name: Canvas canvas-1-a",
        });
        expect(field).toHaveAttribute("maxLength", "60");

        fireEvent.change(field, { target: { value: "y".repeat(70) } });
        expect(field).toHaveValue("y".repeat(60));
        expect(readCanvasIndex(EMAIL).map((e) => e.name)).toEqual([
            "Canvas canvas-2-b",
            "y".repeat(60),
        ]);

        fireEvent.change(field, { target: { value: "   " } });
        expect(readCanvasIndex(EMAIL)[1].name).toBe("   ");
        field.focus();
        fireEvent.keyDown(field, { key: "Enter" });
        expect(field).not.toHaveFocus();
        expect(field).toHaveValue("Untitled canvas");
        fireEvent.change(field, { target: { value: "  Spaced  " } });
        fireEvent.blur(field);
        expect(field).toHaveValue("Spaced");
        // Renaming neither reorders nor touches the dates.
        expect(readCanvasIndex(EMAIL).map((e) => [e.name, e.updatedAt])).toEqual([
            ["Canvas canvas-2-b", 2000],
            ["Spaced", 1000],
        ]);
    });

    it("keeps the new name in view when the index cannot be written", async () => {
        await storeCanvas(canvasEntry("canvas-1-a", 1000));
        renderCanvas();
        const field = await screen.findByRole("textbox", {
            name: "Canvas name: Canvas canvas-1-a",
        });
        vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
            throw new DOMException("full", "QuotaExceededError");
        });
        fireEvent.change(field, { target: { value: "Kept" } });
        expect(field).toHaveValue("Kept");
        expect(
            screen.getByText("Could not save the canvas. Check local storage space and retry."),
        ).toHaveClass("error");
        expect(readCanvasIndex(EMAIL)[0].name).toBe("Canvas canvas-1-a");
    });
});

describe("deleting", () => {
    it("needs the dialog's confirmation; Cancel, × and the backdrop delete nothing", async () => {
        await storeCanvas(canvasEntry("canvas-1-a", 1000));
        await storeCanvas(canvasEntry("canvas-2-b", 2000));
        renderCanvas();
        const deleteButton = () =>
            within(projectRow("Canvas canvas-1-a")).getByRole("button", {
                name: "Delete: Canvas canvas-1-a",
            });
        await screen.findByText("2 / 50 saved");

        for (const close of [
            () => fireEvent.click(screen.getByRole("button", { name: "Cancel" })),
            () => fireEvent.click(screen.getByRole("button", { name: "Close" })),
            () => fireEvent.mouseDown(document.querySelector(".modal-backdrop")),
        ]) {
            fireEvent.click(deleteButton());
            const dialog = screen.getByRole("dialog", { name: "Delete" });
            expect(dialog).toHaveTextContent("Delete “Canvas canvas-1-a”? This cannot be undone.");
            expect(within(dialog).getByRole("button", { name: "Cancel" })).toHaveFocus();
            fireEvent.mouseDown(within(dialog).getByText(/cannot be undone/));
            expect(screen.getByRole("dialog")).toBeInTheDocument();
            close();
            expect(screen.queryByRole("dialog")).toBeNull();
        }
        expect(readCanvasIndex(EMAIL)).toHaveLength(2);

        fireEvent.click(deleteButton());
        fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
        expect(screen.queryByRole("dialog")).toBeNull();
        expect(listedNames()).toEqual(["Canvas canvas-2-b"]);
        expect(readCanvasIndex(EMAIL).map((e) => e.id)).toEqual(["canvas-2-b"]);
        await until(async () => expect(await loadCanvasRecord(EMAIL, "canvas-1-a")).toBeNull());
    });
});

describe("saving", () => {
    it("stores a cleared canvas, which stays listed with no nodes", async () => {
        renderCanvas();
        const id = await openNewCanvas();
        fireEvent.click(screen.getByRole("button", { name: "Clear canvas" }));
        const dialog = screen.getByRole("dialog", { name: "Clear canvas" });
        expect(dialog).toHaveTextContent(
            "Clear all nodes and connections in this canvas? This cannot be undone.",
        );
        fireEvent.click(within(dialog).getByRole("button", { name: "Clear canvas" }));
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        expect(await screen.findByText(/· 0 nodes$/)).toBeInTheDocument();
        expect((await loadCanvasRecord(EMAIL, id)).nodes).toEqual([]);
    });

    it("saves twenty quick edits once, 250 ms after the last", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        window.localStorage.setItem("kavrel.desktop.locale", "en");
        const { result } = renderHook(
            () => useCanvasWorkspace({ accountEmail: EMAIL, catalog: STUDIO_CATALOG }),
            {
                wrapper: LocaleProvider,
            },
        );
        await until(() => expect(result.current.canvasList).toEqual([]));
        await act(() => result.current.createCanvas());
        const id = result.current.activeId;
        const puts = vi.spyOn(IDBObjectStore.prototype, "put");

        const nodeId = result.current.nodes[0].id;
        for (let i = 1; i <= 20; i += 1) {
            if (i > 1) await act(() => vi.advanceTimersByTimeAsync(10));
            act(() =>
                result.current.onNodesChange([
                    { type: "position", id: nodeId, position: { x: i, y: i } },
                ]),
            );
        }
        await act(() => vi.advanceTimersByTimeAsync(249));
        expect(puts).not.toHaveBeenCalled();
        await act(() => vi.advanceTimersByTimeAsync(1));
        expect(puts).toHaveBeenCalledTimes(1);
        await until(async () =>
            expect((await loadCanvasRecord(EMAIL, id)).nodes[0].position).toEqual({ x: 20, y: 20 }),
        );
    });

    it("keeps the cards' measured sizes with the next stored change, and saves none for them alone", async () => {
        // The autosave's quiet times are passed on a clock of the test's: a save that should not
        // happen is not merely one a busy machine has not made yet.
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        const quiet = () => act(() => vi.advanceTimersByTimeAsync(400));
        window.localStorage.setItem("kavrel.desktop.locale", "en");
        const { result } = renderHook(
            () => useCanvasWorkspace({ accountEmail: EMAIL, catalog: STUDIO_CATALOG }),
            { wrapper: LocaleProvider },
        );
        await until(() => expect(result.current.canvasList).toEqual([]));
        await act(() => result.current.createCanvas());
        const id = result.current.activeId;
        const [image, video] = result.current.nodes.map((node) => node.id);
        // The save after creating has had its quiet time.
        await quiet();
        const puts = vi.spyOn(IDBObjectStore.prototype, "put");

        // Measured (or measured again, as a picture in a card loads): nothing is written.
        act(() =>
            result.current.onNodesChange([
                { type: "dimensions", id: image, dimensions: { width: 300, height: 479 } },
                { type: "dimensions", id: video, dimensions: { width: 300, height: 489 } },
            ]),
        );
        await quiet();
        expect(puts).not.toHaveBeenCalled();

        // The next change that counts stores them too.
        act(() => result.current.updateNode(image, { prompt: "a harbour" }));
        await quiet();
        await until(() => expect(puts).toHaveBeenCalledTimes(1));
        const stored = (await loadCanvasRecord(EMAIL, id)).nodes;
        expect(stored.map((node) => node.measured)).toEqual([
            { width: 300, height: 479 },
            { width: 300, height: 489 },
        ]);
    });

    it("flushes a change made just before the page is hidden", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        renderCanvas();
        const id = await openNewCanvas();
        clearOpenCanvas();
        window.dispatchEvent(new Event("pagehide"));
        await until(async () => expect((await loadCanvasRecord(EMAIL, id)).nodes).toEqual([]));
        expect(readCanvasIndex(EMAIL)[0].nodeCount).toBe(0);
    });

    it("saves the open canvas under the old account when the account changes, and shows the new one's list", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        await storeCanvas(canvasEntry("canvas-9-z", 1000), [], "bob@example.com");
        const { switchAccount } = renderCanvas();
        const id = await openNewCanvas();
        clearOpenCanvas();

        switchAccount("bob@example.com");
        await until(() => screen.getByText("1 / 50 saved"));
        expect(listedNames()).toEqual(["Canvas canvas-9-z"]);
        await until(async () => expect((await loadCanvasRecord(EMAIL, id)).nodes).toEqual([]));
        expect(readCanvasIndex(EMAIL).map((e) => [e.id, e.nodeCount])).toEqual([[id, 0]]);
        expect(readCanvasIndex("bob@example.com").map((e) => e.id)).toEqual(["canvas-9-z"]);
    });
});

// The whole page, signed in, on the Canvas view.
async function renderStudio(overrides = {}) {
    window.localStorage.setItem("kavrel.desktop.locale", "en");
    const bridge = createMockBridge(
        signedInHandlers({ studio_models: { value: STUDIO_CATALOG }, ...overrides }),
    );
    window.__KAVREL__ = bridge;
    render(
        <StrictMode>
            <App />
        </StrictMode>,
    );
    fireEvent.click(await until(() => screen.getByRole("button", { name: "Canvas" })));
    return bridge;
}

// The shell's ask before the window goes, answered by the page.
async function leave(mayStay) {
    let answer;
    await act(async () => {
        answer = await window.__KAVREL__.leave({ mayStay });
    });
    return answer;
}

const SAVE_FAILED = "Could not save the canvas. Check local storage space and retry.";

// The autosave never runs in these tests (its timer is faked): only the store before leaving can
// keep the change.
describe("before the page is left", () => {
    it("stores a change made just before the window closes, before it answers", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        await renderStudio();
        const id = await openNewCanvas();
        clearOpenCanvas();
        expect(await leave(true)).toEqual({ stored: true });
        expect((await loadCanvasRecord(EMAIL, id)).nodes).toEqual([]);
        expect(readCanvasIndex(EMAIL)[0].nodeCount).toBe(0);
    });

    it("waits for the save of a view that has just gone", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        await renderStudio();
        const id = await openNewCanvas();
        clearOpenCanvas();
        fireEvent.click(screen.getByRole("button", { name: "Connect" }));
        expect(await leave(false)).toEqual({ stored: true });
        // The index is written once the record is: both are done when the page answers.
        expect(readCanvasIndex(EMAIL)[0].nodeCount).toBe(0);
        expect((await loadCanvasRecord(EMAIL, id)).nodes).toEqual([]);
    });

    it("keeps the window open with the reason when it cannot store, and lets it go when asked again", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        const bridge = await renderStudio();
        await openNewCanvas();
        clearOpenCanvas();
        const refused = refuseIndexWrites();
        const told = { stored: false, stay: true, reason: SAVE_FAILED };
        expect(await leave(true)).toEqual(told);
        const dialog = screen.getByRole("alertdialog", {
            name: "Your latest changes could not be saved",
        });
        expect(within(dialog).getByText(SAVE_FAILED)).toHaveClass("error");
        const keepWorking = within(dialog).getByRole("button", { name: "Keep working" });
        await until(() => expect(keepWorking).toHaveFocus());

        // Closed again while the dialog says why: the window goes.
        expect(await leave(true)).toEqual({ ...told, stay: false });
        // Keep working: the next close tries again and keeps the window once more.
        fireEvent.click(keepWorking);
        expect(screen.queryByRole("alertdialog")).toBeNull();
        expect(await leave(true)).toEqual(told);
        fireEvent.click(screen.getByRole("button", { name: "Quit without saving" }));
        expect(bridge.commands()).toContain("quit_app");
        // The session ending never waits for the user.
        fireEvent.click(screen.getByRole("button", { name: "Keep working" }));
        expect(await leave(false)).toEqual({ ...told, stay: false });
        expect(screen.queryByRole("alertdialog")).toBeNull();
        // With room again, the close stores and goes.
        refused.mockRestore();
        expect(await leave(true)).toEqual({ stored: true });
        expect(readCanvasIndex(EMAIL)[0].nodeCount).toBe(0);
    });

    it("stores the open canvas under its account before signing out", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        const bridge = await renderStudio({ logout: "hold" });
        const id = await openNewCanvas();
        clearOpenCanvas();
        fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
        await until(() => expect(bridge.isHeld("logout")).toBe(true));
        expect((await loadCanvasRecord(EMAIL, id)).nodes).toEqual([]);
        await act(async () => bridge.resolve("logout", null));
        await until(() => screen.getByRole("button", { name: "Sign in with browser" }));
        expect(window.localStorage.getItem(canvasIndexKey("anonymous"))).toBeNull();
    });

    it("stays signed in and says why when the open canvas cannot be stored first", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
        const bridge = await renderStudio();
        await openNewCanvas();
        clearOpenCanvas();
        refuseIndexWrites();
        fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
        const line = await until(() => screen.getByRole("alert"));
        expect(line).toHaveTextContent(
            `Signing out did not complete: this computer is still signed in.${SAVE_FAILED}`,
        );
        expect(bridge.commands()).not.toContain("logout");
        expect(screen.getByRole("button", { name: "Clear canvas" })).toBeInTheDocument();
    });
});

describe("earlier storage forms", () => {
    const legacyCanvas = JSON.stringify({
        nodes: [1, 2, 3].map((i) => ({
            id: `image-${i}`,
            type: "image",
            position: { x: i, y: i },
            data: { kind: "image" },
        })),
        edges: [],
    });

    it("migrate the single canvas once under strict mode's double start", async () => {
        window.localStorage.setItem(legacyCanvasKey(EMAIL), legacyCanvas);
        renderCanvas();
        expect(
            await screen.findByRole("textbox", { name: "Canvas name: Previous canvas" }),
        ).toBeInTheDocument();
        expect(screen.getByText(/· 3 nodes$/)).toBeInTheDocument();
        expect(screen.queryByRole("button", { name: "Restore previous canvas" })).toBeNull();
        expect(readCanvasIndex(EMAIL)).toHaveLength(1);
        expect(window.localStorage.getItem(legacyCanvasKey(EMAIL))).toBeNull();
    });

    it("wait beside an existing index until restored, then come first", async () => {
        await storeCanvas(canvasEntry("canvas-1-a", 1000));
        window.localStorage.setItem(legacyCanvasKey(EMAIL), legacyCanvas);
        renderCanvas();
        expect(await screen.findByText(/Could not migrate the old canvas/)).toHaveClass("warning");
        fireEvent.click(screen.getByRole("button", { name: "Restore previous canvas" }));
        expect(
            await screen.findByText(
                "Recovered the canvas records an earlier version kept in local storage.",
            ),
        ).toBeInTheDocument();
        expect(listedNames()).toEqual(["Previous canvas", "Canvas canvas-1-a"]);
        expect(screen.queryByRole("button", { name: "Restore previous canvas" })).toBeNull();
    });

    // A single canvas whose text cannot be read can never be migrated: it is said once, never
    // offered for a restore, and its text stays where it is.
    it.each([
        ["alone", async () => {}],
        ["beside an existing index", () => storeCanvas(canvasEntry("canvas-1-a", 1000))],
    ])("that cannot be read are reported once, %s, and kept", async (_what, before) => {
        await before();
        window.localStorage.setItem(legacyCanvasKey(EMAIL), "{broken");
        const unreadable = /The old canvas from an earlier version is damaged and cannot be read/;
        const first = renderCanvas();
        expect(await screen.findByText(unreadable)).toHaveClass("warning");
        expect(screen.queryByText(/Could not migrate the old canvas/)).toBeNull();
        expect(screen.queryByRole("button", { name: "Restore previous canvas" })).toBeNull();
        first.unmount();

        renderCanvas();
        await until(() => expect(screen.getByRole("button", { name: "New canvas" })).toBeEnabled());
        await act(async () => {});
        expect(screen.queryByText(unreadable)).toBeNull();
        expect(screen.queryByText(/Could not migrate the old canvas/)).toBeNull();
        expect(screen.queryByRole("button", { name: "Restore previous canvas" })).toBeNull();
        expect(window.localStorage.getItem(legacyCanvasKey(EMAIL))).toBe("{broken");
    });

    it("rebuild a lost index from the database and say so", async () => {
        await saveCanvasRecord(EMAIL, canvasEntry("canvas-1-a", 1000, { name: "" }), {
            nodes: [],
            edges: [],
        });
        renderCanvas();
        expect(
            await screen.findByText(
                "Rebuilt the canvas list from the canvases saved in this app's database.",
            ),
        ).toBeInTheDocument();
        expect(listedNames()).toEqual(["Untitled canvas"]);
        expect(readCanvasIndex(EMAIL).map((e) => e.id)).toEqual(["canvas-1-a"]);
    });
});
