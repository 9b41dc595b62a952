// The cache of the last successful update check, kept in local storage so that a later check
// that fails can still enforce a forced update an earlier run learned of.

export const UPDATE_CACHE_KEY = "kavrel.desktop.update-cache";

export function readUpdateCache() {
    try {
        const text = window.localStorage.getItem(UPDATE_CACHE_KEY);
        if (text === null) return null;
        const value = JSON.parse(text);
        if (
            value === null ||
            typeof value !== "object" ||
            typeof value.currentVersion !== "string" ||
            typeof value.latestVersion !== "string" ||
            typeof value.minSupportedVersion !== "string"
        ) {
            return null;
        }
        return value;
    } catch {
        return null;
    }
}

export function writeUpdateCache(status) {
    try {
        window.localStorage.setItem(UPDATE_CACHE_KEY, JSON.stringify(status));
    } catch {
        // A full or unavailable storage only costs the fallback of a later failed check.
    }
}

// Whether "Update now" can be offered: both the installer address and its digest are present.
export function hasInstaller(info) {
    return Boolean(info && info.downloadUrl && info.sha256);
}
