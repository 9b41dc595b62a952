// A held message (messages.js) as one line of the page, worded in the language shown; the native
// text of a common failure follows as a smaller detail line. `children` come after the text (a
// Retry button).

import { useLocale } from "./LocaleContext.jsx";

export function MessageLine({ message, className, children }) {
    const { lines } = useLocale();
    const { text, details } = lines(message);
    return (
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
}
