#!/usr/bin/env bash
# Starts the stand-alone fake service as a user would and checks that it answers on its port:
# the desktop API with the device token, the sign-in page's redirect and the version manifest.
set -euo pipefail
# Waits grow with KAVREL_TIME_SCALE, as every test's do.
scale=${KAVREL_TIME_SCALE:-1}
program=$1
out=$(mktemp)
"$program" --port 0 --email smoke@example.com --device-token smoke-token --log --control >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

origin=""
for _ in $(seq 1 $((100 * scale))); do
    origin=$(sed -n 's/^kavrel-fake-service listening on //p' "$out")
    [ -n "$origin" ] && break
    sleep 0.05
done
[ -n "$origin" ] || { echo "the fake service did not start"; cat "$out"; exit 1; }

check() {
    local what=$1 expected=$2 actual=$3
    if [ "$actual" != "$expected" ]; then
        echo "$what: expected [$expected], got [$actual]"
        exit 1
    fi
}

check account '{"balanceUsd":42.5,"currency":"USD","email":"smoke@example.com"}' \
    "$(curl -s -H 'Authorization: Bearer smoke-token' "$origin/api/desktop/account")"
check refused 401 \
    "$(curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer other' "$origin/api/desktop/catalog")"
check authorize 'http://127.0.0.1:9/callback?code=code-1&state=xyz' \
    "$(curl -s -o /dev/null -w '%{redirect_url}' \
        "$origin/desktop/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&state=xyz&code_challenge=c&client_id=kavrel-desktop")"
check version 200 "$(curl -s -o /dev/null -w '%{http_code}' "$origin/api/desktop/version")"
logged=0
for _ in $(seq 1 $((100 * scale))); do
    grep -q '^GET /api/desktop/version$' "$out" && logged=1 && break
    sleep 0.05
done
[ "$logged" = 1 ] || { echo "request log missing"; cat "$out"; exit 1; }

# With --control a journey takes the studio down and brings it back.
curl -s -o /dev/null -X POST --data '{"error":"down"}' \
    "$origin/__control/route?method=GET&path=%2Fapi%2Fdesktop%2Fstudio%2F&prefix=1&status=503"
check down 503 "$(curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer smoke-token' "$origin/api/desktop/studio/tasks")"
check others 200 "$(curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer smoke-token' "$origin/api/desktop/account")"
curl -s -o /dev/null -X POST "$origin/__control/clear"
check up 200 "$(curl -s -o /dev/null -w '%{http_code}' -H 'Authorization: Bearer smoke-token' "$origin/api/desktop/studio/tasks")"
echo "fake service answered on $origin"
