// The configure dialog's state and actions: opening it for an agent (with a fresh catalogue),
// ticking models, choosing the default, confirming (which writes the agent's configuration and
// tells what a run that succeeded did not do or lost as a warning), and closing it; the keys and focus of a modal come from `useModalFocus` (the first checkbox takes
// the focus once the models are in). The state lives with the root component so that it
// survives a change of view. A dialog still waiting for its catalogue, or whose request failed,
// takes the one the account's load brings in meanwhile (the service may answer that load first
// after hanging), as if it were its own answer.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { DesktopApi, errorText } from "../shell/desktopApi.js";
import { useLiveAnswers, useStableFunction } from "../shell/lifecycle.js";
import { useModalFocus } from "../shell/useModalFocus.js";
import { asCatalog } from "../shell/serviceData.js";
import { message } from "../texts/messages.js";
import { configureNotice, configureWarning, GATEWAY_AGENTS } from "./configureTexts.js";
import {
    agentProtocols,
    CLAUDE_CODE_MODEL_LIMIT,
    compatibleModels,
    isMultiModelAgent,
    normalizeSelection,
    selectionToWrite,
    sharedProtocols,
    sortOfferedModels,
} from "./modelRules.js";

// `warn` shows a warning under the notice (a message; "" clears it).
export function useConfigureDialog(user, warn) {
    const live = useLiveAnswers();

    const [configureAgentId, setConfigureAgentId] = useState(null);
    const [dialogModels, setDialogModels] = useState([]);
    const [dialogLoading, setDialogLoading] = useState(false);
    const [dialogReady, setDialogReady] = useState(false);
    const [dialogError, setDialogError] = useState("");
    // Raised by every opening and closing; a catalogue answer for an older value is dropped.
    const catalogRequestId = useRef(0);
    // The catalogue held when the dialog opened: a different one arrived since.
    const catalogAtOpening = useRef(null);
    const dialogBox = useRef(null);
    const firstCheckbox = useRef(null);

    const { agentList, catalogModels, modelSelections, busyKey, isBusy } = user;
    const dialogAgent = useMemo(
        () => agentList.find((agent) => agent.id === configureAgentId) ?? null,
        [agentList, configureAgentId],
    );
    const offeredModels = useMemo(
        () =>
            configureAgentId === null
                ? []
                : sortOfferedModels(compatibleModels(catalogModels, configureAgentId)),
        [catalogModels, configureAgentId],
    );
    const dialogProtocols = useMemo(
        () => sharedProtocols(dialogModels, catalogModels, configureAgentId),
        [dialogModels, catalogModels, configureAgentId],
    );

    // Closes at once, whatever runs; a pending catalogue answer is dropped.
    const resetDialog = useCallback(() => {
        catalogRequestId.current += 1;
        setDialogLoading(false);
        setDialogReady(false);
        setDialogError("");
        setConfigureAgentId(null);
        setDialogModels([]);
    }, []);

    const openConfigureDialog = async (agent) => {
        catalogRequestId.current += 1;
        const request = catalogRequestId.current;
        const chosen = modelSelections[agent.id];
        catalogAtOpening.current = catalogModels;
        setConfigureAgentId(agent.id);
        setDialogModels(Array.isArray(chosen) ? chosen : []);
        setDialogReady(false);
        setDialogError("");
        setDialogLoading(true);

        let answer;
        try {
            answer = asCatalog(await live(DesktopApi.catalog()));
        } catch (error) {
            if (request !== catalogRequestId.current) return;
            setDialogModels([]);
            setDialogReady(false);
            setDialogError(errorText(error));
            setDialogLoading(false);
            return;
        }
        if (request !== catalogRequestId.current) return;
        user.update.catalog(answer);
        setDialogModels((models) => selectionToWrite(agent, models, answer));
        setDialogReady(true);
        setDialogLoading(false);
    };

    // A catalogue that reached the page while the dialog waited for its own, or after its own
    // request failed: the dialog takes it as its answer (its own request's answer is dropped).
    const takeArrivedCatalogue = useStableFunction(() => {
        const agent = dialogAgent;
        if (!agent || dialogReady || catalogModels === catalogAtOpening.current) return;
        catalogRequestId.current += 1;
        catalogAtOpening.current = catalogModels;
        setDialogModels(selectionToWrite(agent, modelSelections[agent.id], catalogModels));
        setDialogError("");
        setDialogReady(true);
        setDialogLoading(false);
    });
    useEffect(() => {
        takeArrivedCatalogue();
    }, [catalogModels, takeArrivedCatalogue]);

    // The × button, Cancel, Escape and the backdrop: nothing while an action runs.
    const closeConfigureDialog = useCallback(() => {
        if (isBusy()) return;
        resetDialog();
    }, [isBusy, resetDialog]);

    const toggleModel = (modelId) => {
        const agentId = configureAgentId;
        setDialogModels((models) => {
            if (models.includes(modelId)) return models.filter((id) => id !== modelId);
            if (!isMultiModelAgent(agentId)) return [modelId];
            const full = agentId === "claude-code" && models.length >= CLAUDE_CODE_MODEL_LIMIT;
            return full ? models : [...models, modelId];
        });
    };

    // The chosen id moves to the front; the others keep their order.
    const chooseDefaultModel = (modelId) => {
        setDialogModels((models) => {
            const at = models.indexOf(modelId);
            if (at <= 0) return models;
            return [modelId, ...models.slice(0, at), ...models.slice(at + 1)];
        });
    };

    const checkboxDisabled = (model) => {
        if (dialogLoading || !dialogReady || busyKey !== "") return true;
        if (dialogModels.includes(model.id) || !isMultiModelAgent(configureAgentId)) return false;
        // An agent without known protocols can combine any models.
        if (agentProtocols(configureAgentId).length === 0) return false;
        return !model.protocols.some((protocol) => dialogProtocols.has(protocol));
    };

    const submitConfigureDialog = async () => {
        const agent = dialogAgent;
        if (!agent || !dialogReady || user.isBusy()) return;
        const models = normalizeSelection(dialogModels, offeredModels, agent.id);
        if (models.length === 0) {
            setDialogError(message("selectModel"));
            return;
        }
        const busy = user.beginBusy(agent.id);
        const current = user.accountTurn();
        setDialogError("");
        user.update.notice("");
        warn("");
        try {
            let result;
            try {
                result = await live(DesktopApi.configure(agent.id, models));
            } catch (error) {
                if (current()) setDialogError(errorText(error));
                return;
            }
            if (!current()) return;
            user.update.selections((selections) => ({ ...selections, [agent.id]: models }));
            user.update.agents((agents) =>
                agents.map((a) =>
                    a.id === agent.id ? { ...a, configured: true, restartRequired: true } : a,
                ),
            );
            user.update.notice(configureNotice(agent, result?.backupPath));
            warn(configureWarning(agent, result?.warnings));
            if (GATEWAY_AGENTS.has(agent.id)) user.refreshProxyStatus();
            setConfigureAgentId(null);
            setDialogModels([]);
            setDialogReady(false);
            try {
                const agents = await live(DesktopApi.agents());
                if (current()) user.update.agents(agents);
            } catch {
                // The marks set above stay.
            }
        } finally {
            user.endBusy(busy);
        }
    };

    useModalFocus({
        open: dialogAgent !== null,
        box: dialogBox,
        initial: firstCheckbox,
        onEscape: closeConfigureDialog,
    });

    return {
        configureAgentId,
        dialogAgent,
        dialogModels,
        dialogLoading,
        dialogReady,
        dialogError,
        offeredModels,
        dialogBox,
        firstCheckbox,
        checkboxDisabled,
        openConfigureDialog,
        closeConfigureDialog,
        resetDialog,
        toggleModel,
        chooseDefaultModel,
        submitConfigureDialog,
    };
}
