#!/usr/bin/env bash
# The web UI's tests: builds the page (and checks that it is one module script and one style
# sheet with no inline script), runs the unit tests (Vitest, jsdom), then drives the built page
# in Debian's Chromium against a mock of the desktop bridge. Screenshots of the screens go to
# ui/test-results/screens/. The unit tests hold the page's command and agent lists against the
# native tables, which the native build (KAVREL_BUILD_DIR, default build/test) wrote to
# native-lists.json; without that file they fail.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
build=${KAVREL_BUILD_DIR:-build/test}
case "$build" in /*) ;; *) build="$(pwd)/$build" ;; esac
export KAVREL_NATIVE_LISTS="$build/native-lists.json"

# The packages of the lock in place (install-deps.sh stamps a complete npm ci), not merely a folder
# a failed install left behind; when the npm registry cannot be reached, install-deps.sh's last
# line says so.
cmp -s ui/package-lock.json ui/node_modules/.kavrel-lock-stamp || bash scripts/install-deps.sh --ui

cd ui
echo "-- ui build"
timeout $((300 * scale)) npm run --silent build
echo "-- ui unit tests"
timeout $((300 * scale)) npm run --silent test
echo "-- ui browser tests"
# Some 125 pages, most of them in four languages and two widths: about 250 s on an idle 8-core
# machine (the files side by side) and 300 s one file at a time, so a limit of 300 s would end a
# healthy run on a little load.
timeout $((600 * scale)) npm run --silent test:browser
