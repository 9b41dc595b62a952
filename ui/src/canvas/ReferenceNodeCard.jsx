// The card of a reference node: a local picture chosen or dropped, compressed and kept in the
// node, offered through its right handle to the nodes it feeds.

import { Handle, Position } from "@xyflow/react";
import { ImagePlus } from "lucide-react";
import { memo, useRef, useState } from "react";

import { errorText } from "../shell/desktopApi.js";
import { finishBeforeLeaving } from "../shell/leaving.js";
import { CardPicture } from "./CardPicture.jsx";
import { useCanvasContext } from "./CanvasContext.js";
import { DeleteNodeButton } from "./CanvasNodeCard.jsx";
import { compressReferenceImage } from "./compressReferenceImage.js";
import { imageDataUrl } from "./safeMedia.js";

export const ReferenceNodeCard = memo(function ReferenceNodeCard({ id, data }) {
    const { updateNode, t } = useCanvasContext();
    const [reading, setReading] = useState(false);
    const [error, setError] = useState("");
    const fileRef = useRef(null);
    const preview = imageDataUrl(data.referenceImage);

    // A picture being read is waited for before the page is left, so that it is stored with the
    // canvas.
    const readFile = (file) => finishBeforeLeaving(readPicture(file));
    const readPicture = async (file) => {
        if (!file) return;
        setReading(true);
        setError("");
        try {
            const dataUrl = await compressReferenceImage(file);
            updateNode(id, { referenceImage: dataUrl, referenceName: file.name });
        } catch (failure) {
            setError(
                errorText(failure).includes("image-too-large")
                    ? t("referenceTooLarge")
                    : t("referenceUnreadable"),
            );
        } finally {
            setReading(false);
        }
    };

    const choose = () => fileRef.current?.click();

    return (
        <div
            className="flow-node reference-node"
            onDragOver={(event) => event.preventDefault()}
            onDrop={(event) => {
                event.preventDefault();
                readFile(event.dataTransfer?.files?.[0]);
            }}
        >
            <div className="flow-node-head">
                <span className="flow-node-icon">
                    <ImagePlus aria-hidden="true" />
                </span>
                <strong>{t("referenceNode")}</strong>
                <DeleteNodeButton nodeId={id} />
            </div>
            <p className="fine reference-hint">{t("referenceHint")}</p>
            <input
                ref={fileRef}
                className="reference-file"
                type="file"
                accept="image/jpeg,image/png,image/webp"
                onChange={(event) => {
                    const file = event.target.files?.[0];
                    event.target.value = "";
                    readFile(file);
                }}
            />
            {typeof data.referenceImage === "string" ? (
                <>
                    <div className="reference-preview">
                        <CardPicture url={preview} alt={data.referenceName ?? t("referenceNode")} />
                    </div>
                    {typeof data.referenceName === "string" && (
                        <p className="reference-name">{data.referenceName}</p>
                    )}
                    <div className="reference-actions">
                        <button
                            type="button"
                            className="secondary nodrag"
                            disabled={reading}
                            onClick={choose}
                        >
                            {reading ? t("reading") : t("replaceImage")}
                        </button>
                        <button
                            type="button"
                            className="link nodrag"
                            disabled={reading}
                            onClick={() =>
                                updateNode(id, {
                                    referenceImage: undefined,
                                    referenceName: undefined,
                                })
                            }
                        >
                            {t("removeImage")}
                        </button>
                    </div>
                </>
            ) : (
                <button
                    type="button"
                    className="secondary reference-pick nodrag"
                    disabled={reading}
                    onClick={choose}
                >
                    {reading ? t("reading") : t("chooseImage")}
                </button>
            )}
            {error !== "" && <p className="error">{error}</p>}
            <Handle type="source" position={Position.Right} className="flow-handle" />
        </div>
    );
});
