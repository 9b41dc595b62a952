// What the shell hands to the views that plug into it: the Settings update check that leaves the
// window as it is, the reset after a password change, the balance refresh and the Account
// view's sign-out. The canvas view stands in as a probe that calls the actions it is given.

import { act, fireEvent, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { signedInHandlers } from "../support/mockBridge.js";
import { renderApp } from "../support/renderApp.jsx";

vi.mock("../../src/canvas/CanvasView.jsx", () => ({
    CanvasView: function ProbeView(props) {
        return (
            <section>
                <button type="button" onClick={props.onBalanceChanged}>
                    probe balance
                </button>
                <span>scope {props.accountEmail}</span>
            </section>
        );
    },
}));

const upToDate = signedInHandlers().update_status.value;
const withUpdate = { ...upToDate, latestVersion: "0.3.0", updateAvailable: true };

const startApp = (overrides) => renderApp(signedInHandlers(overrides)).bridge;

const openView = (name) => fireEvent.click(screen.getByRole("button", { name }));

describe("Settings update check", () => {
    it("keeps the normal layout while it runs and respects an earlier Later", async () => {
        const bridge = startApp({ update_status: { value: withUpdate } });
        await screen.findByRole("status");
        fireEvent.click(screen.getByRole("button", { name: "Later" }));
        openView("Settings");

        bridge.setHandler("update_status", "hold");
        fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
        expect(screen.queryByText("Checking for updates…")).toBeNull();
        expect(screen.getByRole("button", { name: "Checking…" })).toBeDisabled();
        expect(screen.getByRole("button", { name: "Settings" })).toHaveClass("active");

        await act(async () =>
            bridge.resolve("update_status", { ...withUpdate, latestVersion: "0.4.0" }),
        );
        expect(screen.getByRole("button", { name: "Check for updates" })).toBeEnabled();
        expect(screen.getByText("0.2.6 · An update is available: 0.4.0")).toBeInTheDocument();
        expect(screen.queryByRole("status")).toBeNull();
    });

    it("gives the window to the forced-update screen when the answer forces", async () => {
        const bridge = startApp({ update_status: { value: upToDate } });
        await screen.findByText("Balance $0.50");
        openView("Settings");
        bridge.setHandler("update_status", { value: { ...withUpdate, forceUpdate: true } });
        fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
        expect(await screen.findByRole("heading", { name: "Update required" })).toBeInTheDocument();
    });
});

describe("account actions", () => {
    it("resets to the sign-in screen after a password change without calling logout", async () => {
        const bridge = startApp({
            start_login: { value: { loggedIn: true, email: "ada@example.com" } },
            change_password: { value: null },
        });
        await screen.findByText("Balance $0.50");
        openView("Account");
        fireEvent.change(screen.getByLabelText("New password"), { target: { value: "secret1" } });
        fireEvent.change(screen.getByLabelText("Confirm new password"), {
            target: { value: "secret1" },
        });
        await act(async () =>
            fireEvent.click(screen.getByRole("button", { name: "Change password" })),
        );

        expect(screen.getByText("Password changed. Please sign in again.")).toHaveClass("notice");
        expect(bridge.commands()).not.toContain("logout");

        // The next sign-in clears the notice and returns to Connect.
        fireEvent.click(screen.getByRole("button", { name: "Sign in with browser" }));
        expect(await screen.findByText("Balance $0.50")).toBeInTheDocument();
        expect(screen.queryByText("Password changed. Please sign in again.")).toBeNull();
        expect(screen.getByRole("button", { name: "Connect" })).toHaveClass("active");
    });

    it("refreshes the balance for the canvas and ignores a failed refresh", async () => {
        const bridge = startApp({});
        await screen.findByText("Balance $0.50");
        openView("Canvas");
        expect(screen.getByText("scope ada@example.com")).toBeInTheDocument();

        bridge.setHandler("account_info", {
            value: { email: "ada@example.com", balanceUsd: 7, currency: "USD" },
        });
        fireEvent.click(screen.getByRole("button", { name: "probe balance" }));
        expect(await screen.findByText("Balance $7.00")).toBeInTheDocument();

        bridge.setHandler("account_info", { error: "service unavailable" });
        await act(async () =>
            fireEvent.click(screen.getByRole("button", { name: "probe balance" })),
        );
        expect(screen.getByText("Balance $7.00")).toBeInTheDocument();
        expect(screen.queryByText("service unavailable")).toBeNull();
    });

    it("signs out from the Account view too", async () => {
        const bridge = startApp({});
        await screen.findByText("Balance $0.50");
        openView("Account");
        const heading = screen.getByRole("heading", { name: "Account" }).parentElement;
        fireEvent.click(within(heading).getByRole("button", { name: "Sign out" }));
        expect(await screen.findByRole("button", { name: "Sign in with browser" })).toBeEnabled();
        expect(bridge.commands()).toContain("logout");
    });
});
