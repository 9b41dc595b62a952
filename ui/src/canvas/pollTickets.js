// Poll tickets: each node's current poll loop holds the ticket it was given, and a loop whose
// ticket is no longer current stops at its next wake-up without touching the canvas. Tickets come
// from one counter that only grows, so a withdrawn ticket never becomes current again.

export function createPollTickets() {
    let counter = 0;
    const current = new Map();
    return {
        // A new ticket for the node; the node's earlier ticket is withdrawn.
        issue(nodeId) {
            counter += 1;
            current.set(nodeId, counter);
            return counter;
        },
        isCurrent: (nodeId, ticket) => current.get(nodeId) === ticket,
        withdraw(nodeId) {
            current.delete(nodeId);
        },
        withdrawAll() {
            current.clear();
        },
    };
}
