// The Settings view: the interface language, the Node.js and npm runtime, the local gateway, the
// credential file and the version with an update check. It keeps no state and fetches nothing:
// every value is the root component's, handed in.

import { orDash, runtimeVersions } from "../shell/displayText.js";
import { LanguageSelect } from "../texts/LanguageSelect.jsx";
import { useLocale } from "../texts/LocaleContext.jsx";
import { labelled, message, messageParts } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";

// The current version, then what the last check found: that it failed (whatever result is still
// held from an earlier check or the cache, it does not tell whether this version is the
// latest), else whether an update is available when a check result exists. A message
// (messages.js), worded when drawn.
export function versionText(updateInfo, appVersion, updateError) {
    let current = appVersion !== "" ? appVersion : "—";
    if (updateInfo) current = orDash(updateInfo.currentVersion);
    const after = (part) => messageParts([current, part], " · ");
    if (updateError !== "") return after(labelled(message("updateCheckFailed"), updateError));
    if (!updateInfo) return current;
    if (updateInfo.updateAvailable === true) {
        return after(
            labelled(message("settingsUpdateAvailable"), orDash(updateInfo.latestVersion)),
        );
    }
    return after(message("settingsNoUpdate"));
}

// A row: its title above a hint (a message, see messages.js), and its control.
function Row({ title, hint, children }) {
    return (
        <div className="settings-row">
            <div>
                <strong>{title}</strong>
                <MessageLine className="muted" message={hint} />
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
    const { t } = useLocale();
    const proxyRunning = proxyStatus?.running === true;
    let proxyHint = message("settingsProxyStoppedHint");
    if (proxyError !== "") proxyHint = proxyError;
    else if (proxyRunning) proxyHint = message("settingsProxyRunningHint");
    return (
        <section className="content page">
            <div className="page-heading">
                <h1>{t("settingsTitle")}</h1>
            </div>
            <div className="settings-list">
                <Row title={t("language")} hint={message("languageChangeLater")}>
                    <LanguageSelect />
                </Row>
                <Row
                    title={t("runtimeLabel")}
                    hint={
                        runtime ? runtime.refused || runtimeVersions(runtime) : message("reading")
                    }
                >
                    {runtime?.ok ? (
                        <span className="badge ok">OK</span>
                    ) : (
                        <span className="badge">
                            {t(runtime?.refused ? "nodeRefused" : "nodeMissing")}
                        </span>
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
                    hint={versionText(updateInfo, appVersion, updateError)}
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
