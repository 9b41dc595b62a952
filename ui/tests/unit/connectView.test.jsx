// The Connect view in the whole page: the summary lines, the agent cards and their buttons, the
// list filter, launching, installing, the busy key shared by every action, and answers that
// arrive after the account has changed.

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { agentsFixture, ALL_AGENT_IDS, CATALOG } from "../support/fixtures.js";
import { DETAIL_SHOWN_MAX, shownName } from "../../src/texts/i18n.js";
import { detailTexts } from "../support/messageLine.js";
import { NPM_ECONNREFUSED } from "../support/npmOutputs.js";
import { signedInHandlers } from "../support/mockBridge.js";
import {
    EMAIL,
    renderApp,
    renderSignedIn,
    SELECTIONS_KEY,
    settleAll,
    storedSelections,
} from "../support/renderApp.jsx";

const card = (id) => document.querySelector(`[data-agent="${id}"]`);
const buttonsOf = (id) =>
    within(card(id))
        .getAllByRole("button")
        .map((b) => ({
            name: b.textContent,
            className: b.className,
            disabled: b.disabled,
            title: b.getAttribute("title"),
        }));
const cardsShown = async () => {
    await screen.findByText("Balance $0.50");
    await settleAll();
};
const NOT_AVAILABLE = (command) => `command ${command} is not available yet`;

afterEach(() => vi.restoreAllMocks());

describe("summary", () => {
    it.each([
        [
            "a new key and a working runtime",
            {
                value: {
                    keyMasked: "sk-…9f2c",
                    keyType: "t",
                    created: true,
                    spendLimit: {
                        enabled: true,
                        limitUsd: 5,
                        spentUsd: 5,
                        reached: true,
                        resetAt: null,
                    },
                },
            },
            { value: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true } },
            [
                "API key: sk-…9f2c (created for this setup)",
                "This key has reached its spend limit; calls may be rejected after configuration.",
                "Runtime: Node 20.11.0 · npm 10.2.4",
            ],
        ],
        [
            "a reused key without Node.js",
            { value: { keyMasked: "sk-…1111", keyType: "t", created: false, spendLimit: null } },
            { value: { nodeVersion: null, npmVersion: "10.2.4", ok: false } },
            [
                "API key: sk-…1111 (reusing your existing key)",
                "Runtime: Node — · npm 10.2.4",
                "Node.js is missing; npm-based tools will try to install it automatically",
            ],
        ],
        [
            // The key request failed: no promise that one will be created, the error line says why.
            "a key request that failed and a runtime that never answered",
            { error: "could not provision API key: HTTP 500" },
            { error: NOT_AVAILABLE("runtime_status") },
            ["API key: —", "Runtime: Reading…"],
        ],
    ])("%s", async (_label, key, runtime, lines) => {
        renderSignedIn({ overrides: { ensure_key: key, runtime_status: runtime } });
        await cardsShown();
        const summary = document.querySelector(".summary");
        const texts = [...summary.querySelectorAll("p:not(.eyebrow)")].map((p) => p.textContent);
        expect(texts).toEqual(lines);
    });

    it("reads the key while the load waits for it, in Chinese too", async () => {
        const { bridge } = renderSignedIn({ locale: "zh", overrides: { ensure_key: "hold" } });
        expect(await screen.findByText("API Key：读取中…")).toHaveClass("muted");
        await act(async () =>
            bridge.resolve("ensure_key", {
                keyMasked: "sk-…",
                keyType: "t",
                created: false,
                spendLimit: null,
            }),
        );
        expect(screen.getByText("API Key：sk-…（复用你已有的 Key）")).toBeInTheDocument();
    });

    it("shows the gateway failure under its own label", async () => {
        renderSignedIn({
            overrides: {
                proxy_status: {
                    value: {
                        configured: true,
                        running: false,
                        error: "proxy port 15721 is unavailable: in use",
                    },
                },
            },
        });
        expect(
            await screen.findByText(
                "Local proxy failed to start: The local gateway could not start on port 15721.",
            ),
        ).toHaveClass("warning");
    });

    // Chinese punctuation after every label, and the common failures in Chinese with the native
    // text under them.
    it("speaks Chinese in its error and gateway lines", async () => {
        renderSignedIn({
            locale: "zh",
            overrides: {
                load_catalog: {
                    error: "could not load model catalog: HTTP 500 Internal Server Error",
                },
                proxy_status: {
                    value: {
                        configured: true,
                        running: false,
                        error: "proxy port 15721 is unavailable: Address already in use",
                    },
                },
            },
        });
        const gateway = await screen.findByText(
            "本地代理启动失败：端口 15721 已被其他程序占用。请关闭该程序后重新启动 Kavrel Desktop。",
        );
        expect(gateway).toHaveClass("warning");
        expect(detailTexts(gateway)).toEqual([
            "proxy port 15721 is unavailable: Address already in use",
        ]);
        const error = await screen.findByText("服务器返回了错误（HTTP 500）。");
        expect(error).toHaveClass("error");
        expect(detailTexts(error)).toEqual([
            "could not load model catalog: HTTP 500 Internal Server Error",
        ]);
        await settleAll();
    });

    it("words a time-out in the language shown, and again after a switch", async () => {
        renderSignedIn({
            locale: "ja",
            overrides: {
                ensure_key: {
                    error: "key provisioning request failed: Operation timed out after 30010 milliseconds with 0 bytes received",
                },
            },
        });
        const error = await screen.findByText(
            "サーバーの応答がタイムアウトしました。しばらくしてからもう一度お試しください。",
        );
        fireEvent.change(screen.getByRole("combobox", { name: "言語" }), {
            target: { value: "en" },
        });
        expect(error).toHaveTextContent(
            /^The server did not answer in time\. Try again in a moment\./,
        );
        expect(detailTexts(error)).toEqual([
            "key provisioning request failed: Operation timed out after 30010 milliseconds with 0 bytes received",
        ]);
        await settleAll();
    });

    // The native side names who holds the gateway's port; the page says what that means, in the
    // language shown.
    it.each([
        [
            "en",
            "proxy port 15721 is held by another user's program (user nobody, uid 65534)",
            "Local proxy failed to start: Port 15721 is held by a program of another user of this computer (nobody, uid 65534). Claude Desktop and Gemini CLI would send their requests to that program: do not use them until it has stopped. The local proxy's access token has been replaced; the two tools get the new one when the proxy starts.",
        ],
        [
            "zh",
            "proxy port 15721 is held by another user's program (uid 1001)",
            "本地代理启动失败：端口 15721 被这台电脑上另一个用户的程序占用（uid 1001）。Claude Desktop 和 Gemini CLI 会把请求发给这个程序，在它停止之前请不要使用这两个工具。本地代理的访问令牌已经更换，代理启动时会写入这两个工具。",
        ],
        [
            "en",
            "proxy port 15721 is held by another copy of Kavrelon Desktop",
            "Local proxy failed to start: Another copy of Kavrelon Desktop is running and holds port 15721; while it stays open, Claude Desktop and Gemini CLI use its local proxy.",
        ],
    ])("words a port held by someone else (%s)", async (locale, error, shown) => {
        renderSignedIn({
            locale,
            overrides: { proxy_status: { value: { configured: true, running: false, error } } },
        });
        const line = await screen.findByText(shown);
        expect(line).toHaveClass("warning");
        expect(detailTexts(line)).toEqual([error]);
        await settleAll();
    });

    // Another account's login name of 10,000 characters: the line names it cut, whole in its
    // tooltip, and the native text under it is cut too (its start and its end kept), whole in its
    // tooltip.
    it("cuts a long native text under the line, whole in its tooltip", async () => {
        const name = "n".repeat(10_000);
        const error = `proxy port 15721 is held by another user's program (user ${name}, uid 1001)`;
        renderSignedIn({
            locale: "es",
            overrides: { proxy_status: { value: { configured: true, running: false, error } } },
        });
        const text = await screen.findByText(/^No se pudo iniciar el proxy local: /);
        expect(text.textContent).toContain(`(${shownName(name)}, uid 1001)`);
        // The line's tooltip names the user whole.
        expect(text.getAttribute("title")).toContain(`(${name}, uid 1001)`);
        const [detail] = text.closest("p").querySelectorAll(".message-detail");
        const start = "proxy port 15721 is held by another user's program (user nnn";
        expect(detail.textContent.startsWith(start)).toBe(true);
        expect(detail.textContent.endsWith("nnn, uid 1001)")).toBe(true);
        expect(detail.textContent).toHaveLength(DETAIL_SHOWN_MAX);
        expect(detail.textContent).toContain("…");
        expect(detail).toHaveAttribute("title", error);
        await settleAll();
    });
});

describe("install hint", () => {
    it.each([
        [
            "Linux",
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
            "Install checks the runtime first and sets up Node.js itself when it is missing",
        ],
        [
            "Windows",
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)",
            "Install checks the runtime first and can provision Node.js via Homebrew or winget",
        ],
    ])("tells how Node.js is set up on %s", async (_system, agent, hint) => {
        vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
        renderSignedIn();
        await cardsShown();
        expect(screen.getByText(hint)).toHaveClass("fine");
    });
});

describe("agent cards", () => {
    it("shows thirteen missing agents with one install button each, and none when filtered", async () => {
        renderSignedIn();
        await cardsShown();
        const cards = document.querySelectorAll("article.agent.missing");
        expect([...cards].map((c) => c.dataset.agent)).toEqual(ALL_AGENT_IDS);
        for (const id of ALL_AGENT_IDS) {
            expect(within(card(id)).getByText("Installation not detected")).toHaveClass("muted");
            expect(within(card(id)).getByText("Not installed")).toHaveClass("badge");
            expect(buttonsOf(id)).toEqual([
                id === "claude-desktop"
                    ? {
                          name: "Download",
                          className: "secondary",
                          disabled: false,
                          title: "Open download page",
                      }
                    : {
                          name: "Install this tool",
                          className: "secondary",
                          disabled: false,
                          title: null,
                      },
            ]);
        }
        expect(screen.getByText(/^Install checks the runtime first/)).toHaveClass("fine");
        expect(screen.getByText(/^Install checks the runtime first/).textContent).not.toMatch(
            /Homebrew|winget/,
        );
        expect(screen.getByRole("button", { name: "Configure all (0)" })).toBeDisabled();

        fireEvent.click(screen.getByRole("button", { name: "Show installed only" }));
        expect(document.querySelectorAll("article.agent")).toHaveLength(0);
        expect(screen.getByRole("heading", { name: "Installed tools" })).toBeInTheDocument();
        expect(screen.getByText(/^No installed tools were detected/)).toHaveClass("empty");

        // The filter survives a change of view.
        fireEvent.click(screen.getByRole("button", { name: "Settings" }));
        fireEvent.click(screen.getByRole("button", { name: "Connect" }));
        expect(
            screen.getByRole("button", { name: "Show all supported tools" }),
        ).toBeInTheDocument();
    });

    const CONFIGURE = { name: "Configure", className: "secondary", disabled: false, title: null };
    const UPDATE = { name: "Update", className: "secondary", disabled: false, title: null };
    it.each([
        [
            "launch state unknown: codex",
            {},
            "codex",
            [
                CONFIGURE,
                { name: "Launch CLI", className: "primary", disabled: false, title: null },
                UPDATE,
            ],
            false,
        ],
        [
            "launch state unknown: pi",
            {},
            "pi",
            [
                CONFIGURE,
                { name: "Launch", className: "primary", disabled: false, title: null },
                UPDATE,
            ],
            false,
        ],
        [
            "launch state unknown: Claude Desktop",
            {},
            "claude-desktop",
            [
                CONFIGURE,
                { name: "Launch", className: "primary", disabled: false, title: null },
                {
                    name: "Download",
                    className: "secondary",
                    disabled: false,
                    title: "Open download page",
                },
            ],
            false,
        ],
        [
            "codex desktop app only",
            { "codex-desktop": true, codex: false },
            "codex",
            [
                CONFIGURE,
                {
                    name: "Desktop",
                    className: "primary",
                    disabled: false,
                    title: "Open the Codex desktop app",
                },
                {
                    name: "Launch CLI",
                    className: "secondary",
                    disabled: true,
                    title: "Launch command not found. Reinstall or update this tool.",
                },
                UPDATE,
            ],
            false,
        ],
        [
            "codex desktop app and CLI",
            { "codex-desktop": true, codex: true },
            "codex",
            [
                CONFIGURE,
                {
                    name: "Desktop",
                    className: "primary",
                    disabled: false,
                    title: "Open the Codex desktop app",
                },
                {
                    name: "Launch CLI",
                    className: "secondary",
                    disabled: false,
                    title: "Launch Codex CLI in a terminal",
                },
                UPDATE,
            ],
            false,
        ],
        [
            "pi cannot launch",
            { pi: false },
            "pi",
            [
                CONFIGURE,
                {
                    name: "Launch",
                    className: "primary",
                    disabled: true,
                    title: "Launch command not found. Reinstall or update this tool.",
                },
                UPDATE,
            ],
            true,
        ],
    ])("%s", async (_label, launch, id, buttons, unavailableLine) => {
        renderSignedIn({ installed: ["codex", "pi", "claude-desktop"], launch });
        await cardsShown();
        expect(buttonsOf(id)).toEqual(buttons);
        expect(
            within(card(id)).queryByText(
                "Launch command not found. Reinstall or update this tool.",
            ) !== null,
        ).toBe(unavailableLine);
        const actions = card(id).querySelector(".agent-actions");
        expect(actions.className).toBe(
            id === "codex" ? "agent-actions codex-actions" : "agent-actions",
        );
    });

    it("shows an installed agent's path, badge and chosen models by name", async () => {
        renderSignedIn({
            installed: ["codex", "pi", "opencode"],
            configured: ["codex", "hermes"],
            storage: {
                [SELECTIONS_KEY]: JSON.stringify({
                    codex: ["gpt-6.2-mini", "gone", "gpt-6.2-sol"],
                    pi: ["gone"],
                }),
            },
        });
        await cardsShown();
        expect(within(card("codex")).getByText("/home/ada/.codex/config.toml")).toHaveClass(
            "muted",
        );
        expect(within(card("codex")).getByText("Kavrel configured")).toHaveClass("badge", "ok");
        expect(within(card("codex")).getByText("Model: GPT-6.2 Mini, GPT-6.2 Sol")).toHaveClass(
            "agent-model",
        );
        // None of its ids is left: configuring it would write its default.
        expect(within(card("pi")).getByText("Model: DeepSeek V4.1 Flash")).toBeInTheDocument();
        expect(within(card("opencode")).getByText("Not configured")).toHaveClass("badge");
        // Configured but not installed: the missing card with the configured badge.
        expect(card("hermes")).toHaveClass("agent", "missing");
        expect(within(card("hermes")).getByText("Kavrel configured")).toHaveClass("badge", "ok");
        expect(buttonsOf("hermes").map((b) => b.name)).toEqual(["Install this tool"]);
        expect(screen.getByRole("button", { name: "Configure all (3)" })).toBeEnabled();
    });

    it("joins model names with the enumeration comma in Chinese", async () => {
        renderSignedIn({
            locale: "zh",
            installed: ["codex"],
            storage: {
                [SELECTIONS_KEY]: JSON.stringify({ codex: ["gpt-6.2-sol", "gpt-6.2-mini"] }),
            },
        });
        expect(await screen.findByText("余额 $0.50")).toBeInTheDocument();
        await settleAll();
        expect(card("codex").querySelector(".agent-model").textContent).toMatch(
            /GPT-6\.2 Sol、GPT-6\.2 Mini$/,
        );
    });
});

describe("launching", () => {
    it("asks for a folder where the last launch was, launches there and remembers it", async () => {
        const { bridge } = renderSignedIn({
            installed: ["opencode"],
            overrides: {
                pick_folder: "hold",
                launch_agent: { value: { ok: true, message: "opencode started" } },
            },
            storage: { "kavrel.desktop.last-launch-dir": "/work/old" },
        });
        await cardsShown();
        fireEvent.click(within(card("opencode")).getByRole("button", { name: "Launch" }));
        expect(within(card("opencode")).getByRole("button", { name: "Launching…" })).toBeDisabled();
        expect(within(card("opencode")).getByRole("button", { name: "Configure" })).toBeDisabled();
        expect(screen.getByRole("button", { name: "Show installed only" })).toBeEnabled();
        expect(bridge.calls.at(-1)).toMatchObject({
            command: "pick_folder",
            args: { defaultPath: "/work/old", title: "Choose project folder" },
        });

        await act(async () => bridge.resolve("pick_folder", "/work/new project"));
        expect(bridge.calls.at(-1)).toMatchObject({
            command: "launch_agent",
            args: { agentId: "opencode", cwd: "/work/new project" },
        });
        expect(
            await screen.findByText("OpenCode has been launched in /work/new project."),
        ).toHaveClass("notice");
        expect(window.localStorage.getItem("kavrel.desktop.last-launch-dir")).toBe(
            "/work/new project",
        );
        expect(within(card("opencode")).getByRole("button", { name: "Launch" })).toBeEnabled();

        // A notice on screen follows a change of language; the path in it stays as it was.
        fireEvent.change(screen.getByRole("combobox", { name: "Language" }), {
            target: { value: "zh" },
        });
        expect(screen.getByText("已在 /work/new project 中启动 OpenCode。")).toHaveClass("notice");
    });

    it("says which folders were left off the launched tool's PATH, and why", async () => {
        const leftOff =
            "leaving /home/ana/.local/node/bin off PATH: other users can write to the folder /home/ana/.local/node/bin";
        const { bridge } = renderSignedIn({
            installed: ["pi"],
            overrides: {
                pick_folder: { value: "/work/p" },
                launch_agent: {
                    value: { ok: true, message: "pi started", pathRefused: [leftOff] },
                },
            },
        });
        await cardsShown();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Launch" }));
        const notice = await screen.findByText("Pi has been launched in /work/p.", {
            exact: false,
        });
        expect(notice).toHaveClass("notice");
        expect(notice).toHaveTextContent(
            "/home/ana/.local/node/bin was left off its PATH: other users of this computer can change the folder /home/ana/.local/node/bin. Remove their write access with chmod g-w,o-w /home/ana/.local/node/bin in a terminal.",
        );
        expect(bridge.commands()).toContain("launch_agent");

        fireEvent.change(screen.getByRole("combobox", { name: "Language" }), {
            target: { value: "es" },
        });
        expect(
            screen.getByText("Pi se ha iniciado en /work/p.", { exact: false }),
        ).toHaveTextContent(
            "/home/ana/.local/node/bin se dejó fuera de su PATH: otros usuarios de este equipo pueden cambiar la carpeta /home/ana/.local/node/bin.",
        );
    });

    // Five folders of 4,000 characters: the first three under the notice, the other two folded
    // under a line that counts them; each folder cut on its line and whole in its tooltip, and
    // the command to run whole in an element of its own, for a copy that names the folder.
    it("keeps a long list of folders left off PATH short", async () => {
        const folders = [1, 2, 3, 4, 5].map((n) => `/home/ana/${"d".repeat(3_990)}${n}`);
        const leftOff = folders.map(
            (folder) => `leaving ${folder} off PATH: other users can write to the folder ${folder}`,
        );
        renderSignedIn({
            installed: ["pi"],
            overrides: {
                pick_folder: { value: "/work/p" },
                launch_agent: { value: { ok: true, message: "pi started", pathRefused: leftOff } },
            },
        });
        await cardsShown();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Launch" }));
        const notice = await screen.findByText("Pi has been launched in /work/p.", {
            exact: false,
        });
        const shownItems = notice.querySelectorAll(":scope > .message-item");
        expect(shownItems).toHaveLength(3);
        const more = notice.parentElement.querySelector("details.message-more");
        expect(more.querySelector("summary")).toHaveTextContent("2 more");
        const folded = more.querySelectorAll(".message-item");
        expect(folded).toHaveLength(2);
        [...shownItems, ...folded].forEach((item, i) => {
            const text = item.querySelector(".message-text");
            expect(text.textContent).toContain(shownName(folders[i]));
            expect(text.getAttribute("title").split(folders[i])).toHaveLength(4);
            expect(item.querySelector("code.message-command").textContent).toBe(
                `chmod g-w,o-w ${folders[i]}`,
            );
            expect(item.querySelector(".message-detail")).toHaveAttribute("title", leftOff[i]);
        });
    });

    it("ends quietly when the folder choice is cancelled", async () => {
        const { bridge } = renderSignedIn({
            installed: ["pi"],
            overrides: { pick_folder: { value: null } },
        });
        await cardsShown();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Launch" }));
        await settleAll();
        expect(bridge.commands()).not.toContain("launch_agent");
        expect(document.querySelector(".notice, .content > .error")).toBeNull();
        expect(window.localStorage.getItem("kavrel.desktop.last-launch-dir")).toBeNull();
    });

    it.each([
        [
            "Claude Desktop without a folder",
            "claude-desktop",
            "Launch",
            {},
            "launch_agent",
            { agentId: "claude-desktop", cwd: null },
            "Claude Desktop has been launched.",
        ],
        [
            "the Codex desktop app",
            "codex",
            "Desktop",
            { "codex-desktop": true },
            "launch_codex_desktop",
            {},
            "Codex Desktop has been launched.",
        ],
    ])("opens %s", async (_label, id, button, launch, command, args, notice) => {
        const { bridge } = renderSignedIn({
            installed: [id],
            launch,
            overrides: { [command]: { value: { ok: true, message: "opened" } } },
        });
        await cardsShown();
        fireEvent.click(within(card(id)).getByRole("button", { name: button }));
        expect(await screen.findByText(notice)).toHaveClass("notice");
        expect(bridge.commands()).not.toContain("pick_folder");
        expect(bridge.calls.find((c) => c.command === command).args).toEqual(args);
    });

    it("words a failed launch, the command's text under it", async () => {
        renderSignedIn({
            installed: ["pi"],
            overrides: {
                pick_folder: { value: "/gone" },
                launch_agent: { error: "The selected project folder no longer exists." },
            },
        });
        await cardsShown();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Launch" }));
        const line = await screen.findByText(
            "The project folder you chose no longer exists. Choose another one.",
        );
        expect(line).toHaveClass("error");
        expect(detailTexts(line)).toEqual(["The selected project folder no longer exists."]);
        expect(document.querySelector(".notice")).toBeNull();
    });
});

describe("installing", () => {
    it("marks the agent installed, gives it its default model and refreshes detection, runtime and launch state", async () => {
        const { bridge } = renderSignedIn({
            overrides: {
                install_agent: "hold",
                runtime_status: { value: { nodeVersion: null, npmVersion: null, ok: false } },
            },
        });
        await cardsShown();
        fireEvent.click(within(card("hermes")).getByRole("button", { name: "Install this tool" }));
        expect(
            within(card("hermes")).getByRole("button", { name: "Installing / updating…" }),
        ).toBeDisabled();
        expect(
            within(card("pi")).getByRole("button", { name: "Install this tool" }),
        ).toBeDisabled();

        // Detection does not see it yet; the card keeps it installed all the same.
        bridge.setHandler("runtime_status", {
            value: { nodeVersion: "22.1.0", npmVersion: "10.5.0", ok: true },
        });
        bridge.setHandler("launch_status", { value: { hermes: false } });
        await act(async () =>
            bridge.resolve("install_agent", {
                ok: true,
                message: "Hermes has been installed. Restart it after configuration.",
            }),
        );
        await settleAll();
        expect(
            screen.getByText("Hermes has been installed. Restart it after configuration."),
        ).toHaveClass("notice");
        expect(
            within(card("hermes")).getByRole("heading", { name: "Hermes Agent" }),
        ).toBeInTheDocument();
        expect(card("hermes")).not.toHaveClass("missing");
        expect(within(card("hermes")).getByText("Model: DeepSeek V4.1 Flash")).toBeInTheDocument();
        expect(storedSelections().hermes).toEqual(["deepseek-v4.1-flash-1017"]);
        expect(screen.getByText("Runtime: Node 22.1.0 · npm 10.5.0")).toBeInTheDocument();
        expect(within(card("hermes")).getByRole("button", { name: "Launch" })).toBeDisabled();
        expect(bridge.commands().slice(-4)).toEqual([
            "install_agent",
            "detect_agents",
            "runtime_status",
            "launch_status",
        ]);
    });

    it("only reports the opened download page for Claude Desktop", async () => {
        const { bridge } = renderSignedIn({
            overrides: {
                install_agent: {
                    value: {
                        ok: true,
                        message:
                            "Opened the Claude Desktop download page. Install it, then reopen Kavrel Desktop.",
                    },
                },
            },
        });
        await cardsShown();
        const before = bridge.calls.length;
        fireEvent.click(within(card("claude-desktop")).getByRole("button", { name: "Download" }));
        expect(await screen.findByText(/^Opened the Claude Desktop download page/)).toHaveClass(
            "notice",
        );
        expect(bridge.commands().slice(before)).toEqual(["install_agent"]);
        expect(card("claude-desktop")).toHaveClass("missing");
        expect(storedSelections()).toEqual({});
    });

    // The native side's notices of a finished install, worded in the language shown; one it does
    // not know stays as it came.
    it.each([
        [
            "zh",
            "pi",
            "Pi has been installed. Restart it after configuration.",
            "Pi 已安装。配置后请重启它。",
        ],
        ["ja", "pi", "Pi has been updated.", "Pi をアップデートしました。"],
        ["es", "pi", "Pi has been installed or updated.", "Pi se ha instalado o actualizado."],
        [
            "zh",
            "claude-desktop",
            "Opened the Claude Desktop download page. Install it, then reopen Kavrel Desktop.",
            "已打开 Claude Desktop 下载页面。安装后请重新打开 Kavrel Desktop。",
        ],
        [
            "zh",
            "pi",
            "Pi was set up in a way this page does not know.",
            "Pi was set up in a way this page does not know.",
        ],
    ])("words the notice of a finished install in %s (%s: %s)", async (locale, id, said, shown) => {
        renderSignedIn({
            locale,
            overrides: { install_agent: { value: { ok: true, message: said } } },
        });
        await screen.findByText(/\$0\.50/);
        await settleAll();
        fireEvent.click(within(card(id)).getAllByRole("button").at(-1));
        expect(await screen.findByText(shown)).toHaveClass("notice");
        await settleAll();
    });

    it("gives an installed agent an empty choice when no catalogue is held", async () => {
        renderSignedIn({
            overrides: {
                load_catalog: { error: "catalog request failed: timed out" },
                install_agent: { value: { ok: true, message: "done" } },
            },
        });
        await cardsShown();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Install this tool" }));
        expect(
            await within(card("pi")).findByText("Model: Click Configure to choose a model"),
        ).toBeInTheDocument();
        expect(storedSelections().pi).toEqual([]);
    });
});

describe("a failed install or update", () => {
    // The error line and the folded native text under it.
    const failureShown = async () => {
        const line = await screen.findByText((_text, element) => element.matches("p.error"));
        const details = document.querySelector("details.message-log");
        return { line, details };
    };

    const DISK_FULL =
        "Claude Code was not installed completely: the disk is full (npm: no space left on device). Free some space, then install it again.";
    const NPM_EACCES = [
        "npm error code EACCES",
        "npm error syscall mkdir",
        "npm error path /usr/lib/node_modules/@anthropic-ai",
        "npm error errno -13",
        "npm error Error: EACCES: permission denied, mkdir '/usr/lib/node_modules/@anthropic-ai'",
        "npm error The operation was rejected by your operating system.",
    ].join("\n");
    const npmCode = (code, reason) =>
        [
            `npm error code ${code}`,
            `npm error errno ${code}`,
            `npm error request to https://registry.npmjs.org/@anthropic-ai%2fclaude-code failed, reason: ${reason}`,
        ].join("\n");

    it.each([
        // The reported case: npm's whole log, no tool named.
        [
            "en",
            false,
            NPM_ECONNREFUSED,
            "Claude Code could not be installed: the npm package registry could not be reached.",
        ],
        ["zh", false, NPM_ECONNREFUSED, "Claude Code 安装失败：无法连接 npm 软件包仓库。"],
        [
            "ja",
            true,
            npmCode("ENOTFOUND", "getaddrinfo ENOTFOUND registry.npmjs.org"),
            "Claude Code をアップデートできませんでした：npm のパッケージレジストリに接続できません。",
        ],
        [
            "es",
            false,
            npmCode("EAI_AGAIN", "getaddrinfo EAI_AGAIN registry.npmjs.org"),
            "No se pudo instalar Claude Code: no se pudo conectar con el registro de paquetes de npm.",
        ],
        [
            "en",
            true,
            npmCode("ETIMEDOUT", "connect ETIMEDOUT 104.16.0.35:443"),
            "Claude Code could not be updated: the npm package registry could not be reached.",
        ],
        [
            "en",
            false,
            npmCode("ECONNRESET", "socket hang up"),
            "Claude Code could not be installed: the npm package registry could not be reached.",
        ],
        // Node.js or a vendor script that could not be downloaded.
        [
            "en",
            false,
            "could not query Node.js releases: Could not resolve host: nodejs.org",
            "Claude Code could not be installed: the download server could not be reached.",
        ],
        ["zh", false, DISK_FULL, "Claude Code 安装失败：磁盘空间已满。"],
        [
            "en",
            true,
            "npm warn tar TAR_ENTRY_ERROR ENOSPC: no space left on device, write\nnpm error code ENOSPC",
            "Claude Code could not be updated: the disk is full.",
        ],
        ["en", false, NPM_EACCES, "Claude Code could not be installed: permission was denied."],
        [
            "es",
            true,
            "npm error code EPERM\nnpm error Error: EPERM: operation not permitted, rename",
            "No se pudo actualizar Claude Code: se denegó el permiso de escritura.",
        ],
        [
            "en",
            false,
            "installer timed out",
            "Claude Code could not be installed: the installer took too long and was stopped.",
        ],
        [
            "ja",
            false,
            "installer timed out",
            "Claude Code をインストールできませんでした：インストーラーが時間内に終わらず、停止されました。",
        ],
        // Nothing recognisable: the tool is named all the same.
        [
            "en",
            false,
            "npm error code E404\nnpm error 404 Not Found - GET https://registry.npmjs.org/x",
            "Claude Code could not be installed.",
        ],
        ["zh", true, "installer exited with exit code: 1", "Claude Code 更新失败。"],
    ])("%s, update %s: %s", async (locale, updating, native, sentence) => {
        renderSignedIn({
            locale,
            installed: updating ? ["claude-code"] : [],
            overrides: { install_agent: { error: native } },
        });
        await screen.findByText(/\$0\.50/);
        await settleAll();
        const [button] = within(card("claude-code")).getAllByRole("button").slice(-1);
        fireEvent.click(button);
        const { line, details } = await failureShown();
        expect(line.textContent).toBe(sentence);
        expect(details).not.toBeNull();
        expect(details.open).toBe(false);
        expect(details.querySelector("summary").textContent).not.toBe("");
        expect(details.querySelector("pre").textContent).toBe(native.trim());
        expect(document.querySelector(".notice")).toBeNull();
    });

    it("opens the folded lines on a click, and drops them with the next action", async () => {
        const { bridge } = renderSignedIn({
            locale: "zh",
            overrides: { install_agent: { error: NPM_ECONNREFUSED } },
        });
        await screen.findByText(/\$0\.50/);
        await settleAll();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "安装此工具" }));
        const { line, details } = await failureShown();
        expect(line.textContent).toBe("Pi 安装失败：无法连接 npm 软件包仓库。");
        const summary = within(details).getByText("详细信息");
        fireEvent.click(summary);
        expect(details.open).toBe(true);
        expect(within(details).getByText(/npm error code ECONNREFUSED/)).toBeVisible();

        bridge.setHandler("install_agent", {
            value: { ok: true, message: "Pi has been installed or updated." },
        });
        fireEvent.click(within(card("pi")).getByRole("button", { name: "安装此工具" }));
        expect(await screen.findByText("Pi 已安装或更新。")).toHaveClass("notice");
        expect(document.querySelector(".error")).toBeNull();
        expect(document.querySelector("details.message-log")).toBeNull();
    });

    it("words Claude Desktop's download page that did not open, the native text under it", async () => {
        const native = "could not open the Claude Desktop download page: xdg-open is not installed";
        renderSignedIn({ overrides: { install_agent: { error: native } } });
        await screen.findByText(/\$0\.50/);
        await settleAll();
        fireEvent.click(within(card("claude-desktop")).getByRole("button", { name: "Download" }));
        const line = await screen.findByText(
            "The Claude Desktop download page could not be opened in your browser.",
        );
        expect(line).toHaveClass("error");
        expect(detailTexts(line)).toEqual([native]);
        expect(document.querySelector("details.message-log")).toBeNull();
    });
});

describe("an install that runs", () => {
    afterEach(() => vi.useRealTimers());

    it.each([
        [
            "en",
            [],
            "Install this tool",
            [
                "Installing Claude Code… 0 s",
                "Installing Claude Code… 12 s",
                "Installing Claude Code… 1 min 05 s",
            ],
        ],
        [
            "zh",
            ["claude-code"],
            "更新",
            [
                "正在更新 Claude Code…（已用 0 秒）",
                "正在更新 Claude Code…（已用 12 秒）",
                "正在更新 Claude Code…（已用 1 分 05 秒）",
            ],
        ],
        [
            "ja",
            [],
            "このツールをインストール",
            [
                "Claude Code をインストールしています…（0 秒経過）",
                "Claude Code をインストールしています…（12 秒経過）",
                "Claude Code をインストールしています…（1 分 05 秒経過）",
            ],
        ],
        [
            "es",
            ["claude-code"],
            "Actualizar",
            [
                "Actualizando Claude Code… 0 s",
                "Actualizando Claude Code… 12 s",
                "Actualizando Claude Code… 1 min 05 s",
            ],
        ],
    ])(
        "counts the seconds on its card in %s until it answers",
        async (locale, installed, label, texts) => {
            const { bridge } = renderSignedIn({
                locale,
                installed,
                overrides: { install_agent: "hold" },
            });
            await screen.findByText(/\$0\.50/);
            await settleAll();
            vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
            fireEvent.click(within(card("claude-code")).getByRole("button", { name: label }));
            const timer = within(card("claude-code")).getByRole("timer");
            expect(timer).toHaveTextContent(texts[0]);
            // Only the running install's card counts.
            expect(within(card("codex")).queryByRole("timer")).toBeNull();
            act(() => vi.advanceTimersByTime(12_000));
            expect(timer).toHaveTextContent(texts[1]);
            act(() => vi.advanceTimersByTime(53_000));
            expect(timer).toHaveTextContent(texts[2]);

            await act(async () =>
                bridge.resolve("install_agent", {
                    ok: true,
                    message: "Claude Code has been installed or updated.",
                }),
            );
            expect(screen.queryByRole("timer")).toBeNull();
        },
    );
});

describe("before the native side can detect, install and launch", () => {
    it("keeps the page whole with an error line and writes nothing", async () => {
        const unavailable = (command) => ({ error: NOT_AVAILABLE(command) });
        const { bridge } = renderSignedIn({
            overrides: {
                detect_agents: unavailable("detect_agents"),
                runtime_status: unavailable("runtime_status"),
                launch_status: unavailable("launch_status"),
            },
        });
        expect(await screen.findByText(NOT_AVAILABLE("detect_agents"))).toHaveClass("error");
        await settleAll();
        expect(bridge.commands()).not.toContain("launch_status");
        expect(document.querySelectorAll("article.agent")).toHaveLength(0);
        expect(screen.queryByText(/^Install checks the runtime first/)).toBeNull();
        expect(screen.getByText("Runtime: Reading…")).toBeInTheDocument();
        expect(screen.getByRole("button", { name: "Configure all (0)" })).toBeDisabled();
        expect(window.localStorage.getItem(SELECTIONS_KEY)).toBeNull();

        fireEvent.click(screen.getByRole("button", { name: "Show installed only" }));
        expect(screen.getByText(/^No installed tools were detected/)).toBeInTheDocument();
    });

    it.each([
        ["install", "install_agent", "Install this tool", "Pi could not be installed."],
        ["launch", "launch_agent", "Launch", NOT_AVAILABLE("launch_agent")],
    ])("shows a refused %s as an error line", async (_label, command, button, line) => {
        renderSignedIn({
            installed: button === "Launch" ? ["pi"] : [],
            overrides: {
                pick_folder: { value: "/work" },
                [command]: { error: NOT_AVAILABLE(command) },
            },
        });
        await cardsShown();
        const before = window.localStorage.getItem(SELECTIONS_KEY);
        fireEvent.click(within(card("pi")).getByRole("button", { name: button }));
        expect(await screen.findByText(line)).toHaveClass("error");
        expect(window.localStorage.getItem(SELECTIONS_KEY)).toBe(before);
        expect(within(card("pi")).getByRole("button", { name: button })).toBeEnabled();
    });
});

describe("malformed answers", () => {
    it("show as missing data instead of a blank window", async () => {
        const [codex] = agentsFixture({ installed: ["codex"] }).slice(1, 2);
        renderSignedIn({
            overrides: {
                load_catalog: {
                    value: [
                        {
                            id: "gpt-6.2-sol",
                            name: "GPT",
                            protocols: null,
                            inputPricePerMillion: "1",
                            recommended: true,
                        },
                        5,
                        null,
                    ],
                },
                detect_agents: {
                    value: [codex, { id: 3 }, "pi", { id: "pi", name: null, installed: "yes" }],
                },
                launch_status: { value: null },
                ensure_key: { value: { keyMasked: null, created: true, spendLimit: null } },
                account_info: { value: { email: EMAIL, balanceUsd: "lots" } },
                runtime_status: { value: "node 20" },
            },
        });
        expect(await screen.findByText("Balance —")).toBeInTheDocument();
        await settleAll();
        expect([...document.querySelectorAll("article.agent")].map((c) => c.dataset.agent)).toEqual(
            ["codex", "pi"],
        );
        expect(screen.getByText("API key: — (created for this setup)")).toBeInTheDocument();
        expect(screen.getByText("Runtime: Reading…")).toBeInTheDocument();
        // The catalogue's one model speaks no protocol codex calls: nothing would be written.
        expect(
            within(card("codex")).getByText("Model: Click Configure to choose a model"),
        ).toBeInTheDocument();
    });
});

describe("one action at a time, one account at a time", () => {
    const A = "ada@example.com";
    const B = "grace@example.com";

    it("drops a late install of an earlier account and never lets it clear the sign-in's busy state", async () => {
        const { bridge } = renderSignedIn({
            overrides: {
                install_agent: "hold",
                start_login: "hold",
                detect_agents: { value: agentsFixture() },
            },
        });
        await cardsShown();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Install this tool" }));
        expect(bridge.isHeld("install_agent")).toBe(true);

        fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
        fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
        expect(
            screen.getByRole("button", { name: "Waiting for browser approval…" }),
        ).toBeDisabled();

        // The install of the first account ends while the second signs in.
        const commandsBefore = bridge.calls.length;
        await act(async () =>
            bridge.resolve("install_agent", {
                ok: true,
                message: "Pi has been installed or updated.",
            }),
        );
        expect(
            screen.getByRole("button", { name: "Waiting for browser approval…" }),
        ).toBeDisabled();
        expect(bridge.commands().slice(commandsBefore)).toEqual([]);

        await act(async () => bridge.resolve("start_login", { loggedIn: true, email: B }));
        await screen.findByText("Signed in. Installed AI tools have been detected.");
        expect(screen.queryByText("Pi has been installed or updated.")).toBeNull();
        expect(card("pi")).toHaveClass("missing");
        expect(
            JSON.parse(window.localStorage.getItem(`kavrel.desktop.model-selection.v1.${B}`)),
        ).toEqual({});
        expect(within(card("pi")).getByRole("button", { name: "Install this tool" })).toBeEnabled();
    });

    it("never merges a late load of one account into the next account's selections", async () => {
        const { bridge } = renderApp(
            signedInHandlers({
                load_catalog: { value: CATALOG },
                detect_agents: "hold",
                start_login: { value: { loggedIn: true, email: B } },
            }),
            {
                storage: {
                    [`kavrel.desktop.model-selection.v1.${A}`]: JSON.stringify({
                        codex: ["gpt-6.2-mini"],
                    }),
                },
            },
        );
        await waitFor(() => expect(bridge.isHeld("detect_agents")).toBe(true));
        fireEvent.click(await screen.findByRole("button", { name: "Sign out" }));

        bridge.setHandler("detect_agents", { value: agentsFixture({ installed: ["pi"] }) });
        fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
        await screen.findByText("Signed in. Installed AI tools have been detected.");

        // The first account's detection answers only now, with codex installed.
        await act(async () =>
            bridge.resolve("detect_agents", agentsFixture({ installed: ["codex"] })),
        );
        await settleAll();
        expect(
            JSON.parse(window.localStorage.getItem(`kavrel.desktop.model-selection.v1.${B}`)),
        ).toEqual({
            pi: ["deepseek-v4.1-flash-1017"],
        });
        expect(
            JSON.parse(window.localStorage.getItem(`kavrel.desktop.model-selection.v1.${A}`)),
        ).toEqual({ codex: ["gpt-6.2-mini"] });
        expect(card("codex")).toHaveClass("missing");
    });

    it("writes nothing before the first agent list, and leaves the stored item alone at sign-out", async () => {
        const stored = JSON.stringify({ codex: ["gpt-6.2-mini"], "future-agent": ["x"] });
        const { bridge } = renderSignedIn({
            installed: ["codex", "pi"],
            overrides: { detect_agents: "hold" },
            storage: { [SELECTIONS_KEY]: stored },
        });
        await waitFor(() => expect(bridge.isHeld("detect_agents")).toBe(true));
        await settleAll();
        expect(window.localStorage.getItem(SELECTIONS_KEY)).toBe(stored);

        await act(async () =>
            bridge.resolve("detect_agents", agentsFixture({ installed: ["codex", "pi"] })),
        );
        expect(storedSelections()).toEqual({
            codex: ["gpt-6.2-mini"],
            "future-agent": ["x"],
            pi: ["deepseek-v4.1-flash-1017"],
        });

        fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
        await screen.findByRole("button", { name: "Sign in with browser" });
        expect(storedSelections()).toEqual({
            codex: ["gpt-6.2-mini"],
            "future-agent": ["x"],
            pi: ["deepseek-v4.1-flash-1017"],
        });
    });
});
