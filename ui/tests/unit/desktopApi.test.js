// The command client: one method per command, argument keys as the native side expects them,
// nulls for left-out optional arguments, and answers and error texts passed through untouched.

import { describe, expect, it } from "vitest";

import { DesktopApi, invokeCommand } from "../../src/shell/desktopApi.js";
import { createMockBridge } from "../support/mockBridge.js";

describe("DesktopApi", () => {
    it.each([
        ["sessionInfo", [], "session_info", {}],
        ["startLogin", [], "start_login", {}],
        ["logout", [], "logout", {}],
        ["ensureKey", [], "ensure_key", {}],
        ["account", [], "account_info", {}],
        ["catalog", [], "load_catalog", {}],
        ["agents", [], "detect_agents", {}],
        ["runtimeStatus", [], "runtime_status", {}],
        ["installAgent", ["codex"], "install_agent", { agentId: "codex" }],
        ["launchAgent", ["pi", "/work"], "launch_agent", { agentId: "pi", cwd: "/work" }],
        ["launchAgent", ["pi"], "launch_agent", { agentId: "pi", cwd: null }],
        ["launchCodexDesktop", [], "launch_codex_desktop", {}],
        ["pickFolder", ["/a", "Pick"], "pick_folder", { defaultPath: "/a", title: "Pick" }],
        ["pickFolder", [], "pick_folder", { defaultPath: null, title: null }],
        ["launchStatus", [], "launch_status", {}],
        [
            "changePassword",
            ["old1", "new1"],
            "change_password",
            { oldPassword: "old1", newPassword: "new1" },
        ],
        ["studioModels", [], "studio_models", {}],
        ["studioTasks", [], "studio_tasks", {}],
        ["studioSubmit", [{ kind: "image" }], "studio_submit", { body: { kind: "image" } }],
        ["studioTask", ["t1"], "studio_task", { id: "t1" }],
        ["proxyStatus", [], "proxy_status", {}],
        ["appVersion", [], "app_version", {}],
        ["updateStatus", [], "update_status", {}],
        ["installUpdate", [], "install_update", {}],
        ["quit", [], "quit_app", {}],
        [
            "configure",
            ["codex", ["m1", "m2"]],
            "configure_agent",
            { agentId: "codex", models: ["m1", "m2"] },
        ],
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

    it("has one method per command", () => {
        expect(Object.keys(DesktopApi)).toHaveLength(24);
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
