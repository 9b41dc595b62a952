#!/usr/bin/env bash
# Start-up and memory of the real window: app/bench/window_startup.mjs starts the end-to-end
# program (the release program with the fake service as its service origin) under Xvfb, a few
# times on an empty home and a few times signed in, and prints when its window was mapped, first
# drawn and settled, the CPU time of all its processes, and their memory with Connect shown and
# with a 50-node canvas open, with WebKit's DMA-BUF renderer on and off. Figures are printed, not
# enforced: the load of a shared machine moves them by seconds. KAVREL_STARTUP_RUNS sets the
# number of starts of each kind (default 2); the settled frames are left in build/test/startup/.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
build=${KAVREL_BUILD_DIR:-build/test}
watch="$build/app/tests/shell/kavrel-window-watch"
if [ ! -x "$build/app/kavrel-desktop-e2e" ] || [ ! -x "$watch" ]; then
    echo "64-window-startup: skipped, $build has no application window (GTK/WebKitGTK not found)"
    exit 0
fi
if ! command -v node >/dev/null 2>&1; then
    echo "64-window-startup: skipped, Node.js is not installed (install-deps.sh --ui)"
    exit 0
fi
echo "64-window-startup: load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
KAVREL_BUILD_DIR="$build" timeout $((600 * scale)) xvfb-run -a -s "-screen 0 1280x900x24" \
    node app/bench/window_startup.mjs
