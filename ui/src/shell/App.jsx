// The root component: the language for the whole page, the state that several views share (the
// signed-in account from `useAccountSession`, the update check from `useUpdateCheck`), the
// start-up calls, the choice of the one screen that fills the window, and the page's answer to
// the shell before the window goes (`leaving.js`), with the dialog that says what could not be
// stored.

import { useEffect, useState } from "react";

import { CanvasView } from "../canvas/CanvasView.jsx";
import { stopAllPollLoops } from "../canvas/pollTickets.js";
import { ConnectView } from "../connect/ConnectView.jsx";
import { useConnect } from "../connect/useConnect.js";
import { AccountView } from "../profile/AccountView.jsx";
import { SettingsView } from "../settings/SettingsView.jsx";
import { LanguageGate } from "../texts/LanguageGate.jsx";
import { LocaleProvider, useLocale } from "../texts/LocaleContext.jsx";
import { LoadingScreen, Sidebar, SignInScreen, SignOutFailure, TopBar } from "./Frame.jsx";
import { useStartOnce } from "./lifecycle.js";
import { useAccountSession } from "./useAccountSession.js";
import { useUpdateCheck } from "./useUpdateCheck.js";
import { LeaveFailureDialog } from "./LeaveFailure.jsx";
import { answerShellBeforeLeaving } from "./leaving.js";
import { ForceUpdateScreen, UpdateCheckScreen, UpdateNotices } from "./UpdateScreens.jsx";
import { ViewBoundary } from "./ViewBoundary.jsx";

export function App() {
    useEffect(() => answerShellBeforeLeaving(), []);
    return (
        <LocaleProvider>
            <Screens />
            <LeaveFailureDialog />
        </LocaleProvider>
    );
}

// The first that applies: the language gate, the update check that covers the window, the
// forced update, else the main frame. The start-up calls run behind whichever shows.
function Screens() {
    const { languageChosen } = useLocale();
    const [view, setView] = useState("connect");
    // A change of account returns to Connect with the configure dialog closed, and no canvas
    // task is polled on. (`connect` is only read when the callback runs, after this render has
    // finished.)
    const user = useAccountSession({
        onSessionChanged: () => {
            stopAllPollLoops();
            setView("connect");
            connect.resetDialog();
        },
    });
    const connect = useConnect(user);
    const update = useUpdateCheck();

    // The sign-in check first, then at once the update check and the version, none waiting for
    // another.
    useStartOnce(() => {
        user.bootSession();
        update.checkAtStart();
    });

    // Settings shows the local gateway as it is now: it may have started since it was last
    // asked (configuring Claude Desktop or Gemini CLI starts it).
    const signedIn = user.session?.loggedIn === true;
    const refreshProxyStatus = user.refreshProxyStatus;
    useEffect(() => {
        if (signedIn && view === "settings") refreshProxyStatus();
    }, [signedIn, view, refreshProxyStatus]);

    if (!languageChosen) return <LanguageGate />;
    if (update.coversWindow) return <UpdateCheckScreen />;
    if (update.forced) return <ForceUpdateScreen update={update} />;
    return (
        <main className="app">
            <TopBar session={user.session} account={user.account} onLogout={user.signOut} />
            <UpdateNotices update={update} />
            {user.signOutError !== "" && <SignOutFailure text={user.signOutError} />}
            {user.session === null ? (
                <LoadingScreen />
            ) : !user.session.loggedIn ? (
                <SignInScreen
                    busyKey={user.busyKey}
                    errorMessage={user.errorMessage}
                    noticeMessage={user.noticeMessage}
                    onSignIn={user.signIn}
                />
            ) : (
                <div className="app-shell">
                    <Sidebar view={view} onChange={setView} />
                    <div className="workspace">
                        <ViewBoundary key={view}>
                            <CurrentView
                                view={view}
                                user={user}
                                connect={connect}
                                update={update}
                            />
                        </ViewBoundary>
                    </div>
                </div>
            )}
        </main>
    );
}

// The view named by `view`, given what it needs of the shared state; a view that is left is
// discarded with the state it keeps itself.
function CurrentView({ view, user, connect, update }) {
    switch (view) {
        case "canvas":
            return (
                <CanvasView
                    accountEmail={user.account?.email ?? user.session?.email ?? null}
                    onBalanceChanged={user.refreshAccount}
                />
            );
        case "settings":
            return (
                <SettingsView
                    runtime={user.runtime}
                    proxyStatus={user.proxyStatus}
                    proxyError={user.proxyError}
                    updateInfo={update.updateInfo}
                    updateError={update.updateError}
                    appVersion={update.appVersion}
                    updateChecking={update.updateChecking}
                    onCheckUpdate={update.checkInBackground}
                />
            );
        case "me":
            return (
                <AccountView
                    session={user.session}
                    account={user.account}
                    keyInfo={user.keyInfo}
                    runtime={user.runtime}
                    onLogout={user.signOut}
                    onPasswordChanged={user.resetAfterPasswordChange}
                />
            );
        default:
            return <ConnectView user={user} connect={connect} />;
    }
}
