#!/usr/bin/env bash
# Benchmarks: builds app/bench/ in an optimised tree and runs the gateway overhead benchmark, the
# gateway-beside-nginx benchmark, the Configure-all benchmark and the Node.js check benchmark once
# briefly (--quick), printing their figures. Speed targets are reported, not enforced here: a shared CI machine's load would
# make them flaky (run a program with --enforce to fail on a miss).
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
root=$(pwd)

build=build/bench
# -O2, as the figures in docs/measurements.md were measured (the release program's own flags build
# without warnings too).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DKAVREL_BUILD_BENCH=ON -DKAVREL_BUILD_TESTS=OFF -DKAVREL_WERROR=ON >/dev/null
cmake --build "$build" --target gateway_overhead_bench relay_bench configure_all_bench node_check_bench \
    -j "${KAVREL_JOBS:-$(nproc)}"
timeout $((300 * scale)) "$build/app/bench/gateway_overhead_bench" --quick
# nginx (Debian's package, installed by install-deps.sh) is the reference relay; without it the
# program measures the gateway alone and says so.
timeout $((300 * scale)) "$build/app/bench/relay_bench" --quick
# What waiting for files to hold still costs "Configure all".
timeout $((300 * scale)) "$build/app/bench/configure_all_bench" --quick
# What judging Node.js and npm costs before they run (the Node.js on PATH; skips without one).
timeout $((300 * scale)) "$build/app/bench/node_check_bench" --quick
