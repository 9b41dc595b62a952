// The keyboard side of every modal dialog: the focus moves into the dialog when it opens (to the
// control it names, once that control can take it), Tab and Shift+Tab go round the dialog's
// usable controls and never reach the page behind it, Escape closes it, and the element that had
// the focus before gets it back when it closes.
//
// The Tab cycle is built from the dialog's current controls at every key press, and the move is
// always made here rather than left to the browser: controls come and go and turn disabled while
// a dialog loads or works (all of them at once while it configures), and a Tab left to the
// browser from the first or last of them, or from one just disabled, carries the focus out.

import { useEffect, useLayoutEffect, useRef } from "react";

const FOCUSABLE =
    'button, select, textarea, input:not([type="hidden"]), a[href], [tabindex]:not([tabindex="-1"])';

// The dialog's controls that can take the focus now, in document order (shown, not disabled).
function tabCycle(box) {
    return [...box.querySelectorAll(FOCUSABLE)].filter(
        (element) => !element.disabled && (element.checkVisibility?.() ?? true),
    );
}

const usable = (element) => element?.isConnected === true && !element.disabled;

// Whether the key pressed is Tab. WebKitGTK names Shift+Tab "Unidentified" (GTK sends it as
// ISO_Left_Tab), so a key without a name counts by the key it sits on.
const isTabKey = (event) =>
    event.key === "Tab" ||
    ((event.key === "Unidentified" || event.key === "") && event.code === "Tab");

// `open`: whether the dialog is shown; `box`: a ref to the dialog element (focusable with
// tabIndex -1: the focus waits there while the first control cannot take it); `initial`: a ref
// to the control that takes the focus first, as soon as it is enabled (without it, the first
// usable control); `onEscape`: closes the dialog. The hook belongs to a component that stays
// mounted when the dialog closes, so that it can give the focus back (the opener may still be
// disabled at that moment).
export function useModalFocus({ open, box, initial, onEscape }) {
    const returnTo = useRef(null);
    // Set on opening until the first control (or the user) has taken the focus.
    const placing = useRef(false);
    const escape = useRef(onEscape);
    useLayoutEffect(() => {
        escape.current = onEscape;
    });

    // Before paint, so that no key pressed right after the click finds the focus outside. The
    // opener is read here, right after the commit that may have disabled it: it gives up the
    // focus only at the browser's next rendering step.
    useLayoutEffect(() => {
        if (!open) return;
        const active = document.activeElement;
        returnTo.current = active === document.body ? null : active;
        placing.current = true;
        box.current?.focus();
    }, [open, box]);

    // After every render while open: the first control takes the focus as soon as it can (a
    // checkbox stays disabled while the dialog's data loads), unless the user has moved it.
    // While closed: the focus goes back to the opener once it can take it again.
    useEffect(() => {
        if (open) {
            const dialog = box.current;
            if (!placing.current || !dialog) return;
            const active = document.activeElement;
            if (active !== dialog && dialog.contains(active)) {
                placing.current = false;
                return;
            }
            let target = tabCycle(dialog)[0];
            if (initial) target = usable(initial.current) ? initial.current : null;
            if (target) {
                placing.current = false;
                target.focus();
            } else if (!dialog.contains(active)) {
                dialog.focus();
            }
            return;
        }
        const target = returnTo.current;
        if (target === null) return;
        if (!target.isConnected) {
            returnTo.current = null;
            return;
        }
        if (target.disabled) return;
        returnTo.current = null;
        const active = document.activeElement;
        if (!active || active === document.body) target.focus();
    });

    useEffect(() => {
        if (!open) return undefined;
        const onKeyDown = (event) => {
            const dialog = box.current;
            if (!dialog) return;
            if (event.key === "Escape") {
                event.preventDefault();
                escape.current?.();
                return;
            }
            if (!isTabKey(event) || event.altKey || event.ctrlKey || event.metaKey) return;
            event.preventDefault();
            placing.current = false;
            const cycle = tabCycle(dialog);
            if (cycle.length === 0) {
                dialog.focus();
                return;
            }
            const at = cycle.indexOf(document.activeElement);
            const step = event.shiftKey ? -1 : 1;
            let next;
            if (at < 0) next = event.shiftKey ? cycle.length - 1 : 0;
            else next = (at + step + cycle.length) % cycle.length;
            cycle[next].focus();
        };
        // A focus that lands outside (a screen reader's move, a script) is brought back.
        const onFocusIn = (event) => {
            const dialog = box.current;
            if (dialog && !dialog.contains(event.target)) dialog.focus();
        };
        // Capture: no handler of the page behind can take the key first.
        document.addEventListener("keydown", onKeyDown, true);
        document.addEventListener("focusin", onFocusIn);
        return () => {
            document.removeEventListener("keydown", onKeyDown, true);
            document.removeEventListener("focusin", onFocusIn);
        };
    }, [open, box]);
}
