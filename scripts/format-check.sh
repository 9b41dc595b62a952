#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files -co --exclude-standard -- 'app/*.h' 'app/*.cpp' 'app/*.h.in' | grep -v '\.h\.in$' || true)
[ -z "$files" ] && exit 0
bad=0
for f in $files; do
    [ -f "$f" ] || continue
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
        echo "format-check: $f is not formatted (run scripts/format.sh)"
        bad=1
    fi
done
exit $bad
