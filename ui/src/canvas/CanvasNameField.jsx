// The one-line name field of a canvas, in the canvas list and in the editor's title: every edit
// renames the canvas at once, leaving the field finishes the rename, and Enter leaves it. A name
// too long for the field ends in an ellipsis (the style sheet's) and is whole in the tooltip.

import { CANVAS_NAME_MAX } from "./store.js";

export function CanvasNameField({ className, name, label, onRename, onFinish }) {
    return (
        <input
            type="text"
            className={className}
            value={name}
            title={name}
            maxLength={CANVAS_NAME_MAX}
            aria-label={label}
            onChange={(event) => onRename(event.target.value)}
            onBlur={onFinish}
            onKeyDown={(event) => {
                // Enter that ends an input method's composition stays in the field.
                if (event.key === "Enter" && !event.nativeEvent.isComposing)
                    event.currentTarget.blur();
            }}
        />
    );
}
