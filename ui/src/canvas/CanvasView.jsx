// The Canvas studio: the list of the account's canvases, the editor of the open canvas, or, while
// an open canvas waits for the studio catalog, the page that reports its loading or failure; and
// the confirmation dialog of a delete or a clear.

import { useRef } from "react";

import { useModalFocus } from "../shell/useModalFocus.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { BackToCanvases, CanvasEditor } from "./CanvasEditor.jsx";
import { CanvasList, CatalogFailure } from "./CanvasList.jsx";
import { useCanvasWorkspace } from "./useCanvasWorkspace.js";
import { useGeneration } from "./useGeneration.js";
import { useStudioCatalog } from "./useStudioCatalog.js";

// `onBalanceChanged` refreshes the top bar's balance; the generation steps call it when a task
// ends.
export function CanvasView({ accountEmail = null, onBalanceChanged }) {
    const studio = useStudioCatalog();
    const workspace = useCanvasWorkspace({ accountEmail, catalog: studio.catalog });
    const { generate } = useGeneration({ workspace, catalog: studio.catalog, onBalanceChanged });
    const confirmBox = useRef(null);
    const confirmCancel = useRef(null);
    useModalFocus({
        open: workspace.confirmRequest !== null,
        box: confirmBox,
        initial: confirmCancel,
        onEscape: () => workspace.setConfirmRequest(null),
    });

    let screen;
    if (workspace.activeId === null) {
        screen = <CanvasList workspace={workspace} studio={studio} />;
    } else if (studio.catalog === null) {
        screen = <MissingCatalogPage workspace={workspace} studio={studio} />;
    } else {
        screen = (
            <CanvasEditor workspace={workspace} catalog={studio.catalog} generate={generate} />
        );
    }
    return (
        <>
            {screen}
            {workspace.confirmRequest && (
                <ConfirmDialog workspace={workspace} box={confirmBox} cancel={confirmCancel} />
            )}
        </>
    );
}

// An open canvas without a catalog: loading, or the failure with Retry. The canvas stays open and
// is saved meanwhile; the editor shows as soon as the catalog arrives.
function MissingCatalogPage({ workspace, studio }) {
    const { t } = useLocale();
    return (
        <section className="content page">
            <BackToCanvases onLeave={workspace.leaveCanvas} />
            {studio.catalogLoading ? (
                <p className="muted">{t("reading")}</p>
            ) : (
                <>
                    <CatalogFailure className="error" error={studio.catalogError} />
                    <button type="button" className="secondary" onClick={studio.reloadCatalog}>
                        {t("retry")}
                    </button>
                </>
            )}
        </section>
    );
}

// Asks before a canvas is deleted or cleared. Cancel has the focus (`cancel`); "×", Cancel,
// Escape and a press on the backdrop itself close it without doing anything.
function ConfirmDialog({ workspace, box, cancel }) {
    const { t } = useLocale();
    const request = workspace.confirmRequest;
    const close = () => workspace.setConfirmRequest(null);
    const isDelete = request.kind === "delete";
    const title = isDelete ? t("deleteCanvas") : t("clearCanvas");
    return (
        <div
            className="modal-backdrop"
            role="presentation"
            onMouseDown={(event) => {
                if (event.target === event.currentTarget) close();
            }}
        >
            <section
                className="modal"
                role="dialog"
                aria-modal="true"
                aria-labelledby="canvas-confirm-title"
                tabIndex={-1}
                ref={box}
            >
                <div className="modal-head">
                    <h2 id="canvas-confirm-title">{title}</h2>
                    <button
                        type="button"
                        className="icon"
                        aria-label={t("closeDialog")}
                        onClick={close}
                    >
                        ×
                    </button>
                </div>
                <p className="muted">
                    {isDelete
                        ? t("deleteCanvasConfirm", { name: request.project.name })
                        : t("clearCanvasConfirm")}
                </p>
                <div className="modal-actions">
                    <button ref={cancel} type="button" className="secondary" onClick={close}>
                        {t("cancel")}
                    </button>
                    <button type="button" className="primary" onClick={workspace.runConfirmed}>
                        {title}
                    </button>
                </div>
            </section>
        </div>
    );
}
