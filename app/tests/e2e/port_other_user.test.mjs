// The gateway's port held by a program of another account whose login name is 10,000 characters
// long, in the real window, in Chinese and Spanish at both widths: the warning on Connect names
// the account cut, and the program's own text under it is cut too, its start and its end kept,
// whole in its tooltip (it made the warning 2,368 px high). The program sees the account in a
// password database of its own (openWindow's `accounts`), so the journey runs only as root.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { canRunWithAccounts, openWindow, waitFor } from "./window_driver.mjs";

const PORT = 15721;
const LOGIN = "u".repeat(10_000);

// A user id that the machine's password database does not list.
function freeUid() {
    const taken = new Set(
        readFileSync("/etc/passwd", "utf8")
            .split("\n")
            .map((line) => Number(line.split(":")[2])),
    );
    let uid = 4242;
    while (taken.has(uid)) uid += 1;
    return uid;
}

// A program that listens on the port until its input ends; perl is part of every Debian system.
const HOLDER = `
use Socket;
socket(my $server, PF_INET, SOCK_STREAM, 0) or die "socket: $!";
setsockopt($server, SOL_SOCKET, SO_REUSEADDR, 1) or die "setsockopt: $!";
bind($server, pack_sockaddr_in(${PORT}, inet_aton("127.0.0.1"))) or die "bind: $!";
listen($server, 8) or die "listen: $!";
$| = 1;
print "listening\\n";
<STDIN>;
`;

// The warning line: its height, its own text, and each detail line's text and tooltip.
const warningOf = (app, selector) =>
    app.execute(
        `const line = document.querySelector(arguments[0]);
        if (!line || !line.querySelector(".message-detail")) return null;
        return {
            height: Math.round(line.getBoundingClientRect().height),
            text: line.firstChild.textContent,
            details: [...line.querySelectorAll(".message-detail")].map((detail) => ({
                text: detail.textContent,
                title: detail.getAttribute("title"),
            })),
        };`,
        selector,
    );

const LANGUAGES = {
    zh: { language: "中文", settings: "设置", connect: "连接" },
    es: { language: "Español", settings: "Ajustes", connect: "Conectar" },
};

test(
    "another account's long login name on the held port is cut on both lines",
    { skip: !canRunWithAccounts() && "needs root and mount namespaces (unshare)" },
    async (t) => {
        const uid = freeUid();
        const native = `proxy port ${PORT} is held by another user's program (user ${LOGIN}, uid ${uid})`;
        const holder = spawn("perl", ["-e", HOLDER], {
            uid,
            gid: uid,
            stdio: ["pipe", "pipe", "pipe"],
        });
        t.after(() => holder.kill("SIGKILL"));
        let output = "";
        holder.stdout.on("data", (data) => (output += data));
        holder.stderr.on("data", (data) => (output += data));
        await waitFor(() => output.includes("listening"), {
            message: `a program of uid ${uid} listening on ${PORT}: ${output}`,
        });

        const app = await openWindow({
            name: "port-other-user",
            accounts: [{ name: LOGIN, uid }],
        });
        t.after(() => app.close());
        await app.click(await app.button(LANGUAGES.zh.language));
        await app.click(await app.button("通过浏览器登录"));
        await app.waitForText("余额 $42.50", { timeout: 20_000 });

        for (const [language, words] of Object.entries(LANGUAGES)) {
            if (language !== "zh") {
                await app.click(
                    await app.find(`.topbar select.language-select option[value="${language}"]`),
                );
                await app.waitForText(words.connect);
            }
            // Settings asks for the gateway's state, which starts it now that a key is stored.
            await app.click(await app.button(words.settings));
            const row = await waitFor(
                () => warningOf(app, ".settings-row p.muted:has(.message-detail)"),
                { timeout: 20_000, message: "the gateway's row" },
            );
            await app.click(await app.button(words.connect));
            for (const width of [1080, 860]) {
                await app.setWindowSize(width, 760);
                const warning = await waitFor(() => warningOf(app, ".content > p.warning"), {
                    message: "Connect's gateway line",
                });
                const where = `at ${width} px in ${language}`;
                assert.ok(warning.height < 300, `the warning is ${warning.height} px ${where}`);
                assert.match(warning.text, new RegExp(`u+…u+[,，] ?uid ${uid}`), where);
                assert.equal(warning.details.length, 1, where);
                const [detail] = warning.details;
                assert.equal(detail.title, native, where);
                assert.ok(detail.text.length < 250, `${detail.text.length} characters ${where}`);
                assert.match(
                    detail.text,
                    new RegExp(`^proxy port ${PORT} is held by .*\\(user u+…u+, uid ${uid}\\)$`),
                    where,
                );
                await app.screenshot(`connect-${language}-${width}`);
            }
            // Settings' gateway row holds the native text whole in its tooltip too.
            assert.equal(row.details[0].title, native, `Settings in ${language}`);
            assert.ok(row.details[0].text.length < 250, `Settings in ${language}`);
        }
    },
);
