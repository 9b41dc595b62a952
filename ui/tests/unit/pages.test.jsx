// The Account and Settings pages drawn from the values they are given: the account cards, the
// password change (its checks, its one running change, its failures), and the settings rows.
// Plus the guard that keeps a failing view from emptying the window.

import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { AccountView } from "../../src/profile/AccountView.jsx";
import { SettingsView } from "../../src/settings/SettingsView.jsx";
import { ViewBoundary } from "../../src/shell/ViewBoundary.jsx";
import { LocaleProvider } from "../../src/texts/LocaleContext.jsx";
import { detailTexts, lineText } from "../support/messageLine.js";
import { createMockBridge, signedInHandlers } from "../support/mockBridge.js";
import { renderApp, settleAll } from "../support/renderApp.jsx";

function inPage(element, locale = "en") {
    window.localStorage.setItem("kavrel.desktop.locale", locale);
    return render(<LocaleProvider>{element}</LocaleProvider>);
}

const SESSION = { loggedIn: true, email: "ada@example.com" };
const cardValues = () =>
    [...document.querySelectorAll(".account-card strong")].map((s) => s.textContent);

describe("account cards", () => {
    it.each([
        [
            "everything known",
            {
                session: SESSION,
                account: { email: "other@example.com", balanceUsd: 1234.5 },
                keyInfo: { keyMasked: "sk-…abcd" },
                runtime: { nodeVersion: "20.11.0" },
            },
            ["ada@example.com", "$1234.50", "sk-…abcd", "Node 20.11.0"],
        ],
        [
            "a zero balance and no Node.js",
            {
                session: SESSION,
                account: { email: "a", balanceUsd: 0 },
                keyInfo: null,
                runtime: { nodeVersion: null },
            },
            ["ada@example.com", "$0.00", "—", "Node —"],
        ],
        [
            "a negative balance and the account's e-mail",
            {
                session: { loggedIn: true, email: null },
                account: { email: "acct@example.com", balanceUsd: -1.5 },
                keyInfo: null,
                runtime: null,
            },
            ["acct@example.com", "$-1.50", "—", "—"],
        ],
        [
            "nothing known",
            {
                session: { loggedIn: true, email: null },
                account: null,
                keyInfo: null,
                runtime: null,
            },
            ["—", "—", "—", "—"],
        ],
    ])("%s", (_label, props, values) => {
        inPage(<AccountView {...props} onLogout={() => {}} onPasswordChanged={() => {}} />);
        expect(cardValues()).toEqual(values);
        expect(screen.getByText("API key").nextElementSibling).toHaveClass("mono");
    });
});

describe("password change", () => {
    function renderAccount(changePassword) {
        const bridge = createMockBridge({ change_password: changePassword });
        window.__KAVREL__ = bridge;
        const onPasswordChanged = vi.fn();
        const onLogout = vi.fn();
        inPage(
            <AccountView
                session={SESSION}
                account={null}
                keyInfo={null}
                runtime={null}
                onLogout={onLogout}
                onPasswordChanged={onPasswordChanged}
            />,
        );
        const type = (label, value) =>
            fireEvent.change(screen.getByLabelText(label), { target: { value } });
        return { bridge, onPasswordChanged, onLogout, type };
    }
    const button = () =>
        screen.getByRole("button", { name: /^(Change password|Changing password…)$/ });

    it.each([
        [
            "5 characters, even with a different confirmation",
            "",
            "abcde",
            "xyz",
            "The new password must be at least 6 characters.",
        ],
        [
            "6 characters with a different confirmation",
            "old",
            "abcdef",
            "abcdeg",
            "The new passwords do not match.",
        ],
    ])("refuses %s and sends nothing", (_label, old, fresh, confirmation, message) => {
        const { bridge, type } = renderAccount({ value: null });
        type("Current password", old);
        type("New password", fresh);
        type("Confirm new password", confirmation);
        fireEvent.click(button());
        expect(screen.getByText(message)).toHaveClass("error");
        expect(bridge.calls).toEqual([]);
    });

    // Six characters, one of them a space: spaces count and nothing is trimmed.
    it("sends an empty current password, runs once at a time, and keeps the fields usable meanwhile", async () => {
        const { bridge, onPasswordChanged, onLogout, type } = renderAccount("hold");
        type("New password", " 12345");
        type("Confirm new password", " 12345");
        fireEvent.click(button());
        expect(button()).toHaveTextContent("Changing password…");
        expect(button()).toBeDisabled();
        fireEvent.click(button());
        expect(bridge.calls).toHaveLength(1);
        expect(window.__KAVREL__.calls[0].command).toBe("change_password");
        type("Current password", "typing still works");
        expect(screen.getByLabelText("Current password")).toHaveValue("typing still works");
        fireEvent.click(
            within(document.querySelector(".page-heading")).getByRole("button", {
                name: "Sign out",
            }),
        );
        expect(onLogout).toHaveBeenCalledTimes(1);

        await act(async () => bridge.resolve("change_password", null));
        expect(onPasswordChanged).toHaveBeenCalledTimes(1);
        for (const label of ["Current password", "New password", "Confirm new password"]) {
            expect(screen.getByLabelText(label)).toHaveValue("");
        }
    });

    it("passes the texts as typed and shows a refusal as it comes, keeping the fields", async () => {
        const seen = [];
        const { onPasswordChanged, type } = renderAccount((args) => {
            seen.push(args);
            throw "current password is incorrect";
        });
        type("New password", "secret1");
        type("Confirm new password", "secret1");
        await act(async () => fireEvent.click(button()));
        expect(seen).toEqual([{ oldPassword: "", newPassword: "secret1" }]);
        expect(screen.getByText("current password is incorrect")).toHaveClass("error");
        expect(screen.getByLabelText("New password")).toHaveValue("secret1");
        expect(button()).toBeEnabled();
        expect(onPasswordChanged).not.toHaveBeenCalled();
    });

    // The native side has removed the credentials by the time it answers: wherever the user is
    // now, the page signs out, and says why in the language it shows.
    it("signs out after a change that is answered once the view has been left", async () => {
        const { bridge } = renderApp(signedInHandlers({ change_password: "hold" }));
        await screen.findByText("Balance $0.50");
        fireEvent.click(screen.getByRole("button", { name: "Account" }));
        fireEvent.change(screen.getByLabelText("New password"), { target: { value: "secret1" } });
        fireEvent.change(screen.getByLabelText("Confirm new password"), {
            target: { value: "secret1" },
        });
        fireEvent.click(screen.getByRole("button", { name: "Change password" }));
        fireEvent.click(screen.getByRole("button", { name: "Settings" }));
        expect(screen.queryByLabelText("New password")).toBeNull();

        await act(async () => bridge.resolve("change_password", null));
        expect(await screen.findByText("Password changed. Please sign in again.")).toHaveClass(
            "notice",
        );
        expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeEnabled();
        expect(bridge.commands()).not.toContain("logout");

        fireEvent.change(screen.getByRole("combobox", { name: "Language" }), {
            target: { value: "zh" },
        });
        expect(screen.getByText("密码已修改，请重新登录。")).toHaveClass("notice");
    });

    it("forgets typed passwords and messages when the view is left", async () => {
        renderApp(signedInHandlers());
        await screen.findByText("Balance $0.50");
        fireEvent.click(screen.getByRole("button", { name: "Account" }));
        fireEvent.change(screen.getByLabelText("New password"), { target: { value: "abc" } });
        fireEvent.click(screen.getByRole("button", { name: "Change password" }));
        expect(
            screen.getByText("The new password must be at least 6 characters."),
        ).toBeInTheDocument();
        fireEvent.click(screen.getByRole("button", { name: "Settings" }));
        fireEvent.click(screen.getByRole("button", { name: "Account" }));
        expect(screen.getByLabelText("New password")).toHaveValue("");
        expect(screen.queryByText("The new password must be at least 6 characters.")).toBeNull();
        await settleAll();
    });
});

describe("settings rows", () => {
    const base = {
        runtime: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true },
        proxyStatus: { configured: true, running: true, error: null },
        proxyError: "",
        updateInfo: null,
        appVersion: "0.2.6",
        updateChecking: false,
        onCheckUpdate: () => {},
    };
    const rowTexts = () =>
        [...document.querySelectorAll(".settings-row")].map((row) => [
            lineText(row.querySelector("p")),
            row.lastElementChild.textContent,
            row.lastElementChild.className,
        ]);
    const cached = { currentVersion: "0.2.6", latestVersion: "0.2.6", updateAvailable: false };

    it("shows the five rows of a working setup", () => {
        inPage(
            <SettingsView
                {...base}
                updateInfo={{ ...cached, latestVersion: "0.2.7", updateAvailable: true }}
            />,
        );
        expect(screen.getByRole("heading", { level: 1, name: "Settings" })).toBeInTheDocument();
        expect(rowTexts()).toEqual([
            ["You can change this later", "中文English日本語Español", "language-select"],
            ["Node 20.11.0 · npm 10.2.4", "OK", "badge ok"],
            [
                "Claude Desktop and Gemini CLI use this local port while the app stays open.",
                "Running",
                "badge ok",
            ],
            ["credentials.json", "Credential storage", "fine"],
            ["0.2.6 · An update is available: 0.2.7", "Check for updates", "secondary"],
        ]);
    });

    const MISSING = "Node.js is missing; npm-based tools will try to install it automatically";
    it.each([
        [
            "runtime without Node.js or npm",
            { runtime: { nodeVersion: null, npmVersion: null, ok: false } },
            1,
            ["Node — · npm —", MISSING, "badge"],
        ],
        ["runtime not known yet", { runtime: null }, 1, ["Reading…", MISSING, "badge"]],
        [
            "gateway not known",
            { proxyStatus: null },
            2,
            [
                "Not running. Restart the app, or configure Claude Desktop / Gemini CLI again.",
                "Stopped",
                "badge",
            ],
        ],
        [
            "gateway running with an error",
            { proxyError: "proxy port 15721 is unavailable: in use" },
            2,
            ["The local gateway could not start on port 15721.", "Running", "badge ok"],
        ],
        [
            "gateway port held by another copy",
            {
                proxyStatus: { configured: true, running: false, error: null },
                proxyError: "proxy port 15721 is held by another copy of Kavrelon Desktop",
            },
            2,
            [
                "Another copy of Kavrelon Desktop is running and holds port 15721; while it stays open, Claude Desktop and Gemini CLI use its local proxy.",
                "Stopped",
                "badge",
            ],
        ],
        ["no version known", { appVersion: "" }, 4, ["—", "Check for updates", "secondary"]],
        ["version without a check result", {}, 4, ["0.2.6", "Check for updates", "secondary"]],
        [
            "a check that succeeded",
            { updateInfo: cached },
            4,
            ["0.2.6 · You are up to date", "Check for updates", "secondary"],
        ],
        // Whatever is held from the cache or an earlier check does not say this version is the
        // latest.
        [
            "a cached result after a failed check",
            { updateInfo: cached, updateError: "update check failed: offline" },
            4,
            [
                "0.2.6 · Could not check for updates: The request to the server failed.",
                "Check for updates",
                "secondary",
            ],
        ],
        [
            "an earlier offer and a failed check",
            {
                updateInfo: { ...cached, latestVersion: "0.2.7", updateAvailable: true },
                updateError: "update check returned HTTP 503",
            },
            4,
            [
                "0.2.6 · Could not check for updates: The server answered with an error (HTTP 503).",
                "Check for updates",
                "secondary",
            ],
        ],
        [
            "a failed first check",
            { updateError: "update check failed: offline" },
            4,
            [
                "0.2.6 · Could not check for updates: The request to the server failed.",
                "Check for updates",
                "secondary",
            ],
        ],
        ["a check running", { updateChecking: true }, 4, ["0.2.6", "Checking…", "secondary"]],
    ])("%s", (_label, props, index, expected) => {
        inPage(<SettingsView {...base} {...props} />);
        expect(rowTexts()[index]).toEqual(expected);
        expect(
            screen.getByRole("button", {
                name: expected[1] === "Checking…" ? "Checking…" : "Check for updates",
            }).disabled,
        ).toBe(expected[1] === "Checking…");
    });

    // Chinese punctuation throughout, and the common failures in Chinese with the native text
    // under them.
    it.each([
        [
            "an update offered",
            { updateInfo: { ...cached, latestVersion: "0.2.7", updateAvailable: true } },
            4,
            "0.2.6 · 有可用更新：0.2.7",
            [],
        ],
        [
            "a check that the server refused",
            { updateInfo: cached, updateError: "update check returned HTTP 500" },
            4,
            "0.2.6 · 无法检查更新：服务器返回了错误（HTTP 500）。",
            ["update check returned HTTP 500"],
        ],
        [
            "a check that could not reach the server",
            {
                updateError:
                    "update check failed: error sending request for url (https://kavrelon.example/api/desktop/version)",
            },
            4,
            "0.2.6 · 无法检查更新：无法连接到服务器。请检查网络连接后重试。",
            [
                "update check failed: error sending request for url (https://kavrelon.example/api/desktop/version)",
            ],
        ],
        [
            "the gateway's port taken",
            {
                proxyStatus: { configured: true, running: false, error: null },
                proxyError: "proxy port 15721 is unavailable: Address already in use",
            },
            2,
            "端口 15721 已被其他程序占用。请关闭该程序后重新启动 Kavrel Desktop。",
            ["proxy port 15721 is unavailable: Address already in use"],
        ],
    ])("in Chinese: %s", (_label, props, index, line, details) => {
        inPage(<SettingsView {...base} {...props} />, "zh");
        const hint = document.querySelectorAll(".settings-row")[index].querySelector("p");
        expect(lineText(hint)).toBe(line);
        expect(detailTexts(hint)).toEqual(details);
    });

    it("switches every text at once when another language is chosen", () => {
        inPage(<SettingsView {...base} />);
        fireEvent.change(document.querySelector(".settings-row select"), {
            target: { value: "zh" },
        });
        expect(screen.getByRole("heading", { level: 1, name: "设置" })).toBeInTheDocument();
        expect(window.localStorage.getItem("kavrel.desktop.locale")).toBe("zh");
    });
});

describe("a failing view", () => {
    it("shows its error with a retry instead of emptying the window", () => {
        vi.spyOn(console, "error").mockImplementation(() => {});
        let fail = true;
        function Fragile() {
            if (fail) throw new Error("cannot read the agents");
            return <p>drawn</p>;
        }
        inPage(
            <ViewBoundary>
                <Fragile />
            </ViewBoundary>,
        );
        expect(screen.getByRole("alert")).toHaveTextContent("cannot read the agents");
        fail = false;
        fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        expect(screen.getByText("drawn")).toBeInTheDocument();
    });
});
