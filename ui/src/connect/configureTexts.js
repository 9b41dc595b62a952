// The texts that configuring makes: a model's price line (`text` is a translate function, key
// and values), and the messages after configuring one agent and after Configure all, with the
// warning for what a run that succeeded did not do or lost.

import { labelled, message, messageList, messageParts } from "../texts/messages.js";

// `value` with exactly four decimals, taken to the nearest; a value exactly halfway between two
// (as its decimal text says, so 0.00015 is halfway although its binary value is a hair below)
// takes the larger.
export function fourDecimals(value) {
    const text = String(Math.abs(value));
    // Only magnitudes below 1e-6 or from 1e21 up are written with an exponent; neither can be
    // halfway at four decimals.
    if (text.includes("e")) return value.toFixed(4);
    const [whole, fraction = ""] = text.split(".");
    const kept = BigInt(whole + fraction.slice(0, 4).padEnd(4, "0"));
    const rest = fraction.slice(4);
    const negative = value < 0;
    // For a negative value the larger neighbour is the one nearer zero.
    const half = rest[0] === "5" && /^5?0*$/.test(rest);
    const roundsAway = rest !== "" && (rest[0] > "5" || (rest[0] === "5" && !(half && negative)));
    const digits = (roundsAway ? kept + 1n : kept).toString().padStart(5, "0");
    const result = `${digits.slice(0, -4)}.${digits.slice(-4)}`;
    return negative && /[1-9]/.test(result) ? `-${result}` : result;
}

const price = (value) => (typeof value === "number" ? `$${fourDecimals(value)}` : "—");

export function modelPriceText(model, text) {
    const input = price(model.inputPricePerMillion);
    const output = price(model.outputPricePerMillion);
    return `${input} / ${output} ${text("priceSuffix")}`;
}

// Agents whose configuration points at the local gateway, which lives as long as the app.
export const GATEWAY_AGENTS = new Set(["claude-desktop", "gemini-cli"]);

export function configureNotice(agent, backupPath) {
    const sentences = [message("configured", { name: agent.name })];
    if (typeof backupPath === "string" && backupPath !== "") {
        sentences.push(message("backupAt", { path: backupPath }));
    }
    sentences.push(message("restart", { name: agent.name }));
    if (GATEWAY_AGENTS.has(agent.id)) sentences.push(message("keepRunning"));
    return messageParts(sentences);
}

const text = (value) => (typeof value === "string" ? value : "");

// What a note lost: each save of another program that the app's renames replaced, as it changed
// the file and as it put the file back (or may have: the folder changed faster than the app
// could follow), counted, with where the file as read is kept.
function lostSentences(note) {
    const path = text(note.file);
    const lost = Array.isArray(note.lost) ? note.lost : [];
    const count = (kind) => lost.filter((each) => each === kind).length;
    const sentences = [];
    const saves = count("save");
    if (saves === 1) sentences.push(message("saveLost", { path }));
    else if (saves > 1) sentences.push(message("savesLost", { path, n: saves }));
    const possible = count("possibleSave");
    if (possible === 1) sentences.push(message("saveMaybeLost", { path }));
    else if (possible > 1) sentences.push(message("savesMaybeLost", { path, n: possible }));
    if (sentences.length === 0) return sentences;
    if (text(note.keptAs) !== "") sentences.push(message("keptAsRead", { path: note.keptAs }));
    return sentences;
}

// One note of a configure run that succeeded without doing everything, naming the tool: what was
// not done, and why: the save that was lost, or else the native failure. A note of a kind this
// page does not know is told as the native side wrote it, after the tool's name.
function noteMessage(agent, note) {
    if (note.kind !== "onboardingNotUpdated") {
        return text(note.text) === "" ? "" : labelled(agent.name, text(note.text));
    }
    const lost = lostSentences(note);
    return labelled(
        message("onboardingNotUpdated", { name: agent.name }),
        lost.length === 0 ? text(note.cause) : messageParts(lost),
    );
}

// The warning of a configure run that succeeded: its notes (the result's `warnings`), each
// worded in the language shown; "" when there are none.
export function configureWarning(agent, warnings) {
    const notes = (Array.isArray(warnings) ? warnings : [])
        .filter((note) => note !== null && typeof note === "object")
        .map((note) => noteMessage(agent, note))
        .filter((note) => note !== "");
    if (notes.length === 0) return "";
    return notes.length === 1 ? notes[0] : messageParts(notes);
}

// What Configure all reports: the agents configured in the notice line; the notes of those
// configured without doing everything in the warning line, one under the other (each names its
// tool); and the ones that failed in the error line, one under the other, each named once with its
// reason (a command's error text, or a message). `failed` holds {name, reason} records, `warned`
// the warnings (configureWarning).
export function configureAllOutcome(done, failed, warned = []) {
    const warning = warned.length === 0 ? "" : messageList(message("allWarningsBelow"), warned);
    if (failed.length === 0) {
        return { notice: message("allDoneAll", { names: done }), error: "", warning };
    }
    return {
        notice: done.length > 0 ? message("allDone", { names: done }) : "",
        error: messageList(
            message("allFailedBelow"),
            failed.map(({ name, reason }) => labelled(name, reason)),
        ),
        warning,
    };
}
