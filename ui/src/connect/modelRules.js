// Which catalogue models an agent may use, how a chosen list is cleaned, which model an agent gets
// when nothing was chosen, and how the chosen lists are kept per account in local storage.
// Everything but the two storage functions is pure.

export const AGENT_PROTOCOLS = {
    "claude-code": ["anthropic"],
    "claude-desktop": ["anthropic"],
    codex: ["openai-responses"],
    "grok-build": ["openai-responses"],
    "gemini-cli": ["gemini"],
    codebuddy: ["openai-chat"],
    opencode: ["openai-chat"],
    openclaw: ["anthropic", "openai-chat"],
    hermes: ["anthropic", "openai-chat"],
    pi: ["anthropic", "openai-chat"],
    "minimax-code": ["anthropic", "openai-chat"],
    "kimi-code": ["anthropic", "openai-chat"],
    "oh-my-pi": ["anthropic", "openai-chat"],
};

// Every agent takes several models except these two, which take exactly one.
export const SINGLE_MODEL_AGENTS = new Set(["grok-build", "gemini-cli"]);

export const DEFAULT_MODELS = {
    "claude-code": "claude-sonnet-5.5",
    "claude-desktop": "claude-sonnet-5.5",
    codex: "gpt-6.2-sol",
    "grok-build": "gpt-6.2-sol",
    "gemini-cli": "gemini-4-argon",
    codebuddy: "deepseek-v4.1-flash-1017",
    opencode: "deepseek-v4.1-flash-1017",
    openclaw: "deepseek-v4.1-flash-1017",
    hermes: "deepseek-v4.1-flash-1017",
    pi: "deepseek-v4.1-flash-1017",
    "minimax-code": "deepseek-v4.1-flash-1017",
    "kimi-code": "deepseek-v4.1-flash-1017",
    "oh-my-pi": "deepseek-v4.1-flash-1017",
};

export const CLAUDE_CODE_MODEL_LIMIT = 6;

// The most ids of one agent's list that a stored map keeps.
const STORED_LIST_LIMIT = 24;

const SELECTIONS_KEY_PREFIX = "kavrel.desktop.model-selection.v1.";

export function agentProtocols(agentId) {
    return Object.hasOwn(AGENT_PROTOCOLS, agentId) ? AGENT_PROTOCOLS[agentId] : [];
}

export function isMultiModelAgent(agentId) {
    return !SINGLE_MODEL_AGENTS.has(agentId);
}

const speaksAny = (model, protocols) => protocols.some((p) => model.protocols.includes(p));
const findModel = (models, id) => models.find((model) => model.id === id);

// The models the agent can call, in the given order; every model for an agent we have no
// protocols for.
export function compatibleModels(models, agentId) {
    const protocols = agentProtocols(agentId);
    if (protocols.length === 0) return models;
    return models.filter((model) => speaksAny(model, protocols));
}

// The agent's protocols that every selected model speaks; ids naming no model are skipped.
export function sharedProtocols(selectedIds, models, agentId) {
    let shared = agentProtocols(agentId);
    for (const id of selectedIds) {
        const model = findModel(models, id);
        if (model) shared = shared.filter((p) => model.protocols.includes(p));
    }
    return new Set(shared);
}

// The ids that can be used together, in their order: the first kept model narrows the agent's
// protocols to the ones it speaks, and each later id stays only if it speaks one that is still
// open. Ids naming no model drop out; repeats stay.
export function normalizeSelection(ids, models, agentId) {
    const all = agentProtocols(agentId);
    let open = all;
    const kept = [];
    for (const id of ids) {
        const model = findModel(models, id);
        if (!model) continue;
        if (all.length > 0) {
            if (!speaksAny(model, open)) continue;
            open = open.filter((p) => model.protocols.includes(p));
        }
        kept.push(id);
    }
    return kept;
}

// The agent's preferred model when offered, else the first recommended one, else the first one,
// in the given order; the empty text without models.
export function defaultModelFor(agent, models) {
    const preferred = DEFAULT_MODELS[agent?.id];
    if (preferred !== undefined && findModel(models, preferred)) return preferred;
    const recommended = models.find((model) => model.recommended === true);
    if (recommended) return recommended.id;
    return models.length > 0 ? models[0].id : "";
}

export function defaultSelectionFor(agent, models) {
    const id = defaultModelFor(agent, models);
    return id === "" ? [] : [id];
}

// The models configuring the agent writes now, with the catalogue held: its chosen ones that can
// still be used together, else its default among the models it can call. Configure all writes
// these, the dialog opens with them ticked, and the agent's card names them.
export function selectionToWrite(agent, chosen, catalog) {
    const compatible = compatibleModels(catalog, agent.id);
    const usable = normalizeSelection(Array.isArray(chosen) ? chosen : [], compatible, agent.id);
    return usable.length > 0 ? usable : defaultSelectionFor(agent, compatible);
}

const byId = new Intl.Collator().compare;
const rank = (model) => (model.recommended === true ? 0 : 1);

// The dialog's order: recommended models first, then by id in the locale's order; the sort is
// stable, so ties keep the catalogue's order.
export function sortOfferedModels(models) {
    return [...models].sort((a, b) => rank(a) - rank(b) || byId(a.id, b.id));
}

export function hasModels(list) {
    return Array.isArray(list) && list.length > 0;
}

// The account's stored lists. Anything unreadable counts as no selections at all; a member whose
// value is not a list of texts is dropped alone, and a list keeps its first 24 ids.
export function readModelSelections(email) {
    if (!email) return {};
    let parsed;
    try {
        const text = window.localStorage.getItem(SELECTIONS_KEY_PREFIX + email);
        if (!text) return {};
        parsed = JSON.parse(text);
    } catch {
        return {};
    }
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return {};
    return Object.fromEntries(
        Object.entries(parsed)
            .filter(([, list]) => Array.isArray(list) && list.every((id) => typeof id === "string"))
            .map(([agentId, list]) => [agentId, list.slice(0, STORED_LIST_LIMIT)]),
    );
}

export function writeModelSelections(email, selections) {
    if (!email) return;
    try {
        window.localStorage.setItem(SELECTIONS_KEY_PREFIX + email, JSON.stringify(selections));
    } catch {
        // The lists in memory stay as they are.
    }
}

// The selections after an account load whose agent detection succeeded: the stored map overlaid
// by the lists in memory, then every installed agent without a list given its default over the
// whole catalogue of that load.
export function selectionsAfterLoad(stored, inMemory, agents, catalog) {
    const merged = { ...stored, ...inMemory };
    for (const agent of agents) {
        if (agent.installed && !hasModels(merged[agent.id])) {
            merged[agent.id] = defaultSelectionFor(agent, catalog);
        }
    }
    return merged;
}
