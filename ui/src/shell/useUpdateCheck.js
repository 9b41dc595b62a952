// The application's own update: the check (at start, from the forced-update screen's Retry and
// from Settings), the fallback to the last cached answer when a check fails, the install of the
// downloaded installer (with the command to install it by hand when no installer could open it),
// the banner's Later, the closing of the install outcome, and the version text.

import { useCallback, useState } from "react";

import { labelled, message } from "../texts/messages.js";
import { DesktopApi, errorText } from "./desktopApi.js";
import { useLiveAnswers } from "./lifecycle.js";
import { hasInstaller, readUpdateCache, writeUpdateCache } from "./updateCache.js";

// The native side puts this between the reason an installer could not be opened and the command
// that installs the downloaded package from a terminal.
const MANUAL_INSTALL_MARK = "; install it with: ";

// An install error split into its reason and the manual command (empty when it names none).
export function splitManualInstall(text) {
    const at = text.lastIndexOf(MANUAL_INSTALL_MARK);
    if (at < 0) return { reason: text, command: "" };
    return { reason: text.slice(0, at), command: text.slice(at + MANUAL_INSTALL_MARK.length) };
}

export function useUpdateCheck() {
    const live = useLiveAnswers();

    const [updateInfo, setUpdateInfo] = useState(null);
    const [updateChecked, setUpdateChecked] = useState(false);
    const [updateError, setUpdateError] = useState("");
    const [updateInstalling, setUpdateInstalling] = useState(false);
    // The outcome of the last install, as a message (messages.js); "" for none.
    const [updateMessage, setUpdateMessage] = useState("");
    // Whether that outcome is a failure (drawn as an error, not as a notice).
    const [updateFailed, setUpdateFailed] = useState(false);
    // The command that installs the downloaded package by hand, when no installer opened it.
    const [updateCommand, setUpdateCommand] = useState("");
    const [updateDismissed, setUpdateDismissed] = useState(false);
    const [appVersion, setAppVersion] = useState("");
    // Whether the running check takes the whole window (start-up and Retry) or leaves the
    // normal layout on screen (a check started from Settings).
    const [updateCheckCovers, setUpdateCheckCovers] = useState(true);

    // A failed check falls back to the cached answer of the running version: a forced update
    // stays forced, an available one is not offered again.
    const checkForUpdates = useCallback(
        async (covering) => {
            setUpdateCheckCovers(covering);
            setUpdateChecked(false);
            setUpdateError("");
            try {
                const info = await live(DesktopApi.updateStatus());
                setUpdateInfo(info);
                writeUpdateCache(info);
            } catch (error) {
                let version = "";
                try {
                    const answer = await live(DesktopApi.appVersion());
                    if (typeof answer === "string") version = answer;
                } catch {
                    version = "";
                }
                const cached = readUpdateCache();
                if (cached && version !== "" && cached.currentVersion === version) {
                    const forced = cached.forceUpdate === true;
                    setUpdateInfo(forced ? cached : { ...cached, updateAvailable: false });
                }
                setUpdateError(errorText(error));
            }
            setUpdateChecked(true);
        },
        [live],
    );

    // The start-up check, covering the window, and the version text beside it.
    const checkAtStart = useCallback(() => {
        checkForUpdates(true);
        live(DesktopApi.appVersion()).then(
            (version) => {
                if (typeof version === "string") setAppVersion(version);
            },
            () => {},
        );
    }, [checkForUpdates, live]);

    const installAppUpdate = async () => {
        if (!hasInstaller(updateInfo)) {
            setUpdateMessage(message("updateUnavailable"));
            setUpdateFailed(false);
            return;
        }
        setUpdateInstalling(true);
        setUpdateMessage("");
        setUpdateFailed(false);
        setUpdateCommand("");
        try {
            await live(DesktopApi.installUpdate());
            setUpdateMessage(message("updateOpened"));
            setUpdateDismissed(true);
        } catch (error) {
            const { reason, command } = splitManualInstall(errorText(error));
            setUpdateMessage(labelled(message("updateFailed"), reason));
            setUpdateFailed(true);
            setUpdateCommand(command);
        } finally {
            setUpdateInstalling(false);
        }
    };

    return {
        updateInfo,
        updateError,
        updateMessage,
        updateFailed,
        updateCommand,
        updateInstalling,
        appVersion,
        updateChecking: !updateChecked,
        coversWindow: !updateChecked && updateCheckCovers,
        forced: updateInfo?.forceUpdate === true,
        bannerShown: updateInfo?.updateAvailable === true && !updateDismissed,
        checkAtStart,
        // Retry on the forced-update screen: the check covers the window.
        retry: () => {
            checkForUpdates(true);
        },
        // From Settings: the normal layout stays while the check runs.
        checkInBackground: () => {
            checkForUpdates(false);
        },
        installAppUpdate,
        dismiss: () => setUpdateDismissed(true),
        // Closes the install outcome of the normal layout (and its command); the forced-update
        // screen keeps its own until the next attempt.
        dismissOutcome: () => {
            setUpdateMessage("");
            setUpdateFailed(false);
            setUpdateCommand("");
        },
    };
}
