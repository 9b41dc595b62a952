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
import { message, messageParts } from "../texts/messages.js";
import { DesktopApi, errorText, onServiceAnswer } from "./desktopApi.js";
import { storeBeforeLeaving } from "./leaving.js";
import { useLiveAnswers, useStableFunction } from "./lifecycle.js";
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

// The pauses before the account's missing parts are asked of the service again: the first, the
// longest (each failed try doubles the pause up to it), and the least time between two tries
// when something else says that the service may be back.
const FIRST_RETRY_MS = 5_000;
const LAST_RETRY_MS = 30_000;
const SOON_RETRY_GAP_MS = 10_000;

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
    // The load's catalog call has not answered yet (the cards' model lines say so meanwhile).
    const [catalogReading, setCatalogReading] = useState(false);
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

    // Parts of the account that only the service gives and that the last load or retry could not
    // get ({ key, catalog, account }; null when none is missing), and the retry of them: after a
    // pause that grows with each failed try, at once when the user asks or when the service has
    // just answered another call (the sign that it is back), but never two tries close together.
    const missing = useRef(null);
    const [accountIncomplete, setAccountIncomplete] = useState(false);
    const [retryingAccount, setRetryingAccount] = useState(false);
    // `running` is the account-turn test of the try under way (a try of an earlier account does
    // not hold up this one's).
    const retry = useRef({ timer: null, pause: FIRST_RETRY_MS, running: null, endedAt: 0 });
    // The error line the load (or a retry) wrote, which a retry may replace or clear; an action
    // that wrote the line since owns it.
    const loadError = useRef("");
    const [shownLoadError, setShownLoadError] = useState("");
    const showLoadError = useCallback((error) => {
        const text = errorText(error);
        loadError.current = text;
        setShownLoadError(text);
        setErrorMessage(text);
    }, []);

    const cancelRetry = useCallback(() => {
        clearTimeout(retry.current.timer);
        retry.current.timer = null;
    }, []);
    const scheduleRetry = useCallback(
        (pause, run) => {
            cancelRetry();
            retry.current.timer = setTimeout(run, pause);
        },
        [cancelRetry],
    );
    const noteMissing = useCallback((gaps) => {
        const any = gaps.key || gaps.catalog || gaps.account;
        missing.current = any ? gaps : null;
        setAccountIncomplete(any);
        return any;
    }, []);

    // The default models of the installed agents that have none, over a catalog that has just
    // arrived (the load gave them none while the catalog was missing).
    const completeSelections = useStableFunction((catalog) => {
        if (!selectionsLoaded) return;
        setModelSelections((inMemory) => selectionsAfterLoad({}, inMemory, agentList, catalog));
    });

    const retryMissing = useCallback(
        async function tryAgain() {
            const gaps = missing.current;
            const state = retry.current;
            if (!gaps || state.running?.()) return;
            cancelRetry();
            const current = accountTurn();
            state.running = current;
            setRetryingAccount(true);
            const catalogCall = gaps.catalog ? settle(live(DesktopApi.catalog())) : null;
            let keyOutcome = null;
            if (gaps.key) {
                keyOutcome = await settle(live(DesktopApi.ensureKey()));
                if (current() && keyOutcome.ok) {
                    setKeyInfo(asKeyInfo(keyOutcome.value));
                    setKeyFailed(false);
                }
            }
            const accountOutcome = gaps.account ? await settle(live(DesktopApi.account())) : null;
            const catalogOutcome = catalogCall ? await catalogCall : null;
            if (!current()) return;
            state.running = null;
            state.endedAt = performance.now();
            setRetryingAccount(false);
            if (accountOutcome?.ok) setAccount(asAccount(accountOutcome.value));
            if (catalogOutcome?.ok) {
                const catalog = asCatalog(catalogOutcome.value);
                setCatalogModels(catalog);
                completeSelections(catalog);
            }
            const stillMissing = noteMissing({
                key: gaps.key && !keyOutcome.ok,
                catalog: gaps.catalog && !catalogOutcome.ok,
                account: gaps.account && !accountOutcome.ok,
            });
            // The load's error line says what is still missing, and goes once nothing is.
            const failed = [keyOutcome, catalogOutcome].find((outcome) => outcome && !outcome.ok);
            const replacement = failed ? errorText(failed.error) : "";
            const previous = loadError.current;
            loadError.current = replacement;
            setShownLoadError(replacement);
            setErrorMessage((shown) =>
                shown === previous && previous !== "" ? replacement : shown,
            );
            if (stillMissing) {
                state.pause = Math.min(state.pause * 2, LAST_RETRY_MS);
                scheduleRetry(state.pause, tryAgain);
            } else {
                state.pause = FIRST_RETRY_MS;
            }
        },
        [live, accountTurn, cancelRetry, scheduleRetry, noteMissing, completeSelections],
    );

    // The Retry the user presses: at once, and the pauses start short again.
    const retryAccountNow = useCallback(() => {
        retry.current.pause = FIRST_RETRY_MS;
        retryMissing();
    }, [retryMissing]);

    // The service answered something, or the user came back to the window: worth a try now.
    useEffect(() => {
        const maybeNow = () => {
            const state = retry.current;
            if (!missing.current || state.running?.()) return;
            if (performance.now() - state.endedAt >= SOON_RETRY_GAP_MS) retryMissing();
        };
        const stopListening = onServiceAnswer(maybeNow);
        window.addEventListener("focus", maybeNow);
        return () => {
            stopListening();
            window.removeEventListener("focus", maybeNow);
            cancelRetry();
        };
    }, [retryMissing, cancelRetry]);

    // Loads everything of the signed-in account. What is local (the agents, their launch status
    // once the agents have answered, the runtime) is asked at once and shown as soon as it
    // answers, whatever the service does; so are the catalog and, once the key has settled, the
    // account. Each call settles by itself; the model selections are completed once the agents and
    // the catalog have settled. The load then rejects with the first failure of the key, the
    // catalog and the agents, in that order, and what the service did not give is tried again
    // later. A load that outlives its account turn stores nothing and reports nothing.
    const loadAccountData = useCallback(
        async (forEmail) => {
            const current = accountTurn();
            const stored = readModelSelections(forEmail);
            cancelRetry();
            noteMissing({});
            setAccount(null);
            setKeyLoading(true);
            setKeyFailed(false);
            // Settles with the outcome, storing a success at once while the turn lasts.
            const keep = (call, store) =>
                settle(live(call)).then((outcome) => {
                    if (outcome.ok && current()) store(outcome.value);
                    return outcome;
                });
            setCatalogReading(true);
            const catalogOutcome = keep(DesktopApi.catalog(), (value) =>
                setCatalogModels(asCatalog(value)),
            ).then((outcome) => {
                if (current()) setCatalogReading(false);
                return outcome;
            });
            const agentsCall = DesktopApi.agents();
            const agentsOutcome = keep(agentsCall, (value) => setAgentList(asAgents(value)));
            const launchOutcome = keep(
                agentsCall.then(() => DesktopApi.launchStatus()),
                (value) => setLaunchStatusMap(asLaunchStatus(value)),
            );
            const runtimeOutcome = keep(DesktopApi.runtimeStatus(), (value) =>
                setRuntime(asRuntime(value)),
            );
            const selectionsDone = Promise.all([agentsOutcome, catalogOutcome]).then(
                ([agentsResult, catalogResult]) => {
                    if (!agentsResult.ok || !current()) return;
                    const agents = asAgents(agentsResult.value);
                    const catalog = catalogResult.ok ? asCatalog(catalogResult.value) : [];
                    setModelSelections((inMemory) =>
                        selectionsAfterLoad(stored, inMemory, agents, catalog),
                    );
                    setSelectionsLoaded(true);
                },
            );

            const keyOutcome = await live(settle(DesktopApi.ensureKey()));
            if (current()) {
                setKeyInfo(keyOutcome.ok ? asKeyInfo(keyOutcome.value) : null);
                setKeyFailed(!keyOutcome.ok);
                setKeyLoading(false);
            }
            const accountOutcome = keep(DesktopApi.account(), (value) =>
                setAccount(asAccount(value)),
            );

            const [accountResult, catalogResult, agentsResult] = await live(
                Promise.all([
                    accountOutcome,
                    catalogOutcome,
                    agentsOutcome,
                    runtimeOutcome,
                    launchOutcome,
                    selectionsDone,
                ]),
            );
            if (!current()) return;
            retry.current.endedAt = performance.now();
            retry.current.pause = FIRST_RETRY_MS;
            const incomplete = noteMissing({
                key: !keyOutcome.ok,
                catalog: !catalogResult.ok,
                account: !accountResult.ok,
            });
            if (incomplete) scheduleRetry(FIRST_RETRY_MS, retryMissing);
            const failed = [keyOutcome, catalogResult, agentsResult].find((outcome) => !outcome.ok);
            if (failed) throw failed.error;
        },
        [live, accountTurn, cancelRetry, noteMissing, scheduleRetry, retryMissing],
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
            if (current()) showLoadError(error);
        });
        refreshProxyStatus();
    }, [live, accountTurn, loadAccountData, refreshProxyStatus, showLoadError]);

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
            try {
                await loadAccountData(answer.email);
                if (current()) setNoticeMessage(message("loginSuccess"));
            } catch (error) {
                if (current()) showLoadError(error);
            }
        } catch (error) {
            setErrorMessage(errorText(error));
        } finally {
            endBusy(busy);
        }
    };

    // Whatever the signed-in session said on its message lines goes with it.
    const clearAccountState = () => {
        nextTurn();
        cancelRetry();
        noteMissing({});
        setRetryingAccount(false);
        loadError.current = "";
        setShownLoadError("");
        setErrorMessage("");
        setSignOutError("");
        setSession(SIGNED_OUT);
        onSessionChanged();
        setKeyInfo(null);
        setKeyFailed(false);
        setAccount(null);
        setCatalogModels([]);
        setCatalogReading(false);
        setAgentList([]);
        setModelSelections({});
        setSelectionsLoaded(false);
        setLaunchStatusMap({});
    };

    // A failed sign-out leaves the device signed in, so the page stays signed in too and says so.
    // What the page holds of the account (the open canvas) is stored first: when it cannot be,
    // the account stays signed in and the line says why.
    const signOut = async () => {
        setSignOutError("");
        const unsaved = await live(storeBeforeLeaving());
        if (unsaved.length > 0) {
            setSignOutError(messageParts(unsaved));
            return;
        }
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
        catalogReading,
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
        accountIncomplete,
        retryingAccount,
        // The error line is the load's, about what the service did not give: Retry belongs there.
        retryOffered: accountIncomplete && shownLoadError !== "" && errorMessage === shownLoadError,
        retryAccountNow,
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
