// A held message (messages.js) as one line of the page, worded in the language shown; the native
// text of a common failure follows as a smaller detail line. `children` come after the text (a
// Retry button). The items of a list follow one under the other, each with its own detail lines;
// of a long list, the first few, the others folded under a line that counts them. A long native
// text (an installer's last lines) stays folded under the line until the user opens it, in a box
// of its own that scrolls rather than widening the page. A native or service text is set apart
// for the text direction, so that what it holds acts on it alone. A value on a line (a name, a
// path) is cut as names are, and the line's tooltip holds it whole; a detail line longer than a
// line or two (another account's login name in it, say) is cut the same way, its whole text its
// tooltip. A cut line or detail takes the keyboard's focus and shows its whole while it has it
// (WholeText.jsx), and so does a command; the boxes that scroll (the folded items, the native
// text folded away) take it too, so that the arrow keys scroll them.

import { useId } from "react";

import { DETAIL_SHOWN_MAX, isolate, shownText } from "./i18n.js";
import { useLocale } from "./LocaleContext.jsx";
import { keyboardFocus, WholeText } from "./WholeText.jsx";

// Text that ends as Chinese and Japanese sentences do: in a full-width character.
const FULL_WIDTH_END = /[\u3000-\u303f\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]$/u;

// One native text as a detail line.
export function DetailLine({ text }) {
    const shown = shownText(text, DETAIL_SHOWN_MAX);
    return (
        <WholeText
            className="message-detail"
            whole={shown === text ? undefined : text}
            wholeChildren={isolate(text)}
        >
            {isolate(shown)}
        </WholeText>
    );
}

function Details({ details }) {
    return details.map((detail) => <DetailLine key={detail} text={detail} />);
}

// A shell command, selected whole by a click (its style), and by the keyboard's focus too, so that
// Ctrl+C copies it; while the keyboard's focus is on it, it is shown whole, past the one line it
// keeps. (Selected from its focus on a click as well, WebKitGTK ends with nothing selected.)
function Command({ command }) {
    const select = (event) => {
        if (keyboardFocus(event.currentTarget)) {
            window.getSelection()?.selectAllChildren(event.currentTarget);
        }
    };
    return (
        <code className="message-command" dir="ltr" title={command} tabIndex={0} onFocus={select}>
            {command}
        </code>
    );
}

// The text of a line, each of its commands in an element of its own (`Command`).
function withCommands(text, commands) {
    const pieces = [];
    let rest = text;
    for (const command of commands) {
        const apart = isolate(command);
        const at = rest.indexOf(apart);
        if (at < 0) continue;
        pieces.push(rest.slice(0, at));
        pieces.push(<Command key={pieces.length} command={command} />);
        rest = rest.slice(at + apart.length);
    }
    pieces.push(rest);
    return pieces;
}

// A line's own text, with a tooltip that holds the text with every value whole when one is cut. A
// shell command in it stands whole in an element of its own, kept to one line (ending in an
// ellipsis when it is longer) and selected whole by a click, so that what the user copies names
// its folder exactly. The element holds the command alone: the marks that set a value apart for
// the text direction on the line would be copied with it, and a shell reads them as part of the
// command's first word ("⁨chmod: command not found"); the element's own direction (left to right,
// set apart from the line) keeps a folder's right-to-left letters from turning the command round.
function LineText({ text, title, commands = [] }) {
    const shown = isolate(text);
    if (title === undefined && commands.length === 0) return shown;
    return (
        <WholeText
            className="message-text"
            whole={title}
            wholeChildren={title !== undefined && withCommands(isolate(title), commands)}
        >
            {withCommands(shown, commands)}
        </WholeText>
    );
}

// The items of a list: the first few one under the other, the others folded under a line that
// counts them, in a box that scrolls, so that forty folders left off PATH read like five.
const ITEMS_SHOWN = 3;

function Item({ item }) {
    return (
        <span className="message-item">
            <LineText {...item} />
            <Details details={item.details} />
        </span>
    );
}

export function MessageLine({ message, className, children }) {
    const { lines, t, joinSentences } = useLocale();
    const moreId = useId();
    const logId = useId();
    const { text, title, commands, details, log, items = [] } = lines(message);
    // Between the line and what follows it (a Retry): the gap between two sentences of the
    // language shown, or a space after text that ends otherwise (a service's English words on a
    // Chinese screen).
    const gap = FULL_WIDTH_END.test(text) ? joinSentences(["", ""]) : " ";
    const folded = items.slice(ITEMS_SHOWN);
    const line = (
        <p className={className}>
            <LineText text={text} title={title} commands={commands} />
            {children && gap}
            {children}
            <Details details={details} />
            {items.slice(0, ITEMS_SHOWN).map((item, index) => (
                <Item key={index} item={item} />
            ))}
        </p>
    );
    if (!log && folded.length === 0) return line;
    return (
        <div className="message-block">
            {line}
            {folded.length > 0 && (
                <details className={`message-more ${className ?? ""}`}>
                    <summary id={moreId}>{t("moreItems", { n: folded.length })}</summary>
                    {/* A box that scrolls takes the focus, for the arrow keys to scroll it. */}
                    <div
                        className="message-more-items"
                        role="region"
                        aria-labelledby={moreId}
                        tabIndex={0}
                    >
                        {folded.map((item, index) => (
                            <Item key={index} item={item} />
                        ))}
                    </div>
                </details>
            )}
            {log && (
                <details key={log} className="message-log">
                    <summary id={logId}>{t("failureDetails")}</summary>
                    <pre role="region" aria-labelledby={logId} tabIndex={0}>
                        {log}
                    </pre>
                </details>
            )}
        </div>
    );
}
