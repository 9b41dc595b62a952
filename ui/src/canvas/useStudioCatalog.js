// The studio catalog (`studio_models`): loaded when the Canvas view opens and again on every
// Retry. An answer that comes after the view has gone, or after a newer load began, is dropped.
// A failed load keeps the catalog it had.

import { useEffect, useState } from "react";

import { DesktopApi, errorText } from "../shell/desktopApi.js";

// The catalog as the canvas reads it: the model lists are lists whatever the service sent.
function readCatalog(answer) {
    const catalog = answer !== null && typeof answer === "object" ? answer : {};
    return {
        ...catalog,
        images: Array.isArray(catalog.images) ? catalog.images : [],
        videos: Array.isArray(catalog.videos) ? catalog.videos : [],
    };
}

export function useStudioCatalog() {
    const [catalog, setCatalog] = useState(null);
    const [catalogError, setCatalogError] = useState("");
    const [catalogLoading, setCatalogLoading] = useState(true);
    const [catalogReload, setCatalogReload] = useState(0);

    // The first load starts in the loading state; a Retry enters it when it is asked for.
    useEffect(() => {
        let current = true;
        DesktopApi.studioModels()
            .then(
                (answer) => {
                    if (!current) return;
                    setCatalog(readCatalog(answer));
                    setCatalogError("");
                },
                (error) => {
                    if (current) setCatalogError(errorText(error));
                },
            )
            .finally(() => {
                if (current) setCatalogLoading(false);
            });
        return () => {
            current = false;
        };
    }, [catalogReload]);

    return {
        catalog,
        catalogError,
        catalogLoading,
        reloadCatalog: () => {
            setCatalogLoading(true);
            setCatalogError("");
            setCatalogReload((count) => count + 1);
        },
    };
}
