// The factor every time limit of the tests is multiplied by: the test command sets
// KAVREL_TIME_SCALE on a slow machine, which then waits longer instead of failing (default 1).
// When the test command chose it from the load (it says so with KAVREL_TIME_SCALE_FROM_LOAD=1),
// each test file takes the larger of it and the scale of the load when the file starts, as the
// native test programs do: a load that rose since the step began (a unit-test run of many minutes
// on a busy machine) still lengthens the waits of the files that start after it. A scale the user
// set is taken as it is.

import { cpus, loadavg } from "node:os";

// The scale for the environment `env`, a 1-minute load average and the machine's cores.
export function chooseTimeScale(env, load, cores) {
    const set = Number(env.KAVREL_TIME_SCALE) > 0 ? Number(env.KAVREL_TIME_SCALE) : 1;
    if (env.KAVREL_TIME_SCALE_FROM_LOAD !== "1" || !(load > 0) || !(cores > 0)) return set;
    return Math.max(set, Math.ceil(load / cores));
}

export const TIME_SCALE = chooseTimeScale(process.env, loadavg()[0], cpus().length);
