// What the page needs to know of the system it runs on. The web view reports it in its user
// agent: the Linux build provisions Node.js itself, where the Windows build uses winget.

export function runsOnLinux() {
    const agent = typeof navigator === "undefined" ? "" : (navigator.userAgent ?? "");
    return /linux/i.test(agent) && !/android/i.test(agent);
}

// The install hint of the Connect view for this system.
export const installHintKey = () => (runsOnLinux() ? "installHintLinux" : "installHint");
