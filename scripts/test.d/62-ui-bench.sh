#!/usr/bin/env bash
# Canvas benchmark: large saved canvases opened, panned, zoomed and edited in the built page (30-ui.sh
# builds it), in Debian's Chromium and in the real window (the end-to-end program of the test build,
# WebKitGTK, under Xvfb). Prints the open time and longest task of a 1,000-node canvas, the frame
# times of panning and zooming 200 and 1,000 nodes, and the database writes of quick edits, of a pan
# and of opening a canvas full of pictures, against their targets: a miss is printed, not enforced
# (a shared machine's load would make that flaky; `node scripts/bench-canvas.mjs --enforce` in ui/
# fails on a miss). The step fails only when a figure cannot be measured at all.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
export KAVREL_BUILD_DIR=${KAVREL_BUILD_DIR:-build/test}
cd ui
[ -f dist/index.html ] || timeout $((300 * scale)) npm run --silent build
if [ -x "../$KAVREL_BUILD_DIR/app/kavrel-desktop-e2e" ] && command -v xvfb-run >/dev/null 2>&1; then
    timeout $((900 * scale)) xvfb-run -a -s "-screen 0 1280x900x24" \
        node scripts/bench-canvas.mjs --engines=chromium,window
else
    echo "62-ui-bench: the real window is skipped: $KAVREL_BUILD_DIR has no kavrel-desktop-e2e (or xvfb-run is missing)"
    timeout $((600 * scale)) node scripts/bench-canvas.mjs --engines=chromium
fi
