// A multi-line field that owns its text while the user types. An input method's composition is
// reported once, when it ends or the field loses focus, never letter by letter; a new `value`
// that only echoes what was typed leaves the text and the caret alone.

import { useEffect, useRef, useState } from "react";

export function InlineTextField({ value, placeholder, className, onChange, ...rest }) {
    const [text, setText] = useState(value);
    const composingRef = useRef(false);
    const textRef = useRef(text);

    const show = (next) => {
        textRef.current = next;
        setText(next);
    };

    useEffect(() => {
        if (!composingRef.current && textRef.current !== value) show(value);
    }, [value]);

    const finishComposition = (finalText) => {
        composingRef.current = false;
        onChange(finalText);
    };

    return (
        <textarea
            {...rest}
            className={className}
            placeholder={placeholder}
            value={text}
            onChange={(event) => {
                show(event.target.value);
                if (!composingRef.current) onChange(event.target.value);
            }}
            onCompositionStart={() => {
                composingRef.current = true;
            }}
            onCompositionEnd={(event) => finishComposition(event.currentTarget.value)}
            onBlur={(event) => {
                if (composingRef.current) finishComposition(event.currentTarget.value);
            }}
        />
    );
}
