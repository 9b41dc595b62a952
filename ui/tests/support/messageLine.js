// Reads a message line of the page: its own text, the native texts shown under it as detail lines,
// and the items of a list under it (each with its own detail lines).

const isPart = (node, name) => node instanceof Element && node.classList.contains(name);

export function lineText(element) {
    return [...element.childNodes]
        .filter((node) => !isPart(node, "message-detail") && !isPart(node, "message-item"))
        .map((node) => node.textContent)
        .join("");
}

export function detailTexts(element) {
    return [...element.children]
        .filter((node) => isPart(node, "message-detail"))
        .map((detail) => detail.textContent);
}

export function itemLines(element) {
    return [...element.querySelectorAll(".message-item")].map((item) => ({
        text: lineText(item),
        details: detailTexts(item),
    }));
}
