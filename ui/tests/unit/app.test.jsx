// The root component against a mocked bridge: the language gate, the start-up calls' order and
// overlap, the account load's failure rules, sign-in and sign-out, and outside text shown as text.

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { agentsFixture, CATALOG } from "../support/fixtures.js";
import { signedInHandlers } from "../support/mockBridge.js";
import { DesktopApi } from "../../src/shell/desktopApi.js";
import { renderApp as startApp, settleAll, until } from "../support/renderApp.jsx";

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
        // The runtime is local: it does not wait for the service's key.
        expect(bridge.commands()).toEqual([
            "session_info",
            "update_status",
            "app_version",
            "load_catalog",
            "detect_agents",
            "runtime_status",
            "ensure_key",
            "proxy_status",
        ]);

        // The account waits for the key; the launch status waits for the agents.
        await act(async () => bridge.reject("ensure_key", "API key was not stored locally"));
        await waitFor(() => expect(bridge.commands()).toContain("account_info"));
        expect(bridge.commands().slice(8)).toEqual(["account_info"]);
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
        expect(
            await screen.findByText(
                "No API key is stored on this computer. Sign out, then sign in again.",
            ),
        ).toHaveClass("error");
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
                "Local proxy failed to start: The local gateway could not start on port 15721.",
            ),
        ).toHaveClass("warning");
        fireEvent.click(screen.getByRole("button", { name: "Configure all (1)" }));
        await screen.findByText("Configured: Gemini CLI. Restart the tools to use them.");
        await waitFor(() => expect(screen.queryByText(/^Local proxy failed to start/)).toBeNull());
    });
});

// The native side answers the local calls (detection, launch status, runtime) at once, whatever
// the service does; the service's calls may hang for half a minute or fail.
describe("a service that hangs or fails", () => {
    const installedTwo = { value: agentsFixture({ installed: ["codex", "pi"] }) };
    const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));
    const calls = (bridge, command) => bridge.commands().filter((c) => c === command).length;
    afterEach(() => vi.useRealTimers());
    // The error line, with the native text as it came among its lines.
    const errorLine = () => {
        const line = document.querySelector("p.error");
        if (!line) throw new Error("no error line");
        return line;
    };

    it("shows the agents, their launch state and the runtime before the service answers", async () => {
        const { bridge } = startApp(
            signedInHandlers({
                detect_agents: installedTwo,
                launch_status: { value: { pi: false } },
                load_catalog: "hold",
                ensure_key: "hold",
                account_info: "hold",
            }),
        );
        expect(await screen.findByRole("button", { name: "Configure all (2)" })).toBeEnabled();
        expect(document.querySelectorAll("article.agent")).toHaveLength(13);
        expect(await screen.findByText(/^Runtime.*Node 20\.11\.0 · npm 10\.2\.4$/)).toHaveClass(
            "fine",
        );
        expect(
            within(document.querySelector('[data-agent="pi"]')).getByText(
                "Launch command not found. Reinstall or update this tool.",
            ),
        ).toBeInTheDocument();
        expect(screen.getByText(/^API key/)).toHaveTextContent("Reading…");
        expect(screen.getByText("Balance —")).toBeInTheDocument();
        // The models are named once the catalog is there; until then the line says it waits.
        const codexModel = () => document.querySelector('[data-agent="codex"] .agent-model');
        expect(codexModel()).toHaveTextContent(/Reading…$/);

        // The catalog answers next; the key and the account come last.
        await act(async () => bridge.resolve("load_catalog", CATALOG));
        expect(codexModel()).toHaveTextContent(/GPT-6.2 Sol$/);
        await act(async () => bridge.resolve("ensure_key", signedInHandlers().ensure_key.value));
        await act(async () =>
            bridge.resolve("account_info", signedInHandlers().account_info.value),
        );
        expect(screen.getByText("Balance $0.50")).toBeInTheDocument();
    });

    it("asks again for what the service did not give, with growing pauses, until it answers", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
        const timedOut = "Operation timed out after 30010 milliseconds with 0 bytes received";
        const { bridge } = startApp(
            signedInHandlers({
                detect_agents: installedTwo,
                ensure_key: { error: timedOut },
                account_info: { error: timedOut },
                load_catalog: { error: timedOut },
            }),
        );
        await until(() => expect(errorLine()).toHaveTextContent(timedOut));
        expect(screen.getByText("Balance —")).toBeInTheDocument();
        expect(calls(bridge, "ensure_key")).toBe(1);

        // 5 s, then 10 s, then 20 s: one try each, all three parts.
        await advance(4_999);
        expect(calls(bridge, "ensure_key")).toBe(1);
        await advance(1);
        await until(() => expect(calls(bridge, "account_info")).toBe(2));
        expect(calls(bridge, "load_catalog")).toBe(2);
        await advance(9_999);
        expect(calls(bridge, "ensure_key")).toBe(2);
        await advance(1);
        await until(() => expect(calls(bridge, "ensure_key")).toBe(3));
        await advance(19_000);
        expect(calls(bridge, "ensure_key")).toBe(3);

        // The service is back: the next try fills the key, the catalog and the balance, and the
        // error line goes. Nothing is asked again after that.
        bridge.setHandler("ensure_key", signedInHandlers().ensure_key);
        bridge.setHandler("account_info", signedInHandlers().account_info);
        bridge.setHandler("load_catalog", { value: CATALOG });
        await advance(1_000);
        await until(() => expect(screen.getByText("Balance $0.50")).toBeInTheDocument());
        expect(document.querySelector("p.error")).toBeNull();
        expect(screen.getByText(/^API key/)).toHaveTextContent("sk-…abcd");
        expect(
            within(document.querySelector('[data-agent="codex"]')).getByText(/GPT-6.2 Sol/),
        ).toBeInTheDocument();
        await advance(120_000);
        expect(calls(bridge, "ensure_key")).toBe(4);
        expect(calls(bridge, "detect_agents")).toBe(1);
    });

    it("offers Retry on the load's error line, and tries at once when the service answers elsewhere", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
        const { bridge } = startApp(
            signedInHandlers({
                detect_agents: installedTwo,
                account_info: { error: "HTTP 503" },
                load_catalog: { error: "could not load model catalog: HTTP 503" },
            }),
        );
        const line = await until(() => {
            expect(errorLine()).toHaveTextContent("could not load model catalog: HTTP 503");
            return errorLine();
        });
        const retry = within(line).getByRole("button", { name: "Retry" });
        bridge.setHandler("load_catalog", "hold");
        fireEvent.click(retry);
        expect(within(line).getByRole("button", { name: "Reading…" })).toBeDisabled();
        expect(calls(bridge, "load_catalog")).toBe(2);
        await act(async () => bridge.reject("load_catalog", "could not load model catalog: 502"));
        expect(line).toHaveTextContent("could not load model catalog: 502");
        expect(within(line).getByRole("button", { name: "Retry" })).toBeEnabled();

        // Another call of the service succeeds: the missing parts are asked for at once, unless
        // the last try was less than ten seconds ago.
        bridge.setHandler("load_catalog", { value: CATALOG });
        bridge.setHandler("account_info", signedInHandlers().account_info);
        bridge.setHandler("studio_models", { value: { balanceUsd: 1, images: [], videos: [] } });
        await act(() => DesktopApi.studioModels());
        expect(calls(bridge, "load_catalog")).toBe(2);
        await advance(4_000);
        expect(calls(bridge, "load_catalog")).toBe(2);
        await advance(6_000);
        await act(() => DesktopApi.studioModels());
        await until(() => expect(screen.getByText("Balance $0.50")).toBeInTheDocument());
        expect(calls(bridge, "load_catalog")).toBe(3);
        expect(document.querySelector("p.error")).toBeNull();
    });

    // The Retry after the load's error line: set apart from a service's own words by a space in
    // every language, and after a Chinese or Japanese sentence as those languages set sentences.
    it.each([
        ["zh", "HTTP 503: service unavailable", "HTTP 503: service unavailable 重试"],
        ["ja", "HTTP 503: service unavailable", "HTTP 503: service unavailable 再試行"],
        ["en", "HTTP 503: service unavailable", "HTTP 503: service unavailable Retry"],
        ["zh", "could not load model catalog: HTTP 503", "服务器返回了错误（HTTP 503）。重试"],
        ["es", "could not load model catalog: HTTP 503", /\(HTTP 503\)\. Reintentar$/],
    ])("in %s puts Retry after %j as the line reads", async (locale, error, expected) => {
        startApp(signedInHandlers({ detect_agents: installedTwo, load_catalog: { error } }), {
            locale,
        });
        const line = await until(() => {
            expect(errorLine().querySelector("button")).not.toBeNull();
            return errorLine();
        });
        const text = [...line.childNodes]
            .filter((node) => !(node instanceof Element && node.matches(".message-detail")))
            .map((node) => node.textContent)
            .join("");
        if (typeof expected === "string") expect(text).toBe(expected);
        else expect(text).toMatch(expected);
    });

    // A configure dialog opened while the service hangs follows the catalogue the load's retry
    // brings in, whether its own request has failed by then or still waits (and fails later).
    it.each([
        ["after its own request failed", true],
        ["while its own request still waits", false],
    ])("a configure dialog takes the catalogue that arrives %s", async (_when, failedFirst) => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
        const timedOut =
            "catalog request failed: Operation timed out after 30010 milliseconds with 0 bytes received";
        const { bridge } = startApp(
            signedInHandlers({ detect_agents: installedTwo, load_catalog: { error: timedOut } }),
        );
        await until(() => expect(errorLine()).toHaveTextContent(timedOut));
        bridge.setHandler("load_catalog", "hold");
        fireEvent.click(
            within(document.querySelector('[data-agent="codex"]')).getByRole("button", {
                name: "Configure",
            }),
        );
        const dialog = screen.getByRole("dialog");
        const error = () => dialog.querySelector("p.error");
        if (failedFirst) {
            await act(async () => bridge.reject("load_catalog", timedOut));
            expect(error()).toHaveTextContent("The server did not answer in time.");
        }

        // The service answers again: the load's retry brings the catalogue in.
        bridge.setHandler("load_catalog", { value: CATALOG });
        await advance(5_000);
        await until(() => expect(calls(bridge, "load_catalog")).toBe(3));
        await until(() => expect(within(dialog).getByRole("checkbox", { checked: true })));
        expect(error()).toBeNull();
        expect(dialog).toHaveAttribute("aria-busy", "false");
        expect(within(dialog).getByText("★ GPT-6.2 Sol").closest("label")).toHaveClass("selected");
        const confirm = within(dialog).getByRole("button", { name: "Configure" });
        expect(confirm).toBeEnabled();
        // The dialog's own request, failing late, changes nothing.
        if (!failedFirst) await act(async () => bridge.reject("load_catalog", timedOut));
        expect(error()).toBeNull();
        expect(confirm).toBeEnabled();
    });

    it("leaves an error line that an action wrote since alone, and stops asking after a sign-out", async () => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
        const { bridge } = startApp(
            signedInHandlers({
                detect_agents: installedTwo,
                load_catalog: { value: CATALOG },
                ensure_key: { error: "key refused" },
                configure_agent: { error: "could not provision API key: HTTP 503" },
            }),
        );
        await until(() => expect(errorLine()).toHaveTextContent("key refused"));
        fireEvent.click(screen.getByRole("button", { name: "Configure all (2)" }));
        const failure = await until(() => {
            expect(errorLine()).toHaveTextContent(/^These tools could not be configured:Codex/);
            return errorLine();
        });
        expect(within(failure).queryByRole("button", { name: "Retry" })).toBeNull();
        bridge.setHandler("ensure_key", { error: "key still refused" });
        await advance(5_000);
        await until(() => expect(calls(bridge, "ensure_key")).toBe(2));
        expect(errorLine()).toHaveTextContent(/^These tools could not be configured:Codex/);
        expect(errorLine()).not.toHaveTextContent("key still refused");

        // A sign-out takes the session's lines with it, and nothing more is asked.
        fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
        await until(() => screen.getByRole("button", { name: "Sign in with browser" }));
        expect(document.querySelector(".error")).toBeNull();
        const asked = bridge.calls.length;
        await advance(120_000);
        expect(bridge.calls.length).toBe(asked);
    });

    it("clears the session's error line when a password change signs the user out", async () => {
        startApp(
            signedInHandlers({
                ensure_key: { error: "key refused" },
                change_password: { value: null },
            }),
        );
        expect(await screen.findByText("key refused")).toHaveClass("error");
        fireEvent.click(screen.getByRole("button", { name: "Account" }));
        for (const [label, text] of [
            ["Current password", "old-secret"],
            ["New password", "new-secret"],
            ["Confirm new password", "new-secret"],
        ]) {
            fireEvent.change(screen.getByLabelText(label), { target: { value: text } });
        }
        fireEvent.click(screen.getByRole("button", { name: "Change password" }));
        expect(await screen.findByText("Password changed. Please sign in again.")).toHaveClass(
            "notice",
        );
        expect(screen.queryByText("key refused")).toBeNull();
        expect(document.querySelector(".error")).toBeNull();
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
