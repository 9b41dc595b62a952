// Local storage that refuses every write of a canvas index, as a full storage does (unit tests).
// Answers the spy: vi.restoreAllMocks(), or its mockRestore(), lets the index be written again.

import { vi } from "vitest";

export function refuseIndexWrites() {
    const setItem = Storage.prototype.setItem;
    return vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (key, value) {
        if (key.startsWith("kavrel.desktop.canvas.projects.v1.")) {
            throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
        }
        return setItem.call(this, key, value);
    });
}
