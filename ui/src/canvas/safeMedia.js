// The only addresses the canvas puts into a picture's or a player's source: results from the
// service only as https addresses, local pictures only as base64 image data URLs. Anything else
// (another scheme, a relative path, text that is no address) shows as no result.
//
// A reference picture's text is up to a megabyte and a half, and these checks run on every
// drawing of its card and of the cards it feeds. So a picture that is only shown has its head
// checked (what follows is only ever decoded as a picture), and the whole text of a picture that
// may go to the service is checked once: the answer is kept for that text.

// The head of a base64 image data URL; its group is the picture's type.
export const IMAGE_DATA_URL_HEAD = /^data:(image\/[a-z0-9.+-]+);base64,/i;
const IMAGE_DATA_URL = /^data:image\/[a-z0-9.+-]+;base64,[a-z0-9+/]*={0,2}$/i;

// The whole-text answers of the latest texts checked (a canvas holds at most a few hundred
// pictures; the oldest answers go first).
const CHECKED_LIMIT = 512;
const checked = new Map();

function wholeImageDataUrl(value) {
    let valid = checked.get(value);
    if (valid === undefined) {
        valid = IMAGE_DATA_URL.test(value);
        if (checked.size >= CHECKED_LIMIT) checked.delete(checked.keys().next().value);
        checked.set(value, valid);
    }
    return valid;
}

export function httpsUrl(value) {
    if (typeof value !== "string") return null;
    try {
        return new URL(value).protocol === "https:" ? value : null;
    } catch {
        return null;
    }
}

// A base64 image data URL, checked whole (once per text): what may be sent to the service.
export const imageDataUrl = (value) =>
    typeof value === "string" && IMAGE_DATA_URL_HEAD.test(value) && wholeImageDataUrl(value)
        ? value
        : null;

// A text that begins as a base64 image data URL: enough for a picture that is only shown.
const shownImageDataUrl = (value) =>
    typeof value === "string" && IMAGE_DATA_URL_HEAD.test(value) ? value : null;

// A picture shown in a card that may come from either: a connected reference node's data or an
// image result.
export const pictureUrl = (value) => shownImageDataUrl(value) ?? httpsUrl(value);

// The first result address of a task, when it is one the page may show.
export const taskResultUrl = (task) =>
    httpsUrl(Array.isArray(task?.urls) ? task.urls[0] : undefined);
