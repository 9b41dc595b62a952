#!/usr/bin/env bash
# The README's test command: installs what is missing, checks formatting, builds the native code
# twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) with warnings as errors,
# and runs every test of both builds, then the UI's tests when the UI exists. At the end, pass or
# fail, it prints how long each step took.
# KAVREL_JOBS limits the parallel build and test jobs (default: all cores the run may use).
# KAVREL_TIME_SCALE (a whole number) multiplies the time limits of the tests that wait for
# something, so a slow or busy machine waits longer instead of failing. Unless it is set, it is the
# machine's 1-minute load average per core at the start, rounded up (1 on an idle machine, 4 at a
# load of 25 on 8 cores), and at least 3 when the run has two cores or fewer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=${KAVREL_JOBS:-$(nproc)}
export KAVREL_JOBS=$jobs
# The load average counts the runnable processes of the whole machine, so it is set against all
# of its cores, not only those this run may use (nproc).
load=$(cut -d' ' -f1 /proc/loadavg)
machine_cores=$(getconf _NPROCESSORS_ONLN)
scale_reason="set by KAVREL_TIME_SCALE"
if [ -z "${KAVREL_TIME_SCALE:-}" ]; then
    KAVREL_TIME_SCALE=$(awk -v load="$load" -v cores="$machine_cores" 'BEGIN {
        s = load / cores; r = int(s); if (r < s) r++; print (r < 1 ? 1 : r) }')
    scale_reason="load average $load on $machine_cores cores"
    if [ "$(nproc)" -le 2 ] && [ "$KAVREL_TIME_SCALE" -lt 3 ]; then
        KAVREL_TIME_SCALE=3
        scale_reason="$scale_reason; 3 for a run on $(nproc) cores"
    fi
fi
case "$KAVREL_TIME_SCALE" in
'' | *[!0-9]* | 0*)
    echo "test: KAVREL_TIME_SCALE must be a whole number of 1 or more, not \"$KAVREL_TIME_SCALE\"" >&2
    exit 2
    ;;
esac
export KAVREL_TIME_SCALE
echo "== time scale $KAVREL_TIME_SCALE ($scale_reason)"

# The timing table: one row per step (and per test group of each native test run), printed by the
# exit trap so that a failed run shows it too.
timing_file=$(mktemp)
run_start=$(date +%s%N)
print_timings() {
    local status=$?
    local total=$((($(date +%s%N) - run_start) / 1000000))
    echo
    echo "== timings ($(nproc) cores, $jobs jobs, time scale $KAVREL_TIME_SCALE: $scale_reason)"
    awk -F'\t' '{ printf "  %-44s %9.1f s  %s\n", $1, $2 / 1000, $3 }' "$timing_file"
    printf '  %-44s %9.1f s  %s\n' "total" "$(awk "BEGIN { print $total / 1000 }")" \
        "$([ "$status" = 0 ] && echo passed || echo "FAILED (exit $status)")"
    rm -f "$timing_file"
}
trap print_timings EXIT

# step <name> <command...>: runs the command, records its time and result, and passes its exit
# code on (so that set -e ends the run at the first failed step).
step() {
    local name=$1
    shift
    local start rc=0
    start=$(date +%s%N)
    "$@" || rc=$?
    printf '%s\t%s\t%s\n' "$name" "$((($(date +%s%N) - start) / 1000000))" \
        "$([ "$rc" = 0 ] && echo ok || echo "FAILED (exit $rc)")" >>"$timing_file"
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
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
}
build() {
    local dir=$1
    shift
    configure "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
}

echo "== build (plain)"
step "build (plain)" build build/test
echo "== build (address + undefined sanitizers)"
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
    echo "== tests ($dir)"
    rc=0
    step "tests ($dir)" run_tests "$dir" || rc=$?
    cat "$groups_file" >>"$timing_file"
    [ "$rc" = 0 ] || exit "$rc"
done
rm -f "$groups_file"

# Further suites (UI, fuzzing, window smoke test, benchmarks) each add one script here.
for script in scripts/test.d/*.sh; do
    [ -f "$script" ] || continue
    echo "== $(basename "$script")"
    step "$(basename "$script")" bash "$script"
done
