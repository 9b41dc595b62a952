// The screens of the update check: the waiting screen, the blocking forced-update screen, and the
// banner with the install outcome line of the normal layout. Each is given the state and actions
// of `useUpdateCheck` as `update`. Release notes and error texts are shown as plain text. When no
// installer could open the downloaded package, the outcome line is followed by the command that
// installs it from a terminal, with a button that copies it.

import { useRef, useState } from "react";

import { useLocale } from "../texts/LocaleContext.jsx";
import { LanguageSelect } from "../texts/LanguageSelect.jsx";
import { hasMessage, labelled, message } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { DesktopApi } from "./desktopApi.js";
import { hasInstaller } from "./updateCache.js";

export function UpdateCheckScreen() {
    const { t } = useLocale();
    return (
        <main className="app">
            <section className="hero">
                <p className="muted">{t("updateChecking")}</p>
            </section>
        </main>
    );
}

// The program ends during the call, so no answer is waited for.
function quit() {
    DesktopApi.quit().catch(() => {});
}

export function ForceUpdateScreen({ update }) {
    const { t, labelValue } = useLocale();
    const { updateInfo, updateError, updateMessage, updateInstalling } = update;
    const notes = updateInfo.releaseNotes;
    return (
        <main className="app">
            <section className="hero update-gate">
                <div className="update-gate-top">
                    <LanguageSelect label={t("language")} />
                </div>
                <p className="eyebrow">KAVRELON</p>
                <h1>{t("forceUpdateTitle")}</h1>
                <p className="lead">{t("forceUpdateBody")}</p>
                <div className="update-versions">
                    <span>{labelValue(t("currentVersion"), updateInfo.currentVersion)}</span>
                    <span>{labelValue(t("latestVersion"), updateInfo.latestVersion)}</span>
                </div>
                <p className="fine">
                    {t("forceUpdateRequired", { version: updateInfo.minSupportedVersion })}
                </p>
                {typeof notes === "string" && notes !== "" && (
                    <p className="fine release-notes">{notes}</p>
                )}
                {updateError !== "" && (
                    <MessageLine
                        className="warning"
                        message={labelled(message("updateCheckFailed"), updateError)}
                    />
                )}
                {hasMessage(updateMessage) && (
                    <MessageLine
                        className={update.updateFailed ? "error" : "warning"}
                        message={updateMessage}
                    />
                )}
                {update.updateCommand !== "" && <ManualInstall command={update.updateCommand} />}
                <div className="update-actions">
                    {hasInstaller(updateInfo) ? (
                        <button
                            type="button"
                            className="primary"
                            disabled={updateInstalling}
                            onClick={update.installAppUpdate}
                        >
                            {updateInstalling ? t("updateDownloading") : t("updateNow")}
                        </button>
                    ) : (
                        <p className="warning">{t("updateUnavailable")}</p>
                    )}
                    <button
                        type="button"
                        className="secondary"
                        disabled={updateInstalling}
                        onClick={update.retry}
                    >
                        {t("retry")}
                    </button>
                    <button type="button" className="secondary" onClick={quit}>
                        {t("quitApp")}
                    </button>
                </div>
            </section>
        </main>
    );
}

// Under the top bar of the normal layout: the banner while an update is offered and not put off
// with Later, then the outcome of the last install in one box with its command, which the user
// can close.
export function UpdateNotices({ update }) {
    const { t } = useLocale();
    const { updateFailed, updateCommand } = update;
    return (
        <>
            {update.bannerShown && <UpdateBanner update={update} />}
            {hasMessage(update.updateMessage) && (
                <div
                    className={updateFailed ? "update-notice failed" : "update-notice"}
                    role={updateFailed ? "alert" : undefined}
                >
                    <div className="update-notice-body">
                        <MessageLine
                            className={updateFailed ? "error" : "notice"}
                            message={update.updateMessage}
                        />
                        {updateCommand !== "" && <ManualInstall command={updateCommand} />}
                    </div>
                    <button
                        type="button"
                        className="icon"
                        aria-label={t("closeDialog")}
                        onClick={update.dismissOutcome}
                    >
                        ×
                    </button>
                </div>
            )}
        </>
    );
}

// Puts the text on the clipboard; false when the page may not.
async function copyText(text) {
    try {
        await navigator.clipboard.writeText(text);
        return true;
    } catch {
        return false;
    }
}

// The command that installs the downloaded package by hand. When the clipboard cannot be written,
// the command is selected instead, ready for the user's own copy.
function ManualInstall({ command }) {
    const { t } = useLocale();
    const [copied, setCopied] = useState(false);
    const code = useRef(null);
    const copy = async () => {
        if (await copyText(command)) {
            setCopied(true);
            return;
        }
        const selection = window.getSelection();
        selection.selectAllChildren(code.current);
    };
    return (
        <div className="manual-install">
            <p className="fine">{t("updateCommandHint")}</p>
            <div className="manual-install-row">
                <code ref={code} className="mono">
                    {command}
                </code>
                <button type="button" className="secondary" onClick={copy}>
                    {copied ? t("commandCopied") : t("copyCommand")}
                </button>
            </div>
        </div>
    );
}

function UpdateBanner({ update }) {
    const { t } = useLocale();
    const { updateInfo, updateInstalling } = update;
    return (
        <div className="update-banner" role="status">
            <span>{t("updateAvailable", { version: updateInfo.latestVersion })}</span>
            <div className="update-banner-actions">
                {hasInstaller(updateInfo) ? (
                    <button
                        type="button"
                        className="link update-now"
                        disabled={updateInstalling}
                        onClick={update.installAppUpdate}
                    >
                        {updateInstalling ? t("updateDownloading") : t("updateNow")}
                    </button>
                ) : (
                    <span className="fine">{t("updateUnavailable")}</span>
                )}
                <button type="button" className="link" onClick={update.dismiss}>
                    {t("updateLater")}
                </button>
            </div>
        </div>
    );
}
