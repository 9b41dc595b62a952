#!/usr/bin/env bash
# Formats every C++ file of ours in place.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -co --exclude-standard -- 'app/*.h' 'app/*.cpp' | xargs -r clang-format -i --style=file
