// Puts one saved canvas into a browser page's database and canvas index, as the canvas store
// keeps them, before the Canvas view is opened (browser tests and the canvas benchmark).

export function seedCanvas(page, email, graph, name = "Seeded") {
    return page.evaluate(
        async ([scope, seeded, title]) => {
            const now = Date.now();
            const project = {
                id: `canvas-${now}-seed`,
                name: title,
                createdAt: now,
                updatedAt: now,
                nodeCount: seeded.nodes.length,
            };
            const db = await new Promise((resolve, reject) => {
                const request = indexedDB.open("kavrel-desktop-canvas", 1);
                request.onupgradeneeded = () =>
                    request.result.createObjectStore("projects", { keyPath: "key" });
                request.onsuccess = () => resolve(request.result);
                request.onerror = () => reject(request.error);
            });
            await new Promise((resolve, reject) => {
                const tx = db.transaction("projects", "readwrite");
                tx.objectStore("projects").put({
                    ...project,
                    ...seeded,
                    key: `${scope}\u0000${project.id}`,
                    scope,
                });
                tx.oncomplete = resolve;
                tx.onerror = () => reject(tx.error);
            });
            db.close();
            localStorage.setItem(
                `kavrel.desktop.canvas.projects.v1.${scope}`,
                JSON.stringify([project]),
            );
        },
        [email, graph, name],
    );
}
