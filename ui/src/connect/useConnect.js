// The Connect view's state and actions, held by the root component so that they survive a change
// of view: the list filter, the configure dialog, Configure all, launching an agent in a project
// folder, opening the Codex desktop app, and installing or updating an agent. Every action holds
// the busy key while it runs, clears the message lines when it starts (the warning line of
// configuring too), and drops what answers after the account has changed.

import { useCallback, useMemo, useState } from "react";

import { DesktopApi, errorText } from "../shell/desktopApi.js";
import { useLiveAnswers } from "../shell/lifecycle.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { recogniseInstallNotice } from "../texts/failures.js";
import { installFailure, message, messageList } from "../texts/messages.js";
import { configureAllOutcome, configureWarning, GATEWAY_AGENTS } from "./configureTexts.js";
import { defaultSelectionFor, hasModels, selectionToWrite } from "./modelRules.js";
import { useConfigureDialog } from "./useConfigureDialog.js";

export const LAST_LAUNCH_DIR_KEY = "kavrel.desktop.last-launch-dir";

// The notice of a launch: that it started, then each folder left off the started tool's PATH with
// why (the native refusals, worded by failures.js), when the answer names any.
export function launchNotice(launched, answer) {
    const refused = Array.isArray(answer?.pathRefused)
        ? answer.pathRefused.filter((text) => typeof text === "string" && text !== "")
        : [];
    return refused.length === 0 ? launched : messageList(launched, refused);
}

function readLastLaunchDir() {
    try {
        return window.localStorage.getItem(LAST_LAUNCH_DIR_KEY) || null;
    } catch {
        return null;
    }
}

function storeLastLaunchDir(path) {
    try {
        window.localStorage.setItem(LAST_LAUNCH_DIR_KEY, path);
    } catch {
        // The picker starts elsewhere next time.
    }
}

export function useConnect(user) {
    const live = useLiveAnswers();
    const { messageText } = useLocale();
    // The warning line under the notice: what a configure run that succeeded did not do or lost.
    // Kept with the account turn it was made in, so that another account never sees it.
    const [warning, setWarning] = useState({ message: "", current: () => false });
    const { accountTurn } = user;
    const warn = useCallback(
        (held) => setWarning({ message: held, current: accountTurn() }),
        [accountTurn],
    );
    const dialog = useConfigureDialog(user, warn);
    const [showAllAgents, setShowAllAgents] = useState(true);
    // The install or update that waits for its answer now ({id, updating, since}), else null: its
    // card shows that it is working, and for how long.
    const [installRun, setInstallRun] = useState(null);

    const { agentList, catalogModels, modelSelections } = user;
    const installedAgents = useMemo(
        () => agentList.filter((agent) => agent.installed),
        [agentList],
    );

    // Runs `work` as the action named `key`: nothing when another action runs; the message lines
    // are cleared first; `work` gets a test that tells whether its account is still signed in,
    // and the error text of a rejected call goes to the error line while it is, as `failed` words
    // it (unchanged by default).
    const runAction = async (key, work, failed = (text) => text) => {
        if (user.isBusy()) return;
        const busy = user.beginBusy(key);
        const current = user.accountTurn();
        user.update.error("");
        user.update.notice("");
        warn("");
        try {
            await work(current);
        } catch (error) {
            if (current()) user.update.error(failed(errorText(error)));
        } finally {
            user.endBusy(busy);
        }
    };

    // Every installed agent in turn, one command at a time, each with its remembered models
    // that still fit the catalogue held now, else its default; no dialog, no new catalogue. The
    // agents configured go to the notice line, the ones that failed, with why, to the error line.
    const configureAllAgents = () =>
        runAction("all", async (current) => {
            const done = [];
            const failed = [];
            const warned = [];
            let gatewayConfigured = false;
            for (const agent of installedAgents) {
                const models = selectionToWrite(agent, modelSelections[agent.id], catalogModels);
                if (models.length === 0) {
                    failed.push({ name: agent.name, reason: message("noCompatibleModels") });
                    continue;
                }
                try {
                    const result = await live(DesktopApi.configure(agent.id, models));
                    if (!current()) return;
                    user.update.selections((selections) => ({ ...selections, [agent.id]: models }));
                    done.push(agent.name);
                    const warning = configureWarning(agent, result?.warnings);
                    if (warning !== "") warned.push(warning);
                    if (GATEWAY_AGENTS.has(agent.id)) gatewayConfigured = true;
                } catch (error) {
                    if (!current()) return;
                    failed.push({ name: agent.name, reason: errorText(error) });
                }
            }
            if (gatewayConfigured) user.refreshProxyStatus();
            try {
                const agents = await live(DesktopApi.agents());
                if (current()) user.update.agents(agents);
            } catch {
                // The list stays as it was.
            }
            if (current()) {
                const outcome = configureAllOutcome(done, failed, warned);
                user.update.notice(outcome.notice);
                user.update.error(outcome.error);
                warn(outcome.warning);
            }
        });

    // A command-line agent starts in a project folder the user picks (the picker opens where the
    // last launch was); Claude Desktop opens without one. Cancelling the picker ends quietly.
    const startAgent = (agent) =>
        runAction(`launch:${agent.id}`, async (current) => {
            let folder = null;
            if (agent.id !== "claude-desktop") {
                const picked = await live(
                    DesktopApi.pickFolder(readLastLaunchDir(), messageText("chooseProjectFolder")),
                );
                if (typeof picked !== "string" || picked === "") return;
                folder = picked;
                storeLastLaunchDir(folder);
            }
            const answer = await live(DesktopApi.launchAgent(agent.id, folder));
            if (!current()) return;
            user.update.notice(
                launchNotice(
                    folder === null
                        ? message("launched", { name: agent.name })
                        : message("launchedIn", { name: agent.name, path: folder }),
                    answer,
                ),
            );
        });

    const openCodexDesktop = () =>
        runAction("launch:codex-desktop", async (current) => {
            const answer = await live(DesktopApi.launchCodexDesktop());
            if (current()) {
                user.update.notice(
                    launchNotice(message("launched", { name: "Codex Desktop" }), answer),
                );
            }
        });

    // After an install the agent counts as installed (also when detection does not see it yet),
    // gets its default model when it has none, and detection, runtime and launch state are
    // refreshed. Claude Desktop's install only opens its download page, so nothing follows it, and
    // its failure (the page did not open) is told as it came. Any other failure names the tool:
    // the installer's own text is long (npm's last lines) and goes under it.
    const installOrUpdateAgent = (agent) => {
        const failed =
            agent.id === "claude-desktop"
                ? undefined
                : (text) => installFailure(agent.name, agent.installed === true, text);
        return runAction(
            `install:${agent.id}`,
            async (current) => {
                const run = { id: agent.id, updating: agent.installed === true, since: Date.now() };
                setInstallRun(run);
                let result;
                try {
                    result = await live(DesktopApi.installAgent(agent.id));
                } finally {
                    setInstallRun((shown) => (shown === run ? null : shown));
                }
                if (!current()) return;
                const said = typeof result?.message === "string" ? result.message : "";
                const known = recogniseInstallNotice(said);
                user.update.notice(known === null ? said : message(known.key, known.values));
                if (agent.id === "claude-desktop") return;

                const markInstalled = (agents) =>
                    agents.map((a) => (a.id === agent.id ? { ...a, installed: true } : a));
                user.update.agents(markInstalled);
                user.update.selections((selections) =>
                    hasModels(selections[agent.id])
                        ? selections
                        : { ...selections, [agent.id]: defaultSelectionFor(agent, catalogModels) },
                );
                try {
                    const agents = await live(DesktopApi.agents());
                    if (current()) {
                        user.update.agents(agents);
                        user.update.agents(markInstalled);
                    }
                } catch {
                    // The list with the mark stays.
                }
                try {
                    const runtime = await live(DesktopApi.runtimeStatus());
                    if (current()) user.update.runtime(runtime);
                } catch {
                    // The runtime shown stays.
                }
                live(DesktopApi.launchStatus()).then(
                    (status) => {
                        if (current()) user.update.launchStatus(status);
                    },
                    () => {},
                );
            },
            failed,
        );
    };

    return {
        ...dialog,
        warningMessage: warning.current() ? warning.message : "",
        showAllAgents,
        toggleShowAllAgents: () => setShowAllAgents((all) => !all),
        installedAgents,
        configureAllAgents,
        startAgent,
        openCodexDesktop,
        installOrUpdateAgent,
        installRun,
    };
}
