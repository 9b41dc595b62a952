// Drives the real application window end to end. openWindow() starts, in a temporary home:
// the fake service on its fixed loopback port, a stand-in for the system browser, WebKitWebDriver,
// and through it the program's end-to-end variant (kavrel-desktop-e2e, built with the fake
// service as its service origin and started with "--automation"); then it opens the app's page.
// The returned AppWindow finds elements, clicks, types, waits for conditions with deadlines,
// takes screenshots and reads the files of the temporary home. No dependency beyond Node.js.
//
//   import { openWindow } from "./window_driver.mjs";
//   test("...", async (t) => {
//       const app = await openWindow({ name: "sign-in" });
//       t.after(() => app.close());
//       await app.click(await app.button("English"));
//       await app.waitForText("Sign in with browser");
//       await app.screenshot("sign-in");
//       const stored = await app.readHomeFile(".config/Kavrelon Desktop/credentials.json");
//   });
//
// Environment: KAVREL_BUILD_DIR names the build holding the program and the fake service
// (default build/test); KAVREL_E2E_SCREENS the folder for screenshots and the logs of the
// program and the fake service (default <build>/e2e-screens); KAVREL_TIME_SCALE multiplies every
// deadline (default 1; a slow machine's test run sets more). A display must be open: run the
// journeys under xvfb-run without one.

import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const repoRoot = resolve(new URL("../../../", import.meta.url).pathname);
const buildDir = resolve(repoRoot, process.env.KAVREL_BUILD_DIR ?? "build/test");
const screensDir = resolve(process.env.KAVREL_E2E_SCREENS ?? join(buildDir, "e2e-screens"));
const appBinary = join(buildDir, "app/kavrel-desktop-e2e");
const serviceBinary = join(buildDir, "app/tests/support/kavrel-fake-service");
const windowCloser = join(buildDir, "app/tests/shell/kavrel-window-close");
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The address of the app's own page.
export const APP_PAGE = "kavrel://app/index.html";

// The factor every deadline is multiplied by: a slow machine waits longer instead of failing.
export const TIME_SCALE =
    Number(process.env.KAVREL_TIME_SCALE) > 0 ? Number(process.env.KAVREL_TIME_SCALE) : 1;

// A value of the build's CMake cache.
function buildSetting(name) {
    const cache = readFileSync(join(buildDir, "CMakeCache.txt"), "utf8");
    const match = new RegExp(`^${name}:\\w+=(.*)$`, "m").exec(cache);
    if (!match)
        throw new Error(`${buildDir} has no ${name} (is it a build with the end-to-end program?)`);
    return match[1];
}

// The port the end-to-end program sends its service requests to, as the build configured it.
export function servicePort() {
    return Number(buildSetting("KAVREL_E2E_SERVICE_PORT"));
}

// The program's version, as the build configured it.
export function appVersion() {
    return buildSetting("CMAKE_PROJECT_VERSION");
}

// Polls `condition` (sync or async) until it answers a truthy value, which is returned; fails
// with `message` once `timeout` ms (times TIME_SCALE) have passed.
export async function waitFor(condition, { timeout = 10_000, interval = 100, message } = {}) {
    timeout *= TIME_SCALE;
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
        try {
            const value = await condition();
            if (value) return value;
        } catch (error) {
            last = error;
        }
        if (Date.now() >= deadline) {
            const why = message ?? "condition";
            throw new Error(
                `${why} not met within ${timeout} ms${last ? ` (last error: ${last.message})` : ""}`,
            );
        }
        await new Promise((done) => setTimeout(done, interval));
    }
}

async function freePort() {
    const server = createServer();
    server.listen(0, "127.0.0.1");
    await once(server, "listening");
    const { port } = server.address();
    server.close();
    await once(server, "close");
    return port;
}

// A child process in a process group of its own (so that stopping it also stops what it started),
// whose output is also kept in a log file.
function startProcess(command, args, { env, log }) {
    const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    const lines = [];
    for (const stream of [child.stdout, child.stderr]) {
        stream.setEncoding("utf8");
        stream.on("data", (chunk) => {
            lines.push(chunk);
            writeFileSync(log, chunk, { flag: "a" });
        });
    }
    child.output = () => lines.join("");
    child.exited = once(child, "exit");
    return child;
}

async function stopProcess(child) {
    if (!child) return;
    const signal = (name) => {
        try {
            process.kill(-child.pid, name);
        } catch {
            // the group is gone
        }
    };
    signal("SIGTERM");
    const timer = setTimeout(() => signal("SIGKILL"), 5_000);
    if (child.exitCode === null && child.signalCode === null) await child.exited;
    // The rest of the group (the program and WebKit's helper processes, which may still be writing
    // to the temporary home) ends shortly after.
    const groupAlive = () => {
        try {
            process.kill(-child.pid, 0);
            return true;
        } catch {
            return false;
        }
    };
    await waitFor(() => !groupAlive(), { timeout: 10_000 }).catch(() => signal("SIGKILL"));
    clearTimeout(timer);
}

// Removes a folder that a process just ended may still have been writing to (e.g. a home kept
// with close({ keepHome: true })).
export function removeFolder(path) {
    rmSync(path, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// The stand-in for the system browser: records every address it is asked to open, and opens the
// service's own pages as a browser would, following redirects (the fake service's sign-in page
// approves at once and sends the browser back to the app's callback).
function writeBrowser(bin, log, origin) {
    const script = `#!/bin/sh
printf '%s\\n' "$1" >>'${log}'
case "$1" in
'${origin}'/*) curl -s -L -o /dev/null "$1" & ;;
esac
`;
    writeFileSync(join(bin, "xdg-open"), script);
    chmodSync(join(bin, "xdg-open"), 0o755);
    writeFileSync(log, "");
}

// The X window of the program ("0x..."), or null without the X tools or the window.
function programWindow() {
    try {
        const tree = execFileSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" });
        return /^\s*(0x[0-9a-f]+) "Kavrelon Desktop"/m.exec(tree)?.[1] ?? null;
    } catch {
        return null;
    }
}

// Whether the process runs (a zombie not yet reaped by its parent counts as ended).
function running(pid) {
    try {
        return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
    } catch {
        return false;
    }
}

// The processes started by `pid`.
function childrenOf(pid) {
    try {
        return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8")
            .split(/\s+/)
            .filter(Boolean)
            .map(Number);
    } catch {
        return [];
    }
}

// A PNG of the program's window on the X display once two pictures in a row agree (the last
// frame has reached the screen), or null without the X tools or the window.
async function windowPicture() {
    const window = programWindow();
    if (!window) return null;
    const picture = () => {
        try {
            return execFileSync(
                "import",
                ["-window", window, "-define", "png:exclude-chunks=date,time", "png:-"],
                {
                    maxBuffer: 64 << 20,
                },
            );
        } catch {
            return null;
        }
    };
    let last = picture();
    for (let i = 0; last !== null && i < 10; i += 1) {
        await new Promise((done) => setTimeout(done, 100));
        const next = picture();
        if (next === null || next.equals(last)) return next ?? last;
        last = next;
    }
    return last;
}

class WebDriverError extends Error {}

class AppWindow {
    constructor(parts) {
        Object.assign(this, parts);
    }

    async #command(method, path, body) {
        const url = `${this.driverUrl}/session/${this.sessionId}${path}`;
        const response = await fetch(url, {
            method,
            headers: { "content-type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const answer = await response.json();
        if (!response.ok) {
            const { error, message } = answer.value ?? {};
            throw new WebDriverError(`${method} ${path}: ${error}: ${message}`);
        }
        return answer.value;
    }

    // --- The page.

    // Navigates the window (to the app's page unless told otherwise), waits for the load and
    // watches the page's problems from then on (watchProblems).
    async open(url = APP_PAGE) {
        await this.#command("POST", "/url", { url });
        await this.watchProblems();
    }

    async url() {
        return this.#command("GET", "/url");
    }

    // Runs a script in the page and answers its value: the body of an async function, so it may
    // await; `arguments` holds `args`.
    async execute(script, ...args) {
        const wrapped = `return (async function () {\n${script}\n}).apply(this, arguments);`;
        return this.#command("POST", "/execute/sync", { script: wrapped, args });
    }

    // Keeps every script error (a ResizeObserver loop among them), rejected promise, console
    // error and page-policy violation of the page from now on, for problems(); what was kept
    // before is forgotten. open() calls it after every load (a new page load forgets them), and
    // close() fails the journey when the page reported any.
    async watchProblems() {
        await this.execute(`
            window.__problems = [];
            if (window.__problemsWatched) return;
            window.__problemsWatched = true;
            const keep = (what) => window.__problems.push(String(what));
            window.addEventListener("error", (event) => keep("error: " + event.message));
            window.addEventListener("unhandledrejection", (event) =>
                keep("rejection: " + event.reason));
            document.addEventListener("securitypolicyviolation", (event) =>
                keep("policy: " + event.violatedDirective + " " + event.blockedURI));
            const consoleError = console.error;
            console.error = (...args) => {
                keep("console: " + args.join(" "));
                consoleError(...args);
            };`);
    }

    // What the page reported since the last watchProblems() (or load).
    async problems() {
        return this.execute("return window.__problems ?? ['the page problems were not watched'];");
    }

    // Calls a command through the page's own bridge: { value } or { error }.
    async invoke(command, args = {}) {
        return this.execute(
            "return window.__KAVREL__.invoke(arguments[0], arguments[1])" +
                ".then((value) => ({ value }), (error) => ({ error }));",
            command,
            args,
        );
    }

    // The visible text of the page.
    async pageText() {
        return this.execute("return document.body ? document.body.innerText : '';");
    }

    async waitForText(text, { timeout = 10_000 } = {}) {
        await waitFor(async () => (await this.pageText()).includes(text), {
            timeout,
            message: `the page showing "${text}"`,
        });
    }

    // --- Elements: finders wait until the element exists (10 s unless told otherwise).

    async find(selector, { timeout = 10_000 } = {}) {
        return this.#findBy("css selector", selector, timeout, selector);
    }

    async findAll(selector) {
        const found = await this.#command("POST", "/elements", {
            using: "css selector",
            value: selector,
        });
        return found.map((element) => element[ELEMENT]);
    }

    // The first button whose text (white space collapsed) contains `name`.
    async button(name, { timeout = 10_000 } = {}) {
        const xpath = `//button[contains(normalize-space(.), ${xpathLiteral(name)})]`;
        return this.#findBy("xpath", xpath, timeout, `button "${name}"`);
    }

    // The innermost element whose own text (white space collapsed) is `text`.
    async byText(text, { timeout = 10_000 } = {}) {
        const xpath = `//*[normalize-space(text())=${xpathLiteral(text)}]`;
        return this.#findBy("xpath", xpath, timeout, `"${text}"`);
    }

    async #findBy(using, value, timeout, what) {
        return waitFor(
            async () => {
                const found = await this.#command("POST", "/elements", { using, value });
                return found.length > 0 ? found[0][ELEMENT] : null;
            },
            { timeout, message: `${what} on the page` },
        );
    }

    async click(element) {
        await this.#command("POST", `/element/${element}/click`, {});
    }

    async type(element, text) {
        await this.#command("POST", `/element/${element}/value`, { text });
    }

    async clear(element) {
        await this.#command("POST", `/element/${element}/clear`, {});
    }

    // Presses the left mouse button on `from` and lets it go on `to`, moving in between as a hand
    // would (the graph view only starts a connection once the pointer has moved). Both must stand
    // still first: the pointer goes where an element is when the driver reaches that step, and
    // the page may still be moving it (a view fitted, a picture loaded into a card).
    async drag(from, to) {
        await this.#waitForStill(
            [from, to].map((element) => ({ [ELEMENT]: element })),
            "the dragged elements",
        );
        await this.#pointer([
            { type: "pointerMove", origin: { [ELEMENT]: from }, x: 0, y: 0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerMove", origin: { [ELEMENT]: from }, x: 8, y: 8, duration: 100 },
            { type: "pointerMove", origin: { [ELEMENT]: to }, x: 0, y: 0, duration: 300 },
            { type: "pointerUp", button: 0 },
        ]);
    }

    // A double click at page coordinates (x, y). On a busy machine the two clicks may come further
    // apart than the desktop's double-click time and arrive as two single clicks.
    async doubleClickAt(x, y) {
        const click = [
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
        ];
        await this.#pointer([
            { type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y) },
            ...click,
            ...click,
        ]);
    }

    // Presses `key` (a WebDriver key: "\uE004" is Tab, "\uE008" Shift), with `modifiers` held.
    async press(key, modifiers = []) {
        const down = (value) => ({ type: "keyDown", value });
        const up = (value) => ({ type: "keyUp", value });
        const keyboard = {
            type: "key",
            id: "keyboard",
            actions: [...modifiers.map(down), down(key), up(key), ...modifiers.reverse().map(up)],
        };
        await this.#command("POST", "/actions", { actions: [keyboard] });
        await this.#command("DELETE", "/actions");
    }

    async #pointer(actions) {
        const mouse = {
            type: "pointer",
            id: "mouse",
            parameters: { pointerType: "mouse" },
            actions,
        };
        await this.#command("POST", "/actions", { actions: [mouse] });
        await this.#command("DELETE", "/actions");
    }

    // Waits until the elements that match the selectors keep their boxes for three animation
    // frames in a row and every picture among them (or in them) has loaded: the page has
    // settled after a change of view or layout.
    async waitForStill(selectors, { timeout = 10_000 } = {}) {
        await this.#waitForStill(selectors, selectors.join(", "), timeout);
    }

    async #waitForStill(targets, what, timeout = 10_000) {
        // One call watches at most about a second of frames, so that the deadline is kept here.
        const script = `
            const targets = [...arguments];
            const elements = () => targets.flatMap((target) =>
                typeof target === "string" ? [...document.querySelectorAll(target)] : [target]);
            const pictures = (list) => list.flatMap((element) =>
                element.tagName === "IMG" ? [element] : [...element.querySelectorAll("img")]);
            const boxes = () => {
                const list = elements();
                if (list.length === 0 || pictures(list).some((img) => !img.complete)) return null;
                return JSON.stringify(list.map((element) => {
                    const { x, y, width, height } = element.getBoundingClientRect();
                    return [x, y, width, height];
                }));
            };
            let last = boxes();
            for (let still = 0, frames = 0; frames < 60; frames += 1) {
                await new Promise((done) => requestAnimationFrame(done));
                const now = boxes();
                still = now !== null && now === last ? still + 1 : 0;
                if (still === 3) return true;
                last = now;
            }
            return false;`;
        await waitFor(() => this.execute(script, ...targets), {
            timeout,
            message: `${what} standing still`,
        });
    }

    async text(element) {
        return this.#command("GET", `/element/${element}/text`);
    }

    async attribute(element, name) {
        return this.#command("GET", `/element/${element}/attribute/${encodeURIComponent(name)}`);
    }

    async enabled(element) {
        return this.#command("GET", `/element/${element}/enabled`);
    }

    // The usual start of a journey: English on the language gate, the browser sign-in against
    // the fake service, and the signed-in frame with the fake account's balance.
    async signInInEnglish() {
        await this.click(await this.button("English"));
        await this.click(await this.button("Sign in with browser"));
        await this.waitForText("Balance $42.50", { timeout: 20_000 });
    }

    // The signed-in frame after a restart. The language chosen just before it may not have
    // reached the disk yet: when the language gate shows again, English is chosen there.
    async signedInAfterRestart({ timeout = 10_000 } = {}) {
        const gate = await waitFor(
            async () => {
                const text = await this.pageText();
                if (text.includes("Choose your language")) return "gate";
                return text.includes("Sign out") ? "frame" : null;
            },
            { timeout, message: "the language gate or the signed-in frame" },
        );
        if (gate === "gate") await this.click(await this.button("English"));
    }

    // --- The window.

    // Resizes the window so that the page is `width` x `height` CSS pixels (the window has no
    // frame under Xvfb, so the outer size is the page's).
    async setWindowSize(width, height) {
        await this.#command("POST", "/window/rect", { width, height });
        await waitFor(
            async () =>
                (await this.execute("return [innerWidth, innerHeight];")).join("x") ===
                `${width}x${height}`,
            { message: `the page at ${width} x ${height}` },
        );
    }

    // Saves a PNG of the page to <screens>/<journey>-<name>.png after the next two frames; answers
    // its path. The picture is taken from the X display, as the user sees the window (the page
    // fills it): WebKitGTK 2.50 answers a WebDriver screenshot only while it composites the page
    // with OpenGL, which the program does not do on a machine without a GPU. Without the X tools
    // (xwininfo, ImageMagick's import) the driver's own screenshot is asked for.
    async screenshot(name) {
        await this.execute(`
            await document.fonts.ready;
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));`);
        const png =
            (await windowPicture()) ??
            Buffer.from(await this.#command("GET", "/screenshot"), "base64");
        mkdirSync(screensDir, { recursive: true });
        const file = join(screensDir, `${this.name}-${name}.png`);
        writeFileSync(file, png);
        return file;
    }

    // --- Ending the program from outside the page.

    // The program's process (WebKitWebDriver started it), found once.
    programPid() {
        this.pid ??= childrenOf(this.driver.pid).find((pid) => {
            try {
                return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("kavrel-desktop-e2e");
            } catch {
                return false;
            }
        });
        if (this.pid === undefined) throw new Error("the program's process was not found");
        return this.pid;
    }

    // Asks the window to close as the window manager does for its title bar's close button and
    // the close key: WM_DELETE_WINDOW, sent by kavrel-window-close (no window manager runs under
    // Xvfb).
    closeByWindowManager() {
        const window = programWindow();
        if (!window) throw new Error("the program's window was not found");
        this.#noteHelpers();
        execFileSync(windowCloser, [window]);
    }

    // Sends `signal` ("SIGTERM", "SIGHUP") to the program, and with `helpers` to WebKit's helper
    // processes too, as a closed terminal does to the process group (the driver, in the same
    // group here, is spared).
    signalProgram(signal, { helpers = false } = {}) {
        const pid = this.programPid();
        const others = this.#noteHelpers();
        for (const target of helpers ? [...others, pid] : [pid]) process.kill(target, signal);
    }

    // WebKit's helper processes, noted before the program is told to end (once it has ended
    // they are no longer found as its children).
    #noteHelpers() {
        this.helpers = childrenOf(this.programPid());
        return this.helpers;
    }

    // Waits until the program and its helper processes have ended by themselves, so that
    // everything they stored is on disk; answers the program's output.
    async programEnded({ timeout = 20_000 } = {}) {
        const pid = this.programPid();
        const helpers = this.helpers ?? childrenOf(pid);
        await waitFor(() => ![pid, ...helpers].some(running), {
            timeout,
            message: "the program and its helper processes ending",
        });
        return this.driver.output();
    }

    // --- The temporary home and the peers.

    homePath(relative) {
        return join(this.home, relative);
    }

    // A file of the temporary home as text, or null when it does not exist.
    async readHomeFile(relative) {
        try {
            return readFileSync(this.homePath(relative), "utf8");
        } catch (error) {
            if (error.code === "ENOENT") return null;
            throw error;
        }
    }

    // Every request the fake service received so far, as "METHOD target".
    serviceRequests() {
        return this.service
            .output()
            .split("\n")
            .filter((line) => /^[A-Z]+ \//.test(line));
    }

    // Scripts the fake service (started with `service: ["--control"]`): from now on every `method`
    // request to `path` (with `prefix`, to every path under it) is answered with `status` and
    // `body` (a value sent as JSON) after `delayMs`. restoreService() brings the built-in answers
    // back.
    async scriptService(
        method,
        path,
        { prefix = false, status = 200, body = {}, delayMs = 0 } = {},
    ) {
        const query = new URLSearchParams({
            method,
            path,
            status: String(status),
            delay_ms: String(delayMs),
        });
        if (prefix) query.set("prefix", "1");
        await this.#control(`/__control/route?${query}`, JSON.stringify(body));
    }

    async restoreService() {
        await this.#control("/__control/clear", "");
    }

    async #control(target, body) {
        const response = await fetch(`${this.serviceOrigin}${target}`, { method: "POST", body });
        if (!response.ok) throw new Error(`the fake service refused ${target}: ${response.status}`);
    }

    // Every address the app asked the system browser to open.
    browserLog() {
        return readFileSync(this.browserLogFile, "utf8").split("\n").filter(Boolean);
    }

    // What the program wrote to standard output and error.
    programOutput() {
        return this.driver.output();
    }

    // Ends the session (the program quits when its window closes), then stops the driver and the
    // fake service and removes the temporary home unless `keepHome` (a later openWindow({ home })
    // finds it again).
    // The page's problems since it was last watched are a failure of the journey: close()
    // throws, after everything has been stopped, when there were any.
    async close({ keepHome = false } = {}) {
        if (this.closed) return;
        this.closed = true;
        let problems = [];
        if (this.sessionId) {
            try {
                problems = await this.problems();
            } catch {
                // no page to ask (none was opened, or the window is gone)
            }
            try {
                await fetch(`${this.driverUrl}/session/${this.sessionId}`, { method: "DELETE" });
            } catch {
                // the driver is gone already
            }
        }
        await stopProcess(this.driver);
        await stopProcess(this.service);
        if (!keepHome && !this.ownHome) removeFolder(this.home);
        removeFolder(this.work);
        problems = problems.filter((problem) => problem !== "the page problems were not watched");
        if (problems.length > 0) {
            throw new Error(`the page of journey ${this.name} reported:\n${problems.join("\n")}`);
        }
    }
}

// Whether openWindow({ accounts }) can run here: as root, with unshare(1) and mount namespaces.
export function canRunWithAccounts() {
    if (process.getuid?.() !== 0) return false;
    try {
        execFileSync("unshare", ["--mount", "--propagation", "private", "true"], {
            stdio: "ignore",
        });
        return true;
    } catch {
        return false;
    }
}

// A program that starts the end-to-end program in a mount namespace of its own, in which /etc/passwd
// also lists `accounts` (WebKitWebDriver starts it in the program's place, with the same arguments).
function withAccounts(work, accounts) {
    const passwd = join(work, "passwd");
    const lines = accounts.map(
        ({ name, uid }) => `${name}:x:${uid}:${uid}::/nonexistent:/usr/sbin/nologin\n`,
    );
    writeFileSync(passwd, readFileSync("/etc/passwd", "utf8") + lines.join(""));
    const wrapper = join(work, "kavrel-desktop-e2e");
    writeFileSync(
        wrapper,
        `#!/bin/sh
exec unshare --mount --propagation private /bin/sh -c 'mount --bind "$1" /etc/passwd && shift && exec "$@"' \\
    accounts '${passwd}' '${appBinary}' "$@"
`,
    );
    chmodSync(wrapper, 0o755);
    return wrapper;
}

function xpathLiteral(text) {
    if (!text.includes("'")) return `'${text}'`;
    if (!text.includes('"')) return `"${text}"`;
    return `concat('${text.split("'").join(`', "'", '`)}')`;
}

// Starts everything for one journey and opens the app's page (unless `page` is null). Options:
//   name      names the journey's screenshots
//   home      an existing home folder to use (kept on close), e.g. for a restart
//   service   extra arguments for kavrel-fake-service (e.g. ["--balance", "3.5"])
//   env       further environment variables for the program
//   path      folders put on the program's PATH after the driver's stand-ins, before the rest
//   pathAfter folders put on the program's PATH after the rest (entries the driver's own programs
//             would trip over when looked up before them: a link to itself)
//   accounts  further accounts ({ name, uid }) of the password database that the program sees: it
//             then runs in a mount namespace of its own, where a copy of /etc/passwd that lists
//             them is bound over the file (needs root and unshare(1); see canRunWithAccounts)
export async function openWindow({
    name,
    home,
    service = [],
    env = {},
    path = [],
    pathAfter = [],
    page = APP_PAGE,
    accounts = [],
} = {}) {
    if (!name) throw new Error("openWindow needs a journey name");
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-"));
    const ownHome = home !== undefined;
    const homeDir = home ?? mkdtempSync(join(tmpdir(), "kavrel-e2e-home-"));
    const bin = join(work, "bin");
    mkdirSync(bin);

    const port = servicePort();
    const origin = `http://127.0.0.1:${port}`;
    const browserLogFile = join(work, "browser.log");
    writeBrowser(bin, browserLogFile, origin);
    const program = accounts.length === 0 ? appBinary : withAccounts(work, accounts);

    // The user's folders all lie in the temporary home; no proxy.
    const childEnv = { ...process.env };
    for (const key of Object.keys(childEnv)) {
        if (
            /^(http|https|ftp|all|no)_proxy$/i.test(key) ||
            /^XDG_(CONFIG|DATA|CACHE|STATE)_HOME$/.test(key)
        ) {
            delete childEnv[key];
        }
    }
    // The program runs with WebKit's DMA-BUF renderer on, as on a desktop (and WebKitGTK 2.50
    // answers the driver's own screenshot only with it).
    delete childEnv.WEBKIT_DISABLE_DMABUF_RENDERER;
    // The system language is English (the page preselects it on its language gate); a journey in
    // another language chooses it there, as a user would.
    for (const key of ["LANGUAGE", "LC_ALL", "LC_MESSAGES"]) delete childEnv[key];
    Object.assign(childEnv, {
        HOME: homeDir,
        PATH: [bin, ...path, process.env.PATH, ...pathAfter].join(":"),
        LANG: "C.UTF-8",
        // No session bus under Xvfb: GTK keeps its settings in memory.
        GSETTINGS_BACKEND: "memory",
        ...env,
    });

    mkdirSync(screensDir, { recursive: true });
    for (const log of ["service", "program"])
        writeFileSync(join(screensDir, `${name}-${log}.log`), "");
    const app = new AppWindow({
        name,
        work,
        home: homeDir,
        ownHome,
        browserLogFile,
        serviceOrigin: origin,
        closed: false,
    });
    try {
        app.service = startProcess(serviceBinary, ["--port", String(port), "--log", ...service], {
            env: childEnv,
            log: join(screensDir, `${name}-service.log`),
        });
        await waitFor(() => app.service.output().includes("listening on"), {
            message: `the fake service on ${origin} (journeys run one at a time: the port is fixed)`,
        });

        const driverPort = await freePort();
        app.driverUrl = `http://127.0.0.1:${driverPort}`;
        app.driver = startProcess("WebKitWebDriver", [`--port=${driverPort}`], {
            env: childEnv,
            log: join(screensDir, `${name}-program.log`),
        });
        await waitFor(async () => (await fetch(`${app.driverUrl}/status`)).ok, {
            message: "WebKitWebDriver",
        });
        const created = await fetch(`${app.driverUrl}/session`, {
            method: "POST",
            headers: { "content-type": "application/json" },
            body: JSON.stringify({
                capabilities: {
                    alwaysMatch: {
                        "webkitgtk:browserOptions": { binary: program, args: ["--automation"] },
                    },
                },
            }),
        });
        const session = await created.json();
        if (!created.ok) {
            throw new WebDriverError(
                `new session: ${JSON.stringify(session.value)}\n${app.driver.output()}`,
            );
        }
        app.sessionId = session.value.sessionId;
        if (page !== null) await app.open(page);
        return app;
    } catch (error) {
        await app.close();
        throw error;
    }
}
