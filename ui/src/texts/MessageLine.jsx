// A held message (messages.js) as one line of the page, worded in the language shown; the native
// text of a common failure follows as a smaller detail line. `children` come after the text (a
// Retry button). A long native text (an installer's last lines) stays folded under the line until
// the user opens it, in a box of its own that scrolls rather than widening the page.

import { useLocale } from "./LocaleContext.jsx";

export function MessageLine({ message, className, children }) {
    const { lines, t } = useLocale();
    const { text, details, log } = lines(message);
    const line = (
        <p className={className}>
            {text}
            {children}
            {details.map((detail) => (
                <span key={detail} className="message-detail">
                    {detail}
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
