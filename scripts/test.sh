#!/usr/bin/env bash
# The README's test command: installs what is missing, checks formatting, builds the native code
# twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) with warnings as errors,
# and runs every test of both builds, then the UI's tests when the UI exists.
# KAVREL_JOBS limits the parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

extra=()
[ -f ui/package.json ] && extra+=(--ui)
[ -d app/src/shell ] && [ -n "$(ls -A app/src/shell 2>/dev/null)" ] && extra+=(--gui)
bash scripts/install-deps.sh "${extra[@]}"

bash scripts/format-check.sh

jobs=${KAVREL_JOBS:-$(nproc)}
configure() {
    local dir=$1
    shift
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
}

echo "== build (plain)"
configure build/test
cmake --build build/test -j "$jobs"
echo "== build (address + undefined sanitizers)"
configure build/asan -DKAVREL_SANITIZE=ON
cmake --build build/asan -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for dir in build/test build/asan; do
    echo "== tests ($dir)"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done

# Further suites (UI, fuzzing, window smoke test, benchmarks) each add one script here.
for step in scripts/test.d/*.sh; do
    [ -f "$step" ] || continue
    echo "== $(basename "$step")"
    bash "$step"
done
