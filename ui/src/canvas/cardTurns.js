// Cards take turns to be drawn. Drawing a card's body (its fields, selects, slider and pictures)
// costs a few milliseconds, and many come at once: the forty-odd cards in view of a large canvas
// opened or zoomed out, a row of cards entering the view while it is panned. Drawn in one go they
// make one long task that holds up the page. So at most `CARDS_PER_TURN` bodies are drawn per task;
// a card past that shows its empty frame, at its size and with its handles, and gets its turn a
// task later (the browser paints and takes input in between).

import { useEffect, useState } from "react";

export const CARDS_PER_TURN = 6;

let left = CARDS_PER_TURN;
let turnScheduled = false;
const waiting = new Set();
let channel = null;

// The next turn, after the tasks already queued (a message, as a zero-delay timer may be held back
// longer and is faked by tests' clocks).
function scheduleTurn() {
    if (turnScheduled) return;
    turnScheduled = true;
    if (channel === null) {
        channel = new MessageChannel();
        channel.port1.onmessage = nextTurn;
    }
    channel.port2.postMessage(null);
}

function nextTurn() {
    turnScheduled = false;
    left = CARDS_PER_TURN;
    for (const start of waiting) {
        if (left === 0) break;
        left -= 1;
        waiting.delete(start);
        start();
    }
    if (waiting.size > 0) scheduleTurn();
}

// Whether a card being drawn now may draw its body at once.
function claimTurn() {
    scheduleTurn();
    if (left === 0) return false;
    left -= 1;
    return true;
}

// Whether the card's body may be drawn: at once while this task has turns left, else from a
// later task.
export function useCardTurn() {
    const [ready, setReady] = useState(claimTurn);
    useEffect(() => {
        if (ready) return undefined;
        const start = () => setReady(true);
        waiting.add(start);
        scheduleTurn();
        return () => waiting.delete(start);
    }, [ready]);
    return ready;
}
