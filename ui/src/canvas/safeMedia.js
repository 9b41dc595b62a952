// The only addresses the canvas puts into a picture's or a player's source: results from the
// service only as https addresses, local pictures only as base64 image data URLs. Anything else
// (another scheme, a relative path, text that is no address) shows as no result.

// Only the head is checked: a reference picture's text is up to a megabyte and a half, read on
// every drawing of its card and of the cards it feeds. What follows the head is only ever decoded
// as a picture.
const IMAGE_DATA_URL_HEAD = /^data:image\/[a-z0-9.+-]+;base64,/i;

export function httpsUrl(value) {
    if (typeof value !== "string") return null;
    try {
        return new URL(value).protocol === "https:" ? value : null;
    } catch {
        return null;
    }
}

export const imageDataUrl = (value) =>
    typeof value === "string" && IMAGE_DATA_URL_HEAD.test(value) ? value : null;

// A picture that may come from either: a connected reference node's data or an image result.
export const pictureUrl = (value) => imageDataUrl(value) ?? httpsUrl(value);

// The first result address of a task, when it is one the page may show.
export const taskResultUrl = (task) =>
    httpsUrl(Array.isArray(task?.urls) ? task.urls[0] : undefined);
