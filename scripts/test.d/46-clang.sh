#!/usr/bin/env bash
# The release build a user makes by hand with clang instead of GCC: CMake's default Release
# configuration (`cmake -DCMAKE_BUILD_TYPE=Release`: -O3, the tests included) with clang 16, as
# Debian 12 has it, in build/clang, with warnings as errors. Everything is compiled and linked, so
# a warning only clang gives, or code only GCC takes, fails the step. Its tests are not run: the
# package step runs those of GCC's release build.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

cxx=$(command -v clang++-16 || true)
cc=$(command -v clang-16 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "46-clang: clang 16 is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
build=build/clang
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKAVREL_WERROR=ON >/dev/null
cmake --build "$build" -j "${KAVREL_JOBS:-$(nproc)}"
echo "46-clang: the release build with clang 16 passed"
