// Which models an agent may use and combine, its default, the dialog's order, and the per-account
// stored lists.

import { describe, expect, it } from "vitest";

import {
    compatibleModels,
    defaultModelFor,
    defaultSelectionFor,
    normalizeSelection,
    readModelSelections,
    selectionsAfterLoad,
    sharedProtocols,
    sortOfferedModels,
    writeModelSelections,
} from "../../src/connect/modelRules.js";

const m = (id, protocols, extra = {}) => ({ id, name: id, protocols, ...extra });
// A speaks "anthropic", B "openai-chat", C both, R "openai-responses", G "gemini" and an
// unknown dialect.
const A = m("A", ["anthropic"]);
const B = m("B", ["openai-chat"]);
const C = m("C", ["anthropic", "openai-chat"]);
const R = m("R", ["openai-responses"]);
const G = m("G", ["gemini", "x-other"]);
const MODELS = [A, B, C, R, G];
const ids = (models) => models.map((model) => model.id);

describe("compatible models", () => {
    it.each([
        ["claude-code", ["A", "C"]],
        ["codex", ["R"]],
        ["gemini-cli", ["G"]],
        ["openclaw", ["A", "B", "C"]],
        ["unknown-agent", ["A", "B", "C", "R", "G"]],
    ])("for %s keep the catalogue's order", (agentId, expected) => {
        expect(ids(compatibleModels(MODELS, agentId))).toEqual(expected);
    });

    it.each([
        ["openclaw", [], ["anthropic", "openai-chat"]],
        ["openclaw", ["A"], ["anthropic"]],
        ["openclaw", ["C"], ["anthropic", "openai-chat"]],
        ["openclaw", ["A", "B"], []],
        ["openclaw", ["missing", "B"], ["openai-chat"]],
        ["unknown-agent", ["A"], []],
    ])("shared protocols of %s with %j are %j", (agentId, selected, expected) => {
        expect([...sharedProtocols(selected, MODELS, agentId)]).toEqual(expected);
    });
});

describe("normalizeSelection", () => {
    it.each([
        [
            "two-protocol agent: the first model narrows",
            "openclaw",
            ["A", "B", "D", "C"],
            ["A", "C"],
        ],
        ["a first model speaking both narrows nothing", "openclaw", ["C", "B", "A"], ["C", "B"]],
        [
            "one protocol: a wrong model drops wherever it stands",
            "claude-code",
            ["B", "A", "R", "C"],
            ["A", "C"],
        ],
        ["unknown ids drop", "codex", ["gone", "R"], ["R"]],
        ["a repeated id stays", "claude-code", ["A", "A"], ["A", "A"]],
        [
            "no protocols: every id naming a model stays",
            "unknown-agent",
            ["R", "A", "x", "G"],
            ["R", "A", "G"],
        ],
        ["nothing usable", "gemini-cli", ["A", "B"], []],
    ])("%s", (_label, agentId, input, expected) => {
        expect(normalizeSelection(input, MODELS, agentId)).toEqual(expected);
    });
});

describe("defaults", () => {
    const recommended = (id) => m(id, ["anthropic"], { recommended: true });
    it.each([
        [
            "the table's model when offered",
            [A, recommended("X"), m("claude-sonnet-5.5", ["anthropic"])],
            "claude-sonnet-5.5",
        ],
        [
            "else the first recommended, in catalogue order",
            [A, recommended("Y"), recommended("X")],
            "Y",
        ],
        ["else the first model", [B, A], "B"],
        ["else the empty text", [], ""],
    ])("%s", (_label, models, expected) => {
        expect(defaultModelFor({ id: "claude-code" }, models)).toBe(expected);
        expect(defaultSelectionFor({ id: "claude-code" }, models)).toEqual(
            expected === "" ? [] : [expected],
        );
    });
});

describe("offered order", () => {
    it("puts recommended models first, then orders by id as the locale does, ties stable", () => {
        const models = [
            m("b-model", []),
            m("Zeta", [], { recommended: true }),
            m("a-model", []),
            m("alpha", [], { recommended: true }),
            m("B-model", []),
        ];
        expect(ids(sortOfferedModels(models))).toEqual([
            "alpha",
            "Zeta",
            "a-model",
            "b-model",
            "B-model",
        ]);
        // The input is left as it was.
        expect(ids(models)[0]).toBe("b-model");
    });
});

describe("stored selections", () => {
    const KEY = "kavrel.desktop.model-selection.v1.ada@example.com";

    it.each([
        ["nothing stored", null, {}],
        ["an empty text", "", {}],
        ["text that is not JSON", "{codex:", {}],
        ["an array", '[["gpt"]]', {}],
        ["null", "null", {}],
        ["a number", "7", {}],
        [
            "members with a bad value drop alone",
            '{"codex":["gpt",1],"pi":["x"],"hermes":"y","kimi-code":[]}',
            { pi: ["x"], "kimi-code": [] },
        ],
        ["unknown agent ids survive", '{"future-agent":["m"]}', { "future-agent": ["m"] }],
        [
            "a list keeps its first 24",
            JSON.stringify({ codex: Array.from({ length: 30 }, (_, i) => `m${i}`) }),
            { codex: Array.from({ length: 24 }, (_, i) => `m${i}`) },
        ],
    ])("read: %s", (_label, stored, expected) => {
        if (stored !== null) window.localStorage.setItem(KEY, stored);
        expect(readModelSelections("ada@example.com")).toEqual(expected);
    });

    it("keeps a member named like an object's prototype as plain data", () => {
        window.localStorage.setItem(KEY, '{"__proto__":["m"],"codex":["gpt"]}');
        const read = readModelSelections("ada@example.com");
        expect(Object.getPrototypeOf(read)).toBe(Object.prototype);
        expect(Object.keys(read)).toEqual(["__proto__", "codex"]);
    });

    it("reads and writes nothing without an e-mail, and survives a refusing storage", () => {
        writeModelSelections("", { codex: ["a"] });
        writeModelSelections(null, { codex: ["a"] });
        expect(window.localStorage.length).toBe(0);
        expect(readModelSelections("")).toEqual({});

        writeModelSelections("ada@example.com", { codex: ["gpt-6.2-sol"] });
        expect(window.localStorage.getItem(KEY)).toBe('{"codex":["gpt-6.2-sol"]}');

        const storage = Object.getPrototypeOf(window.localStorage);
        const setItem = storage.setItem;
        const getItem = storage.getItem;
        storage.setItem = () => {
            throw new Error("quota");
        };
        storage.getItem = () => {
            throw new Error("denied");
        };
        try {
            expect(() => writeModelSelections("ada@example.com", { codex: [] })).not.toThrow();
            expect(readModelSelections("ada@example.com")).toEqual({});
        } finally {
            storage.setItem = setItem;
            storage.getItem = getItem;
        }
    });
});

describe("selections after a load", () => {
    const agents = [
        { id: "codex", installed: true },
        { id: "pi", installed: true },
        { id: "hermes", installed: false },
        { id: "opencode", installed: true },
    ];
    const catalog = [m("gpt-6.2-sol", ["openai-responses"]), m("other", ["openai-chat"])];

    // The default is taken from the whole catalogue, not only what the agent can call.
    it("overlays the stored map with the lists in memory and gives installed agents without one their default", () => {
        const stored = { codex: ["stored"], pi: [], hermes: ["h"] };
        const inMemory = { codex: ["in-memory"], "future-agent": ["f"] };
        expect(selectionsAfterLoad(stored, inMemory, agents, catalog)).toEqual({
            codex: ["in-memory"],
            pi: ["gpt-6.2-sol"],
            hermes: ["h"],
            opencode: ["gpt-6.2-sol"],
            "future-agent": ["f"],
        });
    });

    it("gives installed agents an empty list when the catalogue did not load", () => {
        expect(selectionsAfterLoad({}, {}, agents, [])).toEqual({
            codex: [],
            pi: [],
            opencode: [],
        });
    });
});
