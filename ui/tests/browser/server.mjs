// Serves the built page on loopback the way the desktop shell does: index.html and the two
// assets only, with the page policy as a response header (the script allowed by 'self' and by
// the hash of the script file).

import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css" };

export function pagePolicy(scriptHash) {
    return [
        "default-src 'self'",
        "connect-src 'self' ipc: http://ipc.localhost https://kavrelon.example",
        "img-src 'self' data: https:",
        "media-src 'self' data: blob: https:",
        "style-src 'self' 'unsafe-inline'",
        `script-src 'self' '${scriptHash}'`,
    ].join("; ");
}

export async function servePage(distDir) {
    const files = new Map();
    files.set("/index.html", readFileSync(join(distDir, "index.html")));
    for (const name of readdirSync(join(distDir, "assets"))) {
        files.set(`/assets/${name}`, readFileSync(join(distDir, "assets", name)));
    }
    const script = [...files.keys()].find((path) => path.endsWith(".js"));
    const hash = `sha256-${createHash("sha256").update(files.get(script)).digest("base64")}`;
    const policy = pagePolicy(hash);

    const server = createServer((request, response) => {
        const path = new URL(request.url, "http://localhost").pathname;
        const body = files.get(path);
        if (!body) {
            response.writeHead(404).end();
            return;
        }
        const type = TYPES[path.slice(path.lastIndexOf("."))];
        response.writeHead(200, { "Content-Type": type, "Content-Security-Policy": policy });
        response.end(body);
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const { port } = server.address();
    return {
        origin: `http://127.0.0.1:${port}`,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}
