#!/usr/bin/env bash
# Window tests: the real program under Xvfb. The window smoke test (kavrel-window-smoke) drives the
# window through the page's bridge, restarts it to find the web storage again, shows that a page of
# another origin cannot call commands, answers overlapping calls seconds late, in the plain and
# the sanitizer build, and holds the close to the page's answer and to the shell's limit for it;
# the end-to-end journeys (app/tests/e2e/) drive the program's end-to-end variant through
# WebKitWebDriver against the fake service, the closing journeys (twenty restarts for each way the
# program is ended) under a limit of their own; then the start-up exit codes of the real
# executable are checked, and a stand-in agent is launched through a real xterm. Screenshots are
# left in the build folder for a look.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
build=${KAVREL_BUILD_DIR:-build/test}
asan_build=${KAVREL_ASAN_BUILD_DIR:-build/asan}
app="$build/app/kavrel-desktop"
smoke="$build/app/tests/shell/kavrel-window-smoke"
if [ ! -x "$app" ] || [ ! -x "$smoke" ]; then
    echo "40-window: skipped, $build has no application window (GTK/WebKitGTK not found)"
    exit 0
fi

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # WebKit's helper processes may still be writing to the temporary home for a moment after the
    # window's program ended: retry, and never fail the step over a leftover temporary folder.
    for _ in $(seq 1 50); do
        rm -rf "$work" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "note could not remove $work"
}
trap cleanup EXIT
xvfb=(xvfb-run -a -s "-screen 0 1280x900x24")

# A temporary home, and a stand-in for the system browser that records what it was asked to open.
export HOME="$work/home"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$work/bin" "$work/folders"
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
echo "\$1" >>"$work/browser.log"
SH
chmod +x "$work/bin/xdg-open"
touch "$work/browser.log"
export PATH="$work/bin:$PATH"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
# No session bus under Xvfb: keep GTK settings in memory instead of warning about dconf.
export GSETTINGS_BACKEND=memory

# Late answers: rounds of overlapping calls answered seconds later, after WebKit has let go of
# the JavaScript context they came in. Each round waits about fourteen seconds, so both builds run
# in the background, each in a home of its own, while the other checks go on.
start_late() {
    local name=$1 binary=$2
    shift 2
    mkdir -p "$work/late-$name"
    (
        set +e
        env HOME="$work/late-$name" "$@" timeout $((300 * scale)) "${xvfb[@]}" "$binary" late --rounds 4 \
            >"$work/late-$name.log" 2>&1
        echo $? >"$work/late-$name.rc"
    ) &
    late+=("$name:$!")
    pids+=("$!")
}
late=()
start_late plain "$smoke"
asan_smoke="$asan_build/app/tests/shell/kavrel-window-smoke"
if [ -x "$asan_smoke" ]; then
    # libjavascriptcoregtk is built without RTTI; its shared_ptr control blocks run through this
    # program's instrumented copies of the libstdc++ functions, whose type check cannot see them.
    start_late sanitizers "$asan_smoke" \
        UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/app/tests/shell/ubsan-webkit.supp"
fi

expect_exit() {
    local want=$1 got=$2 what=$3
    if [ "$got" != "$want" ]; then
        echo "40-window: $what ended with exit code $got, expected $want"
        exit 1
    fi
    echo "ok   $what: exit code $got"
}

# Start-up failure: without a display the shell cannot be built.
set +e
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$app" 2>&1 >/dev/null)
code=$?
set -e
expect_exit 101 "$code" "start without a display"
case "$err" in
"error while running Kavrel Desktop: "*) echo "ok   start without a display says: $err" ;;
*) echo "40-window: unexpected message: $err"; exit 1 ;;
esac

run_smoke() {
    local phase=$1
    shift
    set +e
    timeout $((180 * scale)) "${xvfb[@]}" "$smoke" "$phase" \
        --browser-log "$work/browser.log" --folder "$work/folders" "$@"
    code=$?
    set -e
    expect_exit 0 "$code" "window smoke ($phase)"
}
run_smoke main --screenshot "$build/window-smoke.png"
run_smoke restart
run_smoke foreign
run_smoke leave
run_smoke stuck

# The end-to-end journeys, one at a time (the fake service's port is fixed); the closing journeys,
# which start the program some eighty times, after the others under a limit of their own.
if command -v node >/dev/null 2>&1; then
    closing=app/tests/e2e/closing.test.mjs
    journeys=()
    for journey in app/tests/e2e/*.test.mjs; do
        [ "$journey" = "$closing" ] || journeys+=("$journey")
    done
    KAVREL_BUILD_DIR="$build" timeout $((600 * scale)) "${xvfb[@]}" \
        node --test --test-concurrency=1 --test-reporter=spec "${journeys[@]}"
    KAVREL_BUILD_DIR="$build" timeout $((900 * scale)) "${xvfb[@]}" \
        node --test --test-concurrency=1 --test-reporter=spec "$closing"
else
    echo "note the end-to-end journeys are skipped: Node.js is not installed (install-deps.sh --ui)"
fi

# The real executable: its window appears with the UI, and with an API key stored its setup hook
# starts the local gateway on 127.0.0.1:15721 in the background (checked unless another program
# holds that port).
gateway_check=1
if (exec 3<>/dev/tcp/127.0.0.1/15721) 2>/dev/null; then
    gateway_check=0
    echo "note 127.0.0.1:15721 is taken by another program; the gateway check is skipped"
fi
mkdir -p "$HOME/.config/Kavrelon Desktop"
printf '{\n  "api-key": "sk-window-smoke"\n}\n' >"$HOME/.config/Kavrelon Desktop/credentials.json"
cat >"$work/real.sh" <<SH
set -e
"$app" & pid=\$!
for i in \$(seq 1 $((200 * scale))); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Kavrelon Desktop"' && break
    kill -0 \$pid 2>/dev/null || { echo "the application ended early"; exit 1; }
    sleep 0.1
done
xwininfo -root -tree | grep -q '"Kavrelon Desktop"'
echo "ok   the application's window \"Kavrelon Desktop\" is shown"
if [ "$gateway_check" = 1 ]; then
    status=000
    for i in \$(seq 1 $((100 * scale))); do
        status=\$(curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:15721/v1/models || true)
        [ "\$status" != 000 ] && break
        sleep 0.1
    done
    [ "\$status" = 401 ] || { echo "the gateway did not answer on 127.0.0.1:15721 (\$status)"; exit 1; }
    echo "ok   with an API key stored the gateway answers on 127.0.0.1:15721 (401 without its token)"
fi
kill \$pid
wait \$pid || true
SH
timeout $((120 * scale)) "${xvfb[@]}" bash "$work/real.sh"

# Launching an agent for real: xterm on the Xvfb display runs a stand-in agent in the chosen
# project folder, and the window keeps a shell after it (RealTerminal.* skip without this flag).
KAVREL_XTERM_TEST=1 timeout $((120 * scale)) "${xvfb[@]}" bash scripts/lib/gtest-filtered.sh \
    --all-must-run "$build/app/tests/installer_tests" 'RealTerminal.*' --gtest_brief=1
echo "ok   launch_agent starts a tool in a real xterm in the project folder"

for entry in "${late[@]}"; do
    name=${entry%%:*}
    wait "${entry#*:}" || true
    code=$(cat "$work/late-$name.rc" 2>/dev/null || echo "none")
    if [ "$code" != 0 ]; then
        cat "$work/late-$name.log"
        echo "40-window: late answers ($name build) ended with exit code $code, expected 0"
        exit 1
    fi
    echo "ok   late answers ($name build): every call got its own answer, seconds late"
done
echo "40-window: passed (screenshots: $build/window-smoke.png, $build/e2e-screens/)"
