#!/usr/bin/env bash
# Benchmarks: builds app/bench/ in an optimised tree and runs the gateway overhead benchmark and the
# gateway-beside-nginx benchmark once briefly (--quick), printing their figures. Speed targets are
# reported, not enforced here: a shared CI machine's load would make them flaky (run a program with
# --enforce to fail on a miss).
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
root=$(pwd)

build=build/bench
# -O2 rather than CMake's -O3: GCC 12's -O3 reports false maybe-uninitialized and restrict
# warnings inside libstdc++ (std::optional, std::string concatenation), which -Werror would turn
# into failures in code that is correct.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS=-Wno-maybe-uninitialized -Wno-restrict" \
    -DKAVREL_BUILD_BENCH=ON -DKAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target gateway_overhead_bench relay_bench -j "${KAVREL_JOBS:-$(nproc)}"
timeout $((300 * scale)) "$build/app/bench/gateway_overhead_bench" --quick
# nginx (Debian's package, installed by install-deps.sh) is the reference relay; without it the
# program measures the gateway alone and says so.
timeout $((300 * scale)) "$build/app/bench/relay_bench" --quick
