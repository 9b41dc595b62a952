// The texts configuring makes: price lines (rounded as decimal text reads), the notice after one
// agent and after Configure all, in English and with Chinese name joining.

import { describe, expect, it } from "vitest";

import {
    configureAllNotice,
    configureNotice,
    fourDecimals,
    modelPriceText,
} from "../../src/connect/configureTexts.js";
import { joinNames, translate } from "../../src/texts/i18n.js";

const en = (key, values) => translate("en", key, values);
const zh = (key, values) => translate("zh", key, values);

describe("prices", () => {
    it.each([
        [3, "3.0000"],
        [0, "0.0000"],
        [0.1, "0.1000"],
        [1.23456, "1.2346"],
        [1.23454, "1.2345"],
        // Halfway as written, below halfway in binary: still the larger neighbour.
        [0.00015, "0.0002"],
        [1.00005, "1.0001"],
        [2.99995, "3.0000"],
        [-1.00005, "-1.0000"],
        [-1.00006, "-1.0001"],
        [-0.00001, "0.0000"],
        [1e-7, "0.0000"],
        [123456.5, "123456.5000"],
    ])("%s reads %s", (value, expected) => {
        expect(fourDecimals(value)).toBe(expected);
    });

    it("writes input and output price with the suffix, and a dash for a price that is missing", () => {
        const model = { inputPricePerMillion: 3, outputPricePerMillion: 15 };
        expect(modelPriceText(model, en)).toBe("$3.0000 / $15.0000 per 1M tokens");
        expect(modelPriceText({ inputPricePerMillion: null, outputPricePerMillion: 2 }, en)).toBe(
            "— / $2.0000 per 1M tokens",
        );
    });
});

describe("notices", () => {
    const codex = { id: "codex", name: "Codex" };
    const gemini = { id: "gemini-cli", name: "Gemini CLI" };

    it.each([
        [codex, "/b/codex/config.toml.bak", "Codex configured. Previous config backed up to /b/codex/config.toml.bak. Restart Codex to use it."],
        [codex, null, "Codex configured. Restart Codex to use it."],
        [codex, "", "Codex configured. Restart Codex to use it."],
        [gemini, null, "Gemini CLI configured. Restart Gemini CLI to use it. Keep Kavrel Desktop running while you use it."],
    ])("one agent: %j with backup %j", (agent, backup, expected) => {
        expect(configureNotice(en, agent, backup)).toBe(expected);
    });

    it.each([
        ["all configured", en, "en", ["Codex", "Pi"], [], "Configured: Codex, Pi. Restart the tools to use them."],
        ["some failed", en, "en", ["Codex"], ["Pi", "Hermes Agent"], "Configured: Codex. Failed: Pi, Hermes Agent."],
        ["all failed", en, "en", [], ["Pi"], "Failed: Pi."],
        ["Chinese joins with the enumeration comma", zh, "zh", ["Codex", "Pi"], ["OpenCode", "Hermes Agent"], `${zh("allDone", { names: "Codex、Pi" })} ${zh("allFailed", { names: "OpenCode、Hermes Agent" })}`],
    ])("Configure all: %s", (_label, text, language, done, failed, expected) => {
        expect(configureAllNotice(text, (names) => joinNames(names, language), done, failed)).toBe(expected);
    });
});
