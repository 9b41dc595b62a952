// The page's resize observers hand their observations on at the next animation frame.
//
// React Flow, the page's only user of ResizeObserver, measures the graph view and every card with
// one and updates its store inside the observer's callback; React commits that update at once,
// still inside the browser's delivery of observations. A card it mounts there (one that came into
// view) or resizes there is an observation the browser can no longer deliver in that frame, and
// it reports "ResizeObserver loop completed with undelivered notifications." as a page error (the
// canvas opened after a restart, its failed task's card growing as it was shown, did so in the
// real window). So each observer collects what the browser delivers and calls its callback in the
// next animation frame, after the delivery, with the latest observation of each element; React
// Flow measures the elements again when it is called, so nothing is measured stale.

export function frameResizeObserver(Native) {
    return class FrameResizeObserver {
        #observer;
        #pending = new Map();
        #frame = 0;

        constructor(callback) {
            this.#observer = new Native((entries) => {
                for (const entry of entries) this.#pending.set(entry.target, entry);
                if (this.#frame !== 0) return;
                this.#frame = requestAnimationFrame(() => {
                    this.#frame = 0;
                    const entries = [...this.#pending.values()];
                    this.#pending.clear();
                    if (entries.length > 0) callback(entries, this);
                });
            });
        }

        observe(target, options) {
            this.#observer.observe(target, options);
        }

        unobserve(target) {
            this.#pending.delete(target);
            this.#observer.unobserve(target);
        }

        disconnect() {
            cancelAnimationFrame(this.#frame);
            this.#frame = 0;
            this.#pending.clear();
            this.#observer.disconnect();
        }
    };
}

// Puts the frame-deferring observer in place of the browser's, once.
export function installFrameResizeObserver() {
    const Native = globalThis.ResizeObserver;
    if (typeof Native !== "function" || Native.deferredToFrame === true) return;
    const Deferred = frameResizeObserver(Native);
    Deferred.deferredToFrame = true;
    globalThis.ResizeObserver = Deferred;
}
