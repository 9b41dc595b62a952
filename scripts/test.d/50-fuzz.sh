#!/usr/bin/env bash
# Fuzzing: builds every app/fuzz/*_fuzz.cpp with clang's libFuzzer and the address and
# undefined-behaviour sanitizers, then runs each one for a bounded time (KAVREL_FUZZ_SECONDS,
# default 20) from its seed corpus in app/fuzz/corpus/<name>/, as many at once as KAVREL_JOBS allows.
# New inputs go to a scratch folder, never into the repository; a crash leaves its input in
# build/fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

cxx=$(command -v clang++-16 || command -v clang++ || true)
cc=$(command -v clang-16 || command -v clang || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz: clang is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

seconds=${KAVREL_FUZZ_SECONDS:-20}
# An input that runs longer than this is a finding; the limit grows with KAVREL_TIME_SCALE.
input_limit=$((10 * ${KAVREL_TIME_SCALE:-1}))
build=build/fuzz
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKAVREL_BUILD_FUZZ=ON -DKAVREL_BUILD_TESTS=OFF -DKAVREL_WERROR=ON >/dev/null
cmake --build "$build" --target fuzzers -j "${KAVREL_JOBS:-$(nproc)}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/crashes"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# One fuzzer per core the run may use, each single-threaded, so that two cores halve the step.
fuzz_one() {
    local fuzzer=$1 name status=0
    name=$(basename "$fuzzer" _fuzz)
    local corpus="$scratch/$name"
    mkdir -p "$corpus"
    [ -d "app/fuzz/corpus/$name" ] && cp -r "app/fuzz/corpus/$name/." "$corpus/"
    "$fuzzer" -max_total_time="$seconds" -timeout="$input_limit" -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$build/crashes/$name-" "$corpus" >"$scratch/$name.log" 2>&1 || status=$?
    echo "$status" >"$scratch/$name.rc"
}
parallel=${KAVREL_JOBS:-$(nproc)}
running=0
fuzzers=()
for fuzzer in "$build"/app/fuzz/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    fuzzers+=("$fuzzer")
    echo "-- fuzz $(basename "$fuzzer" _fuzz) (${seconds}s)"
    fuzz_one "$fuzzer" &
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait
if [ "${#fuzzers[@]}" = 0 ]; then
    echo "fuzz: no fuzzer was built in $build/app/fuzz" >&2
    exit 1
fi
failed=0
for fuzzer in "${fuzzers[@]}"; do
    name=$(basename "$fuzzer" _fuzz)
    if [ "$(cat "$scratch/$name.rc" 2>/dev/null || echo none)" != 0 ]; then
        tail -n 60 "$scratch/$name.log"
        echo "fuzz: $name found a failing input (see $build/crashes/)" >&2
        failed=1
    else
        echo "$name: $(grep -E "^Done" "$scratch/$name.log" || echo done)"
    fi
done
exit "$failed"
