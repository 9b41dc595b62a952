// The signed-in account and what belongs to it: the sign-in state, the API key's information,
// balance, model catalog, agents, runtime, launch availability and model selections, with the
// shared message lines and the busy key. Runs the sign-in check and the account load, signs in
// and out, resets after a password change and refreshes the balance. Several views read this
// state, so the root component holds it and hands it on; the Connect view's actions change it
// through `update`, `beginBusy`/`endBusy` and `accountTurn`.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import {
    readModelSelections,
    selectionsAfterLoad,
    writeModelSelections,
} from "../connect/modelRules.js";
import { message } from "../texts/messages.js";
import { DesktopApi, errorText } from "./desktopApi.js";
import { useLiveAnswers } from "./lifecycle.js";
import {
    asAccount,
    asAgents,
    asCatalog,
    asKeyInfo,
    asLaunchStatus,
    asProxyStatus,
    asRuntime,
    asSession,
} from "./serviceData.js";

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

    const [session, setSession] = useState(null);
    const [keyInfo, setKeyInfo] = useState(null);
    const [keyLoading, setKeyLoading] = useState(false);
    // The last load asked for the key and was refused: there is no key information, but not
    // because none exists yet.
    const [keyFailed, setKeyFailed] = useState(false);
    const [account, setAccount] = useState(null);
    const [catalogModels, setCatalogModels] = useState([]);
    const [agentList, setAgentList] = useState([]);
    const [runtime, setRuntime] = useState(null);
    const [modelSelections, setModelSelections] = useState({});
    const [selectionsLoaded, setSelectionsLoaded] = useState(false);
    const [launchStatusMap, setLaunchStatusMap] = useState({});
    const [busyKey, setBusyKey] = useState("");
    // The two message lines hold messages (see messages.js), "" for none.
    const [errorMessage, setErrorMessage] = useState("");
    const [noticeMessage, setNoticeMessage] = useState("");
    const [proxyError, setProxyError] = useState("");
    const [proxyStatus, setProxyStatus] = useState(null);
    // The text of a sign-out that the native side could not complete (a credential is still
    // stored), shown until the next try or the next change of account.
    const [signOutError, setSignOutError] = useState("");

    // Every sign-in, sign-out and password reset starts a new account turn. Work started in an
    // earlier turn may still answer; `accountTurn()` gives it a test that is false once the turn
    // has passed, so an answer meant for one account never lands in another's state (and never
    // in the selections stored under another account's e-mail).
    const turn = useRef(0);
    const nextTurn = () => {
        turn.current += 1;
    };
    const accountTurn = useCallback(() => {
        const mine = turn.current;
        return () => mine === turn.current;
    }, []);

    // One action runs at a time, named by the busy key. Whoever sets the key gets a token and
    // clears the key only while it still owns it: an action that outlives a sign-out must not
    // re-enable the buttons of the action that took over (the sign-in's, for one).
    const busyOwner = useRef(null);
    const beginBusy = useCallback((key) => {
        const token = { key };
        busyOwner.current = token;
        setBusyKey(key);
        return token;
    }, []);
    const endBusy = useCallback((token) => {
        if (busyOwner.current !== token) return;
        busyOwner.current = null;
        setBusyKey("");
    }, []);
    const isBusy = useCallback(() => busyOwner.current !== null, []);

    // The selections are written whole after every change, once the account's load has merged
    // them; before that (and after a sign-out) nothing is written.
    const email = session?.email ?? null;
    useEffect(() => {
        if (selectionsLoaded && email) writeModelSelections(email, modelSelections);
    }, [selectionsLoaded, email, modelSelections]);

    // Loads everything of the signed-in account. The catalog and the agents start at once (the
    // launch status once the agents have answered); the account and the runtime wait for the
    // key. Each call settles by itself and what succeeded is stored; the load then rejects with
    // the first failure of the key, the catalog and the agents, in that order. A load that
    // outlives its account turn stores nothing and reports nothing.
    const loadAccountData = useCallback(
        async (forEmail) => {
            const current = accountTurn();
            const stored = readModelSelections(forEmail);
            setAccount(null);
            setKeyLoading(true);
            setKeyFailed(false);
            const catalogCall = settle(DesktopApi.catalog());
            const agentsCall = DesktopApi.agents();
            const agentsOutcome = settle(agentsCall);
            const launchOutcome = settle(agentsCall.then(() => DesktopApi.launchStatus()));

            const keyOutcome = await live(settle(DesktopApi.ensureKey()));
            if (current()) {
                setKeyInfo(keyOutcome.ok ? asKeyInfo(keyOutcome.value) : null);
                setKeyFailed(!keyOutcome.ok);
                setKeyLoading(false);
            }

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
            if (!current()) return;
            const catalog = catalogResult.ok ? asCatalog(catalogResult.value) : [];
            if (accountResult.ok) setAccount(asAccount(accountResult.value));
            if (catalogResult.ok) setCatalogModels(catalog);
            if (runtimeResult.ok) setRuntime(asRuntime(runtimeResult.value));
            if (launchResult.ok) setLaunchStatusMap(asLaunchStatus(launchResult.value));
            if (agentsResult.ok) {
                const agents = asAgents(agentsResult.value);
                setAgentList(agents);
                setModelSelections((inMemory) =>
                    selectionsAfterLoad(stored, inMemory, agents, catalog),
                );
                setSelectionsLoaded(true);
            }
            const failed = [keyOutcome, catalogResult, agentsResult].find((outcome) => !outcome.ok);
            if (failed) throw failed.error;
        },
        [live, accountTurn],
    );

    // The local gateway's state. Asked at start-up when signed in, and again whenever it may
    // have changed and is about to be shown: configuring Claude Desktop or Gemini CLI starts the
    // gateway, and Settings shows its state. (Asking also starts it when an API key is stored,
    // as at start-up.)
    const refreshProxyStatus = useCallback(() => {
        live(DesktopApi.proxyStatus()).then(
            (status) => {
                const known = asProxyStatus(status);
                setProxyStatus(known);
                setProxyError(known?.error ?? "");
            },
            (error) => setProxyError(errorText(error)),
        );
    }, [live]);

    // The start-up sign-in check; when signed in, the account load and the gateway state.
    const bootSession = useCallback(async () => {
        let answer;
        try {
            answer = asSession(await live(DesktopApi.sessionInfo()));
        } catch (error) {
            setSession(SIGNED_OUT);
            setErrorMessage(errorText(error));
            return;
        }
        setSession(answer);
        if (!answer.loggedIn) return;
        const current = accountTurn();
        loadAccountData(answer.email).catch((error) => {
            if (current()) setErrorMessage(errorText(error));
        });
        refreshProxyStatus();
    }, [live, accountTurn, loadAccountData, refreshProxyStatus]);

    const signIn = async () => {
        const busy = beginBusy("login");
        setErrorMessage("");
        setProxyError("");
        setNoticeMessage("");
        setAccount(null);
        try {
            const answer = asSession(await live(DesktopApi.startLogin()));
            nextTurn();
            const current = accountTurn();
            setSession(answer);
            onSessionChanged();
            await loadAccountData(answer.email);
            if (current()) setNoticeMessage(message("loginSuccess"));
        } catch (error) {
            setErrorMessage(errorText(error));
        } finally {
            endBusy(busy);
        }
    };

    const clearAccountState = () => {
        nextTurn();
        setSignOutError("");
        setSession(SIGNED_OUT);
        onSessionChanged();
        setKeyInfo(null);
        setKeyFailed(false);
        setAccount(null);
        setCatalogModels([]);
        setAgentList([]);
        setModelSelections({});
        setSelectionsLoaded(false);
        setLaunchStatusMap({});
    };

    // A failed sign-out leaves the device signed in, so the page stays signed in too and says so.
    const signOut = async () => {
        setSignOutError("");
        try {
            await live(DesktopApi.logout());
        } catch (error) {
            setSignOutError(errorText(error));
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
        setNoticeMessage(message("passwordChanged"));
    };

    // A failed refresh keeps the balance shown.
    const refreshAccount = () => {
        const current = accountTurn();
        live(DesktopApi.account()).then(
            (answer) => {
                if (current()) setAccount(asAccount(answer));
            },
            () => {},
        );
    };

    // What the Connect view's actions may change; each answer goes through the same reader as
    // the load's.
    const update = useMemo(
        () => ({
            catalog: (answer) => setCatalogModels(asCatalog(answer)),
            // A detection answer, or a change of the list held.
            agents: (change) =>
                setAgentList((list) =>
                    typeof change === "function" ? change(list) : asAgents(change),
                ),
            runtime: (answer) => setRuntime(asRuntime(answer)),
            launchStatus: (answer) => setLaunchStatusMap(asLaunchStatus(answer)),
            selections: setModelSelections,
            error: setErrorMessage,
            notice: setNoticeMessage,
        }),
        [],
    );

    return {
        session,
        keyInfo,
        keyLoading,
        keyFailed,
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
        signOutError,
        bootSession,
        signIn,
        signOut,
        resetAfterPasswordChange,
        refreshAccount,
        refreshProxyStatus,
        update,
        beginBusy,
        endBusy,
        isBusy,
        accountTurn,
    };
}
