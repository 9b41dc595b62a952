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
            for (const pattern of [/dangerouslySetInnerHTML/, /\.innerHTML\b/, /\.outerHTML\s*=/, /insertAdjacentHTML/, /document\.write/, /\beval\(/, /new Function\(/]) {
                if (pattern.test(text)) offenders.push(`${file}: ${pattern}`);
            }
        }
        expect(offenders).toEqual([]);
    });
});
