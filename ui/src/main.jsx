// Page entry: React Flow's style sheet first, then ours, the page's resize observers handing on
// their observations at the next animation frame, and the root component under strict mode.

import "@xyflow/react/dist/style.css";
import "./styles/app.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { installFrameResizeObserver } from "./canvas/frameResizeObserver.js";
import { App } from "./shell/App.jsx";

installFrameResizeObserver();

createRoot(document.getElementById("root")).render(
    <StrictMode>
        <App />
    </StrictMode>,
);
