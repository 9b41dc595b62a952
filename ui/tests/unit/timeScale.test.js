// The time scale of the UI's tests: a scale the test command chose from the load is raised to the
// load at a test file's start, one the user set is taken as it is (as the native test programs
// choose theirs).

import { describe, expect, it } from "vitest";

import { chooseTimeScale } from "../support/timeScale.js";

describe("time scale", () => {
    it.each([
        [
            "chosen from the load, which rose",
            { KAVREL_TIME_SCALE: "1", KAVREL_TIME_SCALE_FROM_LOAD: "1" },
            40,
            5,
        ],
        [
            "chosen from the load, which fell",
            { KAVREL_TIME_SCALE: "3", KAVREL_TIME_SCALE_FROM_LOAD: "1" },
            0.5,
            3,
        ],
        ["set by the user, on a busy machine", { KAVREL_TIME_SCALE: "1" }, 40, 1],
        [
            "set by the user, with another mark",
            { KAVREL_TIME_SCALE: "2", KAVREL_TIME_SCALE_FROM_LOAD: "0" },
            40,
            2,
        ],
        ["unset", {}, 40, 1],
        ["not a number", { KAVREL_TIME_SCALE: "fast" }, 0, 1],
    ])("%s", (_what, env, load, chosen) => {
        expect(chooseTimeScale(env, load, 8)).toBe(chosen);
    });
});
