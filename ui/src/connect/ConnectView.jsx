// The Connect view: the API key and runtime summary with Configure all, the message lines, and
// one card per supported agent with its state, its chosen models and its actions; the configure
// dialog is drawn last while it is open. Everything shown is the root component's state (`user`
// for the account, `connect` for this view's own actions and the dialog).

import { Fragment, useEffect, useState } from "react";

import { installHintKey } from "../shell/platform.js";
import { orDash, runtimeVersions } from "../shell/displayText.js";
import { cutTitle, joinNames as joinWholeNames, shownName } from "../texts/i18n.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { hasMessage, labelled, message } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { BoxText, WholeText } from "../texts/WholeText.jsx";
import { ConfigureDialog } from "./ConfigureDialog.jsx";
import { selectionToWrite } from "./modelRules.js";

// The key line: what is known of the API key. While the load waits for it, "Reading…"; after a
// load whose key request failed, a dash (the error line says why), not the promise that one will
// be created.
function keyText(user, t) {
    if (user.keyLoading) return t("reading");
    if (user.keyInfo) return orDash(shownName(user.keyInfo.keyMasked));
    return user.keyFailed ? "—" : t("keyAutoCreate");
}

function Summary({ user, connect }) {
    const { t, labelValue, joinSentences } = useLocale();
    const { keyInfo, runtime, busyKey } = user;
    const keyLine = [keyText(user, t)];
    if (keyInfo && !user.keyLoading) {
        keyLine.push(keyInfo.created ? t("keyCreated") : t("keyReused"));
    }
    const runtimeText = runtime ? runtimeVersions(runtime) : t("reading");
    const keyWhole = cutTitle(keyInfo?.keyMasked);
    return (
        <div className="summary">
            <div>
                <p className="eyebrow">{t("loggedIn")}</p>
                <h1>{t("chooseTools")}</h1>
                <WholeText
                    as="p"
                    className="muted"
                    whole={keyWhole}
                    wholeChildren={
                        keyWhole &&
                        labelValue(t("apiKey"), joinSentences([keyWhole, ...keyLine.slice(1)]))
                    }
                >
                    {labelValue(t("apiKey"), joinSentences(keyLine))}
                </WholeText>
                {keyInfo?.spendLimit?.reached === true && (
                    <p className="warning">{t("spendWarning")}</p>
                )}
                <p className="fine">{labelValue(t("runtimeLabel"), runtimeText)}</p>
                {runtime &&
                    !runtime.ok &&
                    (hasMessage(runtime.refused) ? (
                        <MessageLine className="warning" message={runtime.refused} />
                    ) : (
                        <p className="fine">{t("nodeMissing")}</p>
                    ))}
            </div>
            <button
                type="button"
                className="primary"
                disabled={busyKey !== "" || connect.installedAgents.length === 0}
                onClick={connect.configureAllAgents}
            >
                {busyKey === "all"
                    ? t("configuringAll")
                    : t("configureAll", { n: connect.installedAgents.length })}
            </button>
        </div>
    );
}

// The names of the models that configuring the agent would write now, in their order.
function chosenModelNames(agent, modelSelections, catalogModels) {
    return selectionToWrite(agent, modelSelections[agent.id], catalogModels).flatMap((id) => {
        const model = catalogModels.find((m) => m.id === id);
        return model ? [model.name] : [];
    });
}

// A file path that may break after each of its separators (a slash or a backslash), so that a
// narrow card cuts it between folders rather than inside a file name.
function PathText({ path }) {
    const pieces = path.split(/(?<=[/\\])/);
    return pieces.map((piece, index) => (
        <Fragment key={index}>
            {piece}
            {index < pieces.length - 1 && <wbr />}
        </Fragment>
    ));
}

// How long ago `since` was, as the language writes a short duration: "12 s", "2 min 05 s".
function elapsedText(t, since, now) {
    const seconds = Math.max(0, Math.floor((now - since) / 1000));
    if (seconds < 60) return t("elapsedSeconds", { n: seconds });
    return t("elapsedMinutes", {
        m: Math.floor(seconds / 60),
        s: String(seconds % 60).padStart(2, "0"),
    });
}

// The sign that an install or update is running, drawn on its card until the install answers:
// which tool and the time passed since it started, counted each second. A timer, so screen
// readers do not read out every second.
function InstallProgress({ agent, run }) {
    const { t } = useLocale();
    const [now, setNow] = useState(Date.now);
    useEffect(() => {
        const timer = setInterval(() => setNow(Date.now()), 1000);
        return () => clearInterval(timer);
    }, []);
    return (
        <p className="fine install-progress" role="timer">
            {t(run.updating ? "updateProgress" : "installProgress", {
                elapsed: elapsedText(t, run.since, now),
                name: agent.name,
            })}
        </p>
    );
}

function AgentCard({ agent, user, connect }) {
    const { t, locale, joinNames, labelValue } = useLocale();
    const { busyKey, launchStatusMap } = user;
    const busy = busyKey !== "";
    const isCodex = agent.id === "codex";
    const isClaudeDesktop = agent.id === "claude-desktop";
    // Only a known false stops a launch; a missing member is not known yet.
    const launchable = launchStatusMap[agent.id] !== false;
    const desktopFlag = isCodex && launchStatusMap["codex-desktop"] === true;
    const launchLabel = (key, idle) => (busyKey === key ? t("launching") : t(idle));

    let badge = t("badgeNotInstalled");
    if (agent.configured) badge = t("badgeConfigured");
    else if (agent.installed) badge = t("badgeNotConfigured");

    let installLabel = agent.installed ? t("updateThis") : t("installThis");
    if (isClaudeDesktop) installLabel = t("openDownloadShort");
    if (busyKey === `install:${agent.id}`) installLabel = t("installing");
    // Claude Desktop's install only opens a page: nothing to wait for.
    const run = connect.installRun;
    const progress = run?.id === agent.id && !isClaudeDesktop && (
        <InstallProgress agent={agent} run={run} />
    );
    const install = (
        <button
            type="button"
            className="secondary"
            title={isClaudeDesktop ? t("openDownload") : undefined}
            disabled={busy}
            onClick={() => connect.installOrUpdateAgent(agent)}
        >
            {installLabel}
        </button>
    );

    const names = chosenModelNames(agent, user.modelSelections, user.catalogModels);
    return (
        <article className={agent.installed ? "agent" : "agent missing"} data-agent={agent.id}>
            <div className="agent-head">
                <div>
                    <BoxText as="h2" text={agent.name} />
                    {agent.installed ? (
                        <p className="muted" title={agent.configPath ?? undefined}>
                            <PathText path={agent.configPath ?? ""} />
                        </p>
                    ) : (
                        <p className="muted">{t("notDetected")}</p>
                    )}
                </div>
                <span className={agent.configured ? "badge ok" : "badge"}>{badge}</span>
            </div>
            {!agent.installed ? (
                <>
                    {install}
                    {progress}
                </>
            ) : (
                <>
                    <WholeText
                        as="p"
                        className="agent-model"
                        whole={names.some((name) => cutTitle(name)) ? names.join("\n") : undefined}
                        wholeChildren={labelValue(
                            t("modelLabel"),
                            joinWholeNames(names, locale, { whole: true }),
                        )}
                    >
                        {labelValue(
                            t("modelLabel"),
                            names.length > 0
                                ? joinNames(names)
                                : user.catalogReading
                                  ? t("reading")
                                  : t("modelNotChosen"),
                        )}
                    </WholeText>
                    {!launchable && !desktopFlag && (
                        <p className="fine">{t("launchUnavailable")}</p>
                    )}
                    <div className={isCodex ? "agent-actions codex-actions" : "agent-actions"}>
                        <button
                            type="button"
                            className="secondary"
                            disabled={busy || connect.dialogLoading}
                            onClick={() => connect.openConfigureDialog(agent)}
                        >
                            {t("configureShort")}
                        </button>
                        {desktopFlag && (
                            <button
                                type="button"
                                className="primary"
                                title={t("launchDesktopTitle")}
                                disabled={busy}
                                onClick={connect.openCodexDesktop}
                            >
                                {launchLabel("launch:codex-desktop", "launchDesktop")}
                            </button>
                        )}
                        <button
                            type="button"
                            className={desktopFlag ? "secondary" : "primary"}
                            title={
                                !launchable
                                    ? t("launchUnavailable")
                                    : desktopFlag
                                      ? t("launchCliTitle")
                                      : undefined
                            }
                            disabled={busy || !launchable}
                            onClick={() => connect.startAgent(agent)}
                        >
                            {launchLabel(
                                `launch:${agent.id}`,
                                isCodex ? "launchCli" : "launchTool",
                            )}
                        </button>
                        {install}
                    </div>
                    {progress}
                </>
            )}
        </article>
    );
}

export function ConnectView({ user, connect }) {
    const { t } = useLocale();
    const { agentList, errorMessage, noticeMessage, proxyError } = user;
    const { showAllAgents, installedAgents } = connect;
    const shown = showAllAgents ? agentList : installedAgents;
    return (
        <section className="content">
            <Summary user={user} connect={connect} />
            {hasMessage(errorMessage) && (
                <MessageLine className="error" message={errorMessage}>
                    {user.retryOffered && (
                        <button
                            type="button"
                            className="link"
                            disabled={user.retryingAccount}
                            onClick={user.retryAccountNow}
                        >
                            {user.retryingAccount ? t("reading") : t("retry")}
                        </button>
                    )}
                </MessageLine>
            )}
            {proxyError !== "" && (
                <MessageLine
                    className="warning"
                    message={labelled(message("proxyError"), proxyError)}
                />
            )}
            {hasMessage(noticeMessage) && (
                <MessageLine className="notice" message={noticeMessage} />
            )}
            {hasMessage(connect.warningMessage) && (
                <MessageLine className="warning" message={connect.warningMessage} />
            )}
            <div className="agent-toolbar">
                <h2>{showAllAgents ? t("allTitle") : t("installedTitle")}</h2>
                <button type="button" className="link" onClick={connect.toggleShowAllAgents}>
                    {showAllAgents ? t("showInstalled") : t("showAll")}
                </button>
            </div>
            {agentList.some((agent) => !agent.installed) && (
                <p className="fine">{t(installHintKey())}</p>
            )}
            <div className="agent-grid">
                {shown.map((agent) => (
                    <AgentCard key={agent.id} agent={agent} user={user} connect={connect} />
                ))}
            </div>
            {installedAgents.length === 0 && !showAllAgents && (
                <p className="empty">{t("empty")}</p>
            )}
            <p className="fine">{t("safetyFine")}</p>
            {connect.dialogAgent && <ConfigureDialog user={user} dialog={connect} />}
        </section>
    );
}
