#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what clang-format makes of it (one clang-format run
# for all files; it names the first line of each file that differs).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- 'app/*.h' 'app/*.cpp' |
    while read -r f; do [ -f "$f" ] && echo "$f"; done)
[ "${#files[@]}" = 0 ] && exit 0
status=0
out=$(clang-format --style=file --dry-run -Werror "${files[@]}" 2>&1) || status=$?
[ "$status" = 0 ] && exit 0
bad=$(sed -nE 's/^([^ :]+):([0-9]+):[0-9]+: error: .*/\1:\2/p' <<<"$out" | sort -t: -k1,1 -u)
if [ -z "$bad" ]; then
    echo "$out"
    echo "format-check: clang-format failed (exit $status)"
else
    sed 's/^/format-check: not formatted (run scripts\/format.sh): /' <<<"$bad"
fi
exit 1
