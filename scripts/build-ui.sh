#!/usr/bin/env bash
# Builds the web UI into ui/dist for the embedded asset table (the native build runs this before
# it generates the table): installs the npm packages when the lock file changed, then runs the
# production build.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if ! command -v npm >/dev/null 2>&1; then
    echo "build-ui: npm is missing; run scripts/install-deps.sh --ui first" >&2
    exit 1
fi
stamp=node_modules/.kavrel-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
fi
npm run --silent build
