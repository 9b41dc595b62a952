// The signed-in account and what belongs to it: the sign-in state, the API key's information,
// balance, model catalog, agents, runtime, launch availability and model selections, with the
// shared message lines and the busy key. Runs the sign-in check and the account load, signs in
// and out, resets after a password change and refreshes the balance. Several views read this
// state, so the root component holds it and hands it on.

import { useCallback, useState } from "react";

import { useLocale } from "../texts/LocaleContext.jsx";
import { DesktopApi, errorText } from "./desktopApi.js";
import { useLiveAnswers } from "./lifecycle.js";

const SIGNED_OUT = { loggedIn: false, email: null };

// Turns a promise into one that always resolves, with the outcome.
function settle(promise) {
    return promise.then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
    );
}

// `onSessionChanged` is called when a sign-in, a sign-out or the reset after a password change
// changes who is signed in (the root component returns to its first view then).
export function useAccountSession({ onSessionChanged }) {
    const live = useLiveAnswers();
    const { messageText } = useLocale();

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
    const [noticeMessage, setNoticeMessage] = useState("");
    const [proxyError, setProxyError] = useState("");
    const [proxyStatus, setProxyStatus] = useState(null);

    // Loads everything of the signed-in account. The catalog and the agents start at once (the
    // launch status once the agents have answered); the account and the runtime wait for the
    // key. Each call settles by itself and what succeeded is stored; the load then rejects with
    // the first failure of the key, the catalog and the agents, in that order.
    const loadAccountData = useCallback(
        async (_email) => {
            setAccount(null);
            setKeyLoading(true);
            const catalogCall = settle(DesktopApi.catalog());
            const agentsCall = DesktopApi.agents();
            const agentsOutcome = settle(agentsCall);
            const launchOutcome = settle(agentsCall.then(() => DesktopApi.launchStatus()));

            const keyOutcome = await live(settle(DesktopApi.ensureKey()));
            setKeyInfo(keyOutcome.ok ? keyOutcome.value : null);
            setKeyLoading(false);

            const [accountResult, catalogResult, agentsResult, runtimeResult, launchResult] =
                await live(
                    Promise.all([
                        settle(DesktopApi.account()),
                        catalogCall,
                        agentsOutcome,
                        settle(DesktopApi.runtimeStatus()),
                        launchOutcome,
                    ]),
                );
            if (accountResult.ok) setAccount(accountResult.value);
            if (catalogResult.ok) setCatalogModels(catalogResult.value);
            if (runtimeResult.ok) setRuntime(runtimeResult.value);
            if (launchResult.ok) setLaunchStatusMap(launchResult.value);
            if (agentsResult.ok) setAgentList(agentsResult.value);
            const failed = [keyOutcome, catalogResult, agentsResult].find((outcome) => !outcome.ok);
            if (failed) throw failed.error;
        },
        [live],
    );

    // The start-up sign-in check; when signed in, the account load and the gateway state.
    const bootSession = useCallback(async () => {
        let answer;
        try {
            answer = await live(DesktopApi.sessionInfo());
        } catch (error) {
            setSession(SIGNED_OUT);
            setErrorMessage(errorText(error));
            return;
        }
        setSession(answer);
        if (!answer?.loggedIn) return;
        loadAccountData(answer.email).catch((error) => setErrorMessage(errorText(error)));
        live(DesktopApi.proxyStatus()).then(
            (status) => {
                setProxyStatus(status);
                setProxyError(status?.error ?? "");
            },
            (error) => setProxyError(errorText(error)),
        );
    }, [live, loadAccountData]);

    const signIn = async () => {
        setBusyKey("login");
        setErrorMessage("");
        setProxyError("");
        setNoticeMessage("");
        setAccount(null);
        try {
            const answer = await live(DesktopApi.startLogin());
            setSession(answer);
            onSessionChanged();
            await loadAccountData(answer?.email ?? null);
            setNoticeMessage(messageText("loginSuccess"));
        } catch (error) {
            setErrorMessage(errorText(error));
        } finally {
            setBusyKey("");
        }
    };

    const clearAccountState = () => {
        setSession(SIGNED_OUT);
        onSessionChanged();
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
            await live(DesktopApi.logout());
        } catch (error) {
            setErrorMessage(errorText(error));
            return;
        }
        clearAccountState();
        setKeyLoading(false);
        setRuntime(null);
        setNoticeMessage("");
        setProxyError("");
    };

    // After a password change the native side has already dropped the credentials.
    const resetAfterPasswordChange = () => {
        clearAccountState();
        setNoticeMessage(messageText("passwordChanged"));
    };

    // A failed refresh keeps the balance shown.
    const refreshAccount = () => {
        live(DesktopApi.account()).then(setAccount, () => {});
    };

    return {
        session,
        keyInfo,
        keyLoading,
        account,
        catalogModels,
        agentList,
        runtime,
        modelSelections,
        selectionsLoaded,
        launchStatusMap,
        busyKey,
        errorMessage,
        noticeMessage,
        proxyError,
        proxyStatus,
        bootSession,
        signIn,
        signOut,
        resetAfterPasswordChange,
        refreshAccount,
    };
}
