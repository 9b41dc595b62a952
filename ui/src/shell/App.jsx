// The root component: holds the signed-in account's state, runs the start-up calls (sign-in
// check, update check, the account load), signs in and out, and chooses the one screen that
// fills the window. The views get their state and actions from here.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import {
    detectLocale,
    joinNames,
    pageLanguage,
    readStoredLocale,
    storeLocale,
    translate,
} from "../texts/i18n.js";
import { LanguageGate } from "../texts/LanguageGate.jsx";
import { DesktopApi, errorText } from "./desktopApi.js";
import { EmptyView, LoadingScreen, Sidebar, SignInScreen, TopBar } from "./Frame.jsx";
import { hasInstaller, readUpdateCache, writeUpdateCache } from "./updateCache.js";
import { ForceUpdateScreen, UpdateBanner, UpdateCheckScreen } from "./UpdateScreens.jsx";

const SIGNED_OUT = { loggedIn: false, email: null };

// Turns a promise into one that always resolves, with the outcome.
function settle(promise) {
    return promise.then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
    );
}

export function App() {
    const [locale, setLocale] = useState(detectLocale);
    const [languageChosen, setLanguageChosen] = useState(() => readStoredLocale() !== null);
    const t = useMemo(() => (key, values) => translate(locale, key, values), [locale]);

    const [session, setSession] = useState(null);
    const [keyInfo, setKeyInfo] = useState(null);
    const [keyLoading, setKeyLoading] = useState(false);
    const [account, setAccount] = useState(null);
    const [catalogModels, setCatalogModels] = useState([]);
    const [agentList, setAgentList] = useState([]);
    const [runtime, setRuntime] = useState(null);
    const [modelSelections, setModelSelections] = useState({});
    const [selectionsLoaded, setSelectionsLoaded] = useState(false);
    const [launchStatusMap, setLaunchStatusMap] = useState({});
    const [busyKey, setBusyKey] = useState("");
    const [errorMessage, setErrorMessage] = useState("");
    const [proxyError, setProxyError] = useState("");
    const [proxyStatus, setProxyStatus] = useState(null);
    const [view, setView] = useState("connect");
    const [noticeMessage, setNoticeMessage] = useState("");
    const [showAllAgents, setShowAllAgents] = useState(true);

    const [updateInfo, setUpdateInfo] = useState(null);
    const [updateChecked, setUpdateChecked] = useState(false);
    const [updateError, setUpdateError] = useState("");
    const [updateInstalling, setUpdateInstalling] = useState(false);
    const [updateMessage, setUpdateMessage] = useState("");
    const [updateDismissed, setUpdateDismissed] = useState(false);
    const [appVersion, setAppVersion] = useState("");
    // Whether the running check takes the whole window (start-up and Retry) or leaves the
    // normal layout on screen (a check started from Settings).
    const [updateCheckCovers, setUpdateCheckCovers] = useState(true);

    // Answers that arrive after the page has gone are dropped.
    const alive = useRef(true);
    useEffect(() => {
        alive.current = true;
        return () => {
            alive.current = false;
        };
    }, []);

    // Messages are finished text in the language of the moment they are made.
    const localeRef = useRef(locale);
    localeRef.current = locale;
    const text = useCallback((key, values) => translate(localeRef.current, key, values), []);

    useEffect(() => {
        document.documentElement.lang = pageLanguage(locale);
    }, [locale]);

    const loadAccountData = useCallback(async (_email) => {
        setAccount(null);
        setKeyLoading(true);
        const catalogCall = settle(DesktopApi.catalog());
        const agentsCall = DesktopApi.agents();
        const agentsOutcome = settle(agentsCall);
        const launchOutcome = settle(agentsCall.then(() => DesktopApi.launchStatus()));

        let keyError = null;
        try {
            const key = await DesktopApi.ensureKey();
            if (alive.current) setKeyInfo(key);
        } catch (error) {
            keyError = { error };
            if (alive.current) setKeyInfo(null);
        }
        if (alive.current) setKeyLoading(false);

        const [accountResult, catalogResult, agentsResult, runtimeResult, launchResult] =
            await Promise.all([
                settle(DesktopApi.account()),
                catalogCall,
                agentsOutcome,
                settle(DesktopApi.runtimeStatus()),
                launchOutcome,
            ]);
        if (alive.current) {
            if (accountResult.ok) setAccount(accountResult.value);
            if (catalogResult.ok) setCatalogModels(catalogResult.value);
            if (runtimeResult.ok) setRuntime(runtimeResult.value);
            if (launchResult.ok) setLaunchStatusMap(launchResult.value);
            if (agentsResult.ok) setAgentList(agentsResult.value);
        }
        if (keyError) throw keyError.error;
        if (!catalogResult.ok) throw catalogResult.error;
        if (!agentsResult.ok) throw agentsResult.error;
    }, []);

    const bootSession = useCallback(async () => {
        let answer;
        try {
            answer = await DesktopApi.sessionInfo();
        } catch (error) {
            if (!alive.current) return;
            setSession(SIGNED_OUT);
            setErrorMessage(errorText(error));
            return;
        }
        if (!alive.current) return;
        setSession(answer);
        if (!answer?.loggedIn) return;
        loadAccountData(answer.email).catch((error) => {
            if (alive.current) setErrorMessage(errorText(error));
        });
        DesktopApi.proxyStatus().then(
            (status) => {
                if (!alive.current) return;
                setProxyStatus(status);
                setProxyError(status?.error ?? "");
            },
            (error) => {
                if (alive.current) setProxyError(errorText(error));
            },
        );
    }, [loadAccountData]);

    const checkForUpdates = useCallback(async (covering) => {
        setUpdateCheckCovers(covering);
        setUpdateChecked(false);
        setUpdateError("");
        try {
            const info = await DesktopApi.updateStatus();
            if (!alive.current) return;
            setUpdateInfo(info);
            writeUpdateCache(info);
        } catch (error) {
            let version = "";
            try {
                const answer = await DesktopApi.appVersion();
                if (typeof answer === "string") version = answer;
            } catch {
                version = "";
            }
            if (!alive.current) return;
            const cached = readUpdateCache();
            if (cached && version !== "" && cached.currentVersion === version) {
                setUpdateInfo(
                    cached.forceUpdate === true ? cached : { ...cached, updateAvailable: false },
                );
            }
            setUpdateError(errorText(error));
        }
        setUpdateChecked(true);
    }, []);

    // Start-up: the sign-in check, then at once the update check and the version, none waiting
    // for another. The ref keeps a development double-mount from starting them twice.
    const started = useRef(false);
    useEffect(() => {
        if (started.current) return;
        started.current = true;
        bootSession();
        checkForUpdates(true);
        DesktopApi.appVersion().then(
            (version) => {
                if (alive.current && typeof version === "string") setAppVersion(version);
            },
            () => {},
        );
    }, [bootSession, checkForUpdates]);

    const chooseLanguage = (id) => {
        storeLocale(id);
        setLocale(id);
        setLanguageChosen(true);
    };

    const changeLanguage = (id) => {
        storeLocale(id);
        setLocale(id);
    };

    const signIn = async () => {
        setBusyKey("login");
        setErrorMessage("");
        setProxyError("");
        setNoticeMessage("");
        setAccount(null);
        try {
            const answer = await DesktopApi.startLogin();
            if (!alive.current) return;
            setSession(answer);
            setView("connect");
            await loadAccountData(answer?.email ?? null);
            if (alive.current) setNoticeMessage(text("loginSuccess"));
        } catch (error) {
            if (alive.current) setErrorMessage(errorText(error));
        } finally {
            if (alive.current) setBusyKey("");
        }
    };

    const clearAccountState = () => {
        setSession(SIGNED_OUT);
        setView("connect");
        setKeyInfo(null);
        setAccount(null);
        setCatalogModels([]);
        setAgentList([]);
        setModelSelections({});
        setSelectionsLoaded(false);
        setLaunchStatusMap({});
    };

    const signOut = async () => {
        try {
            await DesktopApi.logout();
        } catch (error) {
            if (alive.current) setErrorMessage(errorText(error));
            return;
        }
        if (!alive.current) return;
        clearAccountState();
        setKeyLoading(false);
        setRuntime(null);
        setNoticeMessage("");
        setProxyError("");
    };

    // After a password change the native side has already dropped the credentials.
    const resetAfterPasswordChange = () => {
        clearAccountState();
        setNoticeMessage(text("passwordChanged"));
    };

    const refreshAccount = () => {
        DesktopApi.account().then(
            (answer) => {
                if (alive.current) setAccount(answer);
            },
            () => {},
        );
    };

    const installAppUpdate = async () => {
        if (!hasInstaller(updateInfo)) {
            setUpdateMessage(text("updateUnavailable"));
            return;
        }
        setUpdateInstalling(true);
        setUpdateMessage("");
        try {
            await DesktopApi.installUpdate();
            if (!alive.current) return;
            setUpdateMessage(text("updateOpened"));
            setUpdateDismissed(true);
        } catch (error) {
            if (alive.current) setUpdateMessage(`${text("updateFailed")}: ${errorText(error)}`);
        } finally {
            if (alive.current) setUpdateInstalling(false);
        }
    };

    const quit = () => {
        DesktopApi.quit().catch(() => {});
    };

    if (!languageChosen) {
        return <LanguageGate locale={locale} t={t} onChoose={chooseLanguage} />;
    }
    if (!updateChecked && updateCheckCovers) {
        return <UpdateCheckScreen t={t} />;
    }
    if (updateInfo?.forceUpdate === true) {
        return (
            <ForceUpdateScreen
                t={t}
                locale={locale}
                onLocaleChange={changeLanguage}
                updateInfo={updateInfo}
                updateError={updateError}
                updateMessage={updateMessage}
                updateInstalling={updateInstalling}
                onInstall={installAppUpdate}
                onRetry={() => checkForUpdates(true)}
                onQuit={quit}
            />
        );
    }

    // What each view is given; the views that are not part of the page yet stand in as empty
    // views with the same properties.
    const viewProps = {
        connect: {
            t,
            locale,
            joinNames: (names) => joinNames(names, locale),
            keyInfo,
            keyLoading,
            runtime,
            catalogModels,
            agentList,
            installedAgents: agentList.filter((agent) => agent.installed),
            showAllAgents,
            onShowAllAgents: setShowAllAgents,
            modelSelections,
            selectionsLoaded,
            launchStatusMap,
            busyKey,
            errorMessage,
            proxyError,
            noticeMessage,
        },
        canvas: {
            t,
            locale,
            accountEmail: account?.email ?? session?.email ?? null,
            onBalanceChanged: refreshAccount,
        },
        settings: {
            locale,
            onLocaleChange: changeLanguage,
            runtime,
            proxyStatus,
            proxyError,
            updateInfo,
            appVersion,
            updateChecking: !updateChecked,
            onCheckUpdate: () => {
                checkForUpdates(false);
            },
            t,
        },
        me: {
            session,
            account,
            keyInfo,
            runtime,
            onLogout: signOut,
            onPasswordChanged: resetAfterPasswordChange,
            t,
        },
    };

    let content;
    if (session === null) {
        content = <LoadingScreen t={t} />;
    } else if (!session.loggedIn) {
        content = (
            <SignInScreen
                t={t}
                busyKey={busyKey}
                errorMessage={errorMessage}
                noticeMessage={noticeMessage}
                onSignIn={signIn}
            />
        );
    } else {
        content = (
            <div className="app-shell">
                <Sidebar view={view} onChange={setView} t={t} />
                <div className="workspace">
                    <EmptyView key={view} view={view} {...viewProps[view]} />
                </div>
            </div>
        );
    }

    return (
        <main className="app">
            <TopBar
                t={t}
                locale={locale}
                onLocaleChange={changeLanguage}
                session={session}
                account={account}
                onLogout={signOut}
            />
            {updateInfo?.updateAvailable === true && !updateDismissed && (
                <UpdateBanner
                    t={t}
                    updateInfo={updateInfo}
                    updateInstalling={updateInstalling}
                    onInstall={installAppUpdate}
                    onLater={() => setUpdateDismissed(true)}
                />
            )}
            {updateMessage !== "" && <p className="notice">{updateMessage}</p>}
            {content}
        </main>
    );
}
