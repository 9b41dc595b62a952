// Poll tickets: each node's current poll loop holds the ticket it was given, and a loop whose
// ticket is no longer current stops at its next wake-up without touching the canvas. Tickets come
// from one counter that only grows, so a withdrawn ticket never becomes current again.
//
// The page keeps one registry for all canvas views: a loop outlives the view that started it (its
// task's end still refreshes the balance), so a view shown again, the sign-out and a change of
// account must still be able to retire it. A node therefore never has two loops that can change it.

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
        // How many loops hold a current ticket.
        size: () => current.size,
    };
}

export const pollRegistry = createPollTickets();

// Sign-out and every change of account: no loop polls on.
export const stopAllPollLoops = () => pollRegistry.withdrawAll();
