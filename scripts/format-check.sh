#!/usr/bin/env bash
# Fails when a file of ours differs from what its formatter makes of it, or when ESLint finds a
# problem in the UI's JavaScript. C++ (app/) goes through clang-format; the UI's sources, tests,
# scripts and configs, and the JavaScript of the window journeys and benchmarks under app/,
# through Prettier and ESLint from ui/node_modules (what `scripts/install-deps.sh --ui` installs).
# The three run side by side; Prettier and ESLint keep a cache in ui/node_modules/.cache, so a
# second run only reads the files that changed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/format-files.sh

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One clang-format run for all C++ files; it names the first line of each file that differs.
check_cpp() {
    mapfile -t files < <(cpp_files)
    [ "${#files[@]}" = 0 ] && return 0
    local status=0 out bad
    out=$(clang-format --style=file --dry-run -Werror "${files[@]}" 2>&1) || status=$?
    [ "$status" = 0 ] && return 0
    bad=$(sed -nE 's/^([^ :]+):([0-9]+):[0-9]+: error: .*/\1:\2/p' <<<"$out" | sort -t: -k1,1 -u)
    if [ -z "$bad" ]; then
        echo "$out"
        echo "format-check: clang-format failed (exit $status)"
    else
        sed 's/^/format-check: not formatted (run scripts\/format.sh): /' <<<"$bad"
    fi
    return 1
}

check_prettier() {
    mapfile -t files < <(prettier_files)
    [ "${#files[@]}" = 0 ] && return 0
    local status=0 out bad
    out=$(ui/node_modules/.bin/prettier --check --cache --cache-location "$PRETTIER_CACHE" \
        --log-level warn "${files[@]}" 2>&1) || status=$?
    [ "$status" = 0 ] && return 0
    bad=$(sed -nE 's/^\[warn\] ([^ ]+)$/\1/p' <<<"$out")
    if [ -z "$bad" ]; then
        echo "$out"
        echo "format-check: Prettier failed (exit $status)"
    else
        sed 's/^/format-check: not formatted (run scripts\/format.sh): /' <<<"$bad"
    fi
    return 1
}

check_eslint() {
    mapfile -t files < <(eslint_files)
    [ "${#files[@]}" = 0 ] && return 0
    local status=0
    ui/node_modules/.bin/eslint --config ui/eslint.config.js --max-warnings 0 --cache \
        --cache-location "$ESLINT_CACHE" "${files[@]}" || status=$?
    [ "$status" = 0 ] && return 0
    echo "format-check: ESLint found problems (exit $status; scripts/format.sh does not fix them)"
    return 1
}

pids=()
check_cpp >"$out/cpp" 2>&1 &
pids+=($!)
if [ -n "$(prettier_files | head -n 1)" ]; then
    if ! ui_tools_present; then
        echo "format-check: ui/node_modules has no Prettier and ESLint: run scripts/install-deps.sh --ui"
        wait "${pids[@]}" || true
        cat "$out/cpp"
        exit 1
    fi
    check_prettier >"$out/prettier" 2>&1 &
    pids+=($!)
    check_eslint >"$out/eslint" 2>&1 &
    pids+=($!)
fi

status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
cat "$out"/* 2>/dev/null || true
exit "$status"
