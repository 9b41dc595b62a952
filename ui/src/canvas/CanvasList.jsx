// The list screen of the Canvas studio: the toolbar (count, restore of the legacy canvas, New
// canvas), the message lines, the catalog's failure with Retry, and the scope's canvases, newest
// first, each with its name field, date, node count, Open and Delete.

import { Plus, Trash2 } from "lucide-react";

import { formatDateTime } from "../texts/i18n.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { hasMessage } from "../texts/messages.js";
import { DetailLine, MessageLine } from "../texts/MessageLine.jsx";
import { CanvasNameField } from "./CanvasNameField.jsx";

// The studio catalog could not be loaded: in the language shown, with the native text as a
// detail line; `children` follow (a Retry button).
export function CatalogFailure({ className, error, children }) {
    const { t } = useLocale();
    return (
        <p className={className}>
            {t("canvasCatalogError")}
            <DetailLine text={error} />
            {children}
        </p>
    );
}

export function CanvasList({ workspace, studio }) {
    const { t, locale, labelValue } = useLocale();
    const { canvasList, notice, saveError, migrationFailed } = workspace;
    return (
        <section className="canvas-page canvas-home">
            <div className="canvas-toolbar">
                <div>
                    <h1>{t("canvasTitle")}</h1>
                    <p className="muted">{t("canvasHomeHint")}</p>
                </div>
                <div className="canvas-toolbar-actions">
                    <span className="balance-pill">
                        {t("canvasCount", { n: canvasList?.length ?? 0 })}
                    </span>
                    {migrationFailed && (
                        <button
                            type="button"
                            className="secondary"
                            onClick={workspace.restoreLegacyCanvas}
                        >
                            {t("retryLegacyMigration")}
                        </button>
                    )}
                    <button
                        type="button"
                        className="primary"
                        disabled={canvasList === null}
                        onClick={workspace.createCanvas}
                    >
                        <Plus className="h-4 w-4" aria-hidden="true" /> {t("newCanvas")}
                    </button>
                </div>
            </div>
            {hasMessage(notice) && <MessageLine className="warning" message={notice} />}
            {hasMessage(saveError) && <MessageLine className="error" message={saveError} />}
            {studio.catalogError !== "" && (
                <CatalogFailure className="warning" error={studio.catalogError}>
                    <button type="button" className="link" onClick={studio.reloadCatalog}>
                        {t("retry")}
                    </button>
                </CatalogFailure>
            )}
            <div className="canvas-history-head">
                <h2>{t("canvasHistory")}</h2>
                <span className="fine">{t("canvasLimitHint")}</span>
            </div>
            {canvasList === null ? (
                <p className="muted">{t("reading")}</p>
            ) : canvasList.length === 0 ? (
                <p className="empty">{t("canvasEmpty")}</p>
            ) : (
                <div className="canvas-project-list">
                    {canvasList.map((project) => (
                        <div key={project.id} className="canvas-project">
                            <div className="canvas-project-main">
                                <CanvasNameField
                                    className="canvas-project-name"
                                    name={project.name}
                                    label={labelValue(t("canvasName"), project.name)}
                                    onRename={(text) => workspace.renameCanvas(project.id, text)}
                                    onFinish={() => workspace.finishRename(project.id)}
                                />
                                <p className="fine">
                                    {formatDateTime(project.updatedAt, locale)} ·{" "}
                                    {t("canvasNodeCount", { n: project.nodeCount })}
                                </p>
                            </div>
                            <div className="canvas-project-actions">
                                <button
                                    type="button"
                                    className="secondary"
                                    onClick={() => workspace.enterCanvas(project.id)}
                                >
                                    {t("openCanvas")}
                                </button>
                                <button
                                    type="button"
                                    className="link canvas-delete"
                                    aria-label={labelValue(t("deleteCanvas"), project.name)}
                                    onClick={() =>
                                        workspace.setConfirmRequest({ kind: "delete", project })
                                    }
                                >
                                    <Trash2 className="h-4 w-4" aria-hidden="true" />{" "}
                                    {t("deleteCanvas")}
                                </button>
                            </div>
                        </div>
                    ))}
                </div>
            )}
        </section>
    );
}
