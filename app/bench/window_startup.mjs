// Start-up time and memory of the real window, measured and printed (not enforced: a shared
// machine's load would make a timed check flaky). Needs a display (run it under xvfb-run) and a
// build with the end-to-end program, the fake service and kavrel-window-watch.
//
//   node app/bench/window_startup.mjs [--runs N] [--only startup|memory]
//
// Start-up: the end-to-end program (the release program with the fake service as its service
// origin, started without automation, exactly as a user starts it) under kavrel-window-watch,
// which reports when its window was mapped, when it was first drawn, and when it settled:
//   - first start: an empty home, so the page settles on the language gate;
//   - signed in: a home whose user has chosen a language and signed in, so the page runs the
//     update check and the sign-in check and settles on the Connect view; the "signed-in frame"
//     is when the sidebar first looked as it does at the end.
// Memory: the same signed-in home driven through WebKitWebDriver: all processes (the program and
// WebKit's helpers) with Connect shown, then with a saved canvas of 50 nodes open (17 reference
// images), with WebKit's DMA-BUF renderer on (as the driver runs it) and off.
//
// Environment: KAVREL_BUILD_DIR (default build/test), KAVREL_STARTUP_RUNS (default 2);
// KAVREL_STARTUP_DIR: where the settled frames go (default <build>/startup).

import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import {
    openWindow,
    removeFolder,
    servicePort,
    TIME_SCALE,
    waitFor,
} from "../tests/e2e/window_driver.mjs";

const repoRoot = resolve(new URL("../../", import.meta.url).pathname);
const buildDir = resolve(repoRoot, process.env.KAVREL_BUILD_DIR ?? "build/test");
const program = join(buildDir, "app/kavrel-desktop-e2e");
const serviceBinary = join(buildDir, "app/tests/support/kavrel-fake-service");
const watch = join(buildDir, "app/tests/shell/kavrel-window-watch");
const framesDir = resolve(process.env.KAVREL_STARTUP_DIR ?? join(buildDir, "startup"));
const runsArgument = process.argv.indexOf("--runs");
const RUNS = Number(
    runsArgument > 0 ? process.argv[runsArgument + 1] : (process.env.KAVREL_STARTUP_RUNS ?? 2),
);
const onlyArgument = process.argv.indexOf("--only");
const ONLY = onlyArgument > 0 ? process.argv[onlyArgument + 1] : null;
const EMAIL = "user@example.com";
// How long the fake service takes to answer in the timed starts, like a service across the
// internet (TLS included).
const SERVICE_DELAY_MS = 250;
// The sidebar of the signed-in frame, in window pixels (the window opens 1080 x 760).
const SIDEBAR = "24,120,150,220";

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = Math.floor(sorted.length / 2);
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// "name value" lines of kavrel-window-watch.
function parseWatch(text) {
    const figures = { processes: [] };
    for (const line of text.split("\n")) {
        const parts = line.trim().split(/\s+/);
        if (parts[0] === "process") {
            const [, pid, name, cpu, rss, pss, anonymous] = parts;
            figures.processes.push({
                pid: Number(pid),
                name,
                cpu: Number(cpu),
                rss: Number(rss),
                pss: Number(pss),
                anonymous: Number(anonymous),
            });
        } else if (parts[0] === "memory_total") {
            const [, rss, pss, anonymous, unique] = parts.map(Number);
            figures.memory = { rss, pss, anonymous, unique };
        } else if (parts.length === 2 && /_ms$|^frames$/.test(parts[0])) {
            figures[parts[0]] = Number(parts[1]);
        }
    }
    return figures;
}

function programEnv(home, dmabuf) {
    const env = { ...process.env, HOME: home, LANG: "C.UTF-8", GSETTINGS_BACKEND: "memory" };
    for (const key of [
        "XDG_CONFIG_HOME",
        "XDG_DATA_HOME",
        "XDG_CACHE_HOME",
        "LANGUAGE",
        "LC_ALL",
        "LC_MESSAGES",
    ])
        delete env[key];
    if (dmabuf) delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
    else env.WEBKIT_DISABLE_DMABUF_RENDERER = "1";
    return env;
}

function run(command, args, env) {
    return new Promise((done) => {
        const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
        let output = "";
        child.stdout.on("data", (chunk) => (output += chunk));
        child.stderr.on("data", () => {});
        child.on("exit", (code) => done({ code, output }));
    });
}

async function startService() {
    const child = spawn(
        serviceBinary,
        ["--port", String(servicePort()), "--delay", String(SERVICE_DELAY_MS)],
        { stdio: ["ignore", "pipe", "ignore"] },
    );
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    await waitFor(() => output.includes("listening on"), { message: "the fake service" });
    return child;
}

// Ends the fake service and waits until it has gone, so that the next one can bind its fixed port.
async function stopService(child) {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once("exit", resolve));
    child.kill();
    await gone;
}

// A 1280 x 960 JPEG made in the page, as the reference compression would store a photo.
const MAKE_IMAGES = `
    const count = arguments[0];
    const images = [];
    for (let n = 0; n < count; n += 1) {
        const canvas = document.createElement("canvas");
        canvas.width = 1280;
        canvas.height = 960;
        const g = canvas.getContext("2d");
        const gradient = g.createLinearGradient(0, 0, 1280, 960);
        gradient.addColorStop(0, "hsl(" + (n * 37) % 360 + ", 70%, 60%)");
        gradient.addColorStop(1, "hsl(" + (n * 37 + 120) % 360 + ", 60%, 30%)");
        g.fillStyle = gradient;
        g.fillRect(0, 0, 1280, 960);
        for (let i = 0; i < 400; i += 1) {
            g.fillStyle = "hsla(" + ((i * 53 + n * 11) % 360) + ", 80%, 50%, 0.35)";
            g.beginPath();
            g.arc((i * 97 + n * 13) % 1280, (i * 61 + n * 29) % 960, 8 + (i % 40), 0, Math.PI * 2);
            g.fill();
        }
        images.push(canvas.toDataURL("image/jpeg", 0.85));
    }
    return images;`;

// Saves a canvas of 50 nodes (image, video and reference cards in a grid, each reference with
// its image and feeding the image card beside it) as the canvas store keeps it.
const SEED_CANVAS = `
    const [scope, images] = arguments;
    const kinds = ["reference", "image", "video"];
    const nodes = [];
    const edges = [];
    for (let i = 0; i < 50; i += 1) {
        const kind = kinds[i % 3];
        const data = {
            kind, model: kind === "image" ? "img-1" : kind === "video" ? "vid-1" : "",
            prompt: kind === "reference" ? "" : "a lighthouse at dawn, " + i,
            ratio: kind === "image" ? "1:1" : "", size: kind === "image" ? "1K" : "",
            outputFormat: kind === "image" ? "png" : "", resolution: kind === "video" ? "720p" : "",
            seconds: kind === "video" ? 6 : kind === "image" ? 5 : 0,
            aspect: kind === "video" ? "landscape" : "", mode: "references",
            promptSkill: kind !== "reference", useInput: kind !== "reference",
            status: "idle", task: null, error: null,
        };
        if (kind === "reference") {
            data.referenceImage = images[(i / 3) % images.length];
            data.referenceName = "photo-" + i + ".jpg";
        }
        nodes.push({ id: kind + "-" + i, type: kind, position: { x: (i % 10) * 360, y: Math.floor(i / 10) * 720 }, data });
        if (kind === "image") edges.push({ id: "xy-edge__reference-" + (i - 1) + "-image-" + i, source: "reference-" + (i - 1), target: "image-" + i });
    }
    const now = Date.now();
    const project = { id: "canvas-" + now + "-bench", name: "Fifty nodes", createdAt: now, updatedAt: now, nodeCount: nodes.length };
    const db = await new Promise((resolve, reject) => {
        const request = indexedDB.open("kavrel-desktop-canvas", 1);
        request.onupgradeneeded = () => request.result.createObjectStore("projects", { keyPath: "key" });
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
    });
    await new Promise((resolve, reject) => {
        const tx = db.transaction("projects", "readwrite");
        tx.objectStore("projects").put({ ...project, nodes, edges, key: scope + "\\u0000" + project.id, scope });
        tx.oncomplete = resolve;
        tx.onerror = () => reject(tx.error);
    });
    db.close();
    localStorage.setItem("kavrel.desktop.canvas.projects.v1." + scope, JSON.stringify([project]));
    return images.reduce((sum, image) => sum + image.length, 0);`;

// A home whose user chose English, signed in and saved the 50-node canvas.
export async function prepareHome() {
    const app = await openWindow({ name: "startup-setup" });
    try {
        await app.waitForText("Choose your language", { timeout: 20_000 });
        await app.click(await app.button("English"));
        await app.click(await app.button("Sign in with browser"));
        await app.waitForText("Balance $42.50", { timeout: 20_000 });
        const images = await app.execute(MAKE_IMAGES, 17);
        const bytes = await app.execute(SEED_CANVAS, EMAIL, images);
        console.log(
            `setup: a signed-in home with a 50-node canvas (17 reference images, ${(bytes / 1e6).toFixed(1)} MB of data URLs)`,
        );
    } finally {
        await app.close({ keepHome: true });
    }
    return app.home;
}

// One start of the program under the watch.
async function timedStart(home, { region, frame } = {}) {
    const args = ["--settle", "1500", "--timeout", String(60_000 * TIME_SCALE)];
    if (region) args.push("--region", region);
    if (frame) args.push("--frame", frame);
    const { code, output } = await run(watch, [...args, "--", program], programEnv(home, false));
    const figures = parseWatch(output);
    if (code !== 0)
        throw new Error(`the window did not settle (kavrel-window-watch ended with ${code})`);
    return figures;
}

function savePng(ppm) {
    if (!existsSync(ppm)) return null;
    try {
        const png = ppm.replace(/\.ppm$/, ".png");
        execFileSync("convert", [ppm, png]);
        return png;
    } catch {
        return ppm;
    }
}

async function startupFigures(signedInHome) {
    mkdirSync(framesDir, { recursive: true });
    const first = [];
    for (let i = 0; i < RUNS; i += 1) {
        const home = mkdtempSync(join(tmpdir(), "kavrel-startup-"));
        try {
            first.push(await timedStart(home, { frame: join(framesDir, "first-start.ppm") }));
        } finally {
            removeFolder(home);
        }
    }
    const service = await startService();
    const signedIn = [];
    try {
        for (let i = 0; i < RUNS; i += 1) {
            signedIn.push(
                await timedStart(signedInHome, {
                    region: SIDEBAR,
                    frame: join(framesDir, "signed-in.ppm"),
                }),
            );
        }
    } finally {
        await stopService(service);
    }
    const row = (runs, key) => `${median(runs.map((r) => r[key])).toFixed(0)} ms`;
    console.log(
        `start-up, median of ${RUNS} (window mapped / first drawn / settled; CPU of all processes until settled):`,
    );
    console.log(
        `  first start (language gate):     mapped ${row(first, "mapped_ms")}, drawn ${row(first, "drawn_ms")}, settled ${row(first, "settled_ms")}; CPU ${row(first, "cpu_ms")}`,
    );
    console.log(
        `  signed in (Connect view):        mapped ${row(signedIn, "mapped_ms")}, drawn ${row(signedIn, "drawn_ms")}, signed-in frame ${row(signedIn, "region_ms")}, settled ${row(signedIn, "settled_ms")}; CPU ${row(signedIn, "cpu_ms")}`,
    );
    const memory = median(signedIn.map((r) => r.memory.unique || r.memory.pss));
    console.log(
        `  memory once settled (signed in, DMA-BUF renderer off): ${mib(memory)} for all processes`,
    );
    for (const name of ["first-start", "signed-in"]) {
        const png = savePng(join(framesDir, `${name}.ppm`));
        if (png) console.log(`  settled frame: ${png}`);
    }
}

// The memory of the program and WebKit's helpers below the driver, once it stops changing (or
// after 20 s).
async function settledMemory(app) {
    let last = null;
    let result = null;
    await waitFor(
        async () => {
            const { output } = await run(watch, ["--memory", String(app.driver.pid)], process.env);
            result = parseWatch(output);
            const now = result.memory.unique || result.memory.pss;
            const steady = last !== null && Math.abs(now - last) < 0.01 * now;
            last = now;
            return steady;
        },
        { timeout: 20_000, interval: 1000, message: "steady memory" },
    ).catch(() => {});
    return result;
}

async function memoryFigures(home, dmabuf) {
    const app = await openWindow({
        name: `startup-memory-${dmabuf ? "dmabuf" : "shm"}`,
        home,
        env: programEnv(home, dmabuf),
    });
    try {
        await app.waitForText("Balance $42.50", { timeout: 20_000 });
        const connect = await settledMemory(app);
        await app.click(await app.button("Canvas"));
        await app.click(await app.button("Open"));
        await waitFor(
            () =>
                app.execute(`
                    const images = [...document.querySelectorAll(".react-flow__node img")];
                    return document.querySelectorAll(".react-flow__node").length > 0 &&
                        document.querySelector(".flow-node-waiting, .picture-pending") === null &&
                        images.every((image) => image.complete);`),
            { timeout: 30_000, message: "the canvas's cards and images" },
        );
        const canvas = await settledMemory(app);
        return { connect, canvas };
    } finally {
        await app.close({ keepHome: true });
    }
}

function describe(figures) {
    const { memory, processes } = figures;
    const web = processes
        .filter((p) => p.name.startsWith("WebKitWebProces"))
        .reduce((sum, p) => sum + p.rss, 0);
    const total = memory.unique || memory.pss;
    return `${mib(total)} (resident sum ${mib(memory.rss)}, anonymous ${mib(memory.anonymous)}; web process resident ${mib(web)})`;
}

async function main() {
    const home = await prepareHome();
    try {
        if (ONLY !== "memory") await startupFigures(home);
        if (ONLY !== "startup")
            console.log(
                "memory of all processes (each page counted once), as the window driver runs the program:",
            );
        for (const dmabuf of ONLY === "startup" ? [] : [false, true]) {
            const { connect, canvas } = await memoryFigures(home, dmabuf);
            const mode = dmabuf ? "DMA-BUF renderer on " : "DMA-BUF renderer off";
            console.log(`  ${mode}: Connect ${describe(connect)}`);
            console.log(`  ${mode}: 50-node canvas ${describe(canvas)}`);
        }
    } finally {
        removeFolder(home);
    }
}

if (process.argv[1] && resolve(process.argv[1]) === new URL(import.meta.url).pathname) await main();
