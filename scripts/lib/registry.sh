# Sourced by the steps that install packages: when apt-get or npm fails because the package
# archive or registry cannot be reached, the step ends with one line that names it, after the
# tool's own output.

# unreachable_archives <log>: the package archives (for example "http://deb.debian.org/debian")
# that apt could not connect to or resolve, per the log, one per line; nothing when the failure
# had another cause.
unreachable_archives() {
    sed -nE '/Failed to fetch/{
        /Could not connect|Could not resolve|Temporary failure resolving|Unable to connect|Connection timed out|Connection failed|Network is unreachable|No route to host|Could not wait for server fd/{
            s#.*Failed to fetch ([a-z+]+://[^ ]+).*#\1#
            s#/(dists|pool)/.*##
            p
        }
    }' "$1" | sort -u
}

# unreachable_npm_registry <log>: the registry npm could not reach (the origin of the request
# that failed, else npm's configured registry), or nothing when npm failed for another reason.
unreachable_npm_registry() {
    grep -qE 'npm (ERR!|error) (code|errno) (ECONNREFUSED|ENOTFOUND|EAI_AGAIN|ETIMEDOUT|ECONNRESET|EHOSTUNREACH|ENETUNREACH|ERR_SOCKET_TIMEOUT)' "$1" ||
        return 0
    local origin
    origin=$(sed -nE 's#.*request to ([a-z]+://[^/ ]+/).* failed.*#\1#p' "$1" | head -n 1)
    [ -n "$origin" ] || origin=$(npm config get registry 2>/dev/null || echo "the configured registry")
    echo "$origin"
}

# npm_or_explain <what> <npm arguments...>: runs npm; when it fails, shows its output and ends
# with "cannot reach the npm registry <registry>" when that was the cause.
npm_or_explain() {
    local what=$1 log status=0
    shift
    log=$(mktemp)
    npm "$@" >"$log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        cat "$log"
        local registry
        registry=$(unreachable_npm_registry "$log")
        rm -f "$log"
        if [ -n "$registry" ]; then
            echo "$what: cannot reach the npm registry $registry"
        else
            echo "$what: npm $1 failed (exit $status)"
        fi
        return "$status"
    fi
    cat "$log"
    rm -f "$log"
}
