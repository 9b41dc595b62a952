#!/usr/bin/env bash
# Canvas benchmark: the built page (30-ui.sh builds it) in Debian's Chromium with large saved
# canvases. Prints frame times while panning, zooming and dragging, and the IndexedDB writes of
# quick edits and of a pan, against their targets; a shared machine's load would make enforcing
# them flaky (run `node scripts/bench-canvas.mjs --enforce` in ui/ to fail on a miss).
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../../ui"
[ -f dist/index.html ] || timeout $((300 * scale)) npm run --silent build
timeout $((300 * scale)) node scripts/bench-canvas.mjs
