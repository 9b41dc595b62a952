#!/usr/bin/env bash
# The release build a user makes by hand, and the Debian package made from it. The build is CMake's
# default Release configuration (`cmake -DCMAKE_BUILD_TYPE=Release`: -O3, the tests included, one
# source at a time) with Debian's hardening flags, as scripts/package.sh makes it in build/release,
# with warnings as errors (a warning in the project's own code, the tests' among it, fails the
# step). The release build's native tests run, since the optimiser can bring out faults the debug
# builds hide. Then the package CPack makes of it, checked by lintian (any error or warning fails),
# unpacked with dpkg-deb -x and checked as a user's system would see it: the control fields and
# dependencies, the copyright file, changelog and manual page, the desktop entry
# (desktop-file-validate), the AppStream metadata (appstreamcli), the icons in every size, the
# program's --version and --help without a display, and the packaged program starting its window
# under Xvfb with the web view's caches in ~/.cache.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
build=build/release

work=$(mktemp -d)
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    # WebKit's helper processes may still write into the home for a moment after the program ends.
    for _ in $(seq 1 50); do
        rm -rf "$work" 2>/dev/null && break
        sleep 0.2
    done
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

bash scripts/package.sh -DKAVREL_BUILD_TESTS=ON -DKAVREL_WERROR=ON || {
    echo "45-package: scripts/package.sh failed (the release build or its package)"
    exit 1
}
# CTest reads its limit per test from KAVREL_TIME_SCALE when it runs (app/tests/time_limits.cmake).
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "${KAVREL_JOBS:-$(nproc)}" || {
    echo "45-package: the release build's native tests failed"
    exit 1
}
echo "ok   the release build's native tests pass"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/package/kavrelon-desktop_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "45-package: $deb was not made"; ls "$build/package"; exit 1; }
echo "ok   cpack made $deb ($(du -k "$deb" | cut -f1) KiB)"

# lintian 2.116 as Debian 12 has it; its info-level hints do not fail the step.
lintian_passes() {
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 && return 0
    grep -v '^running with root privileges' "$work/lintian.log"
    return 1
}
check "lintian finds no error or warning" lintian_passes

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

doc="$root/usr/share/doc/kavrelon-desktop"
check "the copyright file is machine-readable" \
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
for part in react react-dom @xyflow/react lucide-react; do
    check "the copyright file covers $part" grep -qx "Files: ui/node_modules/$part/\*" "$doc/copyright"
done
check "the copyright file covers the compiled-in libraries" \
    bash -c "grep -q '^Comment: JSON for Modern C++ nlohmann-json3-dev' '$doc/copyright' &&
        grep -q '^Comment: Boost (Asio, Beast) libboost' '$doc/copyright'"
check "the changelog's newest entry is $version" \
    test "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version"
check "the manual page renders" \
    bash -c "MANWIDTH=80 man -l '$root/usr/share/man/man1/kavrel-desktop.1.gz' | grep -q -- '--version'"
check "the long description's lines are wrapped" \
    bash -c "! dpkg-deb -f '$deb' Description | awk 'length > 80' | grep -q ."
check "--version answers without a display" \
    test "$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --version)" = "kavrel-desktop $version"
check "--help answers without a display" \
    bash -c "env -u DISPLAY -u WAYLAND_DISPLAY '$bin' --help | grep -q '^Usage: kavrel-desktop'"
check "the release build takes the hardening flags of dpkg-buildflags" \
    bash -c "grep -q -- '-D_FORTIFY_SOURCE=2 .*-fstack-protector-strong' '$build/compile_commands.json' &&
        grep -q -- '-Wl,-z,relro -Wl,-z,now' '$build/build.ninja'"
check "the release build takes warnings as errors and demotes none" \
    bash -c "grep -q -- ' -Werror ' '$build/compile_commands.json' &&
        ! grep -q -- '-Wno-error' '$build/compile_commands.json'"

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
# WebKit's network process makes its cache folder shortly after the page loads.
for _ in $(seq 1 $((300 * ${2:-1}))); do
    [ -e "$HOME/.cache/com.kavrelon.desktop/WebKitCache" ] && break
    [ -e "$HOME/.local/share/com.kavrelon.desktop/cache" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
kill $pid 2>/dev/null
wait $pid 2>/dev/null
[ "$shown" = 1 ]
SH
check "the packaged program shows its window" \
    timeout $((120 * scale)) xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/start.sh" "$bin" "$scale"
check "the web view's caches are in ~/.cache, not among its data" \
    bash -c "test -d '$HOME/.cache/com.kavrelon.desktop/WebKitCache' &&
        test ! -e '$HOME/.local/share/com.kavrelon.desktop/cache'"

if [ "$problems" -gt 0 ]; then
    echo "45-package: $problems check(s) failed"
    exit 1
fi
echo "45-package: passed"
