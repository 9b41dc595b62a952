// The card of an image or video node: model and options, the prompt, the connected input, the
// price, Generate, the error and the result. Every change goes through the canvas context.

import { Handle, Position } from "@xyflow/react";
import { Image, Info, Trash2, Video } from "lucide-react";
import { memo } from "react";

import { cutTitle, shownName } from "../texts/i18n.js";
import { message } from "../texts/messages.js";
import { MessageLine } from "../texts/MessageLine.jsx";
import { useCanvasContext } from "./CanvasContext.js";
import { CardPicture } from "./CardPicture.jsx";
import { InlineTextField } from "./InlineTextField.jsx";
import {
    formatUsd,
    modelChangeFields,
    modelOf,
    nodePrice,
    resolutionChangeFields,
    resolutionsOf,
    resultTask,
    videoDurationBounds,
} from "./nodeModel.js";
import { pictureUrl, taskResultUrl } from "./safeMedia.js";

// A labelled select of the service's values, each shown as `optionText` names it (as it is by
// default).
function SelectField({ label, value, options, onChange, optionText = (option) => option }) {
    return (
        <label className="field">
            <span>{label}</span>
            <select
                className="nodrag"
                value={value}
                onChange={(event) => onChange(event.target.value)}
            >
                {options.map((option) => (
                    <option key={option} value={option}>
                        {optionText(option)}
                    </option>
                ))}
            </select>
        </label>
    );
}

const listOf = (value) => (Array.isArray(value) ? value : []);

// The video aspects the service is known to offer, named in the language shown; another value is
// shown as the service wrote it.
const ASPECT_KEYS = { landscape: "aspectLandscape", portrait: "aspectPortrait" };

// Statuses that are not a failure; every other one ends a task without a result.
const NOT_FAILED = new Set(["idle", "running", "succeeded"]);

// Whether the result shown is not the outcome of the node's last run: a result it keeps from an
// earlier task, or its task's own when a later run failed before the service took it.
const showsEarlierResult = (data) => resultTask(data) !== data.task || data.status !== "succeeded";

// The failure the card shows: the node's error text, else, for a task that ended without a
// result and gave no reason, a plain "failed" (a picture kept from an earlier task must not pass
// for the result of this one). Null when nothing failed.
function failureMessage(data) {
    if (typeof data.error === "string" && data.error !== "") return data.error;
    return NOT_FAILED.has(data.status) ? null : message("generationFailed");
}

export const DeleteNodeButton = ({ nodeId }) => {
    const { deleteNode, t } = useCanvasContext();
    return (
        <button
            type="button"
            className="flow-node-delete nodrag"
            aria-label={t("deleteNode")}
            title={t("deleteNode")}
            onClick={() => deleteNode(nodeId)}
        >
            <Trash2 aria-hidden="true" />
        </button>
    );
};

function VideoOptions({ id, data, model }) {
    const { updateNode, t } = useCanvasContext();
    const bounds = videoDurationBounds(model, data.resolution);
    return (
        <>
            <div className="flow-two">
                <SelectField
                    label={t("resolution")}
                    value={data.resolution}
                    options={resolutionsOf(model)}
                    onChange={(value) => updateNode(id, resolutionChangeFields(model, data, value))}
                />
                <SelectField
                    label={t("aspect")}
                    value={data.aspect}
                    options={listOf(model.aspects)}
                    optionText={(aspect) =>
                        Object.hasOwn(ASPECT_KEYS, aspect) ? t(ASPECT_KEYS[aspect]) : aspect
                    }
                    onChange={(value) => updateNode(id, { aspect: value })}
                />
            </div>
            <label className="field">
                <span>
                    {t("seconds")} · {data.seconds}s
                </span>
                <input
                    className="nodrag"
                    type="range"
                    min={bounds.min}
                    max={bounds.max}
                    step={1}
                    value={data.seconds}
                    onChange={(event) => updateNode(id, { seconds: Number(event.target.value) })}
                />
            </label>
            {data.inputImage && (
                <label className="flow-check">
                    <input
                        className="nodrag"
                        type="checkbox"
                        checked={data.mode === "frames"}
                        disabled={model.frames !== "either"}
                        onChange={(event) =>
                            updateNode(id, { mode: event.target.checked ? "frames" : "references" })
                        }
                    />
                    {data.mode === "frames" ? t("firstFrame") : t("referenceImages")}
                </label>
            )}
            {model.promptSkill === true && (
                <label className="flow-check">
                    <input
                        className="nodrag"
                        type="checkbox"
                        checked={data.promptSkill === true}
                        onChange={(event) => updateNode(id, { promptSkill: event.target.checked })}
                    />
                    {t("promptSkill")}
                </label>
            )}
        </>
    );
}

function ImageOptions({ id, data, model }) {
    const { updateNode, t } = useCanvasContext();
    const sizes = listOf(model.sizes);
    return (
        <>
            <SelectField
                label={t("ratio")}
                value={data.ratio}
                options={listOf(model.ratios)}
                onChange={(value) => updateNode(id, { ratio: value })}
            />
            {sizes.length >= 2 && (
                <SelectField
                    label={t("size")}
                    value={data.size}
                    options={sizes}
                    onChange={(value) => updateNode(id, { size: value })}
                />
            )}
        </>
    );
}

function CanvasNodeCardBody({ id, data }) {
    const { catalog, updateNode, generate, busyNode, t } = useCanvasContext();
    const isVideo = data.kind === "video";
    const busy = data.status === "running" || busyNode === id;
    const model = modelOf(catalog, data);
    const models = listOf(isVideo ? catalog.videos : catalog.images);
    const input = data.inputImage ? pictureUrl(data.inputImage) : null;
    // The node's own result, else the one it keeps while a newer task runs or after it failed.
    const result = taskResultUrl(resultTask(data));
    const failure = failureMessage(data);
    const unsupported = !isVideo && model !== null && model.acceptsReference !== true;
    const canGenerate = !busy && data.prompt.trim() !== "" && data.model !== "";
    const Icon = isVideo ? Video : Image;

    return (
        <div className={busy ? "flow-node running" : "flow-node"}>
            <Handle type="target" position={Position.Left} className="flow-handle" />
            <div className="flow-node-head">
                <span className="flow-node-icon">
                    <Icon aria-hidden="true" />
                </span>
                <strong>{isVideo ? t("videoNode") : t("imageNode")}</strong>
                <span className="flow-node-price">{formatUsd(nodePrice(catalog, data))}</span>
                <DeleteNodeButton nodeId={id} />
            </div>
            <label className="field">
                <span>{t("modelLabel")}</span>
                <select
                    className="nodrag"
                    value={data.model}
                    onChange={(event) => {
                        const fields = modelChangeFields(catalog, data, event.target.value);
                        if (fields) updateNode(id, fields);
                    }}
                >
                    {models.map((entry) => (
                        <option key={entry.id} value={entry.id} title={cutTitle(entry.label)}>
                            {shownName(entry.label)}
                        </option>
                    ))}
                </select>
            </label>
            {isVideo && model?.id === "minimax-h3" && (
                <p className="flow-note">
                    <Info aria-hidden="true" />
                    {t("minimaxH3Hint")}
                </p>
            )}
            <label className="field">
                <span>{t("prompt")}</span>
                <InlineTextField
                    className="nodrag flow-textarea"
                    value={data.prompt}
                    placeholder={t("promptPlaceholder")}
                    onChange={(text) => updateNode(id, { prompt: text })}
                />
            </label>
            {!isVideo && model && <ImageOptions id={id} data={data} model={model} />}
            {isVideo && model && <VideoOptions id={id} data={data} model={model} />}
            {data.referenceExpired === true && (
                <p className="flow-note flow-note-warning">{t("referenceExpired")}</p>
            )}
            {data.inputImage && (
                <div className={unsupported ? "flow-reference unsupported" : "flow-reference"}>
                    <CardPicture url={input} alt="" />
                    <span>{unsupported ? t("referenceUnsupported") : t("connectedReference")}</span>
                </div>
            )}
            {!isVideo && model?.acceptsReference === true && data.inputImage && (
                <label className="flow-check">
                    <input
                        className="nodrag"
                        type="checkbox"
                        checked={data.useInput !== false}
                        onChange={(event) => updateNode(id, { useInput: event.target.checked })}
                    />
                    {t("useConnectedImage")}
                </label>
            )}
            <button
                type="button"
                className="primary flow-generate nodrag"
                disabled={!canGenerate}
                onClick={() => generate(id)}
            >
                {busy ? t("generating") : t("generate")}
            </button>
            {failure !== null && <MessageLine className="error flow-error" message={failure} />}
            <div className="flow-output">
                {result &&
                    (isVideo ? <video src={result} controls /> : <img src={result} alt="" />)}
                {!result && !busy && <span>{t("outputEmpty")}</span>}
                {result && !busy && showsEarlierResult(data) && <span>{t("previousResult")}</span>}
                {busy && <span>{t("generating")}</span>}
            </div>
            <Handle type="source" position={Position.Right} className="flow-handle" />
        </div>
    );
}

export const CanvasNodeCard = memo(function CanvasNodeCard({ id, data }) {
    return <CanvasNodeCardBody id={id} data={data} />;
});
