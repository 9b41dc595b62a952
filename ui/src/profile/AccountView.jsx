// The Account view: the signed-in e-mail, the balance, the masked API key and the Node.js version,
// a second Sign out, and the password change. The typed passwords live only as long as the view.

import { useRef, useState } from "react";

import { DesktopApi, errorText } from "../shell/desktopApi.js";
import { balanceText, orDash } from "../shell/displayText.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { hasMessage, message } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { BoxText } from "../texts/WholeText.jsx";

// Counted in UTF-16 code units of the text as typed; spaces count.
export const PASSWORD_MIN_LENGTH = 6;

function AccountCard({ caption, value, mono = false }) {
    return (
        <div className="account-card">
            <span className="muted">{caption}</span>
            <BoxText as="strong" className={mono ? "mono" : undefined} text={value} />
        </div>
    );
}

function PasswordField({ label, autoComplete, value, onChange }) {
    return (
        <label className="field">
            {label}
            <input
                className="text-input"
                type="password"
                autoComplete={autoComplete}
                value={value}
                onChange={(event) => onChange(event.target.value)}
            />
        </label>
    );
}

function PasswordCard({ onPasswordChanged }) {
    const { t } = useLocale();
    const [oldPassword, setOldPassword] = useState("");
    const [newPassword, setNewPassword] = useState("");
    const [confirmation, setConfirmation] = useState("");
    const [passwordBusy, setPasswordBusy] = useState(false);
    const [passwordError, setPasswordError] = useState("");
    // Set before the first await, so a second press can never send a second change.
    const running = useRef(false);

    // The length comes first, so a short password is reported even when the confirmation
    // differs. The current password is the service's to judge.
    //
    // The answer is handled even when the user has left this view meanwhile: a change that
    // succeeded has removed the stored credentials on the native side, so the page must sign
    // out whatever it shows. (The form's own state of a view that has gone is simply dropped.)
    const submitPasswordChange = async () => {
        if (running.current) return;
        setPasswordError("");
        if (newPassword.length < PASSWORD_MIN_LENGTH) {
            setPasswordError(message("passwordMin"));
            return;
        }
        if (newPassword !== confirmation) {
            setPasswordError(message("passwordMismatch"));
            return;
        }
        running.current = true;
        setPasswordBusy(true);
        try {
            await DesktopApi.changePassword(oldPassword, newPassword);
        } catch (error) {
            setPasswordError(errorText(error));
            return;
        } finally {
            running.current = false;
            setPasswordBusy(false);
        }
        setOldPassword("");
        setNewPassword("");
        setConfirmation("");
        onPasswordChanged();
    };

    return (
        <div className="password-card">
            <h2>{t("meChangePassword")}</h2>
            <div className="password-grid">
                <PasswordField
                    label={t("oldPassword")}
                    autoComplete="current-password"
                    value={oldPassword}
                    onChange={setOldPassword}
                />
                <PasswordField
                    label={t("newPassword")}
                    autoComplete="new-password"
                    value={newPassword}
                    onChange={setNewPassword}
                />
                <PasswordField
                    label={t("confirmPassword")}
                    autoComplete="new-password"
                    value={confirmation}
                    onChange={setConfirmation}
                />
            </div>
            {hasMessage(passwordError) && <MessageLine className="error" message={passwordError} />}
            <button
                type="button"
                className="primary"
                disabled={passwordBusy}
                onClick={submitPasswordChange}
            >
                {passwordBusy ? t("changingPassword") : t("changePassword")}
            </button>
        </div>
    );
}

export function AccountView({ session, account, keyInfo, runtime, onLogout, onPasswordChanged }) {
    const { t } = useLocale();
    const email = orDash(session?.email ?? account?.email);
    const runtimeText = runtime ? `Node ${orDash(runtime.nodeVersion)}` : "—";
    return (
        <section className="content page">
            <div className="page-heading">
                <h1>{t("meTitle")}</h1>
                <button type="button" className="link" onClick={onLogout}>
                    {t("logout")}
                </button>
            </div>
            <div className="account-grid">
                <AccountCard caption={t("meEmail")} value={email} />
                <AccountCard caption={t("meBalance")} value={balanceText(account)} />
                <AccountCard caption={t("meApiKey")} value={orDash(keyInfo?.keyMasked)} mono />
                <AccountCard caption={t("runtimeLabel")} value={runtimeText} mono />
            </div>
            <PasswordCard onPasswordChanged={onPasswordChanged} />
        </section>
    );
}
