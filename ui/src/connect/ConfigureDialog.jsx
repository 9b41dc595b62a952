// The configure dialog: a modal over the whole window in which the user ticks the models for one
// agent, picks the default and confirms. Its state and actions come from `useConfigureDialog`.

import { useState } from "react";

import { cutTitle, isolate, shownName, shownText } from "../texts/i18n.js";
import { useLocale } from "../texts/LocaleContext.jsx";
import { hasMessage } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { keyboardFocus } from "../texts/WholeText.jsx";
import { modelPriceText } from "./configureTexts.js";
import { CLAUDE_CODE_MODEL_LIMIT, isMultiModelAgent } from "./modelRules.js";

// The most characters of a model's name that the default-model select shows. Closed, it shows its
// name on one line narrower than a row and hides what does not fit at the end, where two long
// names that begin alike differ: this many fit (wide letters and emoji too).
const SELECT_NAME_MAX = 26;

// A name as the select shows it, and its tooltip when it is cut.
function selectName(name) {
    const shown = shownText(name, SELECT_NAME_MAX);
    return { shown, title: shown === name ? undefined : name };
}

// A model's row; a name cut on it is shown whole while the keyboard's focus is on its checkbox
// (the tooltip comes to the mouse alone), and is the checkbox's description.
function ModelRow({ model, index, dialog, t }) {
    const ticked = dialog.dialogModels.includes(model.id);
    const isDefault = dialog.dialogModels[0] === model.id;
    const [whole, setWhole] = useState(false);
    const cut = cutTitle(model.name);
    return (
        <label className={ticked ? "model-option selected" : "model-option"}>
            <input
                type="checkbox"
                ref={index === 0 ? dialog.firstCheckbox : undefined}
                checked={ticked}
                disabled={dialog.checkboxDisabled(model)}
                onChange={() => dialog.toggleModel(model.id)}
                onFocus={(event) => setWhole(cut !== undefined && keyboardFocus(event.target))}
                onBlur={() => setWhole(false)}
                aria-description={cut}
            />
            <span className="model-option-body">
                <span className="model-option-title" title={cut}>
                    {model.recommended ? "★ " : ""}
                    {isolate(whole ? model.name : shownName(model.name))}
                    {isDefault && <span className="model-default-badge">{t("defaultModel")}</span>}
                </span>
                <span className="model-option-meta">{modelPriceText(model, t)}</span>
                {model.protocols.length > 0 && (
                    <span className="model-option-protocols">{model.protocols.join(" · ")}</span>
                )}
            </span>
        </label>
    );
}

export function ConfigureDialog({ user, dialog }) {
    const { t } = useLocale();
    const { busyKey, catalogModels } = user;
    const { dialogAgent: agent, dialogModels, dialogLoading, dialogReady, dialogError } = dialog;
    const { offeredModels, dialogBox } = dialog;
    const busy = busyKey !== "";
    const atClaudeCodeLimit = dialogModels.length >= CLAUDE_CODE_MODEL_LIMIT;
    const canConfirm = !dialogLoading && !busy && dialogReady && dialogModels.length > 0;
    const empty = !dialogLoading && dialogReady && offeredModels.length === 0;
    const modelName = (id) => catalogModels.find((model) => model.id === id)?.name ?? id;

    return (
        <div
            className="modal-backdrop"
            role="presentation"
            onMouseDown={(event) => {
                if (event.target === event.currentTarget) dialog.closeConfigureDialog();
            }}
        >
            <section
                className="modal"
                role="dialog"
                aria-modal="true"
                aria-labelledby="configure-title"
                aria-busy={dialogLoading}
                tabIndex={-1}
                ref={dialogBox}
            >
                <div className="modal-head">
                    <div>
                        <p className="eyebrow" title={agent.name}>
                            {agent.name}
                        </p>
                        <h2 id="configure-title">{t("configureTitle")}</h2>
                    </div>
                    <button
                        type="button"
                        className="icon"
                        aria-label={t("closeDialog")}
                        disabled={busy}
                        onClick={dialog.closeConfigureDialog}
                    >
                        ×
                    </button>
                </div>
                <p className="muted">{t("configureBody")}</p>
                {hasMessage(dialogError) && <MessageLine className="error" message={dialogError} />}
                {dialogLoading && <p className="fine">{t("reading")}</p>}
                {empty ? (
                    <div className="modal-empty">
                        <p className="error">{t("noModelsAvailable")}</p>
                        <button
                            type="button"
                            className="secondary"
                            onClick={() => dialog.openConfigureDialog(agent)}
                        >
                            {t("retry")}
                        </button>
                    </div>
                ) : (
                    <>
                        <div className="model-options" role="group" aria-label={t("chooseModels")}>
                            <p className="field-label">{t("chooseModels")}</p>
                            {offeredModels.map((model, index) => (
                                <ModelRow
                                    key={model.id}
                                    model={model}
                                    index={index}
                                    dialog={dialog}
                                    t={t}
                                />
                            ))}
                        </div>
                        <p className="fine">
                            {isMultiModelAgent(agent.id)
                                ? t("modelPickerHint")
                                : t("singleModelToolHint")}
                        </p>
                        {dialogModels.length > 0 && (
                            <p className="fine">
                                {t("selectedModelsCount", { n: dialogModels.length })}
                            </p>
                        )}
                        {dialogModels.length >= 2 && (
                            <label className="field">
                                {t("defaultModel")}
                                <select
                                    value={dialogModels[0]}
                                    title={selectName(modelName(dialogModels[0])).title}
                                    onChange={(event) =>
                                        dialog.chooseDefaultModel(event.target.value)
                                    }
                                >
                                    {/* A stored list may name an id twice: the index
                                        keeps the keys apart. */}
                                    {dialogModels.map((id, index) => {
                                        const { shown, title } = selectName(modelName(id));
                                        return (
                                            <option key={`${index}:${id}`} value={id} title={title}>
                                                {shown}
                                            </option>
                                        );
                                    })}
                                </select>
                            </label>
                        )}
                        {agent.id === "claude-code" && atClaudeCodeLimit && (
                            <p className="warning">{t("claudeCodeModelLimit")}</p>
                        )}
                        {agent.id === "codex" && dialogModels.length >= 2 && (
                            <p className="fine">{t("codexProfileHint")}</p>
                        )}
                    </>
                )}
                <div className="modal-actions">
                    <button
                        type="button"
                        className="secondary"
                        disabled={busy}
                        onClick={dialog.closeConfigureDialog}
                    >
                        {t("cancel")}
                    </button>
                    <button
                        type="button"
                        className="primary"
                        disabled={!canConfirm}
                        onClick={dialog.submitConfigureDialog}
                    >
                        {busyKey === agent.id ? t("configuring") : t("confirmConfigure")}
                    </button>
                </div>
            </section>
        </div>
    );
}
