// The gateway's port after the program that held it has ended, in the real window and in Chinese:
// a program took 127.0.0.1:15721 (without letting its address be reused, as a program's own
// server often does), accepted a client and ended while the client kept its end open. Nobody
// holds the port, but its closing connection keeps it for about a minute: Settings and Connect
// say so in Chinese, with the program's own text under it. Once the connection is gone, Settings
// starts the gateway.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { connect } from "node:net";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

const PORT = 15721;
const CLOSING = `proxy port ${PORT} is still closing the connections of a program that held it; try again in about a minute`;
const WORDED =
    "端口 15721 上，之前使用它的程序留下的连接仍在关闭，大约一分钟内就会释放。请稍后重试：重新打开“设置”，或重新启动 Kavrelon Desktop。";

// A program that listens on the port without SO_REUSEADDR, accepts one client and waits for a
// line on its input; perl is part of every Debian system.
const HOLDER = `
use Socket;
socket(my $server, PF_INET, SOCK_STREAM, 0) or die "socket: $!";
bind($server, pack_sockaddr_in(${PORT}, inet_aton("127.0.0.1"))) or die "bind: $!";
listen($server, 8) or die "listen: $!";
$| = 1;
print "listening\\n";
accept(my $client, $server) or die "accept: $!";
print "accepted\\n";
<STDIN>;
`;

function startHolder() {
    const child = spawn("perl", ["-e", HOLDER], { stdio: ["pipe", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (data) => (output += data));
    child.stderr.on("data", (data) => (output += data));
    const ended = new Promise((resolve) => child.on("exit", resolve));
    return { child, output: () => output, ended };
}

// A message line: its own text and the detail lines under it.
const lineOf = (app, selector) =>
    app.execute(
        `const line = document.querySelector(arguments[0]);
        if (!line || !line.querySelector(".message-detail")) return null;
        return {
            text: line.firstChild.textContent,
            details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
        };`,
        selector,
    );

test("a port still closing after its program ended is named in the language shown", async (t) => {
    const holder = startHolder();
    t.after(() => holder.child.kill("SIGKILL"));
    await waitFor(() => holder.output().includes("listening"), {
        message: `a program listening on ${PORT}: ${holder.output()}`,
    });
    // The client keeps its end open when the program's end closes (half-closed).
    const client = connect({ host: "127.0.0.1", port: PORT, allowHalfOpen: true });
    // A reset leaves nothing behind on the port for the journeys after this one.
    t.after(() => client.resetAndDestroy());
    client.on("error", () => {});
    await waitFor(() => holder.output().includes("accepted"), { message: "the client accepted" });
    holder.child.stdin.end("\n");
    await holder.ended;

    const app = await openWindow({ name: "port-closing" });
    t.after(() => app.close());
    await app.click(await app.button("中文"));
    await app.click(await app.button("通过浏览器登录"));
    await app.waitForText("余额 $42.50", { timeout: 20_000 });

    // Settings asks for the gateway's state, which starts it now that a key is stored.
    await app.click(await app.button("设置"));
    const hint = await waitFor(() => lineOf(app, ".settings-row p.muted:has(.message-detail)"), {
        timeout: 20_000,
        message: "the gateway's row",
    });
    assert.deepEqual(hint, { text: WORDED, details: [CLOSING] });
    await app.screenshot("1-settings-1080");
    await app.setWindowSize(860, 760);
    await app.screenshot("2-settings-860");

    await app.click(await app.button("连接"));
    const warning = await waitFor(() => lineOf(app, ".content > p.warning"), {
        message: "Connect's gateway line",
    });
    assert.deepEqual(warning, { text: `本地代理启动失败：${WORDED}`, details: [CLOSING] });
    await app.screenshot("3-connect-860");
    await app.setWindowSize(1080, 760);
    await app.screenshot("4-connect-1080");

    // The connection is gone: opening Settings again starts the gateway.
    client.resetAndDestroy();
    await app.click(await app.button("设置"));
    await app.waitForText("运行中", { timeout: 20_000 });
    assert.equal(await lineOf(app, ".settings-row p.muted:has(.message-detail)"), null);
    await app.screenshot("5-settings-running");
});
