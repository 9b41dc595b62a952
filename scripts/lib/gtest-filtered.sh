#!/usr/bin/env bash
# Runs the tests of a GoogleTest program that a filter selects, and fails with one line when the
# filter selects none: a renamed or removed test would otherwise pass as "ok" with nothing run.
# With --all-must-run a skipped test fails the run too, for steps that set up every condition the
# tests need themselves (a display, a flag), where a skip means that the step checked nothing.
#
#   bash scripts/lib/gtest-filtered.sh [--all-must-run] <program> <filter> [gtest arguments...]
set -euo pipefail
all_must_run=0
if [ "${1:-}" = --all-must-run ]; then
    all_must_run=1
    shift
fi
if [ "$#" -lt 2 ]; then
    echo "usage: gtest-filtered.sh [--all-must-run] <program> <filter> [gtest arguments...]" >&2
    exit 2
fi
program=$1
filter=$2
shift 2
name=$(basename "$program")

# --gtest_list_tests prints each suite flush left and each of its tests indented.
listed=$("$program" --gtest_list_tests --gtest_filter="$filter")
selected=$(grep -c '^ ' <<<"$listed" || true)
if [ "$selected" = 0 ]; then
    echo "$name: no test matches --gtest_filter=$filter" >&2
    exit 1
fi

report=$(mktemp)
trap 'rm -f "$report"' EXIT
rc=0
"$program" --gtest_filter="$filter" --gtest_output="json:$report" "$@" || rc=$?
[ "$rc" = 0 ] || exit "$rc"
if [ "$all_must_run" = 1 ]; then
    skipped=$(grep -c '"result": "SKIPPED"' "$report" || true)
    if [ "$skipped" != 0 ]; then
        echo "$name: $skipped of the $selected tests matching --gtest_filter=$filter skipped" >&2
        exit 1
    fi
fi
