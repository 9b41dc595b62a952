// Text a screen shows cut, whole in its tooltip (a long name, a path, a line naming them). A
// tooltip comes to the mouse alone, so a cut text takes the keyboard's focus as well, shows its
// whole in place while the keyboard's focus is on it, and gives its whole to assistive technology
// as its description (the tooltip). A text that is not cut is not in the way of the Tab key.
//
// `WholeText`: text the page cuts itself (`shownName`, `shownText`), the cut and the whole given.
// `BoxText`: text its box cuts (a line clamp, an ellipsis); it takes the focus only while its box
// cuts it, and its box lets it run whole while the keyboard's focus is on it (the class
// "whole-on-focus" in app.css).

import { useLayoutEffect, useRef, useState } from "react";

// Whether the focus on `element` came from the keyboard: the browser draws its focus ring then. A
// focus that comes with a click leaves the text as it is, so that nothing moves under the mouse.
// (An engine that cannot tell, as jsdom, counts as the mouse.)
export function keyboardFocus(element) {
    try {
        return element.matches(":focus-visible");
    } catch {
        return false;
    }
}

export function WholeText({ as: Tag = "span", className, whole, children, wholeChildren }) {
    const [open, setOpen] = useState(false);
    if (whole === undefined) return <Tag className={className}>{children}</Tag>;
    return (
        <Tag
            className={className}
            title={whole}
            tabIndex={0}
            onFocus={(event) => setOpen(keyboardFocus(event.currentTarget))}
            onBlur={() => setOpen(false)}
        >
            {open ? (wholeChildren ?? whole) : children}
        </Tag>
    );
}

// Whether the box of `element` shows less than its text.
const cutByBox = (element) =>
    element.scrollHeight > element.clientHeight + 1 ||
    element.scrollWidth > element.clientWidth + 1;

export function BoxText({ as: Tag = "span", className, text }) {
    const ref = useRef(null);
    const [cut, setCut] = useState(false);
    useLayoutEffect(() => {
        const element = ref.current;
        // While it has the focus it runs whole: it stays where the focus is until it is left.
        const measure = () => {
            if (document.activeElement !== element) setCut(cutByBox(element));
        };
        measure();
        // A font that comes later lays the text out anew, often in a box of the same size.
        let current = true;
        document.fonts?.ready.then(() => current && measure());
        const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(measure);
        observer?.observe(element);
        return () => {
            current = false;
            observer?.disconnect();
        };
    }, [text]);
    const classes = [className, "whole-on-focus"].filter(Boolean).join(" ");
    return (
        <Tag
            ref={ref}
            className={classes}
            title={text}
            tabIndex={cut ? 0 : undefined}
            onBlur={(event) => setCut(cutByBox(event.currentTarget))}
        >
            {text}
        </Tag>
    );
}
