// Said when the window was to close but the page could not store what it holds: the window stays
// open with the reason. Keep working closes the dialog (the next close tries again); Quit without
// saving, or closing the window again while the dialog is open, lets the window go.

import { useRef } from "react";

import { useLocale } from "../texts/LocaleContext.jsx";
import { MessageLine } from "../texts/MessageLine.jsx";
import { DesktopApi } from "./desktopApi.js";
import { dismissLeaveFailure, useLeaveFailure } from "./leaving.js";
import { useModalFocus } from "./useModalFocus.js";

export function LeaveFailureDialog() {
    const { t } = useLocale();
    const failures = useLeaveFailure();
    const box = useRef(null);
    const keepWorking = useRef(null);
    const open = failures !== null;
    useModalFocus({ open, box, initial: keepWorking, onEscape: dismissLeaveFailure });
    if (!open) return null;
    // The program ends during the call, so no answer is waited for.
    const quit = () => DesktopApi.quit().catch(() => {});
    return (
        <div className="modal-backdrop" role="presentation">
            <section
                className="modal leave-failure"
                role="alertdialog"
                aria-modal="true"
                aria-labelledby="leave-failure-title"
                tabIndex={-1}
                ref={box}
            >
                <div className="modal-head">
                    <h2 id="leave-failure-title">{t("leaveFailedTitle")}</h2>
                </div>
                {failures.map((failure, index) => (
                    <MessageLine key={index} className="error" message={failure} />
                ))}
                <p className="muted">{t("leaveFailedHint")}</p>
                <div className="modal-actions">
                    <button
                        ref={keepWorking}
                        type="button"
                        className="secondary"
                        onClick={dismissLeaveFailure}
                    >
                        {t("keepWorking")}
                    </button>
                    <button type="button" className="primary" onClick={quit}>
                        {t("quitWithoutSaving")}
                    </button>
                </div>
            </section>
        </div>
    );
}
