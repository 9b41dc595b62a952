// The factor every time limit of the tests is multiplied by: the test command sets
// KAVREL_TIME_SCALE on a slow machine, which then waits longer instead of failing (default 1).

export const TIME_SCALE =
    Number(process.env.KAVREL_TIME_SCALE) > 0 ? Number(process.env.KAVREL_TIME_SCALE) : 1;
