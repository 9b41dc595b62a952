// Every failure text the native side can send the page, read from its sources (app/src), is worded
// in the four languages with the native text under it: a text that no recogniser of failures.js
// words fails here with the text and where it is made.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { describe, expect, it } from "vitest";

import { UI_TEXTS } from "../../src/texts/catalogue.js";
import { LANGUAGES, translate } from "../../src/texts/i18n.js";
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

// Every reason the system can give, as the C library the native side uses words it (strerror; perl's
// "$!" is its text, and perl comes with every Debian system): numbers without a reason of their own
// ("Unknown error 41") left out. A network or FUSE file system can answer any of them to the calls
// the app makes on the user's files, so each is worded, in every language, as a sentence of its own
// after what could not be done.
function systemReasons() {
    const read = spawnSync("perl", ["-e", 'for (1..255) { $! = $_; print "$!\\n" }'], {
        encoding: "utf8",
        env: { ...process.env, LC_ALL: "C" },
    });
    expect(read.error, "perl gives the C library's texts").toBeUndefined();
    const reasons = read.stdout.split("\n").filter((text) => text !== "");
    return [...new Set(reasons.filter((text) => !/^Unknown error \d+$/.test(text)))];
}

describe("the reasons the system gives", () => {
    it("are each worded in every language, after what could not be done", () => {
        const reasons = systemReasons();
        // Linux has some 130; a reading that finds few has lost its way.
        expect(reasons.length).toBeGreaterThan(120);
        expect(reasons).toContain("Structure needs cleaning");
        const unworded = [];
        for (const reason of reasons) {
            const native = `create config dir failed: /home/ada/x: ${reason}`;
            const cause = recogniseFailure(native)?.cause;
            if (cause === undefined) {
                unworded.push(`"${reason}"`);
                continue;
            }
            for (const { id } of LANGUAGES) {
                const words = translate(id, cause);
                const { text, details } = renderLines(native, id);
                if (
                    !Object.hasOwn(UI_TEXTS[id], cause) ||
                    !text.endsWith(words) ||
                    text.includes(reason) ||
                    !details.includes(native)
                ) {
                    unworded.push(`"${reason}" in ${id}: "${text}"`);
                }
            }
        }
        expect(
            unworded,
            "reasons of the system the page shows only in English: give each a catalogue key " +
                "of SYSTEM_CAUSES (ui/src/texts/failures.js), worded in the four languages",
        ).toEqual([]);
    });
});

// The reading of sources as the native side writes them, each text as its code builds it.
describe("reading the native sources", () => {
    // Sources under a folder of their own, read as app/src is.
    function read(files) {
        const root = mkdtempSync(join(tmpdir(), "native-failures-"));
        try {
            for (const [name, text] of Object.entries(files)) {
                mkdirSync(join(root, name, ".."), { recursive: true });
                writeFileSync(join(root, name), text);
            }
            return nativeFailureTexts(root).map(({ text }) => text);
        } finally {
            rmSync(root, { recursive: true, force: true });
        }
    }

    it.each([
        [
            "a function that makes a failure text, each way through it",
            `std::string held_text(const fs::path& path, bool sure) {
                 std::string text = path_text(path) + " changed; ";
                 text += sure ? "its save is lost" : "its save may be lost";
                 if (kept) {
                     text += ", kept as " + path_text(*kept);
                 }
                 return text + ".";
             }
             Status f() { return fail(other ? nothing_text() : held_text(p, true)); }`,
            [
                "{} changed; its save is lost.",
                "{} changed; its save is lost, kept as {}.",
                "{} changed; its save may be lost.",
                "{} changed; its save may be lost, kept as {}.",
            ],
        ],
        [
            "a loop that adds to the text, run once or not at all",
            `std::string lost_text(const std::vector<Lost>& lost) {
                 std::string text = path_text(lost.front().file) + " changed; a save is lost";
                 for (std::size_t at = 1; at < lost.size(); ++at) {
                     text += "; another is lost";
                 }
                 return text + ".";
             }
             Status f() { return fail(lost_text(all)); }`,
            ["{} changed; a save is lost.", "{} changed; a save is lost; another is lost."],
        ],
        [
            "the cases of a switch",
            `std::string step_text(Kind kind, std::string_view what) {
                 std::string name(what);
                 switch (kind) {
                 case Kind::read:
                     return "read " + name + " failed: " + detail;
                 default:
                     return name + " is too large";
                 }
             }
             Status f() { return fail(step_text(k, "archive")); }`,
            ["read {} failed: {}", "{} is too large"],
        ],
        [
            "a function whose text is only a part of a failure, not read as one",
            `std::string code_text(int code) { return "exit code: " + std::to_string(code); }
             Status f() { return fail("installer exited with " + code_text(1)); }`,
            ["installer exited with {}"],
        ],
        [
            "a document's fault said after its file's name",
            `Status f() { return fail(file_failure_text(path, "rows must be a list")); }`,
            ["{}: rows must be a list; refusing to overwrite it"],
        ],
        [
            "a named text whose parts are called through a namespace",
            `Status f() {
                 const std::string refusing = "refusing to run " + platform::display_path(npm) +
                                              " with the file " + platform::display_path(f) + ": ";
                 return fail(refusing + why);
             }`,
            ["refusing to run {} with the file {}: {}"],
        ],
    ])("%s", (_case, source, texts) => {
        expect(read({ "agents/a.cpp": source }).sort()).toEqual([...texts].sort());
    });
});
