#!/usr/bin/env bash
# The README's run command: installs what is missing, builds, and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "The application window is not built yet: this build has the native core library only."
