// A reference image as the canvas stores and sends it: a local JPEG, PNG or WebP file turned into
// a JPEG data URL of at most 1,000,000 decoded bytes (longest side 1280 at quality 0.85, else 1024
// at 0.72), transparent areas on white. A file above 20 MiB, or one whose header announces more
// pixels than a browser can decode safely, is refused before anything is decoded.

export const REFERENCE_MAX_FILE_BYTES = 20 * 1024 * 1024;
export const REFERENCE_MAX_BYTES = 1_000_000;
// 100 megapixels (10,000 × 10,000) is far beyond any reference picture, yet a few KB of PNG can
// announce billions: decoding such a file would take gigabytes of memory.
export const REFERENCE_MAX_PIXELS = 100_000_000;

const HEADER_BYTES = 64 * 1024;

const readBytes = async (file, start, length) =>
    new Uint8Array(await file.slice(start, start + length).arrayBuffer());

// Width and height as the file's header states them, or null when the header is not one of the
// three formats (the decoder then decides). `bytes` is the start of the file; a JPEG's frame
// header may lie further on (see jpegAnnouncedSize).
export function announcedSize(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const ascii = (at, length) =>
        at + length <= bytes.length ? String.fromCharCode(...bytes.subarray(at, at + length)) : "";
    // PNG: the signature, then the IHDR chunk with width and height as 32-bit big-endian numbers.
    if (ascii(1, 3) === "PNG" && ascii(12, 4) === "IHDR" && bytes.length >= 24) {
        return { width: view.getUint32(16), height: view.getUint32(20) };
    }
    // WebP: a RIFF container with one of the three bitstream headers.
    if (ascii(0, 4) === "RIFF" && ascii(8, 4) === "WEBP" && bytes.length >= 30) {
        const chunk = ascii(12, 4);
        if (chunk === "VP8X") {
            const width = 1 + (bytes[24] | (bytes[25] << 8) | (bytes[26] << 16));
            const height = 1 + (bytes[27] | (bytes[28] << 8) | (bytes[29] << 16));
            return { width, height };
        }
        if (chunk === "VP8L") {
            const bits = view.getUint32(21, true);
            return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
        }
        if (chunk === "VP8 ") {
            return {
                width: view.getUint16(26, true) & 0x3fff,
                height: view.getUint16(28, true) & 0x3fff,
            };
        }
        return null;
    }
    return null;
}

const isJpeg = (bytes) => bytes[0] === 0xff && bytes[1] === 0xd8;

// A JPEG's size from its first start-of-frame, found by walking the segments from the start of
// the file. Segments before it (an embedded preview, a colour profile) can make up most of the
// file, so the walk goes on past the first read, one window of the file at a time, to the end of
// the file if need be; null when the markers break off or no frame header comes.
export async function jpegAnnouncedSize(file, head) {
    let window = head;
    let windowStart = 0;
    let at = 2;
    while (at + 9 < file.size) {
        if (at + 9 >= windowStart + window.length) {
            window = await readBytes(file, at, HEADER_BYTES);
            windowStart = at;
            if (window.length < 10) return null;
        }
        const i = at - windowStart;
        if (window[i] !== 0xff) return null;
        const marker = window[i + 1];
        if (marker === 0xff) {
            at += 1;
            continue;
        }
        const view = new DataView(window.buffer, window.byteOffset, window.byteLength);
        const isFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
        if (isFrame) return { width: view.getUint16(i + 7), height: view.getUint16(i + 5) };
        at += 2 + view.getUint16(i + 2);
    }
    return null;
}

async function refuseHugeHeader(file) {
    const head = await readBytes(file, 0, HEADER_BYTES);
    const size = isJpeg(head) ? await jpegAnnouncedSize(file, head) : announcedSize(head);
    if (size && size.width * size.height > REFERENCE_MAX_PIXELS) throw new Error("image-too-large");
}

export const estimateDataUrlBytes = (dataUrl) =>
    Math.floor(((dataUrl.length - dataUrl.indexOf(",") - 1) * 3) / 4);

export function renderJpeg(bitmap, longestSide, quality) {
    const scale = Math.min(1, longestSide / Math.max(bitmap.width, bitmap.height));
    const width = Math.max(1, Math.round(bitmap.width * scale));
    const height = Math.max(1, Math.round(bitmap.height * scale));
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("canvas-unavailable");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    return canvas.toDataURL("image/jpeg", quality);
}

export async function compressReferenceImage(file) {
    if (file.size > REFERENCE_MAX_FILE_BYTES) throw new Error("image-too-large");
    await refuseHugeHeader(file);
    const bitmap = await createImageBitmap(file);
    try {
        for (const [side, quality] of [
            [1280, 0.85],
            [1024, 0.72],
        ]) {
            const dataUrl = renderJpeg(bitmap, side, quality);
            if (estimateDataUrlBytes(dataUrl) <= REFERENCE_MAX_BYTES) return dataUrl;
        }
        throw new Error("image-too-large");
    } finally {
        bitmap.close?.();
    }
}
