// The update check and its screens: the cache fallbacks after a failed check, the forced-update
// screen, the banner, installing and retrying, and the command offered when no installer opened
// the package.

import { StrictMode } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { App } from "../../src/shell/App.jsx";
import { readUpdateCache } from "../../src/shell/updateCache.js";
import { detailTexts } from "../support/messageLine.js";
import { createMockBridge, signedInHandlers } from "../support/mockBridge.js";

const CACHE_KEY = "kavrel.desktop.update-cache";

function status(overrides = {}) {
    return {
        currentVersion: "0.2.6",
        latestVersion: "0.3.0",
        minSupportedVersion: "0.2.0",
        updateAvailable: true,
        forceUpdate: false,
        downloadUrl: "https://downloads.kavrelon.example/KavrelDesktop-0.3.0.exe",
        sha256: "ab".repeat(32),
        releaseNotes: "Faster start-up.",
        ...overrides,
    };
}

function startApp(overrides, { cache, locale = "en" } = {}) {
    window.localStorage.setItem("kavrel.desktop.locale", locale);
    if (cache !== undefined) window.localStorage.setItem(CACHE_KEY, JSON.stringify(cache));
    const bridge = createMockBridge(
        signedInHandlers({
            session_info: { value: { loggedIn: false, email: null } },
            ...overrides,
        }),
    );
    window.__KAVREL__ = bridge;
    render(
        <StrictMode>
            <App />
        </StrictMode>,
    );
    return bridge;
}

const forced = status({ forceUpdate: true, minSupportedVersion: "0.3.0" });
const signInButton = () => screen.findByRole("button", { name: "Sign in with browser" });

describe("failed check and the cache", () => {
    it("enforces a cached forced update of the running version", async () => {
        const bridge = startApp(
            {
                update_status: { error: "update check failed: timed out" },
                install_update: { error: "run an update check before installing" },
            },
            { cache: forced },
        );
        expect(await screen.findByRole("heading", { name: "Update required" })).toBeInTheDocument();
        expect(screen.getByText("Current version: 0.2.6")).toBeInTheDocument();
        expect(screen.getByText("Latest version: 0.3.0")).toBeInTheDocument();
        expect(screen.getByText("Minimum supported version: 0.3.0")).toHaveClass("fine");
        expect(screen.getByText("Faster start-up.")).toBeInTheDocument();
        expect(
            screen.getByText("Could not check for updates: The request to the server failed."),
        ).toHaveClass("warning");

        fireEvent.click(screen.getByRole("button", { name: "Update now" }));
        expect(
            await screen.findByText("Update failed: Check for updates first, then install."),
        ).toHaveClass("error");
        expect(bridge.commands()).toContain("install_update");
        expect(screen.getByRole("button", { name: "Update now" })).toBeEnabled();
        // The failed check asked for the version to compare with the cache.
        expect(bridge.commands().filter((c) => c === "app_version")).toHaveLength(2);
    });

    // Chinese punctuation throughout, and a refused check in Chinese with the native text under it.
    it("shows the forced update in Chinese with its own colons and the failure worded", async () => {
        startApp(
            {
                update_status: { error: "update check returned HTTP 500" },
                install_update: {
                    error: "installer download failed: error sending request for url (https://downloads.kavrelon.example/x.deb)",
                },
            },
            { cache: forced, locale: "zh" },
        );
        expect(await screen.findByRole("heading", { name: "需要更新" })).toBeInTheDocument();
        expect(screen.getByText("当前版本：0.2.6")).toBeInTheDocument();
        expect(screen.getByText("最新版本：0.3.0")).toBeInTheDocument();
        const failed = screen.getByText("无法检查更新：服务器返回了错误（HTTP 500）。");
        expect(failed).toHaveClass("warning");
        expect(detailTexts(failed)).toEqual(["update check returned HTTP 500"]);

        fireEvent.click(screen.getByRole("button", { name: "立即更新" }));
        const outcome = await screen.findByText(
            "更新失败：无法连接到服务器。请检查网络连接后重试。",
        );
        expect(detailTexts(outcome)).toEqual([
            "installer download failed: error sending request for url (https://downloads.kavrelon.example/x.deb)",
        ]);
    });

    it.each([
        ["an available update is not offered from the cache", status(), {}],
        ["a cache of another version is ignored", { ...forced, currentVersion: "0.2.5" }, {}],
        [
            "a failing version call makes the cache unusable",
            forced,
            { app_version: { error: "no" } },
        ],
        ["a cache that fails the type test is ignored", { ...forced, latestVersion: 3 }, {}],
    ])("%s", async (_label, cache, extra) => {
        startApp({ update_status: { error: "offline" }, ...extra }, { cache });
        expect(await signInButton()).toBeInTheDocument();
        expect(screen.queryByRole("status")).toBeNull();
        expect(screen.queryByText(/Update required/)).toBeNull();
    });

    it("ignores a cached text that is not JSON", async () => {
        window.localStorage.setItem(CACHE_KEY, "{not json");
        startApp({ update_status: { error: "offline" } });
        expect(await signInButton()).toBeInTheDocument();
    });

    it("stores every successful answer whole", async () => {
        startApp({ update_status: { value: status() } });
        await signInButton();
        expect(readUpdateCache()).toEqual(status());
        expect(Object.keys(JSON.parse(window.localStorage.getItem(CACHE_KEY)))).toHaveLength(8);
    });
});

describe("banner", () => {
    it("offers the update and hides for the run after Later", async () => {
        startApp({ update_status: { value: status() } });
        const banner = await screen.findByRole("status");
        expect(banner).toHaveTextContent("Version 0.3.0 is available");
        fireEvent.click(screen.getByRole("button", { name: "Later" }));
        expect(screen.queryByRole("status")).toBeNull();
    });

    it("after a successful install shows the notice instead of the banner", async () => {
        const bridge = startApp({ update_status: { value: status() }, install_update: "hold" });
        fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
        expect(screen.getByRole("button", { name: "Downloading installer…" })).toBeDisabled();
        await act(async () =>
            bridge.resolve("install_update", "/tmp/kavrel-desktop-update/setup.exe"),
        );
        expect(
            screen.getByText(
                "The installer is open. Finish installation, then restart Kavrel Desktop.",
            ),
        ).toHaveClass("notice");
        expect(screen.queryByRole("status")).toBeNull();
        expect(screen.getByRole("button", { name: "Sign in with browser" })).toBeEnabled();
        expect(bridge.commands()).not.toContain("quit_app");
    });

    it("replaces Update now when the installer data is missing", async () => {
        startApp({ update_status: { value: status({ sha256: null }) } });
        const banner = await screen.findByRole("status");
        expect(banner).toHaveTextContent(
            "The update URL is unavailable. Contact support for an installer.",
        );
        expect(screen.queryByRole("button", { name: "Update now" })).toBeNull();
    });
});

describe("forced-update screen", () => {
    it("keeps its buttons after an install and retries into the normal layout", async () => {
        const bridge = startApp({ update_status: { value: forced }, install_update: "hold" });
        fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
        expect(screen.getByRole("button", { name: "Downloading installer…" })).toBeDisabled();
        expect(screen.getByRole("button", { name: "Retry" })).toBeDisabled();
        expect(screen.getByRole("button", { name: "Quit" })).toBeEnabled();
        await act(async () => bridge.resolve("install_update", "C:\\Temp\\setup.exe"));
        expect(
            screen.getByText(
                "The installer is open. Finish installation, then restart Kavrel Desktop.",
            ),
        ).toHaveClass("warning");
        expect(screen.getByRole("button", { name: "Update now" })).toBeEnabled();

        bridge.setHandler("update_status", "hold");
        fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        expect(screen.getByText("Checking for updates…")).toBeInTheDocument();
        await act(async () => bridge.resolve("update_status", status()));
        expect(await signInButton()).toBeInTheDocument();
        // Dismissed by the successful install: no banner, but the outcome stays as a notice.
        expect(screen.queryByRole("status")).toBeNull();
        expect(
            screen.getByText(
                "The installer is open. Finish installation, then restart Kavrel Desktop.",
            ),
        ).toHaveClass("notice");
    });

    it("retries into the normal layout with the banner", async () => {
        const bridge = startApp({ update_status: { value: forced } });
        await screen.findByRole("heading", { name: "Update required" });
        bridge.setHandler("update_status", { value: status() });
        fireEvent.click(screen.getByRole("button", { name: "Retry" }));
        expect(await screen.findByRole("status")).toHaveTextContent("Version 0.3.0 is available");
    });

    it("changes language in place and stores it, rewording the outcome shown but not the command's text", async () => {
        startApp({
            update_status: { value: forced },
            install_update: { error: "installer SHA-256 does not match" },
        });
        await screen.findByRole("heading", { name: "Update required" });
        fireEvent.click(screen.getByRole("button", { name: "Update now" }));
        const line = await screen.findByText(
            "Update failed: The downloaded installer did not match its published checksum and was deleted. Try again.",
        );
        expect(detailTexts(line)).toEqual(["installer SHA-256 does not match"]);

        fireEvent.change(screen.getByRole("combobox", { name: "Language" }), {
            target: { value: "es" },
        });
        expect(
            screen.getByRole("heading", { name: "Actualización obligatoria" }),
        ).toBeInTheDocument();
        expect(screen.getByRole("combobox", { name: "Idioma" })).toHaveValue("es");
        expect(window.localStorage.getItem("kavrel.desktop.locale")).toBe("es");
        expect(document.documentElement.lang).toBe("es-ES");
        const reworded = screen.getByText(
            "La actualización falló: el instalador descargado no coincidía con su suma de comprobación publicada y se ha eliminado. Inténtalo de nuevo.",
        );
        expect(reworded).toHaveClass("error");
        expect(detailTexts(reworded)).toEqual(["installer SHA-256 does not match"]);
    });

    it("quits without waiting and shows no empty release notes", async () => {
        const bridge = startApp({
            update_status: { value: { ...forced, releaseNotes: "", downloadUrl: null } },
            quit_app: "hold",
        });
        await screen.findByRole("heading", { name: "Update required" });
        expect(document.querySelectorAll("p.fine")).toHaveLength(1);
        expect(
            screen.getByText("The update URL is unavailable. Contact support for an installer."),
        ).toHaveClass("warning");
        fireEvent.click(screen.getByRole("button", { name: "Quit" }));
        await waitFor(() => expect(bridge.isHeld("quit_app")).toBe(true));
    });
});

describe("no installer opened the package", () => {
    const command =
        "sudo apt install '/home/ada b/.cache/kavrel-desktop-update/kavrelon-desktop_0.3.0_amd64.deb'";
    const refusal = `could not open installer: no package installer found; install it with: ${command}`;

    afterEach(() => {
        delete navigator.clipboard;
    });

    function useClipboard(writeText) {
        Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    }

    it("shows the command to run instead of claiming success, and copies it", async () => {
        const writeText = vi.fn(() => Promise.resolve());
        useClipboard(writeText);
        const bridge = startApp({ update_status: { value: forced }, install_update: "hold" });
        fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
        await act(async () => bridge.reject("install_update", refusal));

        expect(
            screen.getByText(
                "Update failed: No installer on this computer could open the downloaded package.",
            ),
        ).toHaveClass("error");
        expect(screen.queryByText(/The installer is open/)).toBeNull();
        expect(
            screen.getByText(
                "Install it from a terminal with this command, then restart Kavrel Desktop:",
            ),
        ).toBeInTheDocument();
        expect(screen.getByText(command, { selector: "code" })).toBeInTheDocument();
        fireEvent.click(screen.getByRole("button", { name: "Copy" }));
        expect(await screen.findByRole("button", { name: "Copied" })).toBeInTheDocument();
        expect(writeText).toHaveBeenCalledWith(command);

        // A new attempt clears the command; one that opens the installer shows no command.
        fireEvent.click(screen.getByRole("button", { name: "Update now" }));
        expect(screen.queryByText(command, { selector: "code" })).toBeNull();
        await act(async () => bridge.resolve("install_update", "/tmp/k.deb"));
        expect(
            screen.getByText(
                "The installer is open. Finish installation, then restart Kavrel Desktop.",
            ),
        ).toBeInTheDocument();
        expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
    });

    it("selects the command in the normal layout when the clipboard is refused", async () => {
        useClipboard(() => Promise.reject(new Error("not allowed")));
        startApp({ update_status: { value: status() }, install_update: { error: refusal } });
        fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
        expect(
            await screen.findByText(
                "Update failed: No installer on this computer could open the downloaded package.",
            ),
        ).toHaveClass("error");
        fireEvent.click(screen.getByRole("button", { name: "Copy" }));
        await waitFor(() => expect(window.getSelection().toString()).toBe(command));
        expect(screen.getByRole("button", { name: "Copy" })).toBeInTheDocument();
        // Closed by the user, the outcome and its command leave; the offer stays.
        fireEvent.click(screen.getByRole("button", { name: "Close" }));
        expect(screen.queryByRole("alert")).toBeNull();
        expect(screen.queryByText(command, { selector: "code" })).toBeNull();
        expect(screen.getByRole("button", { name: "Update now" })).toBeEnabled();
    });

    it("keeps other failures whole", async () => {
        startApp({
            update_status: { value: forced },
            install_update: { error: "installer SHA-256 does not match" },
        });
        fireEvent.click(await screen.findByRole("button", { name: "Update now" }));
        const line = await screen.findByText(/^Update failed: The downloaded installer/);
        expect(detailTexts(line)).toEqual(["installer SHA-256 does not match"]);
        expect(screen.queryByRole("button", { name: "Copy" })).toBeNull();
    });
});
