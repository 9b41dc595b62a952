// Page entry: React Flow's style sheet first, then ours, and the root component under strict mode.

import "@xyflow/react/dist/style.css";
import "./styles/app.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./shell/App.jsx";

createRoot(document.getElementById("root")).render(
    <StrictMode>
        <App />
    </StrictMode>,
);
