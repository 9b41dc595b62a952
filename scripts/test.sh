#!/usr/bin/env bash
# The README's test command: installs what is missing, checks formatting, builds the native code
# twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) with warnings as errors,
# and runs every test of both builds, then the UI's tests when the UI exists. At the end, pass or
# fail, it prints how long each step took.
# KAVREL_JOBS limits the parallel build and test jobs (default: all cores the run may use).
# KAVREL_TIME_SCALE (a whole number) multiplies the time limits of the tests that wait for
# something, so a slow or busy machine waits longer instead of failing. Unless it is set, it is
# chosen again before each step from the load of that moment: the machine's 1-minute load average
# per core, rounded up (1 on an idle machine, 4 at a load of 25 on 8 cores), and at least 3 when
# the run has two cores or fewer. Each native test program then takes the larger of that and the
# same figure for the load at its own start (app/tests/support/time_scale.h).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${KAVREL_JOBS:-$(nproc)}
export KAVREL_JOBS=$jobs
user_scale=${KAVREL_TIME_SCALE:-}
case "${user_scale:-1}" in
'' | *[!0-9]* | 0*)
    echo "test: KAVREL_TIME_SCALE must be a whole number of 1 or more, not \"$user_scale\"" >&2
    exit 2
    ;;
esac
# The load average counts the runnable processes of the whole machine, so it is set against all
# of its cores, not only those this run may use (nproc).
machine_cores=$(getconf _NPROCESSORS_ONLN)

# choose_scale: sets and exports KAVREL_TIME_SCALE for the next step, and scale_note (why, for the
# log and the timing table). KAVREL_TIME_SCALE_FROM_LOAD=1 tells the test programs that it came
# from the load, so that they may raise it to the load at their own start.
choose_scale() {
    if [ -n "$user_scale" ]; then
        KAVREL_TIME_SCALE=$user_scale
        scale_note="set by KAVREL_TIME_SCALE"
        unset KAVREL_TIME_SCALE_FROM_LOAD
    else
        local load
        load=$(cut -d' ' -f1 /proc/loadavg)
        KAVREL_TIME_SCALE=$(awk -v load="$load" -v cores="$machine_cores" 'BEGIN {
            s = load / cores; r = int(s); if (r < s) r++; print (r < 1 ? 1 : r) }')
        scale_note="load $load"
        if [ "$(nproc)" -le 2 ] && [ "$KAVREL_TIME_SCALE" -lt 3 ]; then
            KAVREL_TIME_SCALE=3
            scale_note="$scale_note; at least 3 on $(nproc) cores"
        fi
        export KAVREL_TIME_SCALE_FROM_LOAD=1
    fi
    export KAVREL_TIME_SCALE
}
if [ -n "$user_scale" ]; then
    echo "== time scale $user_scale (set by KAVREL_TIME_SCALE)"
else
    echo "== time scale chosen before each step: the load average per core on $machine_cores cores," \
        "rounded up$([ "$(nproc)" -le 2 ] && echo ", at least 3 on $(nproc) cores")"
fi

# The timing table: one row per step (and per test group of each native test run), printed by the
# exit trap so that a failed run shows it too.
timing_file=$(mktemp)
run_start=$(date +%s%N)
print_timings() {
    local status=$?
    local total=$((($(date +%s%N) - run_start) / 1000000))
    echo
    echo "== timings ($(nproc) cores, $jobs jobs; the time scale each step used, and why)"
    awk -F'\t' '{ printf "  %-44s %9.1f s  %-17s %s\n", $1, $2 / 1000, $3, $4 }' "$timing_file"
    printf '  %-44s %9.1f s  %s\n' "total" "$(awk "BEGIN { print $total / 1000 }")" \
        "$([ "$status" = 0 ] && echo passed || echo "FAILED (exit $status)")"
    rm -f "$timing_file"
}
trap print_timings EXIT

# step <name> <command...>: chooses the time scale, runs the command, records its time, result
# and scale, and passes its exit code on (so that set -e ends the run at the first failed step).
step() {
    local name=$1
    shift
    local start rc=0
    choose_scale
    echo "== $name: time scale $KAVREL_TIME_SCALE ($scale_note)"
    start=$(date +%s%N)
    "$@" || rc=$?
    printf '%s\t%s\t%s\t%s\n' "$name" "$((($(date +%s%N) - start) / 1000000))" \
        "$([ "$rc" = 0 ] && echo ok || echo "FAILED (exit $rc)")" \
        "scale $KAVREL_TIME_SCALE ($scale_note)" >>"$timing_file"
    return "$rc"
}

extra=()
[ -f ui/package.json ] && extra+=(--ui)
[ -d app/src/shell ] && [ -n "$(ls -A app/src/shell 2>/dev/null)" ] && extra+=(--gui)
step "install (Debian and npm packages)" bash scripts/install-deps.sh "${extra[@]}"

step "format check" bash scripts/format-check.sh

# Both builds are unity builds: each module's sources compiled a few at a time as one, so the
# heavy third-party headers (Boost.Asio and Beast, nlohmann-json, toml++, GoogleTest) are parsed
# a fraction as often; on a cold compiler cache that more than halves the build time. The quick
# loop of docs/testing.md's "Working on it" (build/dev) compiles each source on its own.
configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON \
        -DKAVREL_WERROR=ON "$@" >/dev/null
}
build() {
    local dir=$1
    shift
    configure "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}

# The plain build compiles the benchmarks too, so one that no longer builds is found here rather
# than at the end (60-bench.sh builds and runs them optimised).
step "build (plain)" build build/test -DKAVREL_BUILD_BENCH=ON
step "build (sanitizers)" build build/asan -DKAVREL_SANITIZE=ON

# run_tests <dir>: the native tests of one build. Each test program's tests form a group (a ctest
# label); the group times ctest reports go to $groups_file, for the table.
run_tests() {
    local dir=$1 log rc=0
    log=$(mktemp)
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" 2>&1 | tee "$log" ||
        rc=$?
    # "Label Time Summary:" lines read "<label> = <seconds> sec*proc (<n> tests)".
    awk -v dir="$dir" '
        /^Label Time Summary:/ { on = 1; next }
        on && /=/ { gsub(/ +/, " "); split($0, a, " = "); split(a[2], b, " ");
                    printf "  %s\t%d\t(CPU time summed over its tests)\n", a[1], b[1] * 1000 }
        on && /^$/ { on = 0 }' "$log" >"$groups_file"
    rm -f "$log"
    return "$rc"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
groups_file=$(mktemp)
for dir in build/test build/asan; do
    rc=0
    step "tests ($dir)" run_tests "$dir" || rc=$?
    cat "$groups_file" >>"$timing_file"
    [ "$rc" = 0 ] || exit "$rc"
done
rm -f "$groups_file"

# Further suites (UI, fuzzing, window smoke test, benchmarks) each add one script here.
for script in scripts/test.d/*.sh; do
    [ -f "$script" ] || continue
    step "$(basename "$script")" bash "$script"
done
