// A home folder that a shared group may write to, in the real window: nothing is written there,
// and the refusal is worded in the language shown (here Chinese), naming the folder and the
// command that mends it, with the program's own text under it, at both widths the window takes;
// the web view, refused its folders too, keeps the page's storage in memory.

import assert from "node:assert/strict";
import { chownSync, chmodSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { openWindow, removeFolder } from "./window_driver.mjs";

// "users": a group that is not the user's own.
const SHARED_GROUP = 100;

test(
    "a home folder a shared group can write to is refused in the language shown",
    {
        skip:
            process.getuid() !== 0 &&
            "skipped: a home of another group needs root (CI runs as root)",
    },
    async (t) => {
        const home = mkdtempSync(join(tmpdir(), "kavrel-e2e-shared-home-"));
        chownSync(home, 0, SHARED_GROUP);
        chmodSync(home, 0o775);
        const app = await openWindow({ name: "shared-home", home });
        t.after(async () => {
            await app.close();
            removeFolder(home);
        });

        await app.click(await app.button("中文"));
        await app.click(await app.button("通过浏览器登录"));
        await app.find(".error", { timeout: 20_000 });
        const native = `refusing to write ${home}/.config/Kavrelon Desktop: other users can write to the folder ${home}`;
        assert.deepEqual(
            await app.execute(
                `const line = document.querySelector(".error");
                return {
                    text: line.firstChild.textContent,
                    details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
                };`,
            ),
            {
                text: `Kavrelon Desktop 没有写入任何内容：这台电脑上的其他用户可以修改文件夹 ${home}。请在终端中运行 chmod g-w,o-w ${home} 取消他们的写入权限，然后重试。`,
                details: [native],
            },
        );
        await app.screenshot("1-refused-zh-1080");
        await app.setWindowSize(860, 760);
        assert.equal(
            await app.execute(`return document.documentElement.scrollWidth - window.innerWidth;`),
            0,
        );
        await app.screenshot("2-refused-zh-860");
        assert.equal(await app.readHomeFile(".config/Kavrelon Desktop/credentials.json"), null);
        // The web view's folders are refused too: the page's storage lives in memory.
        assert.match(
            app.programOutput(),
            /refusing to write .*com\.kavrelon\.desktop: other users can write to the folder .*; the page's storage is kept in memory until the program ends/,
        );
    },
);
