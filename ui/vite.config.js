// Build and unit-test settings. The build must give the desktop shell exactly one module script
// and one style sheet under /assets/ and no inline script, so everything goes into one chunk and
// the module-preload helper (an extra script) is left out.

import { defineConfig } from "vite";

import { TIME_SCALE } from "./tests/support/timeScale.js";

// The page and its two files share one origin under the shell's own scheme; the CORS-mode
// attribute Vite adds would only make the style sheet request depend on the scheme's CORS setup.
const sameOriginAssets = {
    name: "kavrel-same-origin-assets",
    transformIndexHtml: {
        order: "post",
        handler: (html) => html.replace(/ crossorigin(?=[ >])/g, ""),
    },
};

export default defineConfig({
    base: "/",
    plugins: [sameOriginAssets],
    esbuild: { jsx: "automatic" },
    build: {
        outDir: "dist",
        emptyOutDir: true,
        modulePreload: false,
        cssCodeSplit: false,
        assetsInlineLimit: 0,
        sourcemap: false,
        rollupOptions: {
            output: {
                inlineDynamicImports: true,
                entryFileNames: "assets/index-[hash].js",
                assetFileNames: "assets/index-[hash][extname]",
            },
            onwarn(warning, warn) {
                // lucide-react marks its modules "use client", which means nothing here.
                if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
                warn(warning);
            },
        },
    },
    test: {
        environment: "jsdom",
        include: ["tests/unit/**/*.test.{js,jsx}"],
        setupFiles: ["tests/unit/setup.js"],
        restoreMocks: true,
        // A whole page rendered in jsdom takes seconds on a busy two-core machine; the limits
        // only stop a test that hangs (times the time scale, which tests/unit/setup.js sets for
        // each test file as it starts).
        testTimeout: 30_000 * TIME_SCALE,
        hookTimeout: 30_000 * TIME_SCALE,
    },
});
