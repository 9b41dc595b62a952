// The editor screen of the open canvas: the toolbar (back to the list, the canvas's name, the hint,
// the studio balance, Clear canvas), the save error line and the area of the node graph.

import { ArrowLeft } from "lucide-react";

import { useLocale } from "../texts/LocaleContext.jsx";
import { CanvasNameField } from "./CanvasNameField.jsx";
import { formatUsd } from "./nodeModel.js";

// The back link shared by the editor and the page that waits for the catalog.
export function BackToCanvases({ onLeave }) {
    const { t } = useLocale();
    return (
        <button type="button" className="link canvas-back" onClick={onLeave}>
            <ArrowLeft className="h-4 w-4" aria-hidden="true" /> {t("backToCanvases")}
        </button>
    );
}

export function CanvasEditor({ workspace, catalog }) {
    const { t } = useLocale();
    const { activeId, activeProject, saveError } = workspace;
    return (
        <section className="canvas-page">
            <div className="canvas-toolbar">
                <div className="canvas-editor-title">
                    <BackToCanvases onLeave={workspace.leaveCanvas} />
                    <CanvasNameField
                        className="canvas-title-input"
                        name={activeProject?.name ?? ""}
                        label={t("canvasName")}
                        onRename={(text) => workspace.renameCanvas(activeId, text)}
                        onFinish={() => workspace.finishRename(activeId)}
                    />
                    <p className="fine">{t("canvasHint")}</p>
                </div>
                <div className="canvas-toolbar-actions">
                    <span className="balance-pill">
                        {t("balanceLabel")} {formatUsd(catalog.balanceUsd)}
                    </span>
                    <button
                        type="button"
                        className="link"
                        onClick={() => workspace.setConfirmRequest({ kind: "clear" })}
                    >
                        {t("clearCanvas")}
                    </button>
                </div>
            </div>
            {saveError !== "" && <p className="error">{saveError}</p>}
            <div className="canvas-flow" />
        </section>
    );
}
