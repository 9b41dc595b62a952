// What the editor hands every node card: the catalog, the node operations, the busy node and the
// text lookup. The cards change nothing themselves; they go through these.

import { createContext, useContext } from "react";

export const CanvasContext = createContext(null);

export function useCanvasContext() {
    const value = useContext(CanvasContext);
    if (value === null) throw new Error("CanvasContext missing");
    return value;
}
