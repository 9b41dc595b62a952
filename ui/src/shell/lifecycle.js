// Two small hooks for components that call the native side: `useLiveAnswers` drops the answers
// that arrive after the component has gone, and `useStartOnce` runs start-up work once per
// component, also under strict mode's development double mount.

import { useCallback, useEffect, useRef } from "react";

// Returns `live`: `live(promise)` settles as the promise does while the component is mounted,
// and never once it has gone. Code after `await live(call)` (its catch and finally included)
// therefore runs only for a component that is still on the page, and needs no guard of its own.
// An answer is judged when it arrives, not when the call was made.
export function useLiveAnswers() {
    const mounted = useRef(false);
    useEffect(() => {
        mounted.current = true;
        return () => {
            mounted.current = false;
        };
    }, []);
    return useCallback(
        (promise) =>
            new Promise((resolve, reject) => {
                promise.then(
                    (value) => {
                        if (mounted.current) resolve(value);
                    },
                    (error) => {
                        if (mounted.current) reject(error);
                    },
                );
            }),
        [],
    );
}

// Runs `start` after the first render, once: strict mode's second mount in development does not
// start it again. `start` is the function of the first render.
export function useStartOnce(start) {
    const started = useRef(false);
    useEffect(() => {
        if (started.current) return;
        started.current = true;
        start();
    }, []);
}
