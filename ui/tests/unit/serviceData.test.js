// The native side's answers as the page stores them: malformed answers become missing data, and
// well-formed ones are kept exactly.

import { describe, expect, it } from "vitest";

import {
    asAccount,
    asAgents,
    asCatalog,
    asKeyInfo,
    asLaunchStatus,
    asProxyStatus,
    asRuntime,
    asSession,
} from "../../src/shell/serviceData.js";
import { agentsFixture, CATALOG } from "../support/fixtures.js";

describe("well-formed answers", () => {
    it.each([
        ["catalogue", asCatalog, CATALOG],
        ["agents", asAgents, agentsFixture({ installed: ["codex"] })],
        [
            "key",
            asKeyInfo,
            {
                keyMasked: "sk-…",
                keyType: "t",
                created: false,
                spendLimit: {
                    enabled: true,
                    limitUsd: null,
                    spentUsd: 0.1 + 0.2,
                    reached: false,
                    resetAt: null,
                },
            },
        ],
        ["account", asAccount, { email: "a@b.c", balanceUsd: 0.1 + 0.2, currency: "EUR" }],
        ["runtime", asRuntime, { nodeVersion: null, npmVersion: "10.0.0", ok: false }],
        ["launch status", asLaunchStatus, { codex: true, "codex-desktop": false }],
        ["gateway", asProxyStatus, { configured: true, running: false, error: "port busy" }],
        ["session", asSession, { loggedIn: true, email: "a@b.c" }],
    ])("%s: kept as the same value", (_label, read, answer) => {
        expect(read(answer)).toBe(answer);
    });
});

describe("malformed answers", () => {
    it.each([
        ["catalogue that is not a list", asCatalog, { models: [] }, []],
        ["agents that are not a list", asAgents, null, []],
        ["key that is not a record", asKeyInfo, "sk-live", null],
        ["account that is not a record", asAccount, [], null],
        ["runtime that is not a record", asRuntime, 20, null],
        ["launch status null", asLaunchStatus, null, {}],
        [
            "launch status with a non-boolean member",
            asLaunchStatus,
            { pi: "yes", codex: false },
            { codex: false },
        ],
        ["session null", asSession, null, { loggedIn: false, email: null }],
        [
            "session with a non-boolean flag",
            asSession,
            { loggedIn: "true", email: 5 },
            { loggedIn: false, email: null },
        ],
        [
            "key with a null spend limit",
            asKeyInfo,
            { keyMasked: "sk-…", created: true, spendLimit: null },
            { keyMasked: "sk-…", created: true, spendLimit: null },
        ],
        [
            "key without a masked text",
            asKeyInfo,
            { keyMasked: 12, created: "yes", spendLimit: 3 },
            { keyMasked: null, created: false, spendLimit: null },
        ],
        [
            "account with a text balance",
            asAccount,
            { email: "a@b.c", balanceUsd: "12" },
            { email: "a@b.c", balanceUsd: null },
        ],
        [
            "runtime with numbers for versions",
            asRuntime,
            { nodeVersion: 20, npmVersion: "10", ok: 1 },
            { nodeVersion: null, npmVersion: "10", ok: false },
        ],
    ])("%s", (_label, read, answer, expected) => {
        expect(read(answer)).toEqual(expected);
    });

    it("keeps the catalogue's usable models and repairs their fields", () => {
        const good = CATALOG[0];
        const answer = [
            good,
            null,
            { name: "no id" },
            { ...good, name: "duplicate" },
            {
                id: "odd",
                name: 7,
                protocols: "anthropic",
                recommended: "yes",
                inputPricePerMillion: "3",
                outputPricePerMillion: 2,
            },
            {
                id: "mixed",
                name: "Mixed",
                protocols: ["anthropic", 5],
                recommended: true,
                inputPricePerMillion: 1,
                outputPricePerMillion: 2,
            },
        ];
        const models = asCatalog(answer);
        expect(models[0]).toBe(good);
        expect(models.slice(1)).toEqual([
            {
                id: "odd",
                name: "odd",
                protocols: [],
                recommended: false,
                inputPricePerMillion: null,
                outputPricePerMillion: 2,
            },
            {
                id: "mixed",
                name: "Mixed",
                protocols: ["anthropic"],
                recommended: true,
                inputPricePerMillion: 1,
                outputPricePerMillion: 2,
            },
        ]);
    });

    it("keeps the agents it can tell apart and repairs their flags", () => {
        const [first] = agentsFixture();
        const agents = asAgents([
            first,
            { ...first },
            { id: "pi", installed: "yes", configPath: 3 },
            7,
        ]);
        expect(agents).toEqual([
            first,
            { id: "pi", name: "pi", installed: false, configured: false, configPath: null },
        ]);
    });
});
