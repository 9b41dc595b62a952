// Lint rules for the page, its tests and scripts, the JavaScript of the real-window journeys and
// the window benchmark under app/, and the test command's scripts under scripts/. Layout is Prettier's job, so no style rules here, and there
// are no Fast Refresh rules: the page is built without React's Vite plugin, so there is no Fast
// Refresh to keep working. scripts/format-check.sh runs it from the repository root (only so does
// ESLint reach files outside the config's folder); the paths below are the repository's, so a run
// from ui/ applies the same rules.

import { dirname } from "node:path";
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

const basePath = dirname(import.meta.dirname);

export default defineConfig([
    {
        basePath,
        ignores: ["ui/dist/", "ui/test-results/", "app/tests/context/fixture_dist/"],
    },
    {
        basePath,
        files: ["**/*.{js,jsx,mjs}"],
        extends: [js.configs.recommended],
        languageOptions: {
            ecmaVersion: "latest",
            sourceType: "module",
            parserOptions: { ecmaFeatures: { jsx: true } },
            globals: globals.browser,
        },
        // `const { left: _, ...rest } = value` is how a copy without one property is made.
        rules: { "no-unused-vars": ["error", { ignoreRestSiblings: true }] },
    },
    {
        basePath,
        files: ["ui/src/**/*.{js,jsx}", "ui/tests/**/*.{js,jsx}"],
        extends: [reactHooks.configs.flat.recommended],
    },
    // Programs Node.js runs: the configs, the build and benchmark scripts, the page tests (Vitest
    // runs the unit tests in Node.js too), the real-window journeys and the test command's scripts.
    {
        basePath,
        files: ["ui/*.js", "ui/scripts/**", "ui/tests/**", "app/**", "scripts/**"],
        languageOptions: { globals: globals.node },
    },
]);
