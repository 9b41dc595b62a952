// The pieces of the main frame that the shell draws itself: the top bar, the signed-out and
// loading screens and the navigation.

import { Blocks, LayoutDashboard, Settings, UserRound } from "lucide-react";

import { LanguageSelect } from "../texts/LanguageSelect.jsx";
import { useLocale } from "../texts/LocaleContext.jsx";
import { hasMessage, renderMessage } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { BoxText } from "../texts/WholeText.jsx";
import { balanceText } from "./displayText.js";

export const VIEWS = [
    { id: "connect", labelKey: "navConnect", Icon: LayoutDashboard },
    { id: "canvas", labelKey: "navCanvas", Icon: Blocks },
    { id: "settings", labelKey: "navSettings", Icon: Settings },
    { id: "me", labelKey: "navMe", Icon: UserRound },
];

export function TopBar({ session, account, onLogout }) {
    const { t } = useLocale();
    const balance = `${t("balanceLabel")} ${balanceText(account)}`;
    return (
        <header className="topbar">
            <div className="brand">
                <div className="brand-mark">Kavrel</div>
                <div>
                    <strong>Kavrelon Desktop</strong>
                    <span className="muted">{t("appSubtitle")}</span>
                </div>
            </div>
            <div className="topbar-actions">
                <LanguageSelect label={t("language")} />
                {session?.loggedIn && (
                    <div className="account">
                        <span className="balance-pill" title={t("balanceLabel")}>
                            {balance}
                        </span>
                        <BoxText className="account-email" text={session.email} />
                        <button type="button" className="link" onClick={onLogout}>
                            {t("logout")}
                        </button>
                    </div>
                )}
            </div>
        </header>
    );
}

// A sign-out that could not complete: in the chosen language, then why: the native text as it
// came, or the message of what the page could not store first.
export function SignOutFailure({ text }) {
    const { t, locale } = useLocale();
    return (
        <div className="signout-failure" role="alert">
            <strong>{t("signOutIncomplete")}</strong>
            <span>{typeof text === "string" ? text : renderMessage(text, locale)}</span>
        </div>
    );
}

export function LoadingScreen() {
    const { t } = useLocale();
    return (
        <section className="hero">
            <p className="muted">{t("loadingSession")}</p>
        </section>
    );
}

export function SignInScreen({ busyKey, errorMessage, noticeMessage, onSignIn }) {
    const { t } = useLocale();
    const signingIn = busyKey === "login";
    return (
        <section className="hero">
            <p className="eyebrow">{t("heroEyebrow")}</p>
            <h1>{t("heroTitle")}</h1>
            <p className="lead">{t("heroLead")}</p>
            <ol className="steps">
                <li>{t("step1")}</li>
                <li>{t("step2")}</li>
                <li>{t("step3")}</li>
            </ol>
            {hasMessage(noticeMessage) && (
                <MessageLine className="notice" message={noticeMessage} />
            )}
            {hasMessage(errorMessage) && <MessageLine className="error" message={errorMessage} />}
            <button type="button" className="primary" disabled={signingIn} onClick={onSignIn}>
                {signingIn ? t("waitingBrowser") : t("loginButton")}
            </button>
            <p className="fine">{t("loginFine")}</p>
        </section>
    );
}

export function Sidebar({ view, onChange }) {
    const { t } = useLocale();
    return (
        <aside className="sidebar">
            <div className="sidebar-label">KAVRELON</div>
            <nav className="sidebar-nav">
                {VIEWS.map(({ id, labelKey, Icon }) => (
                    <button
                        key={id}
                        type="button"
                        className={id === view ? "sidebar-item active" : "sidebar-item"}
                        onClick={() => onChange(id)}
                    >
                        <Icon className="h-4 w-4" aria-hidden="true" />
                        {t(labelKey)}
                    </button>
                ))}
            </nav>
        </aside>
    );
}
