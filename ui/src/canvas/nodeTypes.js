// The node-type table handed to React Flow, defined once so that the graph view never sees a new
// table (which would make it remount every card). Each card stands behind its own error boundary:
// a card that fails to draw shows its error, the rest of the canvas stays usable. A card waiting
// for its turn to be drawn (`useCardTurn`) shows its empty frame at the size the graph view knows
// for it, with its handles, so that nothing moves when its body comes.

import { Handle, Position, useStoreApi } from "@xyflow/react";
import { createElement, memo } from "react";

import { useCanvasContext } from "./CanvasContext.js";
import { CanvasNodeCard } from "./CanvasNodeCard.jsx";
import { useCardTurn } from "./cardTurns.js";
import { ErrorBoundary } from "../shell/ViewBoundary.jsx";
import { ReferenceNodeCard } from "./ReferenceNodeCard.jsx";

function WaitingCard({ id, type }) {
    const size = useStoreApi().getState().nodeLookup.get(id)?.measured;
    const handle = (kind, position) =>
        createElement(Handle, { key: kind, type: kind, position, className: "flow-handle" });
    return createElement(
        "div",
        {
            className: "flow-node flow-node-waiting",
            style: size?.height ? { height: size.height } : undefined,
        },
        type === "reference" ? null : handle("target", Position.Left),
        handle("source", Position.Right),
    );
}

function guarded(Card) {
    // The card sees only its id and data: a move of the node does not draw it again.
    return memo(function GuardedCard(props) {
        const { t } = useCanvasContext();
        const ready = useCardTurn();
        if (!ready) return createElement(WaitingCard, { id: props.id, type: props.type });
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
