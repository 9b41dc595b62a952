// A stand-in for the desktop shell's `window.__KAVREL__`, shared by the unit tests and the
// browser run (which loads this file's text into the page). Each command answers from a handler
// table; a handler can answer at once, fail with an error text, or hold the call until the test
// settles it. Every call is logged in order, with password arguments hidden. `leave` asks the
// page to store what it holds, as the shell does before the window goes.

export function createMockBridge(handlers = {}) {
    const table = { ...handlers };
    const calls = [];
    const held = [];

    function hidePasswords(args) {
        if (!args || typeof args !== "object") return args;
        const copy = {};
        for (const [key, value] of Object.entries(args)) {
            copy[key] = /password/i.test(key) ? "[hidden]" : value;
        }
        return copy;
    }

    // A handler is a function of the arguments (its return value or thrown text is the answer),
    // { value }, { error: "text" }, or "hold" to keep the call pending.
    function invoke(command, args, options) {
        calls.push({ command, args: hidePasswords(args), options });
        const handler = table[command];
        if (handler === "hold") {
            return new Promise((resolve, reject) => held.push({ command, resolve, reject }));
        }
        if (typeof handler === "function") {
            try {
                return Promise.resolve(handler(args));
            } catch (error) {
                return Promise.reject(error);
            }
        }
        if (handler && Object.hasOwn(handler, "error")) return Promise.reject(handler.error);
        if (handler && Object.hasOwn(handler, "value")) return Promise.resolve(handler.value);
        return Promise.reject(`no handler for command ${command}`);
    }

    function takeHeld(command) {
        const index = held.findIndex((entry) => entry.command === command);
        if (index < 0) throw new Error(`no held call of ${command}`);
        return held.splice(index, 1)[0];
    }

    // The shell's ask before the window goes: the page hands its answer to `onLeave`, and
    // `leave(options)` asks as the shell does.
    let leaveHandler = null;
    const onLeave = (handler) => {
        leaveHandler = typeof handler === "function" ? handler : null;
    };
    const leave = async (options) =>
        leaveHandler === null ? { stored: true } : leaveHandler(options);

    return {
        invoke,
        onLeave,
        leave,
        calls,
        commands: () => calls.map((call) => call.command),
        isHeld: (command) => held.some((entry) => entry.command === command),
        resolve: (command, value) => takeHeld(command).resolve(value),
        reject: (command, text) => takeHeld(command).reject(text),
        setHandler: (command, handler) => {
            table[command] = handler;
        },
    };
}

// The update check's answer when the running version is the latest.
export const UP_TO_DATE = {
    currentVersion: "0.2.6",
    latestVersion: "0.2.6",
    minSupportedVersion: "0.2.0",
    updateAvailable: false,
    forceUpdate: false,
    downloadUrl: null,
    sha256: null,
    releaseNotes: null,
};

// Answers of a signed-in user whose every call succeeds; tests override single commands.
export function signedInHandlers(overrides = {}) {
    return {
        session_info: { value: { loggedIn: true, email: "ada@example.com" } },
        update_status: { value: UP_TO_DATE },
        app_version: { value: "0.2.6" },
        load_catalog: { value: [] },
        detect_agents: { value: [] },
        launch_status: { value: {} },
        ensure_key: {
            value: { keyMasked: "sk-…abcd", keyType: "created", created: true, spendLimit: null },
        },
        account_info: { value: { email: "ada@example.com", balanceUsd: 0.5, currency: "USD" } },
        runtime_status: { value: { nodeVersion: "20.11.0", npmVersion: "10.2.4", ok: true } },
        proxy_status: { value: { configured: true, running: true, error: null } },
        logout: { value: null },
        quit_app: { value: null },
        ...overrides,
    };
}
