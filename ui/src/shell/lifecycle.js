// Small hooks for components that call the native side: `useLiveAnswers` drops the answers that
// arrive after the component has gone, `useStartOnce` runs start-up work once per component, also
// under strict mode's development double mount, and `useStableFunction` gives effects a function
// that always runs the latest render's code.

import { useCallback, useEffect, useLayoutEffect, useRef } from "react";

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
    const first = useRef(start);
    const started = useRef(false);
    useEffect(() => {
        if (started.current) return;
        started.current = true;
        first.current();
    }, []);
}

// Returns a function that never changes and calls the `fn` of the latest committed render, for
// effects that run when something else changes (a new account, a changed graph) and call helpers
// of the component: the effect needs neither to list them nor to run again when they are made
// afresh. Not for calling during render.
export function useStableFunction(fn) {
    const latest = useRef(fn);
    useLayoutEffect(() => {
        latest.current = fn;
    });
    return useCallback((...args) => latest.current(...args), []);
}
