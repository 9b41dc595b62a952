#!/usr/bin/env bash
# Formats every file of ours in place: C++ with clang-format, the UI's and app/'s JavaScript, CSS
# and HTML with Prettier (from ui/node_modules). ESLint's findings are left for a person to fix:
# scripts/format-check.sh reports them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/format-files.sh
cpp_files | xargs -r clang-format -i --style=file
if [ -n "$(prettier_files | head -n 1)" ]; then
    if ! ui_tools_present; then
        echo "format: ui/node_modules has no Prettier: run scripts/install-deps.sh --ui" >&2
        exit 1
    fi
    prettier_files | xargs -r ui/node_modules/.bin/prettier --write --log-level warn \
        --cache --cache-location "$PRETTIER_CACHE"
fi
