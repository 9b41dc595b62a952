// Every failure text the native side can send the page, read from its sources (app/src), is worded
// in the four languages with the native text under it: a text that no recogniser of failures.js
// words fails here with the text and where it is made.

import { existsSync } from "node:fs";
import { resolve } from "node:path";

import { describe, expect, it } from "vitest";

import { LANGUAGES } from "../../src/texts/i18n.js";
import { NATIVE_FAILURES, nativeRowMatches, recogniseFailure } from "../../src/texts/failures.js";
import { renderLines } from "../../src/texts/messages.js";
import { nativeFailureTexts } from "../support/nativeFailures.js";

// The native sources beside the web UI's folder, where the tests run.
const SOURCES = resolve(process.cwd(), "../app/src");

// What the native side puts in a text, by what comes before it: a status after "HTTP ", a port
// after "port ", a user's id in the parentheses that name one; else a path.
const FILLERS = [
    [/HTTP $/, "500"],
    [/port $/, "15721"],
    [/program \($/, "uid 1001"],
];

// A text as the native side sends it, each "{}" filled: the system's reason at the end after a
// colon, else by what comes before it (FILLERS).
function sample(text) {
    const parts = text.split("{}");
    return parts.reduce((made, part, i) => {
        if (i === 0) return part;
        const last = i === parts.length - 1 && part === "" && made.endsWith(": ");
        const filler = FILLERS.find(([before]) => before.test(made))?.[1] ?? "/home/ada/x";
        return `${made}${last ? "Permission denied" : filler}${part}`;
    }, "");
}

describe("native failure texts", () => {
    const found = existsSync(SOURCES) ? nativeFailureTexts(SOURCES) : [];

    it("are read from the native sources", () => {
        expect(existsSync(SOURCES), SOURCES).toBe(true);
        // The sources hold some 190 of them; a reading that finds few has lost its way.
        expect(found.length).toBeGreaterThan(150);
        expect(found.map(({ text }) => text)).toContain("create update dir failed: {}: {}");
    });

    it("are each worded in every language, the native text under the line", () => {
        const unworded = [];
        for (const { text, where } of found) {
            const native = sample(text);
            if (recogniseFailure(native) === null) {
                unworded.push(`"${text}" (${where}), e.g. "${native}"`);
                continue;
            }
            for (const { id } of LANGUAGES) {
                const lines = renderLines(native, id);
                if (lines.text === native || !lines.details.includes(native)) {
                    unworded.push(`"${text}" (${where}) in ${id}: "${lines.text}"`);
                }
            }
        }
        expect(
            unworded,
            "native failure texts the page shows raw: give each a row in NATIVE_FAILURES " +
                "(ui/src/texts/failures.js), with a catalogue key in the four languages",
        ).toEqual([]);
    });

    it("has no row for a text the native side no longer sends", () => {
        const samples = found.map(({ text }) => sample(text));
        const unused = NATIVE_FAILURES.filter(
            ([row]) => !samples.some((native) => nativeRowMatches(row, native)),
        ).map(([row]) => row);
        expect(unused).toEqual([]);
    });
});
