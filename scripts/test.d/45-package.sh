#!/usr/bin/env bash
# The Debian package: made by CPack from the test build (no build of its own), unpacked with
# dpkg-deb -x and checked as a user's system would see it: the control fields and dependencies,
# the desktop entry (desktop-file-validate), the AppStream metadata (appstreamcli), the icons in
# every size, and the packaged program starting its window under Xvfb.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
build=${KAVREL_BUILD_DIR:-build/test}
if [ ! -f "$build/CPackConfig.cmake" ] || [ ! -x "$build/app/kavrel-desktop" ]; then
    echo "45-package: skipped, $build has no application window to package"
    exit 0
fi

work=$(mktemp -d)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
problems=0
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        problems=$((problems + 1))
    fi
}

rm -rf "$build/package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    echo "45-package: cpack failed"
    exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/package/kavrelon-desktop_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "45-package: $deb was not made"; ls "$build/package"; exit 1; }
echo "ok   cpack made $deb ($(du -k "$deb" | cut -f1) KiB)"

field() { dpkg-deb -f "$deb" "$1"; }
check "the package is kavrelon-desktop $version" \
    test "$(field Package) $(field Version)" = "kavrelon-desktop $version"
depends=$(field Depends)
for need in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 xdg-utils ca-certificates \
    "fonts-wqy-microhei | fonts-noto-cjk"; do
    check "it depends on $need" grep -qF "$need" <<<"$depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin/kavrel-desktop"
desktop="$root/usr/share/applications/com.kavrelon.desktop.desktop"
metainfo="$root/usr/share/metainfo/com.kavrelon.desktop.metainfo.xml"
check "the program is /usr/bin/kavrel-desktop" test -x "$bin"
check "its shared libraries are all found" bash -c "! ldd '$bin' | grep -q 'not found'"
check "desktop-file-validate passes" desktop-file-validate "$desktop"
check "the desktop entry starts the program with its icon" \
    bash -c "grep -qx 'Exec=kavrel-desktop' '$desktop' && grep -qx 'Icon=com.kavrelon.desktop' '$desktop'"
check "appstreamcli validate passes" appstreamcli validate --no-net --explain "$metainfo"
check "the AppStream release is $version" grep -q "<release version=\"$version\"" "$metainfo"
for size in 16 24 32 48 64 128 256 512; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/com.kavrelon.desktop.png"
    check "icon ${size}x${size}" \
        test "$(identify -format '%m %wx%h' "$icon" 2>/dev/null)" = "PNG ${size}x${size}"
done
check "scalable icon" test -s "$root/usr/share/icons/hicolor/scalable/apps/com.kavrelon.desktop.svg"

# The packaged program opens its window (a temporary home, no service needed for that).
export HOME="$work/home" WEBKIT_DISABLE_DMABUF_RENDERER=1 GSETTINGS_BACKEND=memory
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
mkdir -p "$HOME"
cat >"$work/start.sh" <<'SH'
"$1" & pid=$!
for _ in $(seq 1 $((300 * ${2:-1}))); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Kavrelon Desktop"' && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
shown=1
xwininfo -root -tree 2>/dev/null | grep -q '"Kavrelon Desktop"' || shown=0
kill $pid 2>/dev/null
wait $pid 2>/dev/null
[ "$shown" = 1 ]
SH
check "the packaged program shows its window" \
    timeout $((120 * scale)) xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/start.sh" "$bin" "$scale"

if [ "$problems" -gt 0 ]; then
    echo "45-package: $problems check(s) failed"
    exit 1
fi
echo "45-package: passed"
