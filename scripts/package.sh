#!/usr/bin/env bash
# Builds the Debian package of a release build: installs what is missing, builds the program in
# build/release (the folder scripts/run.sh builds too) and makes
# build/release/package/kavrelon-desktop_<version>_<arch>.deb with CPack.
# KAVREL_JOBS limits the build's parallel jobs (default: all cores). Arguments are further CMake
# options for the build, after the script's own (the test command's package step gives
# -DKAVREL_BUILD_TESTS=ON -DKAVREL_WERROR=ON: the tests built with it, warnings as errors).
set -euo pipefail
cd "$(dirname "$0")/.."

deps=(--gui)
[ -f ui/package.json ] && deps+=(--ui)
bash scripts/install-deps.sh "${deps[@]}"

jobs=${KAVREL_JOBS:-$(nproc)}
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_BUILD_TESTS=OFF \
    -DKAVREL_BUILD_SHELL=ON -DKAVREL_WERROR=OFF "$@" >/dev/null
cmake --build "$build" -j "$jobs"
rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
ls "$build"/package/*.deb
