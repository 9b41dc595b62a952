// Cards take turns to be drawn. Drawing a card's body (its fields, selects, slider and pictures)
// costs a few milliseconds, and many come at once: the forty-odd cards in view of a large canvas
// opened or zoomed out, a row of cards entering the view while it is panned. Drawn in one go they
// make one long task, or a frame that comes late. So at most `CARDS_PER_FRAME` bodies are drawn
// per animation frame; a card past that shows its empty frame, at its size and with its handles,
// and gets its turn in a later frame.

import { useEffect, useState } from "react";

export const CARDS_PER_FRAME = 3;

let left = CARDS_PER_FRAME;
let turnScheduled = false;
const waiting = new Set();
let channel = null;

// The next turn comes with the next animation frame; in a hidden page, which draws no frames,
// with the next message.
function scheduleTurn() {
    if (turnScheduled) return;
    turnScheduled = true;
    if (typeof requestAnimationFrame === "function" && !document.hidden) {
        requestAnimationFrame(nextTurn);
        return;
    }
    if (channel === null) {
        channel = new MessageChannel();
        channel.port1.onmessage = nextTurn;
    }
    channel.port2.postMessage(null);
}

function nextTurn() {
    turnScheduled = false;
    left = CARDS_PER_FRAME;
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

// Whether the card's body may be drawn: at once while this frame has turns left, else in a later
// frame.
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
