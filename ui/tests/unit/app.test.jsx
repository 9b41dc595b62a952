// The root component against a mocked bridge: the language gate, the start-up calls' order and
// overlap, the account load's failure rules, sign-in and sign-out, and outside text shown as text.

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { renderApp as startApp, settleAll } from "../support/renderApp.jsx";

const signedOut = (overrides = {}) =>
    signedInHandlers({ session_info: { value: { loggedIn: false, email: null } }, ...overrides });

afterEach(() => vi.restoreAllMocks());

describe("language gate", () => {
    it("opens in the first system language we speak while start-up runs behind it", async () => {
        vi.spyOn(navigator, "languages", "get").mockReturnValue(["fr-FR", "ja-JP"]);
        const { bridge } = startApp(signedInHandlers(), { locale: null });

        expect(screen.getByRole("heading", { name: "表示言語を選択" })).toBeInTheDocument();
        const choices = screen.getAllByRole("button");
        expect(choices.map((b) => b.querySelector("strong").textContent)).toEqual([
            "中文",
            "English",
            "日本語",
            "Español",
        ]);
        const japanese = choices[2];
        expect(japanese).toHaveClass("language-choice", "active");
        expect(within(japanese).getByText("システム言語")).toBeInTheDocument();
        expect(document.documentElement.lang).toBe("ja-JP");

        // The whole signed-in load has run while the gate is up.
        await waitFor(() => expect(bridge.commands()).toContain("runtime_status"));
        expect(bridge.commands().slice(0, 3)).toEqual([
            "session_info",
            "update_status",
            "app_version",
        ]);

        fireEvent.click(choices[0]);
        expect(window.localStorage.getItem("kavrel.desktop.locale")).toBe("zh");
        expect(document.documentElement.lang).toBe("zh-CN");
        expect(await screen.findByText("余额 $0.50")).toBeInTheDocument();
        expect(screen.getByRole("button", { name: "连接" })).toHaveClass("sidebar-item", "active");
    });

    it.each([["EN"], ["fr"]])("is shown again when the stored value is %s", (stored) => {
        window.localStorage.setItem("kavrel.desktop.locale", stored);
        vi.spyOn(navigator, "languages", "get").mockReturnValue(["de-DE"]);
        startApp(signedOut(), { locale: null });
        expect(screen.getByRole("heading", { name: "Choose your language" })).toBeInTheDocument();
        expect(screen.getByRole("button", { name: /English/ })).toHaveClass("active");
        expect(document.documentElement.lang).toBe("en");
    });
});

describe("start-up", () => {
    it("overlaps the calls in the documented order", async () => {
        const { bridge } = startApp(
            signedInHandlers({ detect_agents: "hold", ensure_key: "hold", update_status: "hold" }),
        );
        expect(screen.getByText("Checking for updates…")).toBeInTheDocument();
        await waitFor(() => expect(bridge.commands()).toContain("proxy_status"));
        expect(bridge.commands()).toEqual([
            "session_info",
            "update_status",
            "app_version",
            "load_catalog",
            "detect_agents",
            "ensure_key",
            "proxy_status",
        ]);

        // Account and runtime wait for the key; the launch status waits for the agents.
        await act(async () => bridge.reject("ensure_key", "API key was not stored locally"));
        await waitFor(() => expect(bridge.commands()).toContain("runtime_status"));
        expect(bridge.commands().slice(7)).toEqual(["account_info", "runtime_status"]);
        expect(bridge.commands()).not.toContain("launch_status");

        await act(async () => bridge.resolve("detect_agents", []));
        await waitFor(() => expect(bridge.commands()).toContain("launch_status"));
        expect(bridge.calls.every((call) => call.args && Object.keys(call.args).length === 0)).toBe(
            true,
        );

        // The update check alone holds the screen.
        expect(screen.getByText("Checking for updates…")).toBeInTheDocument();
        await act(async () =>
            bridge.resolve("update_status", signedInHandlers().update_status.value),
        );
        // The key error shows although the rest loaded, balance included.
        expect(await screen.findByText("API key was not stored locally")).toHaveClass("error");
        expect(screen.getByText("Balance $0.50")).toBeInTheDocument();
        expect(screen.getByText("ada@example.com")).toHaveClass("account-email");
    });

    it("shows the sign-in screen with the error when the sign-in check fails", async () => {
        const { bridge } = startApp(
            signedInHandlers({ session_info: { error: "credential store is unreadable" } }),
        );
        expect(await screen.findByText("credential store is unreadable")).toHaveClass("error");
        expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeEnabled();
        await settleAll();
        expect(bridge.commands()).toEqual(["session_info", "update_status", "app_version"]);
    });

    it("never calls launch_status when detecting agents fails, and reports the first failure", async () => {
        const { bridge } = startApp(
            signedInHandlers({
                detect_agents: { error: "agents failed" },
                load_catalog: { error: "catalog failed" },
            }),
        );
        expect(await screen.findByText("catalog failed")).toHaveClass("error");
        await settleAll();
        expect(bridge.commands()).not.toContain("launch_status");
        expect(screen.queryByText("agents failed")).toBeNull();
    });

    it("shows the balance as a dash until the account has loaded", async () => {
        const { bridge } = startApp(signedInHandlers({ account_info: "hold" }));
        expect(await screen.findByText("Balance —")).toHaveClass("balance-pill");
        expect(screen.getByText("Balance —")).toHaveAttribute("title", "Balance");
        await act(async () =>
            bridge.resolve("account_info", {
                email: "ada@example.com",
                balanceUsd: 12.3,
                currency: "USD",
            }),
        );
        expect(await screen.findByText("Balance $12.30")).toBeInTheDocument();
    });

    it("shows the loading screen until the sign-in check answers", async () => {
        const { bridge } = startApp(signedOut({ session_info: "hold" }));
        expect(await screen.findByText("Checking sign-in status…")).toBeInTheDocument();
        await act(async () => bridge.resolve("session_info", { loggedIn: false, email: null }));
        expect(
            screen.getByRole("heading", { name: "Configure your AI tools in one click" }),
        ).toBeInTheDocument();
        expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
            "Sign in with your Kavrelon account",
            "Pick the tools installed on this computer and a model",
            "Click configure, restart the tool, and start using it",
        ]);
    });
});

describe("sign-in and sign-out", () => {
    it("signs in through the browser, loads the account and signs out again", async () => {
        const { bridge } = startApp(signedOut({ start_login: "hold" }));
        const button = await screen.findByRole("button", { name: "Sign in with browser" });
        fireEvent.click(button);
        expect(
            screen.getByRole("button", { name: "Waiting for browser approval…" }),
        ).toBeDisabled();

        await act(async () =>
            bridge.resolve("start_login", { loggedIn: true, email: "grace@example.com" }),
        );
        expect(
            await screen.findByText("Signed in. Installed AI tools have been detected."),
        ).toHaveClass("notice");
        expect(screen.getByText("grace@example.com")).toBeInTheDocument();
        expect(bridge.commands()).not.toContain("proxy_status");

        fireEvent.click(screen.getByRole("button", { name: "Settings" }));
        expect(screen.getByRole("button", { name: "Settings" })).toHaveClass("active");

        fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
        expect(await screen.findByRole("button", { name: "Sign in with browser" })).toBeEnabled();
        expect(bridge.commands()).toContain("logout");
        expect(screen.queryByText("grace@example.com")).toBeNull();
        expect(screen.queryByText("Signed in. Installed AI tools have been detected.")).toBeNull();
    });

    // The native side could not remove a stored credential: the device is still signed in, so the
    // page stays in the signed-in frame, in the view where the user was, and says so in words of
    // the chosen language with the native text beside them.
    it("says that signing out did not complete, stays signed in, and signs out on a later try", async () => {
        const cause =
            "remove credential device-token failed: create private file failed: Operation not permitted";
        const { bridge } = startApp(signedInHandlers({ logout: { error: cause } }));
        await screen.findByText("Balance $0.50");
        fireEvent.click(screen.getByRole("button", { name: "Account" }));
        const page = () => document.querySelector(".page-heading");
        await act(async () =>
            fireEvent.click(within(page()).getByRole("button", { name: "Sign out" })),
        );

        const alert = screen.getByRole("alert");
        expect(alert).toHaveTextContent(
            "Signing out did not complete: this computer is still signed in.",
        );
        expect(within(alert).getByText(cause)).toBeInTheDocument();
        expect(screen.queryByRole("button", { name: "Sign in with browser" })).toBeNull();
        expect(screen.getByRole("button", { name: "Account" })).toHaveClass("active");
        expect(document.querySelector(".account-email")).toHaveTextContent("ada@example.com");
        expect(screen.getByText("Balance $0.50")).toBeInTheDocument();

        // The words follow a change of language; the native text stays as it came.
        fireEvent.change(screen.getByRole("combobox", { name: "Language" }), {
            target: { value: "es" },
        });
        expect(screen.getByRole("alert")).toHaveTextContent(
            "No se pudo completar el cierre de sesión: este equipo sigue con la sesión iniciada." +
                cause,
        );

        bridge.setHandler("logout", { value: null });
        await act(async () =>
            fireEvent.click(
                within(document.querySelector(".topbar")).getByRole("button", {
                    name: "Cerrar sesión",
                }),
            ),
        );
        expect(
            await screen.findByRole("button", { name: "Iniciar sesión con el navegador" }),
        ).toBeEnabled();
        expect(screen.queryByRole("alert")).toBeNull();
        expect(bridge.commands().filter((c) => c === "logout")).toHaveLength(2);
    });

    it("ends signed in with the load's error and no notice when the load fails", async () => {
        startApp(
            signedOut({
                start_login: { value: { loggedIn: true, email: "a@b.c" } },
                ensure_key: { error: "key refused" },
            }),
        );
        fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
        expect(await screen.findByText("key refused")).toHaveClass("error");
        expect(screen.queryByText("Signed in. Installed AI tools have been detected.")).toBeNull();
        expect(screen.getByRole("button", { name: "Connect" })).toHaveClass("active");
    });

    it("shows a refused sign-in and lets the user try again", async () => {
        startApp(signedOut({ start_login: { error: "sign-in timed out" } }));
        fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
        expect(await screen.findByText("sign-in timed out")).toHaveClass("error");
        expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeEnabled();
    });
});

describe("the local gateway's state", () => {
    it("is asked again when Settings opens: a sign-in during the run may have started it", async () => {
        const { bridge } = startApp(
            signedOut({
                start_login: { value: { loggedIn: true, email: "ada@example.com" } },
                proxy_status: { value: { configured: true, running: true, error: null } },
            }),
        );
        fireEvent.click(await screen.findByRole("button", { name: "Sign in with browser" }));
        await screen.findByText("Signed in. Installed AI tools have been detected.");
        fireEvent.click(screen.getByRole("button", { name: "Settings" }));
        const row = screen.getByText("Local proxy").closest(".settings-row");
        await waitFor(() => expect(within(row).getByText("Running")).toHaveClass("badge", "ok"));
        expect(bridge.commands().filter((c) => c === "proxy_status")).toHaveLength(1);
    });

    it("is asked again after configuring an agent that uses it", async () => {
        let started = false;
        startApp(
            signedInHandlers({
                load_catalog: { value: CATALOG },
                detect_agents: { value: agentsFixture({ installed: ["gemini-cli"] }) },
                proxy_status: () => ({
                    configured: true,
                    running: started,
                    error: started ? null : "proxy port 15721 is unavailable: in use",
                }),
                configure_agent: () => {
                    started = true;
                    return { ok: true, message: "", backupPath: null, restartRequired: true };
                },
            }),
        );
        expect(
            await screen.findByText(
                "Local proxy failed to start: proxy port 15721 is unavailable: in use",
            ),
        ).toHaveClass("warning");
        fireEvent.click(screen.getByRole("button", { name: "Configure all (1)" }));
        await screen.findByText("Configured: Gemini CLI. Restart the tools to use them.");
        await waitFor(() => expect(screen.queryByText(/^Local proxy failed to start/)).toBeNull());
    });
});

describe("outside text", () => {
    it("renders markup in error texts and release notes literally", async () => {
        const markup = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
        window.localStorage.setItem(
            "kavrel.desktop.update-cache",
            JSON.stringify({
                currentVersion: "0.2.6",
                latestVersion: "0.3.0",
                minSupportedVersion: "0.3.0",
                updateAvailable: true,
                forceUpdate: true,
                downloadUrl: "https://dl.example/k.exe",
                sha256: "a".repeat(64),
                releaseNotes: markup,
            }),
        );
        const { container } = startApp(signedOut({ update_status: { error: markup } }));
        expect(await screen.findByText(markup)).toHaveClass("fine");
        expect(screen.getByText(`Could not check for updates: ${markup}`)).toHaveClass("warning");
        expect(container.querySelector("img")).toBeNull();
        expect(container.querySelector("b")).toBeNull();
        expect(window.__pwned).toBeUndefined();
    });

    it("shows an e-mail with markup literally in the top bar", async () => {
        const email = "<i>eve</i>@example.com";
        const { container } = startApp(
            signedInHandlers({ session_info: { value: { loggedIn: true, email } } }),
        );
        expect(await screen.findByText(email)).toHaveClass("account-email");
        expect(container.querySelector("i")).toBeNull();
    });
});
