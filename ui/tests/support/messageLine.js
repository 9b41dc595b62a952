// Reads a message line of the page: its own text, and the native texts shown under it as detail
// lines.

export function lineText(element) {
    return [...element.childNodes]
        .filter((node) => !(node instanceof Element && node.classList.contains("message-detail")))
        .map((node) => node.textContent)
        .join("");
}

export function detailTexts(element) {
    return [...element.querySelectorAll(".message-detail")].map((detail) => detail.textContent);
}
