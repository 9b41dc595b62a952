#!/usr/bin/env bash
# One real agent install from the npm registry: install_agent installs Claude Code with this
# machine's Node.js into a temporary npm prefix, and detection finds it (RealNpm.* skips unless
# KAVREL_NPM_REGISTRY_TEST=1). It skips with a clear line when the registry cannot be reached (for
# example inside a network namespace without outside access) or the machine has no Node.js 20+.
# It binds no port. Run once, from the plain build.
set -euo pipefail
# Time limits grow with KAVREL_TIME_SCALE, which the test command sets on slow machines.
scale=${KAVREL_TIME_SCALE:-1}
cd "$(dirname "$0")/../.."
build=${KAVREL_BUILD_DIR:-build/test}
tests="$build/app/tests/installer_tests"
if [ ! -x "$tests" ]; then
    echo "47-npm-install: skipped, $build has no installer tests"
    exit 0
fi
KAVREL_NPM_REGISTRY_TEST=1 timeout $((1200 * scale)) "$tests" --gtest_filter='RealNpm.*'
