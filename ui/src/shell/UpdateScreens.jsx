// The screens of the update check: the waiting screen, the blocking forced-update screen and the
// banner that offers a newer version. Release notes and error texts are shown as plain text.

import { LanguageSelect } from "../texts/LanguageSelect.jsx";
import { hasInstaller } from "./updateCache.js";

export function UpdateCheckScreen({ t }) {
    return (
        <main className="app">
            <section className="hero">
                <p className="muted">{t("updateChecking")}</p>
            </section>
        </main>
    );
}

export function ForceUpdateScreen({
    t,
    locale,
    onLocaleChange,
    updateInfo,
    updateError,
    updateMessage,
    updateInstalling,
    onInstall,
    onRetry,
    onQuit,
}) {
    const notes = updateInfo.releaseNotes;
    return (
        <main className="app">
            <section className="hero update-gate">
                <div className="update-gate-top">
                    <LanguageSelect locale={locale} onChange={onLocaleChange} label={t("language")} />
                </div>
                <p className="eyebrow">KAVRELON</p>
                <h1>{t("forceUpdateTitle")}</h1>
                <p className="lead">{t("forceUpdateBody")}</p>
                <div className="update-versions">
                    <span>
                        {t("currentVersion")}: {updateInfo.currentVersion}
                    </span>
                    <span>
                        {t("latestVersion")}: {updateInfo.latestVersion}
                    </span>
                </div>
                <p className="fine">
                    {t("forceUpdateRequired", { version: updateInfo.minSupportedVersion })}
                </p>
                {typeof notes === "string" && notes !== "" && (
                    <p className="fine release-notes">{notes}</p>
                )}
                {updateError !== "" && (
                    <p className="warning">
                        {t("updateCheckFailed")}: {updateError}
                    </p>
                )}
                {updateMessage !== "" && <p className="warning">{updateMessage}</p>}
                <div className="update-actions">
                    {hasInstaller(updateInfo) ? (
                        <button
                            type="button"
                            className="primary"
                            disabled={updateInstalling}
                            onClick={onInstall}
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
                        onClick={onRetry}
                    >
                        {t("retry")}
                    </button>
                    <button type="button" className="secondary" onClick={onQuit}>
                        {t("quitApp")}
                    </button>
                </div>
            </section>
        </main>
    );
}

export function UpdateBanner({ t, updateInfo, updateInstalling, onInstall, onLater }) {
    return (
        <div className="update-banner" role="status">
            <span>{t("updateAvailable", { version: updateInfo.latestVersion })}</span>
            <div className="update-banner-actions">
                {hasInstaller(updateInfo) ? (
                    <button
                        type="button"
                        className="link update-now"
                        disabled={updateInstalling}
                        onClick={onInstall}
                    >
                        {updateInstalling ? t("updateDownloading") : t("updateNow")}
                    </button>
                ) : (
                    <span className="fine">{t("updateUnavailable")}</span>
                )}
                <button type="button" className="link" onClick={onLater}>
                    {t("updateLater")}
                </button>
            </div>
        </div>
    );
}
