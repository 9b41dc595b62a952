#!/usr/bin/env bash
# The build a user gets with CMake's own defaults, `cmake -S . -B <dir> && cmake --build <dir> -j`:
# the Unix Makefiles generator, which gives every target that lists a generated file a copy of the
# command that makes it, unless one target owns the command and the others depend on that target.
# The web UI's build is such a file (the asset table and the package's copyright file both use
# it): run twice at once, npm trips over itself in ui/. The step builds the program without the
# tests in build/make (a unity build, like the test builds), making the web UI's build run again,
# and fails when the build fails or runs that command more than once.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=build/make
jobs=${KAVREL_JOBS:-$(nproc)}
# Parallel jobs are what the fault needs; one job would hide it.
[ "$jobs" -ge 2 ] || jobs=2

cmake -S . -B "$dir" -DCMAKE_UNITY_BUILD=ON -DKAVREL_BUILD_TESTS=OFF -DKAVREL_WERROR=ON >/dev/null
rm -f "$dir/app/ui-build.stamp"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cmake --build "$dir" -j "$jobs" 2>&1 | tee "$log"
if [ -f ui/package.json ] && grep -q "^KAVREL_BUILD_SHELL:BOOL=ON" "$dir/CMakeCache.txt"; then
    runs=$(grep -c "Building the web UI" "$log" || true)
    if [ "$runs" != 1 ]; then
        echo "20-default-generator: the web UI was built $runs times in one build, not once" >&2
        exit 1
    fi
fi
