// Checks the shape of the built page that the desktop shell embeds: dist/ holds index.html and
// exactly one module script and one style sheet under assets/, the page loads each by its
// absolute /assets/ path, and it has no inline script (the shell allows only the script file's
// hash), and that the script stays within its size budget (640 KB, 200 KB gzipped), which keeps
// the window's start quick; most of the script is text in four languages, every native failure
// text among it, so the budget leaves room for the wordings that new native failures bring. Prints the script's hash and size for the page policy and the record.

import { createHash } from "node:crypto";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";

const dist = new URL("../dist/", import.meta.url).pathname;
const problems = [];

function listFiles(dir, prefix = "") {
    const found = [];
    for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) found.push(...listFiles(path, `${prefix}${name}/`));
        else found.push(`${prefix}${name}`);
    }
    return found.sort();
}

const files = listFiles(dist);
const scripts = files.filter((f) => /^assets\/index-[A-Za-z0-9_-]+\.js$/.test(f));
const sheets = files.filter((f) => /^assets\/index-[A-Za-z0-9_-]+\.css$/.test(f));
if (scripts.length !== 1)
    problems.push(`expected one script under assets/, found ${scripts.length}`);
if (sheets.length !== 1)
    problems.push(`expected one style sheet under assets/, found ${sheets.length}`);
const unexpected = files.filter(
    (f) => f !== "index.html" && !scripts.includes(f) && !sheets.includes(f),
);
if (unexpected.length > 0) problems.push(`unexpected files in dist/: ${unexpected.join(", ")}`);

const html = readFileSync(join(dist, "index.html"), "utf8");
const scriptTags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
if (scriptTags.length !== 1) problems.push(`index.html has ${scriptTags.length} script elements`);
for (const [, attrs, body] of scriptTags) {
    if (body.trim() !== "") problems.push("index.html has an inline script");
    if (!/\btype="module"/.test(attrs)) problems.push("the page script is not a module");
    if (scripts.length === 1 && !attrs.includes(`src="/${scripts[0]}"`)) {
        problems.push("the page script is not loaded from its /assets/ path");
    }
}
const links = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/gi)];
if (links.length !== 1) problems.push(`index.html has ${links.length} style sheet links`);
if (sheets.length === 1 && !html.includes(`href="/${sheets[0]}"`)) {
    problems.push("the style sheet is not loaded from its /assets/ path");
}
if (/\son[a-z]+\s*=/i.test(html)) problems.push("index.html has an inline event handler");
if (!/<div id="root"><\/div>/.test(html))
    problems.push('index.html lacks the empty "root" element');

const SCRIPT_BUDGET = { raw: 640 * 1000, gzip: 200 * 1000 };
let scriptSize = null;
if (scripts.length === 1) {
    const script = readFileSync(join(dist, scripts[0]));
    scriptSize = { raw: script.length, gzip: gzipSync(script, { level: 9 }).length };
    for (const kind of ["raw", "gzip"]) {
        if (scriptSize[kind] > SCRIPT_BUDGET[kind]) {
            problems.push(
                `the script is ${scriptSize[kind]} bytes ${kind}, over its ${SCRIPT_BUDGET[kind]}`,
            );
        }
    }
}

if (problems.length > 0) {
    for (const problem of problems) console.error(`check-dist: ${problem}`);
    process.exit(1);
}
const digest = createHash("sha256")
    .update(readFileSync(join(dist, scripts[0])))
    .digest("base64");
console.log(`check-dist: /${scripts[0]} and /${sheets[0]}; script hash 'sha256-${digest}'`);
console.log(
    `check-dist: script ${scriptSize.raw} bytes, ${scriptSize.gzip} gzipped (budget ${SCRIPT_BUDGET.raw} / ${SCRIPT_BUDGET.gzip})`,
);
