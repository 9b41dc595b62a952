// The canvas editor and its generation steps against a mocked bridge and an in-memory database,
// on fake timers: the generate button's rules, one submit per node, answers dropped after the
// canvas was closed, resuming with exactly one poll loop, the card's delete ending a loop,
// sign-out stopping every loop, one sync at a time, autosaves only for what is stored, and the
// input-method-aware prompt field.

import { StrictMode } from "react";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { CanvasView } from "../../src/canvas/CanvasView.jsx";
import { InlineTextField } from "../../src/canvas/InlineTextField.jsx";
import { NODE_GAP, nodeSize } from "../../src/canvas/nodeLayout.js";
import { stopAllPollLoops } from "../../src/canvas/pollTickets.js";
import {
    loadCanvasRecord,
    readCanvasIndex,
    saveCanvasRecord,
    writeCanvasIndex,
} from "../../src/canvas/store.js";
import { LocaleProvider } from "../../src/texts/LocaleContext.jsx";
import { canvasEntry, STUDIO_CATALOG, storedNodeData } from "../support/canvasFixtures.js";
import { detailTexts, lineText } from "../support/messageLine.js";
import { createMockBridge } from "../support/mockBridge.js";
import { until } from "../support/renderApp.jsx";

const EMAIL = "ada@example.com";

const imageNode = (id, extra, x = 0) => ({
    id,
    type: "image",
    position: { x, y: 0 },
    data: storedNodeData("image", { prompt: "a cat", ...extra }),
});
const runningTask = (id) => ({ id, kind: "image", status: "running", error: null, urls: [] });

async function storeCanvas(id, nodes, edges = []) {
    const project = canvasEntry(id, 1000, { nodeCount: nodes.length });
    await saveCanvasRecord(EMAIL, project, { nodes, edges });
    writeCanvasIndex(EMAIL, [...readCanvasIndex(EMAIL), project]);
}

function renderCanvas(handlers = {}, onBalanceChanged = () => {}, locale = "en") {
    window.localStorage.setItem("kavrel.desktop.locale", locale);
    const bridge = createMockBridge({
        studio_models: { value: STUDIO_CATALOG },
        studio_tasks: { value: { tasks: [] } },
        ...handlers,
    });
    window.__KAVREL__ = bridge;
    const view = render(
        <StrictMode>
            <LocaleProvider>
                <CanvasView accountEmail={EMAIL} onBalanceChanged={onBalanceChanged} />
            </LocaleProvider>
        </StrictMode>,
    );
    return { bridge, ...view };
}

async function open(
    id,
    { nameLabel = "Canvas name: ", openLabel = "Open", clear = "Clear canvas" } = {},
) {
    const row = await until(() =>
        screen
            .getByRole("textbox", { name: `${nameLabel}Canvas ${id}` })
            .closest(".canvas-project"),
    );
    fireEvent.click(within(row).getByRole("button", { name: openLabel }));
    await until(() => screen.getByRole("button", { name: clear }));
    await until(() =>
        expect(document.querySelectorAll(".react-flow__node").length).toBeGreaterThan(0),
    );
    // Cards take turns to be drawn: every card's body is there.
    await until(() => expect(document.querySelector(".flow-node-waiting")).toBeNull());
}

const card = (id) => document.querySelector(`[data-id="${id}"] .flow-node`);
// jsdom measures nothing, so the graph view keeps its nodes hidden from the accessibility tree.
const cardButton = (id, name) => {
    const found = [...card(id).querySelectorAll("button")].find(
        (button) =>
            button.textContent.trim() === name || button.getAttribute("aria-label") === name,
    );
    if (!found) throw new Error(`no button ${name} on ${id}`);
    return found;
};
const count = (bridge, command) => bridge.commands().filter((name) => name === command).length;
const useFakeTimeouts = () =>
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

afterEach(() => {
    vi.useRealTimers();
});

describe("node card", () => {
    it("enables Generate only with a model and a prompt that is not blank", async () => {
        await storeCanvas("c1", [
            imageNode("blank", { prompt: "   " }),
            imageNode("nomodel", { model: "" }, 400),
            imageNode("gone", { model: "retired" }, 800),
        ]);
        renderCanvas();
        await open("c1");
        const generate = (id) => cardButton(id, "Generate");
        expect(generate("blank")).toBeDisabled();
        expect(generate("nomodel")).toBeDisabled();
        // A model the catalog no longer lists: no options, no price, still generates.
        expect(generate("gone")).toBeEnabled();
        expect(within(card("gone")).getByText("$0.0000")).toBeInTheDocument();
        expect(within(card("gone")).queryByText("Aspect ratio")).toBeNull();
    });
});

describe("in Chinese", () => {
    it("names the aspects, the controls and the failures in Chinese, and a service error by its message", async () => {
        const video = STUDIO_CATALOG.videos[0];
        const catalog = {
            ...STUDIO_CATALOG,
            videos: [{ ...video, aspects: ["landscape", "portrait", "square-ish"] }],
        };
        await storeCanvas("c1", [
            {
                id: "v1",
                type: "video",
                position: { x: 0, y: 0 },
                data: storedNodeData("video", {
                    status: "failed",
                    error: 'HTTP 402: {"error":{"code":"insufficient_balance","message":"余额不足"}}',
                }),
            },
            imageNode(
                "i1",
                {
                    status: "failed",
                    error: "request failed: Operation timed out after 30010 milliseconds with 0 bytes received",
                },
                400,
            ),
        ]);
        renderCanvas({ studio_models: { value: catalog } }, () => {}, "zh");
        await open("c1", { nameLabel: "画布名称：", openLabel: "打开", clear: "清空画布" });

        const aspect = [...card("v1").querySelectorAll("select")].find((select) =>
            [...select.options].some((option) => option.value === "portrait"),
        );
        expect([...aspect.options].map((option) => [option.value, option.text])).toEqual([
            ["landscape", "横屏"],
            ["portrait", "竖屏"],
            ["square-ish", "square-ish"],
        ]);

        expect(card("v1").querySelector(".flow-error").textContent).toBe("HTTP 402: 余额不足");
        const timedOut = card("i1").querySelector(".flow-error");
        expect(lineText(timedOut)).toBe("服务器响应超时。请稍后重试。");
        expect(detailTexts(timedOut)).toEqual([
            "request failed: Operation timed out after 30010 milliseconds with 0 bytes received",
        ]);

        const controls = [...document.querySelectorAll(".react-flow__controls button")];
        expect(controls.map((button) => [button.title, button.getAttribute("aria-label")])).toEqual(
            [
                ["放大", "放大"],
                ["缩小", "缩小"],
                ["适应画面", "适应画面"],
                ["锁定或解锁画布", "锁定或解锁画布"],
            ],
        );
        expect(document.querySelector(".react-flow__controls")).toHaveAttribute(
            "aria-label",
            "画布控件",
        );
    });
});

// What the graph view tells screen readers, in each language: a connection named by its two
// cards, the cards' and connections' roles, and the keyboard hints.
describe("screen-reader texts", () => {
    const reference = {
        id: "r1",
        type: "reference",
        position: { x: 0, y: 0 },
        data: storedNodeData("reference"),
    };
    it.each([
        [
            "zh",
            { nameLabel: "画布名称：", openLabel: "打开", clear: "清空画布" },
            ["连线：参考图 1 → 图片 1", "连线", "图片 1", "节点"],
            ["按 Enter 或空格键选中节点，", "按 Enter 或空格键选中连线，"],
        ],
        [
            "en",
            {},
            ["Connection from Reference image 1 to Image 1", "connection", "Image 1", "node"],
            [
                "Press Enter or Space to select a node.",
                "Press Enter or Space to select a connection.",
            ],
        ],
        [
            "ja",
            { nameLabel: "キャンバス名：", openLabel: "開く", clear: "キャンバスをクリア" },
            ["接続：参照画像 1 → 画像 1", "接続", "画像 1", "ノード"],
            [
                "Enter キーまたは Space キーでノードを選択し、",
                "Enter キーまたは Space キーで接続を選択し、",
            ],
        ],
        [
            "es",
            { nameLabel: "Nombre del lienzo: ", openLabel: "Abrir", clear: "Vaciar lienzo" },
            ["Conexión de Imagen de referencia 1 a Imagen 1", "conexión", "Imagen 1", "nodo"],
            [
                "Pulsa Intro o Espacio para seleccionar un nodo.",
                "Pulsa Intro o Espacio para seleccionar una conexión.",
            ],
        ],
    ])("in %s", async (locale, labels, [edgeName, edgeRole, nodeName, nodeRole], hints) => {
        await storeCanvas(
            "c1",
            [reference, imageNode("i1", {}, 400)],
            [{ id: "e1", source: "r1", target: "i1" }],
        );
        renderCanvas({}, () => {}, locale);
        await open("c1", labels);
        const edge = await until(() => {
            const found = document.querySelector('[data-id="e1"]');
            expect(found).not.toBeNull();
            return found;
        });
        expect(edge.getAttribute("aria-label")).toBe(edgeName);
        expect(edge.getAttribute("aria-roledescription")).toBe(edgeRole);
        const node = document.querySelector('.react-flow__node[data-id="i1"]');
        expect(node.getAttribute("aria-label")).toBe(nodeName);
        expect(node.getAttribute("aria-roledescription")).toBe(nodeRole);
        const described = (element) =>
            document.getElementById(element.getAttribute("aria-describedby")).textContent;
        expect(described(node)).toContain(hints[0]);
        expect(described(edge)).toContain(hints[1]);
    });
});

describe("toolbar", () => {
    it("puts each new node where no card stands, the first at its kind's stepped place", async () => {
        await storeCanvas("c1", []);
        renderCanvas();
        const row = await until(() =>
            screen
                .getByRole("textbox", { name: "Canvas name: Canvas c1" })
                .closest(".canvas-project"),
        );
        fireEvent.click(within(row).getByRole("button", { name: "Open" }));
        const add = await until(() => screen.getByRole("button", { name: "Add image node" }));
        for (let i = 0; i < 3; i += 1) fireEvent.click(add);
        fireEvent.click(screen.getByRole("button", { name: "Add reference image" }));
        fireEvent.click(screen.getByRole("button", { name: "Add video node" }));
        await until(async () =>
            expect((await loadCanvasRecord(EMAIL, "c1")).nodes).toHaveLength(5),
        );
        const { nodes } = await loadCanvasRecord(EMAIL, "c1");
        expect(nodes.map((node) => node.type)).toEqual([
            "image",
            "image",
            "image",
            "reference",
            "video",
        ]);
        expect(nodes[0].position).toEqual({ x: 80, y: 80 });
        const boxes = nodes.map((node) => ({ ...node.position, ...nodeSize(node) }));
        for (const [i, a] of boxes.entries()) {
            for (const b of boxes.slice(i + 1)) {
                const apart =
                    a.x + a.width + NODE_GAP <= b.x ||
                    b.x + b.width + NODE_GAP <= a.x ||
                    a.y + a.height + NODE_GAP <= b.y ||
                    b.y + b.height + NODE_GAP <= a.y;
                expect(apart, JSON.stringify([a, b])).toBe(true);
            }
        }
    });
});

describe("generation", () => {
    it("submits once per node while its request runs, and follows the task to its end", async () => {
        const balance = vi.fn();
        await storeCanvas("c1", [imageNode("n1")]);
        const { bridge } = renderCanvas({ studio_submit: "hold", studio_task: "hold" }, balance);
        await open("c1");
        useFakeTimeouts();
        const button = cardButton("n1", "Generate");
        fireEvent.click(button);
        fireEvent.click(button);
        expect(count(bridge, "studio_submit")).toBe(1);
        expect(cardButton("n1", "Generating…")).toBeDisabled();
        expect(card("n1")).toHaveClass("running");

        await act(async () => bridge.resolve("studio_submit", { task: runningTask("t1") }));
        await advance(1999);
        expect(count(bridge, "studio_task")).toBe(0);
        await advance(1);
        expect(count(bridge, "studio_task")).toBe(1);
        await act(async () =>
            bridge.resolve("studio_task", {
                task: {
                    ...runningTask("t1"),
                    status: "succeeded",
                    urls: ["https://cdn.example/t1.png"],
                },
            }),
        );
        await until(() => expect(card("n1").querySelector(".flow-output img")).not.toBeNull());
        expect(card("n1").querySelector(".flow-output img").getAttribute("src")).toBe(
            "https://cdn.example/t1.png",
        );
        expect(balance).toHaveBeenCalledTimes(1);
        expect(card("n1")).not.toHaveClass("running");
    });

    it("shows no result address other than https", async () => {
        await storeCanvas("c1", [
            imageNode("n1", {
                status: "succeeded",
                task: { ...runningTask("t1"), status: "succeeded", urls: ["javascript:alert(1)"] },
            }),
        ]);
        renderCanvas();
        await open("c1");
        expect(card("n1").querySelector(".flow-output img")).toBeNull();
        expect(within(card("n1")).getByText("The result will appear here")).toBeInTheDocument();
    });

    it("drops a submit answer that comes after its canvas was closed; reopened, the node is interrupted", async () => {
        await storeCanvas("c1", [imageNode("n1")]);
        const { bridge } = renderCanvas({ studio_submit: "hold" });
        await open("c1");
        fireEvent.click(cardButton("n1", "Generate"));
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        await until(() => screen.getByRole("button", { name: "New canvas" }));
        await act(async () => bridge.resolve("studio_submit", { task: runningTask("t1") }));
        await open("c1");
        await until(() => within(card("n1")).getByText(/The previous generation was interrupted/));
        expect(count(bridge, "studio_task")).toBe(0);
    });

    it("resumes a running task 2 s after opening, with one loop even after a quick reopen", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "running", task: runningTask("t1") })]);
        useFakeTimeouts();
        const { bridge } = renderCanvas({ studio_task: { value: { task: runningTask("t1") } } });
        await open("c1");
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        await open("c1");
        expect(card("n1")).toHaveClass("running");
        await advance(2000);
        expect(count(bridge, "studio_task")).toBe(1);
        await advance(2000);
        expect(count(bridge, "studio_task")).toBe(2);
    });

    it("ends a node's polling when its card deletes it, and every loop on sign-out", async () => {
        await storeCanvas("c1", [
            imageNode("n1", { status: "running", task: runningTask("t1") }),
            imageNode("n2", { status: "running", task: runningTask("t2") }, 400),
        ]);
        useFakeTimeouts();
        const { bridge } = renderCanvas({
            studio_task: (args) => ({ task: runningTask(args.id) }),
        });
        await open("c1");
        await advance(2000);
        const polled = () =>
            bridge.calls.filter((c) => c.command === "studio_task").map((c) => c.args.id);
        expect(polled().sort()).toEqual(["t1", "t2"]);
        fireEvent.click(cardButton("n2", "Delete node"));
        await advance(2000);
        expect(polled().slice(2)).toEqual(["t1"]);
        stopAllPollLoops();
        await advance(10_000);
        expect(polled()).toHaveLength(3);
    });

    it("runs one task-list sync at a time and never sets a timed-out node running again", async () => {
        await storeCanvas("c1", [
            imageNode("n1", {
                status: "failed",
                error: "Generation took too long. Please try again shortly.",
                task: runningTask("t1"),
            }),
        ]);
        const { bridge } = renderCanvas({ studio_tasks: "hold" });
        await open("c1");
        await until(() => expect(count(bridge, "studio_tasks")).toBe(1));
        act(() => window.dispatchEvent(new Event("focus")));
        expect(count(bridge, "studio_tasks")).toBe(1);
        await act(async () => bridge.resolve("studio_tasks", { tasks: [runningTask("t1")] }));
        expect(card("n1")).not.toHaveClass("running");
        act(() => window.dispatchEvent(new Event("focus")));
        expect(count(bridge, "studio_tasks")).toBe(2);
        await act(async () =>
            bridge.resolve("studio_tasks", {
                tasks: [
                    {
                        ...runningTask("t1"),
                        status: "succeeded",
                        urls: ["https://cdn.example/t1.png"],
                    },
                ],
            }),
        );
        await until(() => expect(card("n1").querySelector(".flow-output img")).not.toBeNull());
    });
});

describe("results kept", () => {
    const done = (id) => ({
        ...runningTask(id),
        status: "succeeded",
        urls: [`https://cdn.example/${id}.png`],
    });
    const picture = (id) => card(id).querySelector(".flow-output img")?.getAttribute("src") ?? null;

    it("keeps the earlier picture while a new run starts and when its submit fails", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "succeeded", task: done("t0") })]);
        const { bridge } = renderCanvas({
            studio_submit: "hold",
            studio_tasks: { value: { tasks: [done("t0")] } },
        });
        await open("c1");
        await until(() => expect(count(bridge, "studio_tasks")).toBe(1));
        fireEvent.click(cardButton("n1", "Generate"));
        expect(picture("n1")).toBe("https://cdn.example/t0.png");
        expect(
            within(card("n1").querySelector(".flow-output")).getByText("Generating…"),
        ).toBeInTheDocument();
        // A sync that lists the earlier task does not end the run that waits for its submit.
        act(() => window.dispatchEvent(new Event("focus")));
        await until(() => expect(count(bridge, "studio_tasks")).toBe(2));
        await act(async () => {});
        expect(card("n1")).toHaveClass("running");

        await act(async () => bridge.reject("studio_submit", "HTTP 503"));
        const failure = within(card("n1")).getByText(
            "The server answered with an error (HTTP 503).",
        );
        expect(failure).toHaveClass("error");
        expect(detailTexts(failure)).toEqual(["HTTP 503"]);
        expect(picture("n1")).toBe("https://cdn.example/t0.png");
        expect(card("n1")).not.toHaveClass("running");
    });

    it("keeps it when the canvas is closed while the submit waits, and does not poll it again", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "succeeded", task: done("t0") })]);
        const { bridge } = renderCanvas({ studio_submit: "hold" });
        await open("c1");
        fireEvent.click(cardButton("n1", "Generate"));
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        await until(() => screen.getByRole("button", { name: "New canvas" }));
        await open("c1");
        await until(() => within(card("n1")).getByText(/The previous generation was interrupted/));
        expect(picture("n1")).toBe("https://cdn.example/t0.png");
        expect(card("n1")).not.toHaveClass("running");
        expect(count(bridge, "studio_task")).toBe(0);
    });

    const refused = (id) => ({
        ...runningTask(id),
        status: "failed",
        error: "The prompt was refused by the content filter.",
    });
    const storedText = async () => JSON.stringify((await loadCanvasRecord(EMAIL, "c1")).nodes);
    const failureShown = (id) => card(id).querySelector(".flow-error")?.textContent ?? null;

    // The service takes the new task, which then fails: the picture paid for stays on the card,
    // with the failure beside it, in the stored record and after the canvas is opened again.
    it("keeps the picture beside the failure of a newer task, through a save and a reopen", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "succeeded", task: done("t0") })]);
        useFakeTimeouts();
        renderCanvas({
            studio_submit: { value: { task: runningTask("t1") } },
            studio_task: { value: { task: refused("t1") } },
        });
        await open("c1");
        fireEvent.click(cardButton("n1", "Generate"));
        await advance(2000);
        await until(() =>
            expect(failureShown("n1")).toBe("The prompt was refused by the content filter."),
        );
        expect(picture("n1")).toBe("https://cdn.example/t0.png");
        expect(
            within(card("n1").querySelector(".flow-output")).getByText("Previous result"),
        ).toBeInTheDocument();
        expect(card("n1")).not.toHaveClass("running");

        await advance(250);
        await until(async () => expect(await storedText()).toContain('"id":"t1"'));
        expect(await storedText()).toContain("https://cdn.example/t0.png");

        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        await open("c1");
        expect(picture("n1")).toBe("https://cdn.example/t0.png");
        expect(failureShown("n1")).toBe("The prompt was refused by the content filter.");
    });

    // The canvas is closed while the accepted task runs, and the task fails meanwhile: opening
    // the canvas again, the task sync brings the failure in beside the picture.
    it("keeps the picture when the newer task fails while the canvas is closed", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "succeeded", task: done("t0") })]);
        const { bridge } = renderCanvas({
            studio_submit: { value: { task: runningTask("t1") } },
            studio_task: "hold",
        });
        await open("c1");
        fireEvent.click(cardButton("n1", "Generate"));
        await until(() => expect(card("n1")).toHaveClass("running"));
        await until(() => expect(count(bridge, "studio_submit")).toBe(1));
        await act(async () => {});
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        await until(() => screen.getByRole("button", { name: "New canvas" }));
        expect(await storedText()).toContain("https://cdn.example/t0.png");

        bridge.setHandler("studio_tasks", { value: { tasks: [refused("t1")] } });
        await open("c1");
        await until(() =>
            expect(failureShown("n1")).toBe("The prompt was refused by the content filter."),
        );
        expect(picture("n1")).toBe("https://cdn.example/t0.png");
        expect(card("n1")).not.toHaveClass("running");
    });

    // The service cannot be reached for five polls in a row, then answers again: the sync every
    // 15 s goes on while the task the node holds still runs, and brings its end in.
    it("brings in the result of a task whose polls failed once the service answers again", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "running", task: runningTask("t1") })]);
        useFakeTimeouts();
        let up = false;
        const balance = vi.fn();
        const { bridge } = renderCanvas(
            {
                studio_task: () => {
                    throw "service request failed: connection refused";
                },
                studio_tasks: () => {
                    if (!up) throw "service request failed: connection refused";
                    return { tasks: [done("t1")] };
                },
            },
            balance,
        );
        await open("c1");
        await advance(10_000);
        expect(count(bridge, "studio_task")).toBe(5);
        expect(
            within(card("n1")).getByText("service request failed: connection refused"),
        ).toHaveClass("error");
        expect(card("n1")).not.toHaveClass("running");

        up = true;
        await advance(15_000);
        await until(() => expect(picture("n1")).toBe("https://cdn.example/t1.png"));
        expect(card("n1").querySelector(".flow-error")).toBeNull();
        expect(count(bridge, "studio_task")).toBe(5);
        expect(balance).toHaveBeenCalledTimes(1);

        // Nothing runs any more: the syncs stop.
        const syncs = count(bridge, "studio_tasks");
        await advance(60_000);
        expect(count(bridge, "studio_tasks")).toBe(syncs);
    });
});

describe("autosave", () => {
    it("stores a node change once; opening and selecting leave the record as it is", async () => {
        await storeCanvas("c1", [imageNode("n1")]);
        const writes = vi.spyOn(IDBObjectStore.prototype, "put");
        renderCanvas();
        await open("c1");
        // The save after opening moves the canvas to the top of the list; its record, unchanged,
        // is not written again.
        await until(() => expect(readCanvasIndex(EMAIL)[0].updatedAt).toBeGreaterThan(1000));
        expect(writes).not.toHaveBeenCalled();

        // From here the autosave's quiet time passes on the test's clock: a save that should not
        // happen is not merely one a busy machine has not made yet.
        useFakeTimeouts();
        fireEvent.click(card("n1").querySelector(".flow-node-head strong"));
        await until(() =>
            expect(document.querySelector(".react-flow__node.selected")).not.toBeNull(),
        );
        await advance(400);
        expect(writes).not.toHaveBeenCalled();

        fireEvent.change(card("n1").querySelector("textarea"), { target: { value: "a dog" } });
        await advance(400);
        await until(() => expect(writes).toHaveBeenCalledTimes(1));
        const stored = await loadCanvasRecord(EMAIL, "c1");
        expect(stored.nodes[0].data.prompt).toBe("a dog");
        expect(stored.updatedAt).toBeGreaterThan(1000);
    });

    it("writes the record on the save after opening when opening changed a node or the name", async () => {
        await storeCanvas("c1", [imageNode("n1", { status: "running", task: null })]);
        await storeCanvas("c2", [imageNode("n2")]);
        writeCanvasIndex(
            EMAIL,
            readCanvasIndex(EMAIL).map((entry) =>
                entry.id === "c2" ? { ...entry, name: "Renamed" } : entry,
            ),
        );
        renderCanvas();
        await open("c1");
        await until(async () =>
            expect((await loadCanvasRecord(EMAIL, "c1")).nodes[0].data.status).toBe("failed"),
        );
        fireEvent.click(screen.getByRole("button", { name: "Back to canvases" }));
        const row = await until(() =>
            screen
                .getByRole("textbox", { name: "Canvas name: Renamed" })
                .closest(".canvas-project"),
        );
        fireEvent.click(within(row).getByRole("button", { name: "Open" }));
        await until(async () => expect((await loadCanvasRecord(EMAIL, "c2")).name).toBe("Renamed"));
    });
});

describe("InlineTextField", () => {
    it("reports an input method's text once, when the composition ends or the field is left", () => {
        const onChange = vi.fn();
        const { rerender } = render(
            <InlineTextField value="" placeholder="" className="" onChange={onChange} />,
        );
        const field = screen.getByRole("textbox");

        fireEvent.change(field, { target: { value: "a" } });
        expect(onChange).toHaveBeenLastCalledWith("a");

        fireEvent.compositionStart(field);
        fireEvent.change(field, { target: { value: "an" } });
        fireEvent.change(field, { target: { value: "a你" } });
        // The parent echoing an older value does not disturb the composition.
        rerender(<InlineTextField value="a" placeholder="" className="" onChange={onChange} />);
        expect(field).toHaveValue("a你");
        expect(onChange).toHaveBeenCalledTimes(1);
        fireEvent.compositionEnd(field);
        expect(onChange).toHaveBeenLastCalledWith("a你");
        expect(onChange).toHaveBeenCalledTimes(2);

        fireEvent.compositionStart(field);
        fireEvent.change(field, { target: { value: "a你好" } });
        fireEvent.blur(field);
        expect(onChange).toHaveBeenLastCalledWith("a你好");
        expect(onChange).toHaveBeenCalledTimes(3);

        // A value set from outside replaces the text when no composition runs.
        rerender(<InlineTextField value="reset" placeholder="" className="" onChange={onChange} />);
        expect(field).toHaveValue("reset");
    });
});
