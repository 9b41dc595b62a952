// A held message (messages.js) as one line of the page, worded in the language shown; the native
// text of a common failure follows as a smaller detail line. `children` come after the text (a
// Retry button). The items of a list follow one under the other, each with its own detail lines.
// A long native text (an installer's last lines) stays folded under the line until the user opens
// it, in a box of its own that scrolls rather than widening the page. A native or service text is
// set apart for the text direction, so that what it holds acts on it alone. A detail line longer
// than a line or two (another account's login name in it, say) is cut as names are, its start and
// its end kept, and the whole text is its tooltip.

import { DETAIL_SHOWN_MAX, isolate, shownText } from "./i18n.js";
import { useLocale } from "./LocaleContext.jsx";

// Text that ends as Chinese and Japanese sentences do: in a full-width character.
const FULL_WIDTH_END = /[\u3000-\u303f\u3040-\u30ff\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]$/u;

// One native text as a detail line.
export function DetailLine({ text }) {
    const shown = shownText(text, DETAIL_SHOWN_MAX);
    return (
        <span className="message-detail" title={shown === text ? undefined : text}>
            {isolate(shown)}
        </span>
    );
}

function Details({ details }) {
    return details.map((detail) => <DetailLine key={detail} text={detail} />);
}

export function MessageLine({ message, className, children }) {
    const { lines, t, joinSentences } = useLocale();
    const { text, details, log, items = [] } = lines(message);
    // Between the line and what follows it (a Retry): the gap between two sentences of the
    // language shown, or a space after text that ends otherwise (a service's English words on a
    // Chinese screen).
    const gap = FULL_WIDTH_END.test(text) ? joinSentences(["", ""]) : " ";
    const line = (
        <p className={className}>
            {isolate(text)}
            {children && gap}
            {children}
            <Details details={details} />
            {items.map((item, index) => (
                <span key={index} className="message-item">
                    {isolate(item.text)}
                    <Details details={item.details} />
                </span>
            ))}
        </p>
    );
    if (!log) return line;
    return (
        <div className="message-block">
            {line}
            <details key={log} className="message-log">
                <summary>{t("failureDetails")}</summary>
                <pre>{log}</pre>
            </details>
        </div>
    );
}
