#!/usr/bin/env bash
# Installs the Debian packages (and, with --ui, the npm packages of ui/) that building and
# testing need. Only what is missing is installed, so a second run takes seconds.
# When the package archive or the npm registry cannot be reached, the script ends with one line
# that names it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/registry.sh
. scripts/lib/registry.sh

want_gui=0
want_ui=0
for arg in "$@"; do
    case "$arg" in
    --gui) want_gui=1 ;;
    --ui) want_ui=1 ;;
    --all) want_gui=1; want_ui=1 ;;
    esac
done

packages=(
    build-essential cmake ninja-build pkg-config ccache clang clang-format
    libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libtomlplusplus-dev libyaml-dev
    libssl-dev libbrotli-dev libidn2-dev libgtest-dev libgmock-dev libbenchmark-dev
    libclang-rt-14-dev clang-16 libclang-rt-16-dev curl ca-certificates
    nginx # the reference relay of the gateway benchmark (started by the benchmark alone)
)
if [ "$want_gui" = 1 ]; then
    # xterm: the terminal window that launched agents fall back to, run for real under Xvfb.
    # x11-utils (xwininfo) finds the program's window for the window tests' screenshots.
    # With the window come its fonts (Chinese and Japanese too) and what renders the icons and
    # builds and checks the Debian package (lintian among them); xdg-utils reads the tests' fake
    # desktop database as a desktop would.
    packages+=(libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth imagemagick xterm
        x11-utils fonts-wqy-microhei librsvg2-bin dpkg-dev desktop-file-utils appstream lintian xdg-utils)
fi
if [ "$want_ui" = 1 ]; then
    # A CJK font, so that screenshots of the Chinese and Japanese screens show their text.
    packages+=(nodejs npm chromium fonts-inter fonts-wqy-microhei)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
# The machine's Node.js may come from outside Debian's packages; accept any node >= 18 on PATH.
if [ "$want_ui" = 1 ] && command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
    missing=("${missing[@]/#nodejs/}")
    missing=("${missing[@]/#npm/}")
fi
filtered=()
for p in "${missing[@]}"; do
    [ -n "$p" ] && filtered+=("$p")
done

if [ "${#filtered[@]}" -gt 0 ]; then
    echo "install-deps: installing ${filtered[*]}"
    SUDO=""
    [ "$(id -u)" != 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # An index that cannot be fetched is only a warning to apt-get update; the install then fails
    # with the same cause, or with "Unable to locate package" when no older index is left.
    apt_log=$(mktemp)
    status=0
    $SUDO apt-get update -qq >"$apt_log" 2>&1 || status=$?
    if [ "$status" = 0 ]; then
        $SUDO apt-get install -y -qq --no-install-recommends "${filtered[@]}" >>"$apt_log" 2>&1 ||
            status=$?
    fi
    if [ "$status" != 0 ]; then
        cat "$apt_log"
        archives=$(unreachable_archives "$apt_log" | paste -sd ' ')
        rm -f "$apt_log"
        if [ -n "$archives" ]; then
            echo "install-deps: cannot reach the Debian package archive $archives"
        else
            echo "install-deps: apt-get could not install ${filtered[*]} (exit $status)"
        fi
        exit 1
    fi
    grep -E '^(W|E):' "$apt_log" || true
    rm -f "$apt_log"
fi

if [ "$want_ui" = 1 ] && [ -f ui/package-lock.json ]; then
    stamp=ui/node_modules/.kavrel-lock-stamp
    if [ ! -f "$stamp" ] || ! cmp -s ui/package-lock.json "$stamp"; then
        echo "install-deps: npm ci in ui/"
        (cd ui && npm_or_explain install-deps ci --no-audit --no-fund --loglevel=error)
        cp ui/package-lock.json "$stamp"
    fi
fi
