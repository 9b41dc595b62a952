// Values of the account as several views write them: a dash stands for what is not known.

export function orDash(text) {
    return typeof text === "string" ? text : "—";
}

// "$" and the amount with exactly two decimals, no grouping; "—" while unknown.
export function balanceText(account) {
    if (!account || typeof account.balanceUsd !== "number") return "—";
    return `$${account.balanceUsd.toFixed(2)}`;
}

// "Node 20.11.0 · npm 10.2.4", a dash for a version that is missing.
export function runtimeVersions(runtime) {
    return `Node ${orDash(runtime.nodeVersion)} · npm ${orDash(runtime.npmVersion)}`;
}
