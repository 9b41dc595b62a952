// The Settings view: the interface language, the Node.js and npm runtime, the local gateway, the
// credential file and the version with an update check. It keeps no state and fetches nothing:
// every value is the root component's, handed in.

import { orDash, runtimeVersions } from "../shell/displayText.js";
import { LanguageSelect } from "../texts/LanguageSelect.jsx";
import { useLocale } from "../texts/LocaleContext.jsx";

// The current version, then what the last check found: that it failed (whatever result is still
// held from an earlier check or the cache, it does not tell whether this version is the
// latest), else whether an update is available when a check result exists.
export function versionText(updateInfo, appVersion, updateError, t, colon = ": ") {
    let current = appVersion !== "" ? appVersion : "—";
    if (updateInfo) current = orDash(updateInfo.currentVersion);
    if (updateError !== "") return `${current} · ${t("updateCheckFailed")}${colon}${updateError}`;
    if (!updateInfo) return current;
    if (updateInfo.updateAvailable === true) {
        return `${current} · ${t("settingsUpdateAvailable")}: ${orDash(updateInfo.latestVersion)}`;
    }
    return `${current} · ${t("settingsNoUpdate")}`;
}

function Row({ title, hint, children }) {
    return (
        <div className="settings-row">
            <div>
                <strong>{title}</strong>
                <p className="muted">{hint}</p>
            </div>
            {children}
        </div>
    );
}

export function SettingsView({
    runtime,
    proxyStatus,
    proxyError,
    updateInfo,
    updateError = "",
    appVersion,
    updateChecking,
    onCheckUpdate,
}) {
    const { t, colon } = useLocale();
    const proxyRunning = proxyStatus?.running === true;
    let proxyHint = t("settingsProxyStoppedHint");
    if (proxyError !== "") proxyHint = proxyError;
    else if (proxyRunning) proxyHint = t("settingsProxyRunningHint");
    return (
        <section className="content page">
            <div className="page-heading">
                <h1>{t("settingsTitle")}</h1>
            </div>
            <div className="settings-list">
                <Row title={t("language")} hint={t("languageChangeLater")}>
                    <LanguageSelect />
                </Row>
                <Row
                    title={t("runtimeLabel")}
                    hint={runtime ? runtimeVersions(runtime) : t("reading")}
                >
                    {runtime?.ok ? (
                        <span className="badge ok">OK</span>
                    ) : (
                        <span className="badge">{t("nodeMissing")}</span>
                    )}
                </Row>
                <Row title={t("settingsProxy")} hint={proxyHint}>
                    <span className={proxyRunning ? "badge ok" : "badge"}>
                        {proxyRunning ? t("settingsProxyRunning") : t("settingsProxyStopped")}
                    </span>
                </Row>
                <Row title={t("settingsStorage")} hint="credentials.json">
                    <span className="fine">{t("settingsCredentials")}</span>
                </Row>
                <Row
                    title={t("settingsVersion")}
                    hint={versionText(updateInfo, appVersion, updateError, t, colon)}
                >
                    <button
                        type="button"
                        className="secondary"
                        disabled={updateChecking}
                        onClick={onCheckUpdate}
                    >
                        {updateChecking ? t("settingsChecking") : t("settingsCheckUpdates")}
                    </button>
                </Row>
            </div>
        </section>
    );
}
