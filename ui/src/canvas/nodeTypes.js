// The node-type table handed to React Flow, defined once so that the graph view never sees a new
// table (which would make it remount every card). Each card stands behind its own error boundary:
// a card that fails to draw shows its error, the rest of the canvas stays usable.

import { createElement, memo } from "react";

import { ErrorBoundary } from "../shell/ViewBoundary.jsx";
import { useCanvasContext } from "./CanvasContext.js";
import { CanvasNodeCard } from "./CanvasNodeCard.jsx";
import { ReferenceNodeCard } from "./ReferenceNodeCard.jsx";

function guarded(Card) {
    // The card sees only its id and data: a move of the node does not draw it again.
    return memo(function GuardedCard(props) {
        const { t } = useCanvasContext();
        return createElement(
            ErrorBoundary,
            { className: "flow-node", retryLabel: t("retry") },
            createElement(Card, { id: props.id, data: props.data }),
        );
    });
}

const GuardedNodeCard = guarded(CanvasNodeCard);

export const CANVAS_NODE_TYPES = {
    image: GuardedNodeCard,
    video: GuardedNodeCard,
    reference: guarded(ReferenceNodeCard),
};
