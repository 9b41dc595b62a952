// What the page stores before it is left, and the answer it gives the desktop shell. The shell
// asks before the window goes (its close button, the close key, the window manager's close, the
// page's Quit, the session ending) and waits for the answer within a limit of its own; sign-out
// asks too, before the account's canvases are put away. Nothing may be left to the moment the
// page goes: WebKitGTK never completes a database write started at "pagehide".
//
// Parts of the page that hold what the user expects back register a store with
// `keepBeforeLeaving`: it stores now and answers null, or the message (messages.js) of what it
// could not store. Writes that run on their own (a save under way, the save of a view that went
// away, a picture being read into a card) are noted with `finishBeforeLeaving`; leaving waits for
// them before and after the stores.

import { useSyncExternalStore } from "react";

import { renderMessage } from "../texts/messages.js";
import { errorText } from "./desktopApi.js";

const stores = new Set();
const underWay = new Set();

// Registers `store`; answers the function that removes it again.
export function keepBeforeLeaving(store) {
    stores.add(store);
    return () => {
        stores.delete(store);
    };
}

// Notes a write under way; answers the promise unchanged.
export function finishBeforeLeaving(promise) {
    const settled = Promise.resolve(promise).then(
        () => {},
        () => {},
    );
    underWay.add(settled);
    settled.then(() => underWay.delete(settled));
    return promise;
}

async function writesFinished() {
    while (underWay.size > 0) await Promise.all([...underWay]);
}

// Stores everything the page holds: answers the messages of what could not be stored, none when
// everything is stored.
export async function storeBeforeLeaving() {
    await writesFinished();
    const outcomes = await Promise.all(
        [...stores].map((store) =>
            Promise.resolve()
                .then(store)
                .catch((error) => errorText(error)),
        ),
    );
    await writesFinished();
    return outcomes.filter((failure) => failure !== null && failure !== undefined);
}

// The failures the leave dialog shows (null while it is closed), for `useLeaveFailure`.
let shown = null;
const listeners = new Set();

function show(failures) {
    shown = failures;
    for (const listener of [...listeners]) listener();
}

export function dismissLeaveFailure() {
    show(null);
}

export function useLeaveFailure() {
    return useSyncExternalStore(
        (listener) => {
            listeners.add(listener);
            return () => listeners.delete(listener);
        },
        () => shown,
    );
}

// The shell's question before the window goes. `mayStay`: the window may stay open (the user
// closed it, or pressed Quit); the session ending never waits for the user. The answer:
// {stored: true}, or {stored: false, stay, reason}: `stay` keeps the window open while the dialog
// says what could not be stored; asked again while it says so (the window closed once more, or
// Quit without saving), the page lets the window go. `reason` is the English text the shell
// writes to its log when the window goes without it.
export async function answerLeave({ mayStay = false } = {}) {
    const failures = await storeBeforeLeaving();
    if (failures.length === 0) {
        show(null);
        return { stored: true };
    }
    const reason = failures.map((failure) => renderMessage(failure, "en")).join(" ");
    const stay = mayStay === true && shown === null;
    if (stay) show(failures);
    return { stored: false, stay, reason };
}

// Hands `answerLeave` to the shell's bridge, when it takes one.
export function answerShellBeforeLeaving() {
    const bridge = typeof window === "undefined" ? undefined : window.__KAVREL__;
    if (bridge && typeof bridge.onLeave === "function") bridge.onLeave(answerLeave);
}
