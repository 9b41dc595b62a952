// Sample answers of the native side: a small catalogue and the thirteen agents as agent
// detection lists them. Shared by the unit tests and the browser run.

export const AGENT_NAMES = [
    ["claude-code", "Claude Code"],
    ["codex", "Codex"],
    ["grok-build", "Grok Build"],
    ["opencode", "OpenCode"],
    ["openclaw", "OpenClaw"],
    ["hermes", "Hermes Agent"],
    ["pi", "Pi"],
    ["minimax-code", "MiniMax Code"],
    ["kimi-code", "Kimi Code"],
    ["oh-my-pi", "Oh My Pi"],
    ["codebuddy", "CodeBuddy"],
    ["claude-desktop", "Claude Desktop"],
    ["gemini-cli", "Gemini CLI"],
];

const CONFIG_FILES = {
    "claude-code": "/home/ada/.claude/settings.json",
    codex: "/home/ada/.codex/config.toml",
    "grok-build": "/home/ada/.grok/config.toml",
    opencode: "/home/ada/.config/opencode/opencode.json",
    openclaw: "/home/ada/.openclaw/openclaw.json",
    hermes: "/home/ada/.hermes/config.yaml",
    pi: "/home/ada/.pi/agent/models.json",
    "minimax-code": "/home/ada/.minimax/config.yaml",
    "kimi-code": "/home/ada/.kimi/config.toml",
    "oh-my-pi": "/home/ada/.omp/agent/models.yml",
    codebuddy: "/home/ada/.codebuddy/models.json",
    "claude-desktop": "/home/ada/.config/Claude/claude_desktop_config.json",
    "gemini-cli": "/home/ada/.gemini/.env",
};

// The thirteen records; `installed` and `configured` list the ids that are.
export function agentsFixture({ installed = [], configured = [] } = {}) {
    return AGENT_NAMES.map(([id, name]) => ({
        id,
        name,
        kind: id === "claude-desktop" ? "desktop" : "cli",
        installed: installed.includes(id),
        configPath: CONFIG_FILES[id],
        configured: configured.includes(id),
        restartRequired: id !== "codebuddy",
    }));
}

export const ALL_AGENT_IDS = AGENT_NAMES.map(([id]) => id);

function model(id, name, protocols, prices, recommended = false) {
    return {
        id,
        name,
        billing: "token",
        protocols,
        recommended,
        inputPricePerMillion: prices[0],
        outputPricePerMillion: prices[1],
        cachedInputPricePerMillion: prices[0] / 10,
        cacheWriteInputPricePerMillion: prices[0] * 1.25,
    };
}

export const CATALOG = [
    model("claude-sonnet-5.5", "Claude Sonnet 5.5", ["anthropic"], [3, 15], true),
    model("claude-opus-5", "Claude Opus 5", ["anthropic"], [15, 75]),
    model("gpt-6.2-sol", "GPT-6.2 Sol", ["openai-responses", "openai-chat"], [1.25, 10], true),
    model("gpt-6.2-mini", "GPT-6.2 Mini", ["openai-responses", "openai-chat"], [0.25, 2]),
    model(
        "deepseek-v4.1-flash-1017",
        "DeepSeek V4.1 Flash",
        ["openai-chat", "anthropic"],
        [0.27, 1.1],
        true,
    ),
    model("kimi-k3", "Kimi K3", ["anthropic"], [0.6, 2.5]),
    model("qwen-4-coder", "Qwen 4 Coder", ["openai-chat"], [0.3, 1.5]),
    model("gemini-4-argon", "Gemini 4 Argon", ["gemini", "openai-chat"], [1.25, 10], true),
];

// The native text of a folder left off a launched tool's PATH because other users can write to it.
export const leftOffPath = (folder) =>
    `leaving ${folder} off PATH: other users can write to the folder ${folder}`;

// The handlers of a launch of Pi (in /work/p) whose tool got a PATH without `folders`: the launch
// notice names each.
export const launchLeavingOff = (folders) => ({
    launch_status: { value: { pi: true } },
    pick_folder: { value: "/work/p" },
    launch_agent: {
        value: { ok: true, message: "pi started", pathRefused: folders.map(leftOffPath) },
    },
});
