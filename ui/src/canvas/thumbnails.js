// Pictures shown small in the cards. A reference picture is kept as a JPEG of up to 1280 pixels
// a side, and a card shows it at most 280 × 240 pixels: drawn from the stored text, every picture
// in view would be decoded whole (about 5 MB each) and kept so by the browser. So a card shows a
// thumbnail instead, made in the page once per picture from the stored data URL, at the card's
// largest picture box times the screen's pixel ratio times the graph's largest zoom, so that it
// stays sharp as far as the graph zooms in. Thumbnails live only in memory: the stored
// canvas and what is sent to the service keep the whole picture.
//
// The full picture is decoded from a Blob (never through an <img>, whose decoded picture the
// browser's memory cache may keep for the data URL), one picture at a time, and released at once.
// Addresses that are not data URLs (results on the service) are shown as they are.

import { useEffect, useState } from "react";

import { MAX_ZOOM } from "./nodeLayout.js";
import { IMAGE_DATA_URL_HEAD } from "./safeMedia.js";

// The largest box a card shows a picture in, in CSS pixels (the reference preview: the card's
// inner width, and at most 240 high).
export const THUMBNAIL_BOX = { width: 280, height: 240 };
// At most this many thumbnails are kept; the editor forgets them all when it closes, so that
// no picture of a closed canvas stays in memory through its key.
const THUMBNAIL_LIMIT = 256;
const THUMBNAIL_QUALITY = 0.9;

// The size of the thumbnail of a width × height picture shown in `box` at `scale` device pixels
// per CSS pixel: the picture made to fit the scaled box, its proportions kept; null when the
// picture already fits (a thumbnail would be no smaller).
export function thumbnailSize(width, height, box = THUMBNAIL_BOX, scale = 1) {
    const factor = Math.min((box.width * scale) / width, (box.height * scale) / height);
    if (!(factor < 1)) return null;
    return {
        width: Math.max(1, Math.round(width * factor)),
        height: Math.max(1, Math.round(height * factor)),
    };
}

function dataUrlBlob(url, head) {
    const text = atob(url.slice(head[0].length));
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return new Blob([bytes], { type: head[1] });
}

// Device pixels per CSS pixel of a thumbnail: the screen's, times the largest zoom.
const thumbnailScale = () =>
    (typeof window !== "undefined" && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1) *
    MAX_ZOOM;

// Makes the thumbnail of a base64 image data URL: a JPEG for a JPEG, else a PNG (which keeps
// transparency). Answers the data URL itself when the picture is small enough already.
export async function makeThumbnail(url, scale = thumbnailScale()) {
    const head = IMAGE_DATA_URL_HEAD.exec(url);
    if (!head) return url;
    const bitmap = await createImageBitmap(dataUrlBlob(url, head));
    try {
        const size = thumbnailSize(bitmap.width, bitmap.height, THUMBNAIL_BOX, scale);
        if (!size) return url;
        const canvas = document.createElement("canvas");
        canvas.width = size.width;
        canvas.height = size.height;
        const context = canvas.getContext("2d");
        if (!context) return url;
        context.imageSmoothingEnabled = true;
        context.imageSmoothingQuality = "high";
        context.drawImage(bitmap, 0, 0, size.width, size.height);
        const type = /^image\/jpe?g$/i.test(head[1]) ? "image/jpeg" : "image/png";
        bitmap.close();
        // Encoded off the page's thread where the browser can (a data URL would be encoded on it).
        const blob = await new Promise((resolve) =>
            canvas.toBlob(resolve, type, THUMBNAIL_QUALITY),
        );
        // Give the drawing surface back now rather than when it is collected.
        canvas.width = 0;
        canvas.height = 0;
        return blob ? await blobDataUrl(blob) : url;
    } finally {
        bitmap.close();
    }
}

const blobDataUrl = (blob) =>
    new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
    });

// Data URL → { thumbnail (null while it is made), done (a promise of it) }, oldest first.
const thumbnails = new Map();
// One picture decoded at a time: a canvas opened with many pictures holds one whole picture at a
// time, not all of them.
let queue = Promise.resolve();
let maker = makeThumbnail;

function entryOf(url) {
    let entry = thumbnails.get(url);
    if (entry) return entry;
    entry = { thumbnail: null, done: null };
    // A picture that cannot be made smaller (no canvas, a picture the browser cannot decode) is
    // shown as it is, as it would be without thumbnails.
    // A picture forgotten before its turn (its canvas was closed) is not decoded at all.
    entry.done = queue
        .then(() => (thumbnails.get(url) === entry ? maker(url) : url))
        .then(
            (thumbnail) => (entry.thumbnail = thumbnail),
            () => (entry.thumbnail = url),
        );
    queue = entry.done;
    thumbnails.set(url, entry);
    if (thumbnails.size > THUMBNAIL_LIMIT) {
        for (const [key, old] of thumbnails) {
            if (thumbnails.size <= THUMBNAIL_LIMIT) break;
            if (old.thumbnail !== null) thumbnails.delete(key);
        }
    }
    return entry;
}

// Forgets every thumbnail (the editor closed its canvas).
export function forgetThumbnails() {
    thumbnails.clear();
}

// Test seam: replaces the thumbnail maker (null restores the real one) and forgets every
// thumbnail.
export function setThumbnailMaker(make) {
    maker = make ?? makeThumbnail;
    thumbnails.clear();
    queue = Promise.resolve();
}

// The address a card shows for a picture: the thumbnail of a data URL once it is made (null
// until then), any other address as it is. The card draws again when the thumbnail is ready.
export function useThumbnail(url) {
    const isData = typeof url === "string" && url.startsWith("data:");
    const entry = isData ? entryOf(url) : null;
    const [, setReady] = useState(null);
    useEffect(() => {
        if (!entry || entry.thumbnail !== null) return undefined;
        let live = true;
        entry.done.then(() => live && setReady(entry));
        return () => {
            live = false;
        };
    }, [entry]);
    if (!isData) return url ?? null;
    return entry.thumbnail;
}
