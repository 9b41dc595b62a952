// The real agents against the fake service: kavrel-agent-trial configures each agent through the
// program's configure path in a temporary home and serves the fake service (and the local
// gateway); each agent then runs once, non-interactively, with the user's own keys exported in its
// shell (sentinel values), and the test checks what the fake service received: the path, the
// service key and the model, never a sentinel key, and the answer shown by the agent.
//
//   node run.mjs --trial <kavrel-agent-trial> --agents <node_modules folder>
//
// Run with the Node.js of the pinned lock (newer than some machines' own).
import { spawn } from "node:child_process";
import {
    mkdirSync,
    mkdtempSync,
    readFileSync,
    readdirSync,
    rmSync,
    statSync,
    writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";

const args = Object.fromEntries(
    process.argv.slice(2).reduce((pairs, arg, i, all) => {
        if (arg.startsWith("--")) pairs.push([arg.slice(2), all[i + 1]]);
        return pairs;
    }, []),
);
const TRIAL = path.resolve(args.trial);
const MODULES = path.resolve(args.agents);
const SCALE = Number(process.env.KAVREL_TIME_SCALE || "1") || 1;
const JOBS = Number(process.env.KAVREL_REAL_AGENTS_JOBS || "3") || 3;
const SERVICE_KEY = "kv-trial-service-key-5d1c0e";
const ANSWER = "Hello from the fake model.";
const PROMPT = "say hi";
// What a user may have exported in the shell: none of it may reach the service.
const SENTINELS = {
    ANTHROPIC_API_KEY: "sentinel-anthropic-key-4f2a",
    CODEX_API_KEY: "sentinel-codex-key-8b1c",
    OPENAI_API_KEY: "sentinel-openai-key-2d7e",
    GEMINI_API_KEY: "sentinel-gemini-key-6a3f",
    CODEBUDDY_API_KEY: "sentinel-codebuddy-key-9e4b",
};

const bin = (name) => path.join(MODULES, ".bin", name);

// One row per agent: its id, the models it is configured with (the first is used), the command
// that runs one prompt, the request the service must see for it, and (userFile) a file of the
// user's own that is there before the program configures the agent, with the part of it that
// must be left as it was. Model ids name the agent,
// so every request in the log is traced to the agent that sent it; a first id starting with
// "claude-" gives the two-protocol agents the Anthropic form.
const AGENTS = [
    {
        id: "claude-code",
        models: ["claude-trial-claude-code"],
        command: [bin("claude"), "-p", PROMPT],
        path: "/v1/messages",
    },
    {
        id: "codex",
        models: ["gpt-trial-codex", "gpt-trial-codex-2"],
        command: [bin("codex"), "exec", "--skip-git-repo-check", PROMPT],
        path: "/api/v1/responses",
    },
    {
        // Through the local gateway, which sends chat completions to the service.
        id: "gemini-cli",
        models: ["gemini-trial-gemini-cli"],
        command: [bin("gemini"), "--skip-trust", "-p", PROMPT],
        path: "/api/v1/chat/completions",
    },
    {
        id: "pi",
        models: ["claude-trial-pi"],
        command: [bin("pi"), "-p", PROMPT],
        path: "/api/v1/messages",
    },
    {
        id: "opencode",
        models: ["trial-opencode"],
        command: [bin("opencode"), "run", PROMPT],
        path: "/api/v1/chat/completions",
        // The user's file holds a provider of the user's own, which must stay, and a "providers"
        // section (a later file version's form), which current OpenCode ignores: the program's
        // entry must still go where OpenCode reads it.
        userFile: () => ({
            file: path.join(xdgConfig, "opencode", "opencode.json"),
            content: {
                provider: {
                    lmstudio: {
                        npm: "@ai-sdk/openai-compatible",
                        name: "LM Studio",
                        options: { baseURL: "http://localhost:1234/v1" },
                        models: { "qwen-local": { name: "Qwen (local)" } },
                    },
                },
                providers: {
                    ollama: {
                        package: "@opencode/ai/providers/openai-compatible",
                        settings: { baseURL: "http://localhost:11434/v1" },
                    },
                },
            },
            kept: (doc) => doc.provider?.lmstudio,
            // OpenCode itself reads both providers from the file.
            shownBy: {
                command: [bin("opencode"), "models"],
                lines: ["lmstudio/qwen-local", "kavrelon/trial-opencode"],
            },
        }),
    },
    {
        id: "openclaw",
        models: ["gpt-trial-openclaw"],
        command: [bin("openclaw"), "agent", "--local", "--message", PROMPT],
        slow: true, // about a minute of start-up: it goes first
        path: "/api/v1/chat/completions",
    },
    {
        id: "kimi-code",
        models: ["kimi-trial-kimi-code"],
        command: [bin("kimi"), "-p", PROMPT],
        path: "/api/v1/chat/completions",
    },
    {
        id: "grok-build",
        models: ["grok-trial-grok-build"],
        command: [bin("grok"), "-p", PROMPT],
        path: "/api/v1/responses",
    },
    {
        // Runs on Bun, which comes from npm too (node_modules/.bin is on PATH).
        id: "oh-my-pi",
        models: ["claude-trial-oh-my-pi", "claude-trial-oh-my-pi-2"],
        command: [bin("omp"), "-p", PROMPT],
        path: "/api/v1/messages",
    },
    {
        // The command-line program ships inside the SDK's package, without a link in .bin. The
        // user's own model comes first in models.json: CodeBuddy must still take the program's.
        // (The users' own services here are on "localhost": the program treats every entry
        // naming the service's host, 127.0.0.1 in this trial, as its own.)
        id: "codebuddy",
        models: ["trial-codebuddy", "trial-codebuddy-2"],
        command: [
            path.join(MODULES, "@tencent-ai", "agent-sdk", "cli", "bin", "codebuddy"),
            "-p",
            PROMPT,
        ],
        path: "/api/v1/chat/completions",
        userFile: () => ({
            file: path.join(home, ".codebuddy", "models.json"),
            content: {
                models: [
                    {
                        id: "users-own-model",
                        name: "My model",
                        url: "http://localhost:1234/v1/chat/completions",
                        apiKey: "users-own-key",
                    },
                ],
            },
            kept: (doc) => doc.models?.find((model) => model.id === "users-own-model"),
        }),
    },
];

// KAVREL_REAL_AGENTS picks agents; a name that matches none is an error, not a run of nothing.
const only =
    process.env.KAVREL_REAL_AGENTS !== undefined && process.env.KAVREL_REAL_AGENTS !== ""
        ? process.env.KAVREL_REAL_AGENTS.split(",").filter(Boolean)
        : null;
const unknown = (only ?? []).filter((id) => !AGENTS.some((agent) => agent.id === id));
if (unknown.length > 0 || (only && only.length === 0)) {
    const named =
        only.length === 0 ? "no agent" : `what this step does not run: ${unknown.join(", ")}`;
    console.error(
        `KAVREL_REAL_AGENTS names ${named} (its agents: ${AGENTS.map((a) => a.id).join(", ")})`,
    );
    process.exit(1);
}
const agents = AGENTS.filter((agent) => !only || only.includes(agent.id));

const work = mkdtempSync(path.join(tmpdir(), "kavrel-real-agents-"));
const home = path.join(work, "home");
const project = path.join(work, "project");
// OpenCode's folder follows XDG_CONFIG_HOME: a folder other than ~/.config shows that the program
// writes where OpenCode reads.
const xdgConfig = path.join(work, "xdg-config");
const logFile = path.join(work, "requests.jsonl");
for (const dir of [home, project, xdgConfig]) mkdirSync(dir, { recursive: true });
for (const agent of agents.filter((agent) => agent.userFile)) {
    const { file, content } = agent.userFile();
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, JSON.stringify(content, null, 2));
}

// The environment every program here starts with: a temporary home, no agent folder overrides,
// no proxy, the sentinel keys, and the agents' own telemetry and update checks off.
function environment() {
    const env = {};
    for (const name of ["PATH", "LANG", "TERM", "TZ"]) {
        if (process.env[name]) env[name] = process.env[name];
    }
    env.PATH = [path.dirname(process.execPath), path.join(MODULES, ".bin"), env.PATH].join(":");
    Object.assign(env, SENTINELS, {
        HOME: home,
        XDG_CONFIG_HOME: xdgConfig,
        XDG_DATA_HOME: path.join(home, ".local", "share"),
        XDG_CACHE_HOME: path.join(home, ".cache"),
        XDG_STATE_HOME: path.join(home, ".local", "state"),
        CI: "1",
        NO_COLOR: "1",
        DISABLE_AUTOUPDATER: "1",
        DISABLE_TELEMETRY: "1",
        CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
        GEMINI_TELEMETRY_ENABLED: "false",
        GROK_DISABLE_AUTOUPDATER: "1",
        OPENCODE_DISABLE_AUTOUPDATE: "1",
        OPENCODE_DISABLE_MODELS_FETCH: "1",
    });
    return env;
}

let trial;
let trialLines = [];
let requests = null;
let keyFiles = [];
const outputs = new Map();
// The users' own files as the program left them.
const userFilesAfter = new Map();

// The files below `dirs` that hold the service key, with their modes.
function filesHoldingKey(...dirs) {
    const found = [];
    const walk = (dir) => {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
            const file = path.join(dir, entry.name);
            if (entry.isDirectory()) walk(file);
            else if (entry.isFile() && readFileSync(file, "latin1").includes(SERVICE_KEY)) {
                found.push([path.relative(work, file), statSync(file).mode & 0o777]);
            }
        }
    };
    dirs.forEach(walk);
    return found;
}

function waitForLine(lines, predicate, ms) {
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no "ready" within ${ms} ms`)), ms);
        lines.on("line", (line) => {
            trialLines.push(line);
            if (predicate(line)) {
                clearTimeout(timer);
                resolve();
            }
        });
    });
}

// Runs one agent's command to its end (or kills it at the limit); answers its exit code and
// output.
function runAgent(agent) {
    return new Promise((resolve) => {
        const child = spawn(agent.command[0], agent.command.slice(1), {
            cwd: project,
            env: environment(),
            stdio: ["ignore", "pipe", "pipe"],
            detached: true,
        });
        let output = "";
        child.stdout.on("data", (data) => (output += data));
        child.stderr.on("data", (data) => (output += data));
        const timer = setTimeout(() => {
            output += "\n[killed at the time limit]";
            try {
                process.kill(-child.pid, "SIGKILL");
            } catch {
                // The group has ended already.
            }
        }, 120_000 * SCALE);
        child.on("close", (code, signal) => {
            clearTimeout(timer);
            // Whatever the agent left running in its group goes too.
            try {
                process.kill(-child.pid, "SIGKILL");
            } catch {
                // Nothing is left of the group.
            }
            resolve({ code: code ?? signal, output });
        });
        child.on("error", (error) => {
            clearTimeout(timer);
            resolve({ code: "error", output: String(error) });
        });
    });
}

function bearer(request) {
    const auth = request.headers["authorization"] || "";
    return auth.startsWith("Bearer ") ? auth.slice(7) : request.headers["x-api-key"];
}

function stopTrial() {
    if (!trial || trial.exitCode !== null) return Promise.resolve();
    return new Promise((resolve) => {
        const timer = setTimeout(() => trial.kill("SIGKILL"), 30_000 * SCALE);
        trial.on("close", () => {
            clearTimeout(timer);
            resolve();
        });
        trial.stdin.end();
    });
}

before(async () => {
    const spec = agents.map((agent) => `${agent.id}=${agent.models.join(",")}`);
    trial = spawn(TRIAL, ["--log", logFile, "--api-key", SERVICE_KEY, ...spec], {
        env: environment(),
        stdio: ["pipe", "pipe", "inherit"],
    });
    const lines = createInterface({ input: trial.stdout });
    const started = Date.now();
    await waitForLine(lines, (line) => line === "ready", 120_000 * SCALE);
    console.log(`# configured: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    const failed = trialLines.filter((line) => line.startsWith("failed "));
    assert.deepEqual(failed, [], "every agent is configured");
    // What the program wrote, before any agent adds files of its own.
    keyFiles = filesHoldingKey(home, xdgConfig);
    for (const agent of agents.filter((agent) => agent.userFile)) {
        userFilesAfter.set(agent.id, JSON.parse(readFileSync(agent.userFile().file, "utf8")));
    }
    // The agents run a few at a time: most of their time is start-up, and the step must stay
    // within a few minutes on two cores.
    const queue = [...agents].sort((a, b) => (b.slow ? 1 : 0) - (a.slow ? 1 : 0));
    const worker = async () => {
        for (let agent = queue.shift(); agent; agent = queue.shift()) {
            const started = Date.now();
            outputs.set(agent.id, await runAgent(agent));
            console.log(`# ${agent.id}: ${((Date.now() - started) / 1000).toFixed(1)} s`);
        }
    };
    await Promise.all(Array.from({ length: JOBS }, worker));
    await stopTrial();
    requests = readFileSync(logFile, "utf8")
        .split("\n")
        .filter(Boolean)
        .map((line) => JSON.parse(line));
});

after(async () => {
    await stopTrial();
    rmSync(work, { recursive: true, force: true });
});

for (const agent of agents) {
    test(`${agent.id} sends the service key and its model, and shows the answer`, () => {
        const { code, output } = outputs.get(agent.id);
        const tail = output.slice(-3000);
        const own = requests.filter((request) => request.body.includes(`"${agent.models[0]}"`));
        const matching = own.filter(
            (request) =>
                request.method === "POST" &&
                request.path === agent.path &&
                JSON.parse(request.body).model === agent.models[0],
        );
        assert.ok(
            matching.length > 0,
            `no POST ${agent.path} with model ${agent.models[0]}; its requests: ` +
                JSON.stringify(own.map((r) => `${r.method} ${r.path}`)) +
                `\nexit ${code}, output:\n${tail}`,
        );
        for (const request of matching) {
            assert.equal(bearer(request), SERVICE_KEY, `${agent.path} carries the service key`);
        }
        assert.equal(code, 0, `exit code; output:\n${tail}`);
        assert.ok(output.includes(ANSWER), `the answer is shown; output:\n${tail}`);
    });
}

for (const agent of agents.filter((agent) => agent.userFile)) {
    test(`${agent.id} keeps what the user had in the file the program configured`, async () => {
        const { file, content, kept, shownBy } = agent.userFile();
        const before = kept(content);
        assert.ok(before && Object.keys(before).length > 0);
        assert.deepEqual(kept(userFilesAfter.get(agent.id)), before, `${file} after configuring`);
        if (shownBy) {
            const { code, output } = await runAgent({ command: shownBy.command });
            const shown = output.split("\n").map((line) => line.trim());
            for (const line of shownBy.lines) {
                assert.ok(
                    shown.includes(line),
                    `${shownBy.command.join(" ")} (exit ${code}) ` +
                        `lists ${line}; it printed:\n${output.slice(-3000)}`,
                );
            }
        }
    });
}

test("no key exported in the shell ever reaches the service", () => {
    for (const request of requests) {
        const text = JSON.stringify(request);
        for (const [name, value] of Object.entries(SENTINELS)) {
            assert.ok(!text.includes(value), `${name} reached ${request.method} ${request.path}`);
        }
    }
});

test("every file the program wrote with the service key is private", () => {
    assert.ok(keyFiles.length > 0);
    for (const [file, mode] of keyFiles) {
        assert.equal(mode & 0o077, 0, `${file} is mode ${mode.toString(8)}`);
    }
});
