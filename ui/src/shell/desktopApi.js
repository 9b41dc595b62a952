// The page's only way to the native side: `invokeCommand` hands a command name and its argument
// object to the bridge the desktop shell installs as `window.__KAVREL__`, and `DesktopApi` names
// every command once. Answers and error texts come back untouched: callers show a rejection as
// its text.

export function invokeCommand(command, args, options) {
    const bridge = typeof window === "undefined" ? undefined : window.__KAVREL__;
    if (!bridge || typeof bridge.invoke !== "function") {
        return Promise.reject("the desktop bridge is not available");
    }
    return bridge.invoke(command, args ?? {}, options);
}

// Optional arguments the caller leaves out travel as null, never omitted.
const orNull = (value) => (value === undefined ? null : value);

// Who wants to know that the service has answered a call: the account, when part of it could not
// be loaded, takes any answer as the sign that the service is back.
const serviceListeners = new Set();

export function onServiceAnswer(listener) {
    serviceListeners.add(listener);
    return () => serviceListeners.delete(listener);
}

// A command that reaches the service; the caller gets the bridge's promise unchanged.
function fromService(promise) {
    promise.then(
        () => {
            for (const listener of [...serviceListeners]) listener();
        },
        () => {},
    );
    return promise;
}

export const DesktopApi = {
    sessionInfo: () => invokeCommand("session_info"),
    startLogin: () => invokeCommand("start_login"),
    logout: () => invokeCommand("logout"),
    ensureKey: () => fromService(invokeCommand("ensure_key")),
    account: () => fromService(invokeCommand("account_info")),
    catalog: () => fromService(invokeCommand("load_catalog")),
    agents: () => invokeCommand("detect_agents"),
    runtimeStatus: () => invokeCommand("runtime_status"),
    installAgent: (agentId) => invokeCommand("install_agent", { agentId }),
    launchAgent: (agentId, cwd) => invokeCommand("launch_agent", { agentId, cwd: orNull(cwd) }),
    launchCodexDesktop: () => invokeCommand("launch_codex_desktop"),
    pickFolder: (defaultPath, title) =>
        invokeCommand("pick_folder", { defaultPath: orNull(defaultPath), title: orNull(title) }),
    launchStatus: () => invokeCommand("launch_status"),
    changePassword: (oldPassword, newPassword) =>
        fromService(invokeCommand("change_password", { oldPassword, newPassword })),
    studioModels: () => fromService(invokeCommand("studio_models")),
    studioTasks: () => fromService(invokeCommand("studio_tasks")),
    studioSubmit: (body) => fromService(invokeCommand("studio_submit", { body })),
    studioTask: (id) => fromService(invokeCommand("studio_task", { id })),
    proxyStatus: () => invokeCommand("proxy_status"),
    appVersion: () => invokeCommand("app_version"),
    updateStatus: () => invokeCommand("update_status"),
    installUpdate: () => invokeCommand("install_update"),
    quit: () => invokeCommand("quit_app"),
    configure: (agentId, models) =>
        fromService(invokeCommand("configure_agent", { agentId, models })),
};

// The text of a rejection. The bridge rejects with the command's error text; anything else (a
// programming error in the page) is shown by its message.
export function errorText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
}
