#!/usr/bin/env bash
# The README's run command: installs what is missing (build tools, GTK 3 + WebKitGTK, Node.js for
# the web UI), builds the application with its embedded web UI and starts it. Without a display
# it runs under Xvfb, leaves a screenshot of the window in the build folder and keeps running
# until Ctrl+C.
#
#   bash scripts/run.sh           the application, built against the real service
#   bash scripts/run.sh --trial   a local trial: the application's end-to-end variant, whose service
#                                 is the fake service on loopback, both started, with a throw-away
#                                 home folder so that signing in and configuring agents touch no
#                                 real files (KAVREL_TRIAL_LATEST and KAVREL_TRIAL_MINIMUM set the
#                                 versions the fake publishes, e.g. to try a forced update; the
#                                 downloaded package goes to a stand-in GNOME Software unless
#                                 KAVREL_TRIAL_INSTALLER=system)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

mode=app
case "${1:-}" in
"") ;;
--trial) mode=trial ;;
*) echo "usage: bash scripts/run.sh [--trial]" >&2; exit 2 ;;
esac

deps=(--gui)
[ -f ui/package.json ] && deps+=(--ui)
bash scripts/install-deps.sh "${deps[@]}"

jobs=${KAVREL_JOBS:-$(nproc)}
if [ "$mode" = app ]; then
    build=build/release
    # The user's build: warnings are shown, never errors (the test command's package step turns
    # them into errors in the same folder).
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVREL_BUILD_TESTS=OFF \
        -DKAVREL_BUILD_SHELL=ON -DKAVREL_WERROR=OFF >/dev/null
    cmake --build "$build" -j "$jobs" --target kavrel-desktop
else
    build=build/trial
    port=${KAVREL_TRIAL_PORT:-18080}
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVREL_BUILD_SHELL=ON \
        -DKAVREL_E2E_SERVICE_PORT="$port" >/dev/null
    cmake --build "$build" -j "$jobs" --target kavrel-desktop-e2e kavrel-fake-service
fi
app="$root/$build/app/kavrel-desktop"
[ "$mode" = trial ] && app="$root/$build/app/kavrel-desktop-e2e"

service_pid=""
cleanup() {
    if [ -n "$service_pid" ]; then
        kill "$service_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if [ "$mode" = trial ]; then
    export HOME="${KAVREL_TRIAL_HOME:-$root/$build/home}"
    unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
    mkdir -p "$HOME"
    # KAVREL_TRIAL_LATEST / KAVREL_TRIAL_MINIMUM: the versions the fake's manifest publishes.
    versions=()
    [ -n "${KAVREL_TRIAL_LATEST:-}" ] && versions+=(--latest-version "$KAVREL_TRIAL_LATEST")
    [ -n "${KAVREL_TRIAL_MINIMUM:-}" ] && versions+=(--min-supported-version "$KAVREL_TRIAL_MINIMUM")
    "$root/$build/app/tests/support/kavrel-fake-service" --port "$port" --log "${versions[@]}" &
    service_pid=$!
    for _ in $(seq 1 100); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        kill -0 "$service_pid" 2>/dev/null || { echo "the fake service did not start" >&2; exit 1; }
        sleep 0.1
    done
    echo "run: fake service on http://127.0.0.1:$port, home folder $HOME"

    # A GNOME-like desktop for the update: a stand-in GNOME Software first on PATH, with the
    # local-file desktop entry the real one installs, which records how it is asked to open the
    # downloaded package and shows it in a small window (the fake's package is no real one, so a
    # real installer would only refuse it). KAVREL_TRIAL_INSTALLER=system keeps the machine's own.
    if [ "${KAVREL_TRIAL_INSTALLER:-stand-in}" != system ]; then
        standin="$root/$build/stand-in"
        apps="$HOME/.local/share/applications"
        mkdir -p "$standin" "$apps"
        cat >"$standin/gnome-software" <<'SH'
#!/bin/sh
# Stand-in for GNOME Software: hands the package to "the running instance" (a small window) and
# returns at once, as GNOME Software does.
printf '%s\n' "$*" >>"$HOME/gnome-software.log"
if [ -n "${DISPLAY:-}" ] && command -v xmessage >/dev/null 2>&1; then
    xmessage -center -title "GNOME Software (trial stand-in)" "Install the package? $*" &
fi
exit 0
SH
        chmod 755 "$standin/gnome-software"
        cat >"$apps/gnome-software-local-file-packagekit.desktop" <<'DESKTOP'
[Desktop Entry]
Type=Application
Name=Software Install
Categories=System;
Exec=gnome-software --local-filename %f
NoDisplay=true
MimeType=application/x-deb;application/vnd.debian.binary-package;
DESKTOP
        printf '[MIME Cache]\n%s\n' \
            "application/vnd.debian.binary-package=gnome-software-local-file-packagekit.desktop;" \
            >"$apps/mimeinfo.cache"
        export PATH="$standin:$PATH" XDG_CURRENT_DESKTOP=GNOME
        echo "run: packages go to the stand-in GNOME Software (log: $HOME/gnome-software.log)"
    fi
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    set +e
    "$app"
    code=$?
    set -e
    exit "$code"
fi

# No display: run under Xvfb, take a screenshot of the window once it is there, and keep running
# until Ctrl+C (or until the program ends by itself).
shot="$root/$build/window.png"
echo "run: no display; starting under Xvfb (screenshot: $shot)"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 GSETTINGS_BACKEND=memory
set +e
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
    "$1" & pid=$!
    window=""
    for _ in $(seq 1 300); do
        window=$(xwininfo -root -tree 2>/dev/null | awk "/\"Kavrelon Desktop\"/ { print \$1; exit }")
        [ -n "$window" ] && break
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if [ -n "$window" ]; then
        # The page has painted its content once the shot has more than a few hundred colours (the
        # empty page background alone has under a hundred); give up waiting after 30 s.
        rm -f "$2"
        for _ in $(seq 1 60); do
            import -window "$window" "$2" 2>/dev/null || true
            [ "$(identify -format %k "$2" 2>/dev/null || echo 0)" -gt 200 ] && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.5
        done
        [ -s "$2" ] && echo "run: screenshot of the window written to $2"
        echo "run: the application keeps running under Xvfb; press Ctrl+C to stop it"
    fi
    wait $pid' _ "$app" "$shot"
code=$?
set -e
exit "$code"
