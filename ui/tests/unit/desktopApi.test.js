// The command client: an empty argument object for a command without arguments, nulls for
// left-out optional arguments, and answers and error texts passed through untouched.

import { describe, expect, it } from "vitest";

import { DesktopApi, invokeCommand } from "../../src/shell/desktopApi.js";
import { createMockBridge } from "../support/mockBridge.js";

describe("DesktopApi", () => {
    // Every method against the native command table: nativeLists.test.js. These are the rules of
    // the client itself.
    it.each([
        ["sessionInfo", [], "session_info", {}],
        ["launchAgent", ["pi", "/work"], "launch_agent", { agentId: "pi", cwd: "/work" }],
        ["launchAgent", ["pi"], "launch_agent", { agentId: "pi", cwd: null }],
        ["pickFolder", [], "pick_folder", { defaultPath: null, title: null }],
        ["studioSubmit", [{ kind: "image" }], "studio_submit", { body: { kind: "image" } }],
    ])("%s(%j) calls %s with %j", async (method, params, command, args) => {
        const seen = [];
        window.__KAVREL__ = {
            invoke: (...call) => {
                seen.push(call);
                return Promise.resolve("answer");
            },
        };
        await expect(DesktopApi[method](...params)).resolves.toBe("answer");
        expect(seen).toEqual([[command, args, undefined]]);
    });

    it("returns the bridge's promise unchanged and passes the error text through", async () => {
        const answer = Promise.resolve({ loggedIn: false, email: null });
        const options = { marker: 1 };
        let received;
        window.__KAVREL__ = {
            invoke: (command, args, opts) => {
                received = [command, args, opts];
                return answer;
            },
        };
        expect(invokeCommand("session_info", undefined, options)).toBe(answer);
        expect(received).toEqual(["session_info", {}, options]);

        window.__KAVREL__ = createMockBridge({
            ensure_key: { error: "API key was not stored locally" },
        });
        await expect(DesktopApi.ensureKey()).rejects.toBe("API key was not stored locally");
    });

    it("rejects when the page runs without the desktop bridge", async () => {
        await expect(DesktopApi.sessionInfo()).rejects.toBe("the desktop bridge is not available");
    });
});

describe("mock bridge", () => {
    it("logs calls in order and hides passwords", async () => {
        const bridge = createMockBridge({ change_password: { value: null } });
        window.__KAVREL__ = bridge;
        await DesktopApi.changePassword("hunter2", "correct horse");
        expect(bridge.calls).toEqual([
            {
                command: "change_password",
                args: { oldPassword: "[hidden]", newPassword: "[hidden]" },
                options: undefined,
            },
        ]);
        expect(JSON.stringify(bridge.calls)).not.toMatch(/hunter2|correct horse/);
    });
});
