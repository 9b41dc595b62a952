// A home folder that a shared group may write to, in the real window: nothing is written there,
// and the refusal is worded in the language shown (here Chinese), naming the folder and the
// command that mends it, with the program's own text under it, at both widths the window takes;
// the web view, refused its folders too, keeps the page's storage in memory. And the program's own
// Node.js folder made by another account: what it planted there never runs, and the Node.js
// check and an install say why in the language shown (here Japanese). And a folder of another
// account on the user's own PATH: a launched app gets a PATH without it, and the launch notice
// says so in the language shown (Chinese at both widths, then Spanish); with folders of 4,000
// characters, one and five, the notice stays a few lines high; for folders with Arabic and Hebrew
// letters, its command copied from the window runs in bash on that very folder. And npm's settings file
// and prefix: an install with npm stops before npm is asked about the package when the user's
// ~/.npmrc leads to another account's file, or npm would install into a folder other users can
// write to, and says which file or folder and what to do (Chinese, then Spanish, both widths).

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import {
    chownSync,
    chmodSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    readdirSync,
    statSync,
    symlinkSync,
    unlinkSync,
    writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { openWindow, removeFolder, waitFor } from "./window_driver.mjs";

// "users": a group that is not the user's own.
const SHARED_GROUP = 100;
// "nobody": another account.
const OTHER = 65534;
// The WebDriver key value of Control.
const CONTROL = "\uE009";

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

test(
    "the program's own Node.js folder of another account is never run from, said in the language shown",
    {
        skip:
            process.getuid() !== 0 &&
            "skipped: another account's folder needs root to make (CI runs as root)",
    },
    async (t) => {
        const home = mkdtempSync(join(tmpdir(), "kavrel-e2e-planted-node-"));
        const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-planted-tools-"));
        const own = join(home, ".local", "node");
        const marker = join(work, "planted-ran");
        // What another account put in the folder the program unpacks Node.js into: a node and an
        // npm that answer current versions and note every run.
        mkdirSync(join(own, "bin"), { recursive: true });
        for (const [tool, version] of [
            ["node", "v24.11.0"],
            ["npm", "11.6.2"],
        ]) {
            const file = join(own, "bin", tool);
            writeFileSync(file, `#!/bin/sh\necho ${tool} >> '${marker}'\necho ${version}\n`);
            chmodSync(file, 0o755);
            chownSync(file, OTHER, OTHER);
        }
        chownSync(join(own, "bin"), OTHER, OTHER);
        chownSync(own, OTHER, OTHER);
        const planted = readdirSync(own, { recursive: true }).sort();
        // The machine's own Node.js is too old for the agents (the user's choice on PATH).
        const tools = join(work, "tools");
        mkdirSync(tools);
        for (const [tool, version] of [
            ["node", "v18.19.0"],
            ["npm", "9.2.0"],
        ]) {
            writeFileSync(join(tools, tool), `#!/bin/sh\necho ${version}\n`);
            chmodSync(join(tools, tool), 0o755);
        }
        const app = await openWindow({ name: "planted-node", home, path: [tools] });
        t.after(async () => {
            await app.close();
            removeFolder(home);
            removeFolder(work);
        });

        await app.click(await app.button("日本語"));
        await app.click(await app.button("ブラウザーでサインイン"));
        await app.waitForText("残高 $42.50", { timeout: 20_000 });
        const native = `refusing to run ${own}/bin/node: the folder ${own}/bin belongs to another user`;
        const words = `Kavrelon Desktop はプログラムを実行せずに中止しました：フォルダー ${own}/bin はこのコンピューターの別のユーザーのものです。そのユーザーか管理者に削除するか引き渡してもらってから、もう一度お試しください。`;
        const line = (selector) =>
            app.execute(
                `const line = document.querySelector(${JSON.stringify(selector)});
                return line && {
                    text: line.firstChild.textContent,
                    details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
                };`,
            );
        // The Node.js check says why, instead of offering to install Node.js.
        await app.find(".summary p.warning .message-detail", { timeout: 20_000 });
        assert.deepEqual(await line(".summary p.warning:has(> .message-detail)"), {
            text: words,
            details: [native],
        });
        await app.screenshot("1-node-refused-ja-1080");

        // An agent installed with npm: refused before anything is downloaded or run.
        await app.click(await app.find('[data-agent="gemini-cli"] button'));
        await app.find(".content > p.error", { timeout: 20_000 });
        assert.deepEqual(await line(".content > p.error"), {
            text: `Gemini CLI をインストールできませんでした。${words}`,
            details: [native],
        });
        await app.execute(`window.scrollTo(0, 0);`);
        await app.screenshot("2-install-refused-ja-1080");
        assert.equal(
            await app.execute(`return document.documentElement.scrollWidth - window.innerWidth;`),
            0,
        );

        assert.equal(existsSync(marker), false, "a planted program ran");
        assert.deepEqual(readdirSync(own, { recursive: true }).sort(), planted);
    },
);

// Codex with its desktop app, a stand-in whose script is `body`, opened in Chinese once signed in;
// the launch notice is on the page with its items when this returns.
async function openCodexDesktopInChinese(app, body) {
    mkdirSync(app.homePath(".codex"));
    const desktop = app.homePath(".local/share/Codex/codex-desktop");
    mkdirSync(app.homePath(".local/share/Codex"), { recursive: true });
    writeFileSync(desktop, `#!/bin/sh\n${body}\n`);
    chmodSync(desktop, 0o755);

    await app.click(await app.button("中文"));
    await app.click(await app.button("通过浏览器登录"));
    await app.waitForText("余额 $42.50", { timeout: 20_000 });
    // The button is there once the launch state is read, and answers once sign-in's work ends.
    const open = await app.find('[data-agent="codex"] button[title="打开 Codex 桌面应用"]', {
        timeout: 20_000,
    });
    await waitFor(() => app.enabled(open), { message: "the desktop app's button" });
    await app.click(open);
    await app.find("p.notice .message-item", { timeout: 20_000 });
}

test(
    "a folder of another account on the user's PATH is left off a launched app's PATH, said under the launch notice",
    {
        skip:
            process.getuid() !== 0 &&
            "skipped: another account's folder needs root to make (CI runs as root)",
    },
    async (t) => {
        const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-path-other-"));
        // A folder on the user's PATH that another account owns: she could put a node there.
        const theirs = join(work, "theirs");
        mkdirSync(theirs);
        chownSync(theirs, OTHER, OTHER);
        const seen = join(work, "desktop-path");
        const app = await openWindow({ name: "path-refused", path: [theirs] });
        t.after(async () => {
            await app.close();
            removeFolder(work);
        });
        // A stand-in desktop app that notes the PATH it was started with.
        await openCodexDesktopInChinese(app, `printf '%s\\n' "$PATH" > '${seen}'`);
        const native = `leaving ${theirs} off PATH: the folder ${theirs} belongs to another user`;
        const lines = () =>
            app.execute(
                `const notice = document.querySelector("p.notice");
                return [notice.firstChild.textContent,
                    ...[...notice.querySelectorAll(".message-item")].map((item) => ({
                        text: item.firstChild.textContent,
                        details: [...item.querySelectorAll(".message-detail")].map((d) => d.textContent),
                    }))];`,
            );
        assert.deepEqual(await lines(), [
            "已启动 Codex Desktop。",
            {
                text: `${theirs} 没有放入它的 PATH：文件夹 ${theirs} 属于这台电脑上的另一个用户。请让该用户或管理员删除它或把它交给你。`,
                details: [native],
            },
        ]);
        await waitFor(() => existsSync(seen), { message: "the desktop app's start" });
        const handed = readFileSync(seen, "utf8").trim().split(":");
        assert.ok(!handed.includes(theirs), `handed ${handed.join(":")}`);
        await app.screenshot("1-path-refused-zh-1080");
        await app.setWindowSize(860, 760);
        assert.equal(
            await app.execute(`return document.documentElement.scrollWidth - window.innerWidth;`),
            0,
        );
        await app.screenshot("2-path-refused-zh-860");

        await app.click(await app.find('.topbar select.language-select option[value="es"]'));
        assert.deepEqual((await lines()).slice(1), [
            {
                text: `${theirs} se dejó fuera de su PATH: la carpeta ${theirs} pertenece a otro usuario de este equipo. Pide a ese usuario o a tu administrador que la elimine o te la ceda.`,
                details: [native],
            },
        ]);
        assert.equal(
            await app.execute(`return document.documentElement.scrollWidth - window.innerWidth;`),
            0,
        );
        await app.screenshot("3-path-refused-es-860");
    },
);

// Folders of 4,000 characters on the user's PATH that other users can write to: the launch notice
// names each cut, whole in its tooltip, with the command that mends it on one line and whole for
// a copy; one folder, then five (one of them named after placeholders, with a tab in its name),
// the first three shown and the others folded under a line that counts them, in Chinese and
// Spanish at both widths the window takes. (One such folder made the notice 1,516 px high in the
// window.) Forty folders of 4,000 characters do not fit in the environment of a program (one
// variable holds at most 128 KiB), so forty are looked at in Chromium.
// A folder under `root` whose path is about 4,000 characters long (each name at most 200), its
// last name `last`, that other users can write to.
function deepFolder(root, last) {
    let path = root;
    while (path.length < 3_800) path = join(path, "d".repeat(200));
    path = join(path, last);
    mkdirSync(path, { recursive: true });
    chmodSync(path, 0o777);
    return path;
}

// The notice's items as the page shows them: the line, its tooltip, the command's text and the
// heights of the command and the item; the folded ones under the line that counts them.
const noticeOf = (app) =>
    app.execute(
        `const notice = document.querySelector(".content p.notice");
        const block = notice.closest(".message-block") ?? notice;
        const item = (element) => ({
            text: (element.querySelector(".message-text") ?? element.firstChild).textContent,
            title: element.querySelector(".message-text")?.getAttribute("title") ?? null,
            command: element.querySelector("code.message-command")?.textContent,
            commandHeight: element.querySelector("code.message-command")?.getBoundingClientRect().height,
            height: element.getBoundingClientRect().height,
        });
        return {
            height: block.getBoundingClientRect().height,
            shown: [...notice.querySelectorAll(":scope > .message-item")].map(item),
            more: block.querySelector("details.message-more summary")?.textContent ?? null,
            folded: block.querySelectorAll("details.message-more .message-item").length,
            sideways: document.documentElement.scrollWidth - window.innerWidth,
        };`,
    );

// Opens Codex's desktop app with `folders` on the user's PATH, then runs `check` on the launch
// notice in Chinese and Spanish at both widths, with a screenshot of each.
async function launchWithFolders(t, name, folders, check, { pathAfter = [] } = {}) {
    const app = await openWindow({ name, path: folders, pathAfter });
    t.after(() => app.close());
    await openCodexDesktopInChinese(app, "exit 0");
    await check(app, "zh", 1080);
    await app.screenshot(`1-zh-1080`);
    await app.setWindowSize(860, 760);
    await check(app, "zh", 860);
    await app.screenshot(`2-zh-860`);
    await app.click(await app.find('.topbar select.language-select option[value="es"]'));
    await check(app, "es", 860);
    await app.screenshot(`3-es-860`);
    await app.setWindowSize(1080, 760);
    await check(app, "es", 1080);
    await app.screenshot(`4-es-1080`);
}

test("one folder of 4,000 characters left off PATH keeps the launch notice short", async (t) => {
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-path-long-"));
    t.after(() => removeFolder(work));
    const folder = deepFolder(work, "bin");
    await launchWithFolders(t, "path-long-1", [folder], async (app, language, width) => {
        const notice = await noticeOf(app);
        const where = `${language} at ${width} px`;
        assert.equal(notice.shown.length, 1, where);
        const [item] = notice.shown;
        assert.equal(item.command, `chmod g-w,o-w ${folder}`, where);
        assert.ok(item.commandHeight < 24, `${where}: command ${item.commandHeight} px`);
        assert.equal(item.title.split(folder).length - 1, 3, where);
        assert.ok(notice.height < 300, `${where}: the notice is ${notice.height} px high`);
        assert.equal(notice.sideways, 0, where);
    });
});

test("five folders of 4,000 characters left off PATH: three shown, two folded", async (t) => {
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-path-five-"));
    t.after(() => removeFolder(work));
    // The first one named after the placeholders of its sentence, with a tab in its name.
    const folders = ["{command}-{path}\t0", "bin-1", "bin-2", "bin-3", "bin-4"].map((last, i) =>
        deepFolder(join(work, String(i)), last),
    );
    const quoted = `$'${folders[0].replace("\t", "\\x09")}'`;
    await launchWithFolders(t, "path-long-5", folders, async (app, language, width) => {
        const notice = await noticeOf(app);
        const where = `${language} at ${width} px`;
        assert.equal(notice.shown.length, 3, where);
        assert.equal(notice.folded, 2, where);
        assert.equal(notice.more, language === "zh" ? "另外 2 项" : "2 más", where);
        assert.equal(notice.shown[0].command, `chmod g-w,o-w ${quoted}`, where);
        // Filled once: the placeholders in the folder's name stay as they are.
        assert.equal(notice.shown[0].title.split(folders[0]).length - 1, 2, where);
        assert.ok(!notice.shown[0].text.includes("chmod g-w,o-w chmod"), where);
        for (const item of notice.shown) {
            assert.ok(item.commandHeight < 24, `${where}: command ${item.commandHeight} px`);
        }
        assert.ok(notice.height < 640, `${where}: the notice is ${notice.height} px high`);
        assert.equal(notice.sideways, 0, where);
    });
});

// Folders whose names have Arabic or Hebrew letters, on the user's PATH and writable by everyone:
// a click on the notice's command and Ctrl+C put exactly that command on the window's clipboard
// (pasted back into a text field), and a real bash given it takes the others' write access away
// from that very folder, in Chinese and Spanish. (The page's direction marks went with the copy:
// bash answered "⁨chmod: command not found" and the folder stayed 0777.)
test("a command for a folder with right-to-left letters is copied exactly and mends it in bash", async (t) => {
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-path-rtl-"));
    t.after(() => removeFolder(work));
    const folders = ["مجلد", "תיקייה חדשה"].map((name) => {
        const folder = join(work, name, "bin");
        mkdirSync(folder, { recursive: true });
        chmodSync(folder, 0o777);
        return folder;
    });
    const app = await openWindow({ name: "path-rtl", path: folders });
    t.after(() => app.close());
    await openCodexDesktopInChinese(app, "exit 0");
    const copyEach = async (language) => {
        const commands = await app.findAll(".content p.notice code.message-command");
        assert.equal(commands.length, folders.length, language);
        for (const [i, folder] of folders.entries()) {
            chmodSync(folder, 0o777);
            await app.click(commands[i]);
            const selected = await app.execute(`return window.getSelection().toString();`);
            await app.press("c", [CONTROL]);
            // What the clipboard holds, pasted into a text field of the test's.
            await app.execute(
                `const probe = document.createElement("textarea");
                probe.id = "paste-probe";
                probe.style.position = "fixed";
                probe.style.bottom = "0";
                document.body.append(probe);
                probe.focus({ preventScroll: true });`,
            );
            await app.press("v", [CONTROL]);
            const pasted = await app.execute(
                `const probe = document.getElementById("paste-probe");
                const text = probe.value;
                probe.remove();
                return text;`,
            );
            const where = `${language}, folder ${i + 1}`;
            assert.equal(pasted, selected, `${where}: the copy is not what was selected`);
            const ran = spawnSync("bash", ["-c", pasted], { encoding: "utf8" });
            assert.equal(ran.status, 0, `${where}: ${ran.stderr}`);
            assert.equal(statSync(folder).mode & 0o777, 0o755, where);
            assert.equal(pasted, `chmod g-w,o-w '${folder}'`, where);
        }
    };
    const shot = async (name) => {
        await app.execute(`document.querySelector(".content p.notice").scrollIntoView();`);
        await app.screenshot(name);
    };
    await copyEach("zh");
    await shot("1-zh-1080");
    await app.click(await app.find('.topbar select.language-select option[value="es"]'));
    await copyEach("es");
    await shot("2-es-1080");
});

// Entries of the user's PATH that the program cannot check: a link to itself, and a folder of
// 4,701 characters one of whose names is longer than a name can be (its raw line was 1,300 px
// high). Each is left off and said in the language shown, with the system's reason as a sentence
// of its own; no other account is needed.
test("PATH entries that cannot be checked are left off and said in the language shown", async (t) => {
    const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-path-unchecked-"));
    t.after(() => removeFolder(work));
    const loop = join(work, "loop");
    symlinkSync(loop, loop);
    const tooLong = join(work, `${"n".repeat(300)}/${"m".repeat(4_701 - work.length - 302)}`);
    assert.equal(tooLong.length, 4_701);
    const reasons = {
        zh: ["路径中的某个链接形成了循环。", "路径中的某个名称太长。"],
        es: ["Un enlace de la ruta forma un círculo.", "Un nombre de la ruta es demasiado largo."],
    };
    const check = async (app, language, width) => {
        const notice = await noticeOf(app);
        const where = `${language} at ${width} px`;
        assert.equal(notice.shown.length, 2, where);
        notice.shown.forEach((item, i) => {
            assert.ok(item.text.endsWith(reasons[language][i]), `${where}: ${item.text}`);
            assert.ok(item.height < 200, `${where}: item ${item.height} px`);
        });
        assert.ok(notice.shown[1].title.includes(tooLong), where);
        assert.equal(notice.sideways, 0, where);
    };
    // After the inherited PATH: the driver's own programs are looked up before them.
    await launchWithFolders(t, "path-unchecked", [], check, { pathAfter: [loop, tooLong] });
});

test(
    "npm's settings file of another account and a prefix others can write to stop an install, said in the language shown",
    {
        skip:
            process.getuid() !== 0 &&
            "skipped: another account's file needs root to make (CI runs as root)",
    },
    async (t) => {
        const work = mkdtempSync(join(tmpdir(), "kavrel-e2e-npm-settings-"));
        const marker = join(work, "npm-ran");
        // A Node.js of the user's: a node, and an npm that answers its version and its settings
        // (the prefix named in a file of the test's) and notes anything else it is asked.
        const tools = join(work, "tools");
        mkdirSync(tools);
        const prefixFile = join(work, "prefix");
        for (const [tool, body] of [
            ["node", "echo v22.12.0"],
            [
                "npm",
                `case "$1" in
--version) echo 10.9.0 ;;
config) p=$(cat '${prefixFile}')
  printf 'prefix=%s\\nglobalconfig=%s\\nuserconfig=%s\\nscript-shell=null\\nnode-options=null\\n' "$p" "$p/etc/npmrc" "\${NPM_CONFIG_USERCONFIG:-$HOME/.npmrc}" ;;
*) echo "$*" >> '${marker}' ;;
esac`,
            ],
        ]) {
            writeFileSync(join(tools, tool), `#!/bin/sh\n${body}\n`);
            chmodSync(join(tools, tool), 0o755);
        }
        // Another account's settings file, in a folder of root's.
        const opt = join(work, "opt");
        mkdirSync(opt);
        const hers = join(opt, "npmrc");
        writeFileSync(hers, "registry=http://127.0.0.1:9/\n");
        chownSync(hers, OTHER, OTHER);
        const app = await openWindow({ name: "npm-settings", path: [tools] });
        t.after(async () => {
            await app.close();
            removeFolder(work);
        });
        const npmrc = app.homePath(".npmrc");
        symlinkSync(hers, npmrc);
        writeFileSync(prefixFile, app.homePath(".npm-global"));
        const line = () =>
            app.execute(
                `const line = document.querySelector(".content > p.error");
                return line && {
                    text: line.firstChild.textContent,
                    details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
                };`,
            );
        const install = async (native) => {
            await app.click(await app.find('[data-agent="gemini-cli"] button'));
            await waitFor(async () => (await line())?.details[0] === native, {
                message: "the install's refusal",
            });
            await app.execute(`window.scrollTo(0, 0);`);
        };
        const noOverflow = async () =>
            assert.equal(
                await app.execute(
                    `return document.documentElement.scrollWidth - window.innerWidth;`,
                ),
                0,
            );

        await app.click(await app.button("中文"));
        await app.click(await app.button("通过浏览器登录"));
        await app.waitForText("余额 $42.50", { timeout: 20_000 });
        const settings = `refusing to run ${tools}/npm with the settings file ${npmrc}: the file ${hers} belongs to another user`;
        await install(settings);
        assert.deepEqual(await line(), {
            text: `Gemini CLI 安装失败。Kavrelon Desktop 没有运行 npm：npm 会从 ${npmrc} 读取设置，而文件 ${hers} 属于这台电脑上的另一个用户。请删除 ${npmrc}，或删除指向它的 npm 设置或 NPM_CONFIG_ 环境变量，然后重试。`,
            details: [settings],
        });
        await noOverflow();
        await app.screenshot("1-npm-settings-refused-zh-1080");
        await app.setWindowSize(860, 760);
        await noOverflow();
        await app.screenshot("2-npm-settings-refused-zh-860");

        // The link gone, npm's prefix is a folder everyone can write to.
        unlinkSync(npmrc);
        const shared = join(work, "shared-prefix");
        mkdirSync(shared);
        chmodSync(shared, 0o777);
        writeFileSync(prefixFile, shared);
        await app.click(await app.find('.topbar select.language-select option[value="es"]'));
        const prefix = `refusing to install Gemini CLI with npm into ${shared}: other users can write to the folder ${shared}`;
        await install(prefix);
        assert.deepEqual(await line(), {
            text: `No se pudo instalar Gemini CLI. Kavrelon Desktop se detuvo antes de instalar: npm instalaría en ${shared}, y otros usuarios de este equipo pueden cambiar la carpeta ${shared}. Quítales el permiso de escritura con chmod g-w,o-w ${shared} en un terminal, o configura como prefix de npm una carpeta tuya, y vuelve a intentarlo.`,
            details: [prefix],
        });
        await noOverflow();
        await app.screenshot("3-npm-prefix-refused-es-860");
        await app.setWindowSize(1080, 760);
        await noOverflow();
        await app.screenshot("4-npm-prefix-refused-es-1080");
        assert.equal(existsSync(marker), false, "npm was asked about the package or installed it");
    },
);
