// The native side's answers as the page stores them. Each reader takes an answer as it came and
// gives the shape the views rely on: a malformed answer becomes missing data ("—", an empty list,
// no choice) instead of a broken view, and a well-formed answer is kept exactly as it is (the same
// object, no value rounded, trimmed or re-typed).

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const textOrNull = (value) => (typeof value === "string" ? value : null);
const numberOrNull = (value) =>
    typeof value === "number" && Number.isFinite(value) ? value : null;

// Applies the repairs that `fixes` lists for the members that need one; the same object when
// none does.
function repaired(record, fixes) {
    let copy = null;
    for (const [member, fix] of Object.entries(fixes)) {
        const value = fix(record[member]);
        if (!Object.is(value, record[member])) {
            copy ??= { ...record };
            copy[member] = value;
        }
    }
    return copy ?? record;
}

// The records with a text id, the first of each id only (the page tells records apart by id).
function identified(list) {
    const seen = new Set();
    return list.filter((record) => {
        if (!isObject(record) || typeof record.id !== "string" || seen.has(record.id)) return false;
        seen.add(record.id);
        return true;
    });
}

// The same list when every record came through unchanged.
const unchangedOr = (answer, records) =>
    records.length === answer.length && records.every((r, i) => r === answer[i]) ? answer : records;

const isText = (value) => typeof value === "string";
const onlyTexts = (list) => {
    if (!Array.isArray(list)) return [];
    return list.every(isText) ? list : list.filter(isText);
};

export function asSession(answer) {
    if (!isObject(answer)) return { loggedIn: false, email: null };
    return repaired(answer, { loggedIn: (v) => v === true, email: textOrNull });
}

// A model the page cannot tell apart (no text id, or an id already listed) is left out; the
// others keep their order.
export function asCatalog(answer) {
    if (!Array.isArray(answer)) return [];
    const models = identified(answer).map((model) =>
        repaired(model, {
            name: (v) => (isText(v) ? v : model.id),
            protocols: onlyTexts,
            recommended: (v) => v === true,
            inputPricePerMillion: numberOrNull,
            outputPricePerMillion: numberOrNull,
        }),
    );
    return unchangedOr(answer, models);
}

export function asAgents(answer) {
    if (!Array.isArray(answer)) return [];
    const agents = identified(answer).map((agent) =>
        repaired(agent, {
            name: (v) => (isText(v) ? v : agent.id),
            installed: (v) => v === true,
            configured: (v) => v === true,
            configPath: textOrNull,
        }),
    );
    return unchangedOr(answer, agents);
}

export function asKeyInfo(answer) {
    if (!isObject(answer)) return null;
    return repaired(answer, {
        keyMasked: textOrNull,
        created: (v) => v === true,
        spendLimit: (v) => (isObject(v) ? v : null),
    });
}

export function asAccount(answer) {
    if (!isObject(answer)) return null;
    return repaired(answer, { email: textOrNull, balanceUsd: numberOrNull });
}

// `refused`, present only when the program's own Node.js was not run, says why (a native text).
export function asRuntime(answer) {
    if (!isObject(answer)) return null;
    return repaired(answer, {
        nodeVersion: textOrNull,
        npmVersion: textOrNull,
        ok: (v) => v === true,
        refused: (v) => (v === undefined ? v : textOrNull(v)),
    });
}

// Only a boolean says anything about an agent's launch; other members are left out.
export function asLaunchStatus(answer) {
    if (!isObject(answer)) return {};
    const entries = Object.entries(answer);
    if (entries.every(([, v]) => typeof v === "boolean")) return answer;
    return Object.fromEntries(entries.filter(([, v]) => typeof v === "boolean"));
}

export function asProxyStatus(answer) {
    if (!isObject(answer)) return null;
    return repaired(answer, { running: (v) => v === true, error: textOrNull });
}
