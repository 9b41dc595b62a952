// The configure dialog and Configure all in the whole page: the fresh catalogue on opening and the
// race of overlapping openings, ticking under each agent's rules, the default model, confirming
// and its failures, keyboard handling, and Configure all one agent at a time.

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { itemLines, lineText } from "../support/messageLine.js";
import {
    renderSignedIn,
    SELECTIONS_KEY,
    settleAll,
    storedSelections,
} from "../support/renderApp.jsx";

const card = (id) => document.querySelector(`[data-agent="${id}"]`);
const dialog = () => screen.getByRole("dialog");
const boxes = () => within(dialog()).queryAllByRole("checkbox");
// A row's title without its default badge.
function titleOf(label) {
    const title = label.querySelector(".model-option-title");
    const badge = title.querySelector(".model-default-badge");
    return title.textContent.slice(0, title.textContent.length - (badge?.textContent.length ?? 0));
}
const rows = () => [...dialog().querySelectorAll("label.model-option")];
const row = (name) => rows().find((label) => titleOf(label) === name);
const box = (name) => within(row(name)).getByRole("checkbox");
const checkedTitles = () =>
    rows()
        .filter((label) => label.querySelector("input").checked)
        .map(titleOf);
const confirmButton = () =>
    within(dialog()).getByRole("button", { name: /^(Configure|Configuring…)$/ });

const model = (id, protocols, recommended = false) => ({
    id,
    name: id,
    protocols,
    recommended,
    inputPricePerMillion: 1,
    outputPricePerMillion: 2,
});

async function openDialog(id, options = {}) {
    const view = renderSignedIn({ installed: [id], ...options });
    await screen.findByText("Balance $0.50");
    await settleAll();
    const opener = within(card(id)).getByRole("button", { name: "Configure" });
    opener.focus();
    await act(async () => fireEvent.click(opener));
    return view;
}

describe("opening", () => {
    it("shows the held catalogue disabled while the fresh one loads, then ticks the default", async () => {
        const { bridge } = renderSignedIn({ installed: ["codex"], overrides: {} });
        await screen.findByText("Balance $0.50");
        await settleAll();
        bridge.setHandler("load_catalog", "hold");
        fireEvent.click(within(card("codex")).getByRole("button", { name: "Configure" }));

        expect(dialog()).toHaveAttribute("aria-busy", "true");
        expect(within(dialog()).getByText("Codex")).toHaveClass("eyebrow");
        expect(
            within(dialog()).getByRole("heading", { name: "Choose a model" }),
        ).toBeInTheDocument();
        expect(within(dialog()).getByText("Reading…")).toHaveClass("fine");
        expect(boxes()).toHaveLength(2);
        expect(boxes().every((b) => b.disabled)).toBe(true);
        expect(confirmButton()).toBeDisabled();
        expect(within(card("codex")).getByRole("button", { name: "Configure" })).toBeDisabled();

        await act(async () => bridge.resolve("load_catalog", CATALOG));
        expect(dialog()).toHaveAttribute("aria-busy", "false");
        // Recommended first, then by id.
        const titles = [...dialog().querySelectorAll(".model-option-title")].map(
            (t) => t.textContent,
        );
        expect(titles).toEqual(["★ GPT-6.2 SolDefault model", "GPT-6.2 Mini"]);
        expect(box("★ GPT-6.2 Sol")).toBeChecked();
        expect(row("★ GPT-6.2 Sol")).toHaveClass("model-option", "selected");
        expect(
            within(row("★ GPT-6.2 Sol")).getByText("$1.2500 / $10.0000 per 1M tokens"),
        ).toHaveClass("model-option-meta");
        expect(
            within(row("★ GPT-6.2 Sol")).getByText("openai-responses · openai-chat"),
        ).toHaveClass("model-option-protocols");
        expect(within(dialog()).getByText("1 model selected")).toHaveClass("fine");
        expect(within(dialog()).queryByRole("combobox")).toBeNull();
        expect(confirmButton()).toBeEnabled();
    });

    it("applies only the answer of the latest opening", async () => {
        const { bridge } = renderSignedIn({ installed: ["codex", "pi"] });
        await screen.findByText("Balance $0.50");
        await settleAll();
        bridge.setHandler("load_catalog", "hold");
        fireEvent.click(within(card("codex")).getByRole("button", { name: "Configure" }));
        fireEvent.click(within(dialog()).getByRole("button", { name: "Cancel" }));
        expect(screen.queryByRole("dialog")).toBeNull();
        fireEvent.click(within(card("pi")).getByRole("button", { name: "Configure" }));

        // The first opening's answer: dropped, and the second stays loading.
        await act(async () => bridge.resolve("load_catalog", [model("stale", ["anthropic"])]));
        expect(within(dialog()).getByText("Pi")).toBeInTheDocument();
        expect(within(dialog()).getByText("Reading…")).toBeInTheDocument();
        expect(screen.queryByText("stale")).toBeNull();

        await act(async () => bridge.resolve("load_catalog", CATALOG));
        expect(within(dialog()).queryByText("Reading…")).toBeNull();
        expect(box("★ DeepSeek V4.1 Flash")).toBeChecked();
    });

    it.each([
        [
            "drops stored models the catalogue no longer has",
            ["gone", "gpt-6.2-mini"],
            ["GPT-6.2 Mini"],
        ],
        [
            "falls back to the default when none is left",
            ["gone", "claude-opus-5"],
            ["★ GPT-6.2 Sol"],
        ],
    ])("%s", async (_label, stored, expected) => {
        await openDialog("codex", {
            storage: { [SELECTIONS_KEY]: JSON.stringify({ codex: stored }) },
        });
        expect(checkedTitles()).toEqual(expected);
    });

    it.each([
        [
            "a failed catalogue: the error, an empty choice, no retry",
            { error: "could not load model catalog: HTTP 502 Bad Gateway" },
            "The server answered with an error (HTTP 502).",
            false,
        ],
        [
            "no model for the agent: the empty state with Retry",
            { value: [model("only-gemini", ["gemini"])] },
            "No models are available right now. Retry.",
            true,
        ],
    ])("%s", async (_label, answer, message, retry) => {
        const { bridge } = await openDialog("codex", {
            storage: { [SELECTIONS_KEY]: JSON.stringify({ codex: ["gpt-6.2-sol"] }) },
        });
        bridge.setHandler("load_catalog", answer);
        fireEvent.click(within(dialog()).getByRole("button", { name: "Close" }));
        await act(async () =>
            fireEvent.click(within(card("codex")).getByRole("button", { name: "Configure" })),
        );
        expect(within(dialog()).getByText(message)).toHaveClass("error");
        expect(confirmButton()).toBeDisabled();
        expect(boxes().every((b) => b.disabled && !b.checked)).toBe(true);
        expect(within(dialog()).queryByRole("button", { name: "Retry" }) !== null).toBe(retry);
        if (retry) {
            bridge.setHandler("load_catalog", { value: CATALOG });
            await act(async () =>
                fireEvent.click(within(dialog()).getByRole("button", { name: "Retry" })),
            );
            expect(box("★ GPT-6.2 Sol")).toBeChecked();
        }
    });
});

describe("ticking", () => {
    it("stops Claude Code at six models and keeps the warning", async () => {
        const many = Array.from({ length: 8 }, (_, i) => model(`claude-m${i}`, ["anthropic"]));
        await openDialog("claude-code", { catalog: many });
        expect(box("claude-m0")).toBeChecked();
        for (let i = 1; i < 6; i += 1) fireEvent.click(box(`claude-m${i}`));
        expect(
            within(dialog()).getByText("Claude Code can be configured with up to 6 models."),
        ).toHaveClass("warning");
        expect(box("claude-m6")).toBeEnabled();
        fireEvent.click(box("claude-m6"));
        expect(box("claude-m6")).not.toBeChecked();
        expect(within(dialog()).getByText("6 models selected")).toBeInTheDocument();

        fireEvent.click(box("claude-m2"));
        expect(
            within(dialog()).queryByText("Claude Code can be configured with up to 6 models."),
        ).toBeNull();
        fireEvent.click(box("claude-m7"));
        expect(box("claude-m7")).toBeChecked();
    });

    it.each(["grok-build", "gemini-cli"])(
        "lets %s have one model, replacing it on a new tick",
        async (id) => {
            const catalog = [
                model("m1", ["openai-responses", "gemini"]),
                model("m2", ["openai-responses", "gemini"]),
                model("m3", ["gemini", "openai-responses"]),
            ];
            const { bridge } = await openDialog(id, {
                catalog,
                storage: { [SELECTIONS_KEY]: JSON.stringify({ [id]: ["m2", "m3"] }) },
                overrides: {
                    configure_agent: {
                        value: { ok: true, message: "ok", backupPath: null, restartRequired: true },
                    },
                },
            });
            // A stored list of several stays as it is until the user ticks.
            expect(boxes().map((b) => b.checked)).toEqual([false, true, true]);
            expect(
                within(dialog()).getByText(
                    "This tool supports one default model, so only one can be selected here.",
                ),
            ).toBeInTheDocument();
            fireEvent.click(box("m1"));
            expect(boxes().map((b) => b.checked)).toEqual([true, false, false]);
            fireEvent.click(box("m1"));
            expect(boxes().every((b) => !b.checked)).toBe(true);
            expect(confirmButton()).toBeDisabled();
            fireEvent.click(box("m3"));
            await act(async () => fireEvent.click(confirmButton()));
            expect(bridge.calls.find((c) => c.command === "configure_agent").args).toEqual({
                agentId: id,
                models: ["m3"],
            });
        },
    );

    it("keeps only models that share a protocol with the ticked ones", async () => {
        const catalog = [
            model("a-only", ["anthropic"]),
            model("b-only", ["openai-chat"]),
            model("c-both", ["anthropic", "openai-chat"]),
        ];
        await openDialog("openclaw", {
            catalog,
            storage: { [SELECTIONS_KEY]: JSON.stringify({ openclaw: ["a-only"] }) },
        });
        expect(box("b-only")).toBeDisabled();
        expect(box("c-both")).toBeEnabled();
        fireEvent.click(box("a-only"));
        expect(boxes().every((b) => !b.disabled)).toBe(true);
        fireEvent.click(box("c-both"));
        expect(boxes().every((b) => !b.disabled)).toBe(true);
        fireEvent.click(box("b-only"));
        // Both ticked models now share only "openai-chat"; a ticked box is never disabled.
        expect(box("a-only")).toBeDisabled();
        expect(box("b-only")).toBeEnabled();
    });

    it("moves the default with the select and with unticking the first", async () => {
        await openDialog("codex", {
            storage: {
                [SELECTIONS_KEY]: JSON.stringify({ codex: ["gpt-6.2-sol", "gpt-6.2-mini"] }),
            },
        });
        const select = within(dialog()).getByRole("combobox", { name: "Default model" });
        expect([...select.options].map((o) => o.textContent)).toEqual([
            "GPT-6.2 Sol",
            "GPT-6.2 Mini",
        ]);
        expect(within(dialog()).getByText(/^Codex gets multiple profiles/)).toHaveClass("fine");
        fireEvent.change(select, { target: { value: "gpt-6.2-mini" } });
        expect(within(row("GPT-6.2 Mini")).getByText("Default model")).toHaveClass(
            "model-default-badge",
        );
        fireEvent.click(box("GPT-6.2 Mini"));
        expect(within(row("★ GPT-6.2 Sol")).getByText("Default model")).toBeInTheDocument();
        expect(within(dialog()).queryByRole("combobox")).toBeNull();
    });

    // Two names alike in their first 100 characters: the card, the rows and the select keep
    // their different ends, each whole in its tooltip.
    it("keeps long names apart that differ only at their end", async () => {
        const [one, two] = [" one", " two"].map((end) => `${"T".repeat(100)}${end}`);
        const catalog = [
            { ...model("t-one", ["openai-responses"]), name: one },
            { ...model("t-two", ["openai-responses"]), name: two },
        ];
        await openDialog("codex", {
            catalog,
            storage: { [SELECTIONS_KEY]: JSON.stringify({ codex: ["t-one", "t-two"] }) },
        });
        const shown = [/^T+…T+ one$/, /^T+…T+ two$/];
        // The first row's checkbox has the focus (jsdom counts it as the keyboard's): its name is
        // whole, and described whole to assistive technology.
        await waitFor(() => expect(rows()[0].querySelector("input")).toHaveFocus());
        expect(titleOf(rows()[0])).toBe(one);
        expect(rows()[0].querySelector("input")).toHaveAttribute("aria-description", one);
        act(() => rows()[0].querySelector("input").blur());
        rows().forEach((label, i) => {
            expect(titleOf(label)).toMatch(shown[i]);
            expect(label.querySelector(".model-option-title")).toHaveAttribute(
                "title",
                [one, two][i],
            );
        });
        const select = within(dialog()).getByRole("combobox", { name: "Default model" });
        [...select.options].forEach((option, i) => {
            expect(option.textContent).toMatch(shown[i]);
            expect(option).toHaveAttribute("title", [one, two][i]);
        });
        // The select's line is narrower than a row: it keeps fewer characters, the end among them.
        expect(select.options[0].textContent.length).toBeLessThan(titleOf(rows()[0]).length);
        expect(select).toHaveAttribute("title", one);
        fireEvent.change(select, { target: { value: "t-two" } });
        expect(select).toHaveAttribute("title", two);
        const line = card("codex").querySelector(".agent-model");
        expect(line.textContent).toMatch(/^Model: T+…T+ one, T+…T+ two$/);
        expect(line).toHaveAttribute("title", `${one}\n${two}`);
    });
});

describe("confirming", () => {
    it("writes the configuration, remembers the models, reports the backup and refreshes detection", async () => {
        const { bridge } = await openDialog("codex", {
            overrides: { configure_agent: "hold" },
            storage: {
                [SELECTIONS_KEY]: JSON.stringify({ codex: ["gpt-6.2-mini", "gpt-6.2-sol"] }),
            },
        });
        const opener = within(card("codex")).getByRole("button", { name: "Configure" });
        fireEvent.click(confirmButton());
        expect(confirmButton()).toHaveTextContent("Configuring…");
        expect(confirmButton()).toBeDisabled();
        expect(within(dialog()).getByRole("button", { name: "Cancel" })).toBeDisabled();
        expect(within(dialog()).getByRole("button", { name: "Close" })).toBeDisabled();
        expect(boxes().every((b) => b.disabled)).toBe(true);
        expect(within(dialog()).getByRole("combobox")).toBeEnabled();
        expect(screen.getByRole("button", { name: "Configure all (1)" })).toBeDisabled();

        // Escape and the backdrop do nothing while it runs.
        fireEvent.keyDown(document, { key: "Escape" });
        fireEvent.mouseDown(document.querySelector(".modal-backdrop"));
        expect(screen.getByRole("dialog")).toBeInTheDocument();

        bridge.setHandler("detect_agents", "hold");
        await act(async () =>
            bridge.resolve("configure_agent", {
                ok: true,
                message: "configured",
                backupPath: "/b/codex/config.toml",
                restartRequired: true,
            }),
        );
        expect(bridge.calls.find((c) => c.command === "configure_agent").args).toEqual({
            agentId: "codex",
            models: ["gpt-6.2-mini", "gpt-6.2-sol"],
        });
        expect(screen.queryByRole("dialog")).toBeNull();
        expect(
            screen.getByText(
                "Codex configured. Previous config backed up to /b/codex/config.toml. Restart Codex to use it.",
            ),
        ).toHaveClass("notice");
        expect(within(card("codex")).getByText("Kavrel configured")).toHaveClass("ok");
        expect(storedSelections().codex).toEqual(["gpt-6.2-mini", "gpt-6.2-sol"]);
        // Busy until the detection has answered; then the opener has the focus again.
        expect(opener).toBeDisabled();
        await act(async () =>
            bridge.resolve(
                "detect_agents",
                agentsFixture({ installed: ["codex", "pi"], configured: ["codex"] }),
            ),
        );
        expect(screen.getByRole("button", { name: "Configure all (2)" })).toBeEnabled();
        await waitFor(() => expect(document.activeElement).toBe(opener));
    });

    // A run that succeeded without doing everything: the notice says it is configured, and the
    // warning line under it what was not done and what was lost, until the next action starts.
    it("shows what a run that succeeded did not do or lost as a warning", async () => {
        const { bridge } = await openDialog("claude-code", {
            overrides: {
                configure_agent: {
                    value: {
                        ok: true,
                        message: "Restart Claude Code. Onboarding was not updated: it changed",
                        backupPath: "/b/settings.json",
                        restartRequired: true,
                        warnings: [
                            {
                                kind: "onboardingNotUpdated",
                                text: "Onboarding was not updated: it changed",
                                file: "/home/u/.claude.json",
                                cause: "it changed",
                                lost: ["save"],
                                keptAs: "/b/claude.json",
                            },
                        ],
                    },
                },
            },
        });
        await act(async () => fireEvent.click(confirmButton()));
        expect(screen.queryByRole("dialog")).toBeNull();
        expect(document.querySelector(".content > p.notice")).toHaveTextContent(
            "Claude Code configured.",
        );
        const warning = document.querySelector(".content > p.warning");
        expect(warning).not.toBeNull();
        expect(lineText(warning)).toBe(
            "Claude Code may still show its first-run setup: The version of /home/u/.claude.json that another program saved at the same moment is lost. The file as the app read it is kept as /b/claude.json.",
        );
        // The next action clears it, and a run without notes leaves none.
        bridge.setHandler("configure_agent", {
            value: { ok: true, message: "", backupPath: null, restartRequired: true, warnings: [] },
        });
        fireEvent.click(within(card("claude-code")).getByRole("button", { name: "Configure" }));
        await waitFor(() => expect(confirmButton()).toBeEnabled());
        await act(async () => fireEvent.click(confirmButton()));
        await screen.findByText("Claude Code configured. Restart Claude Code to use it.");
        expect(document.querySelector(".content > p.warning")).toBeNull();
    });

    it("keeps the dialog, its choice and the stored lists when the native side refuses", async () => {
        const many = Array.from({ length: 30 }, (_, i) =>
            model(`chat-${String(i).padStart(2, "0")}`, ["openai-chat"]),
        );
        const { bridge } = await openDialog("opencode", {
            catalog: many,
            overrides: { configure_agent: { error: "select at least one model (up to 24)" } },
        });
        const stored = window.localStorage.getItem(SELECTIONS_KEY);
        for (const b of boxes()) if (!b.checked) fireEvent.click(b);
        expect(within(dialog()).getByText("30 models selected")).toBeInTheDocument();
        await act(async () => fireEvent.click(confirmButton()));
        expect(bridge.calls.find((c) => c.command === "configure_agent").args.models).toHaveLength(
            30,
        );
        expect(
            within(dialog()).getByText("Choose between 1 and 24 models from the list."),
        ).toHaveClass("error");
        expect(within(dialog()).getByText("select at least one model (up to 24)")).toHaveClass(
            "message-detail",
        );
        expect(boxes().filter((b) => b.checked)).toHaveLength(30);
        expect(window.localStorage.getItem(SELECTIONS_KEY)).toBe(stored);
        expect(document.querySelector(".notice")).toBeNull();
        expect(confirmButton()).toBeEnabled();
    });

    it.each([
        [
            "Claude Desktop",
            "claude-desktop",
            "Claude Desktop configured. Restart Claude Desktop to use it. Keep Kavrel Desktop running while you use it.",
        ],
        [
            "Gemini CLI",
            "gemini-cli",
            "Gemini CLI configured. Restart Gemini CLI to use it. Keep Kavrel Desktop running while you use it.",
        ],
    ])(
        "asks to keep the app running for %s, which uses the local gateway",
        async (_label, id, notice) => {
            await openDialog(id, {
                overrides: {
                    configure_agent: {
                        value: { ok: true, message: "", backupPath: null, restartRequired: true },
                    },
                },
            });
            await act(async () => fireEvent.click(confirmButton()));
            expect(screen.getByText(notice)).toHaveClass("notice");
        },
    );
});

describe("keyboard", () => {
    it("keeps Tab inside the dialog, closes on Escape and gives the focus back", async () => {
        renderSignedIn({ installed: ["codex"] });
        await screen.findByText("Balance $0.50");
        await settleAll();
        const opener = within(card("codex")).getByRole("button", { name: "Configure" });
        opener.focus();
        await act(async () => fireEvent.click(opener));
        // The first checkbox takes the focus once it can.
        await waitFor(() => expect(document.activeElement).toBe(boxes()[0]));

        const cycle = [
            within(dialog()).getByRole("button", { name: "Close" }),
            ...boxes(),
            within(dialog()).getByRole("button", { name: "Cancel" }),
            confirmButton(),
        ];
        cycle.at(-1).focus();
        fireEvent.keyDown(document.activeElement, { key: "Tab" });
        expect(document.activeElement).toBe(cycle[0]);
        fireEvent.keyDown(document.activeElement, { key: "Tab", shiftKey: true });
        expect(document.activeElement).toBe(cycle.at(-1));
        // From outside, Tab comes back in.
        screen.getByRole("button", { name: "Sign out" }).focus();
        fireEvent.keyDown(document.activeElement, { key: "Tab" });
        expect(document.activeElement).toBe(cycle[0]);

        fireEvent.keyDown(document.activeElement, { key: "Escape" });
        expect(screen.queryByRole("dialog")).toBeNull();
        await waitFor(() => expect(document.activeElement).toBe(opener));
    });

    // WebKitGTK names Shift+Tab "Unidentified" and tells it by the key it sits on.
    it.each([
        ["named", { key: "Tab", code: "Tab", shiftKey: true }],
        ["unnamed, as in WebKitGTK", { key: "Unidentified", code: "Tab", shiftKey: true }],
    ])("goes round backwards with Shift+Tab %s", async (_form, shiftTab) => {
        await openDialog("codex");
        await waitFor(() => expect(document.activeElement).toBe(boxes()[0]));
        const cycle = [
            within(dialog()).getByRole("button", { name: "Close" }),
            ...boxes(),
            within(dialog()).getByRole("button", { name: "Cancel" }),
            confirmButton(),
        ];
        const visited = [];
        for (let i = 0; i < cycle.length + 1; i += 1) {
            fireEvent.keyDown(document.activeElement, shiftTab);
            visited.push(cycle.indexOf(document.activeElement));
        }
        // From the first checkbox (1): the close button, then round from the end.
        expect(visited).toEqual([0, 4, 3, 2, 1, 0]);
    });

    it("closes on a press on the backdrop but not inside the dialog", async () => {
        await openDialog("codex");
        fireEvent.mouseDown(dialog());
        expect(screen.getByRole("dialog")).toBeInTheDocument();
        fireEvent.mouseDown(document.querySelector(".modal-backdrop"));
        expect(screen.queryByRole("dialog")).toBeNull();
    });
});

// The error line of Configure all once it shows: its own line and the tools under it.
async function failureLine() {
    const line = await waitFor(() => {
        const found = document.querySelector(".content > p.error");
        expect(found).not.toBeNull();
        return found;
    });
    return { text: lineText(line), items: itemLines(line) };
}

describe("Configure all", () => {
    it("configures the installed agents one at a time and names the ones that failed, with why, as an error", async () => {
        const catalog = CATALOG.filter((m) => m.id !== "gemini-4-argon");
        const { bridge } = renderSignedIn({
            installed: ["codex", "pi", "gemini-cli", "opencode"],
            catalog,
            overrides: { configure_agent: "hold" },
            storage: {
                [SELECTIONS_KEY]: JSON.stringify({
                    codex: ["gone", "gpt-6.2-mini"],
                    pi: ["claude-opus-5", "gpt-6.2-sol"],
                }),
            },
        });
        await screen.findByText("Balance $0.50");
        await settleAll();
        fireEvent.click(screen.getByRole("button", { name: "Configure all (4)" }));
        expect(screen.getByRole("button", { name: "Configuring…" })).toBeDisabled();
        expect(within(card("pi")).getByRole("button", { name: "Configure" })).toBeDisabled();

        const configureCalls = () =>
            bridge.calls.filter((c) => c.command === "configure_agent").map((c) => c.args);
        await settleAll();
        expect(configureCalls()).toEqual([{ agentId: "codex", models: ["gpt-6.2-mini"] }]);
        await act(async () =>
            bridge.resolve("configure_agent", {
                ok: true,
                message: "",
                backupPath: null,
                restartRequired: true,
            }),
        );
        // Detection's order: codex, opencode, pi, gemini-cli.
        expect(configureCalls()).toHaveLength(2);
        expect(configureCalls()[1]).toEqual({
            agentId: "opencode",
            models: ["deepseek-v4.1-flash-1017"],
        });
        await act(async () =>
            bridge.resolve("configure_agent", {
                ok: true,
                message: "",
                backupPath: null,
                restartRequired: true,
            }),
        );
        expect(configureCalls()).toHaveLength(3);
        expect(configureCalls()[2]).toEqual({ agentId: "pi", models: ["claude-opus-5"] });
        await act(async () => bridge.reject("configure_agent", "Pi is broken"));
        // Gemini CLI has no model in this catalogue: it fails without a command.
        await settleAll();
        expect(configureCalls()).toHaveLength(3);

        expect(await screen.findByText("Configured: Codex, OpenCode.")).toHaveClass("notice");
        expect(await failureLine()).toEqual({
            text: "These tools could not be configured:",
            items: [
                { text: "Pi: Pi is broken", details: [] },
                {
                    text: "Gemini CLI: No compatible models are available for this tool. Retry or contact support.",
                    details: [],
                },
            ],
        });
        expect(bridge.commands().at(-1)).toBe("detect_agents");
        expect(storedSelections()).toMatchObject({
            codex: ["gpt-6.2-mini"],
            opencode: ["deepseek-v4.1-flash-1017"],
            pi: ["claude-opus-5", "gpt-6.2-sol"],
        });
        expect(screen.getByRole("button", { name: "Configure all (4)" })).toBeEnabled();
    });

    // Configure all names each tool whose run succeeded without doing everything on the warning
    // line, with what was not done, in the language shown.
    it("names the tools configured with warnings", async () => {
        renderSignedIn({
            locale: "es",
            installed: ["codex", "claude-code"],
            overrides: {
                configure_agent: ({ agentId }) => ({
                    ok: true,
                    message: "",
                    backupPath: null,
                    restartRequired: true,
                    warnings:
                        agentId === "claude-code"
                            ? [
                                  {
                                      kind: "onboardingNotUpdated",
                                      text: "Onboarding was not updated: broken",
                                      file: "/home/u/.claude.json",
                                      cause: "broken",
                                      lost: null,
                                      keptAs: null,
                                  },
                              ]
                            : [],
                }),
            },
        });
        await screen.findByText("Saldo $0.50");
        await settleAll();
        await act(async () =>
            fireEvent.click(screen.getByRole("button", { name: /^Configurar todo/ })),
        );
        const warning = await waitFor(() => {
            const found = document.querySelector(".content > p.warning");
            expect(found).not.toBeNull();
            return found;
        });
        expect(lineText(warning)).toBe("Configurado, pero no se hizo todo:");
        expect(itemLines(warning)).toEqual([
            {
                text: "Claude Code puede mostrar aún su configuración inicial: broken",
                details: [],
            },
        ]);
        expect(document.querySelector(".content > p.error")).toBeNull();
    });

    // Without Codex's preferred model the load's default is the catalogue's first recommended
    // model, which Codex cannot call: the card names what configuring writes instead.
    it("writes what the card names, as the dialog ticks it", async () => {
        const catalog = CATALOG.filter((m) => m.id !== "gpt-6.2-sol");
        const { bridge } = renderSignedIn({
            installed: ["codex"],
            catalog,
            overrides: {
                configure_agent: {
                    value: { ok: true, message: "", backupPath: null, restartRequired: true },
                },
            },
        });
        await screen.findByText("Balance $0.50");
        await settleAll();
        expect(within(card("codex")).getByText("Model: GPT-6.2 Mini")).toHaveClass("agent-model");
        fireEvent.click(screen.getByRole("button", { name: "Configure all (1)" }));
        await screen.findByText("Configured: Codex. Restart the tools to use them.");
        const configured = bridge.calls
            .filter((c) => c.command === "configure_agent")
            .map((c) => c.args);
        expect(configured).toEqual([{ agentId: "codex", models: ["gpt-6.2-mini"] }]);

        fireEvent.click(within(card("codex")).getByRole("button", { name: "Configure" }));
        await waitFor(() => expect(checkedTitles()).toEqual(["GPT-6.2 Mini"]));
    });

    // A refusal worded in Chinese under each tool's name, with the native text under it.
    it("reports in Chinese", async () => {
        renderSignedIn({
            locale: "zh",
            installed: ["codex", "pi"],
            overrides: {
                configure_agent: { error: "could not provision API key: HTTP 403 Forbidden" },
            },
        });
        await screen.findByText("余额 $0.50");
        await settleAll();
        await act(async () =>
            fireEvent.click(screen.getByRole("button", { name: "一键配置全部（2）" })),
        );
        const native = ["could not provision API key: HTTP 403 Forbidden"];
        expect(await failureLine()).toEqual({
            text: "以下工具未能配置：",
            items: [
                { text: "Codex：服务器返回了错误（HTTP 403）。", details: native },
                { text: "Pi：服务器返回了错误（HTTP 403）。", details: native },
            ],
        });
    });

    it("sends nothing when no catalogue is held", async () => {
        const { bridge } = renderSignedIn({
            installed: ["codex", "pi"],
            overrides: { load_catalog: { error: "catalog request failed: offline" } },
        });
        await screen.findByText("Balance $0.50");
        await settleAll();
        await act(async () =>
            fireEvent.click(screen.getByRole("button", { name: "Configure all (2)" })),
        );
        const noModel =
            "No compatible models are available for this tool. Retry or contact support.";
        expect(await failureLine()).toEqual({
            text: "These tools could not be configured:",
            items: [
                { text: `Codex: ${noModel}`, details: [] },
                { text: `Pi: ${noModel}`, details: [] },
            ],
        });
        expect(document.querySelector(".notice")).toBeNull();
        expect(bridge.commands()).not.toContain("configure_agent");
    });
});
