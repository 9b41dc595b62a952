// A forced update in the real window on a GNOME-like desktop: the downloaded package goes to
// GNOME Software (a stand-in first on PATH, with the local-file entry the real one installs),
// never to xdg-open, whose GNOME default for packages is the Archive Manager; with no installer
// at all, the window shows the command that installs the package by hand.

import assert from "node:assert/strict";
import {
    chmodSync,
    existsSync,
    mkdirSync,
    mkdtempSync,
    readFileSync,
    rmSync,
    writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { openWindow, waitFor } from "./window_driver.mjs";

// A desktop of its own: programs that record their arguments, and a desktop database.
function gnomeDesktop({ withGnomeSoftware }) {
    const root = mkdtempSync(join(tmpdir(), "kavrel-e2e-desktop-"));
    const bin = join(root, "bin");
    const apps = join(root, "share", "applications");
    mkdirSync(bin, { recursive: true });
    mkdirSync(apps, { recursive: true });
    const recorder = (name) => {
        writeFileSync(
            join(bin, name),
            `#!/bin/sh\nprintf '%s\\n' "$@" >'${join(root, name)}.args'\nexit 0\n`,
        );
        chmodSync(join(bin, name), 0o755);
    };
    recorder("xdg-open");
    recorder("file-roller");
    if (withGnomeSoftware) recorder("gnome-software");
    writeFileSync(
        join(apps, "org.gnome.FileRoller.desktop"),
        "[Desktop Entry]\nType=Application\nName=Archive Manager\nExec=file-roller %U\n" +
            "Categories=GTK;GNOME;Utility;Archiving;\nMimeType=application/vnd.debian.binary-package;application/x-deb;\n",
    );
    writeFileSync(
        join(apps, "gnome-software-local-file-packagekit.desktop"),
        "[Desktop Entry]\nType=Application\nName=Software Install\nCategories=System;\n" +
            "Exec=gnome-software --local-filename %f\nNoDisplay=true\nMimeType=application/x-deb;\n",
    );
    writeFileSync(
        join(apps, "mimeinfo.cache"),
        "[MIME Cache]\napplication/vnd.debian.binary-package=org.gnome.FileRoller.desktop;\n" +
            "application/x-deb=gnome-software-local-file-packagekit.desktop;org.gnome.FileRoller.desktop;\n",
    );
    const args = (name) => {
        const file = join(root, `${name}.args`);
        return existsSync(file) ? readFileSync(file, "utf8").trimEnd().split("\n") : null;
    };
    return {
        // The system's own data stays readable after ours (GTK needs its schemas from there).
        env: {
            PATH: `${bin}:${process.env.PATH}`,
            XDG_DATA_DIRS: `${join(root, "share")}:/usr/local/share:/usr/share`,
            XDG_CURRENT_DESKTOP: "GNOME",
        },
        args,
        remove: () => rmSync(root, { recursive: true, force: true }),
    };
}

const forced = ["--latest-version", "0.3.0", "--min-supported-version", "0.3.0"];

// The update's failure line: its own text and the native texts under it.
const failureLine = (app) =>
    app.execute(
        `const line = document.querySelector(".update-gate p.error");
        return line && {
            text: line.firstChild.textContent,
            details: [...line.querySelectorAll(".message-detail")].map((d) => d.textContent),
        };`,
    );

test("a forced update opens the package with GNOME Software", async (t) => {
    const desktop = gnomeDesktop({ withGnomeSoftware: true });
    t.after(desktop.remove);
    const app = await openWindow({ name: "update", service: forced, env: desktop.env });
    t.after(() => app.close());

    await app.click(await app.button("English"));
    await app.waitForText("Update required");
    await app.screenshot("1-update-required");
    await app.click(await app.button("Update now"));
    await app.waitForText(
        "The installer is open. Finish installation, then restart Kavrel Desktop.",
        { timeout: 30_000 },
    );
    await app.screenshot("2-installer-open");

    const packagePath = join(
        app.home,
        ".cache",
        "kavrel-desktop-update",
        "kavrelon-desktop_0.3.0_amd64.deb",
    );
    assert.deepEqual(desktop.args("gnome-software"), ["--local-filename", packagePath]);
    assert.equal(desktop.args("xdg-open"), null);
    assert.equal(desktop.args("file-roller"), null);
});

// This machine's own installers would be found after the stand-ins.
const machineInstaller = [
    "gnome-software",
    "plasma-discover",
    "gdebi-gtk",
    "qapt-deb-installer",
].find((name) =>
    process.env.PATH.split(":").some((dir) => dir !== "" && existsSync(join(dir, name))),
);

test(
    "with no package installer the window shows the command to run",
    { skip: machineInstaller && `this machine has ${machineInstaller}` },
    async (t) => {
        const desktop = gnomeDesktop({ withGnomeSoftware: false });
        t.after(desktop.remove);
        const app = await openWindow({ name: "update-manual", service: forced, env: desktop.env });
        t.after(() => app.close());

        await app.click(await app.button("English"));
        await app.click(await app.button("Update now"));
        await app.waitForText(
            "Update failed: No installer on this computer could open the downloaded package.",
            { timeout: 30_000 },
        );
        // The program's own text under the line.
        assert.equal(
            await app.text(
                await app.find(".update-notice .message-detail, .update-gate .message-detail"),
            ),
            "could not open installer: no package installer found",
        );
        const packagePath = join(
            app.home,
            ".cache",
            "kavrel-desktop-update",
            "kavrelon-desktop_0.3.0_amd64.deb",
        );
        const command = await app.text(await app.find(".manual-install code"));
        assert.equal(command, `sudo apt install ${packagePath}`);
        await app.click(await app.button("Copy"));
        // WebKitGTK lets the page write the clipboard on a click; where it does not, the command is
        // selected instead.
        await waitFor(
            async () =>
                (await app.pageText()).includes("Copied") ||
                (await app.execute("return window.getSelection().toString();")) === command,
            { message: "the command copied or selected" },
        );
        await app.screenshot("3-manual-install");
        assert.equal(desktop.args("file-roller"), null);
    },
);

// A package that does not match its checksum, in Spanish at both widths: the failure in the
// language shown, going on in lower case after the colon, with the program's own text under it.
// Then a file where the update folder belongs: worded in Spanish too, not the native text alone.
test("a package that does not match is refused in the language shown", async (t) => {
    const app = await openWindow({ name: "update-mismatch", service: [...forced, "--control"] });
    t.after(() => app.close());
    await app.scriptService("GET", "/downloads/", { prefix: true, body: {} });
    await app.click(await app.button("Español"));
    await app.click(await app.button("Actualizar ahora"));
    const line = await waitFor(() => failureLine(app), {
        timeout: 30_000,
        message: "the failure line",
    });
    assert.deepEqual(line, {
        text: "La actualización falló: el instalador descargado no coincidía con su suma de comprobación publicada y se ha eliminado. Inténtalo de nuevo.",
        details: ["installer SHA-256 does not match"],
    });
    await app.screenshot("4-mismatch-es-1080");
    await app.setWindowSize(860, 760);
    await app.screenshot("5-mismatch-es-860");

    const folder = app.homePath(".cache/kavrel-desktop-update");
    rmSync(folder, { recursive: true, force: true });
    writeFileSync(folder, "a file where the update folder belongs");
    await app.click(await app.button("Actualizar ahora"));
    const native = `create update dir failed: ${folder}: File exists`;
    const blocked = await waitFor(
        async () => {
            const shown = await failureLine(app);
            return shown?.text !== line.text && shown;
        },
        { timeout: 30_000, message: "the failure line of the folder in the way" },
    );
    assert.deepEqual(blocked, {
        text: "La actualización falló: hay un archivo donde debería estar la carpeta de la actualización, o una carpeta superior, así que no se pudo guardar el instalador. Mueve ese archivo e inténtalo de nuevo.",
        details: [native],
    });
    await app.screenshot("6-folder-in-the-way-es-860");
});
