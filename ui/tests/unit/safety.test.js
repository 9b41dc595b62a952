// Outside text (error texts, release notes, e-mails, model names, paths) must reach the screen as
// text. React escapes what it renders; this keeps every way around that out of the page's code.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// Vitest runs from ui/.
const srcDir = join(process.cwd(), "src");

function sourceFiles(dir) {
    return readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return sourceFiles(path);
        return /\.(js|jsx)$/.test(name) ? [path] : [];
    });
}

describe("page sources", () => {
    it("never write markup from text", () => {
        const offenders = [];
        for (const file of sourceFiles(srcDir)) {
            const text = readFileSync(file, "utf8");
            for (const pattern of [
                /dangerouslySetInnerHTML/,
                /\.innerHTML\b/,
                /\.outerHTML\s*=/,
                /insertAdjacentHTML/,
                /document\.write/,
                /\beval\(/,
                /new Function\(/,
            ]) {
                if (pattern.test(text)) offenders.push(`${file}: ${pattern}`);
            }
        }
        expect(offenders).toEqual([]);
    });
});

// A picture, player or link takes its address only from the checks of `safeMedia.js` (https
// results, base64 image data): never straight from what the service or storage holds.
const CHECKED_ADDRESS = /\b(httpsUrl|imageDataUrl|pictureUrl|taskResultUrl)\(/;

describe("addresses in the page", () => {
    it("come only through the address checks", () => {
        const offenders = [];
        for (const file of sourceFiles(srcDir)) {
            const text = readFileSync(file, "utf8");
            for (const match of text.matchAll(/\b(src|href)=\{([^}]*)\}/g)) {
                const name = match[2].trim();
                const assigned = new RegExp(`\\bconst ${name} = [^;]*`).exec(text);
                if (!/^\w+$/.test(name) || !assigned || !CHECKED_ADDRESS.test(assigned[0])) {
                    offenders.push(`${file}: ${match[0]}`);
                }
            }
            for (const pattern of [/\.(src|href)\s*=[^=]/, /setAttribute\(\s*["'](src|href)["']/]) {
                if (pattern.test(text)) offenders.push(`${file}: ${pattern}`);
            }
        }
        expect(offenders).toEqual([]);
    });
});
