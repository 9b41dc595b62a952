// The page's lists that the native side also keeps, held against the native tables themselves:
// the command client's methods with their argument keys, the agents' protocols, the agents that
// go through the local gateway, the agents that take one model, the most models Claude Code takes,
// the agents with a default model, and the agent records the tests stand in for detection with.
// The native build writes its tables to native-lists.json in the build folder; the test command's
// UI step names that file in KAVREL_NATIVE_LISTS. Without the variable (the UI's tests run on
// their own) these tests are skipped; with it, a missing file fails them.

import { existsSync, readFileSync } from "node:fs";

import { beforeAll, describe, expect, it } from "vitest";

import { GATEWAY_AGENTS } from "../../src/connect/configureTexts.js";
import {
    AGENT_PROTOCOLS,
    CLAUDE_CODE_MODEL_LIMIT,
    DEFAULT_MODELS,
    SINGLE_MODEL_AGENTS,
} from "../../src/connect/modelRules.js";
import { DesktopApi } from "../../src/shell/desktopApi.js";
import { agentsFixture } from "../support/fixtures.js";

const listsPath = process.env.KAVREL_NATIVE_LISTS;
if (!listsPath) {
    console.info(
        "nativeLists.test.js: skipped, no native build named (KAVREL_NATIVE_LISTS=<build>/native-lists.json)",
    );
}

// Calls every method of the command client with a distinct value for each of its parameters
// (`count` of them, all by default) and answers, per command called, the method and the argument
// object it sent.
function callsOfEveryMethod(count = (method) => DesktopApi[method].length) {
    const calls = new Map();
    for (const method of Object.keys(DesktopApi)) {
        const params = Array.from({ length: count(method) }, (_, i) => `${method}#${i}`);
        const seen = [];
        window.__KAVREL__ = {
            invoke: (command, args) => {
                seen.push({ method, command, args, params });
                return Promise.resolve(null);
            },
        };
        DesktopApi[method](...params);
        expect(seen, `${method} makes one call`).toHaveLength(1);
        const [call] = seen;
        expect(calls.has(call.command), `${call.command} has one method`).toBe(false);
        calls.set(call.command, call);
    }
    return calls;
}

describe.skipIf(!listsPath)("the page's lists against the native tables", () => {
    let native;
    beforeAll(() => {
        if (!existsSync(listsPath)) {
            throw new Error(`${listsPath} is missing: build the native side first`);
        }
        native = JSON.parse(readFileSync(listsPath, "utf8"));
    });

    it("has one command client method per native command, sending its argument keys in order", () => {
        const calls = callsOfEveryMethod();
        expect([...calls.keys()].sort()).toEqual(native.commands.map((c) => c.name).sort());
        for (const { name, args } of native.commands) {
            const call = calls.get(name);
            const keys = args.map((arg) => arg.key);
            // The method's parameters are the command's arguments, passed on as they are.
            expect(call.params, `${call.method} takes ${keys.join(", ")}`).toHaveLength(
                keys.length,
            );
            expect(call.args, `${call.method} sends ${name}`).toEqual(
                Object.fromEntries(keys.map((key, i) => [key, call.params[i]])),
            );
            expect(Object.keys(call.args)).toEqual(keys);
        }
    });

    it("sends null for every optional argument the caller leaves out", () => {
        const optional = (arg) => arg.kind === "optional text";
        const required = new Map(
            native.commands.map((c) => [c.name, c.args.filter((arg) => !optional(arg)).length]),
        );
        const methodRequired = new Map(
            [...callsOfEveryMethod()].map(([command, call]) => [
                call.method,
                required.get(command),
            ]),
        );
        const calls = callsOfEveryMethod((method) => methodRequired.get(method));
        for (const { name, args } of native.commands) {
            // Optional arguments come last, so a caller can leave them out.
            expect(args.slice(required.get(name)).every(optional), name).toBe(true);
            for (const arg of args.filter(optional)) {
                expect(calls.get(name).args[arg.key], `${name} ${arg.key}`).toBeNull();
            }
        }
    });

    it("knows the protocols of every agent as the native agent table does", () => {
        expect(AGENT_PROTOCOLS).toEqual(
            Object.fromEntries(native.agents.map((agent) => [agent.id, agent.protocols])),
        );
    });

    // The ids of the native agents that have a flag, in byte order.
    const nativeIdsWith = (flag) =>
        native.agents
            .filter((agent) => agent[flag])
            .map((agent) => agent.id)
            .sort();

    it("sends the agents through the local gateway that the native side configures so", () => {
        expect([...GATEWAY_AGENTS].sort()).toEqual(nativeIdsWith("usesGateway"));
    });

    it("offers one model to the agents that take one, and Claude Code no more than it takes", () => {
        expect([...SINGLE_MODEL_AGENTS].sort()).toEqual(nativeIdsWith("singleModel"));
        expect(CLAUDE_CODE_MODEL_LIMIT).toBe(native.claudeCodeModelLimit);
    });

    it("has a default model for every native agent and for no other id", () => {
        expect(Object.keys(DEFAULT_MODELS).sort()).toEqual(
            native.agents.map((agent) => agent.id).sort(),
        );
    });

    it("stands in for detection with the native agents' ids and names", () => {
        const pairs = (list) => list.map(({ id, name }) => `${id}: ${name}`).sort();
        expect(pairs(agentsFixture())).toEqual(pairs(native.agents));
    });
});
