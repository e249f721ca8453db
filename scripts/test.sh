#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the dependencies, builds, and runs the whole test suite twice: once
# in a plain build, once built with AddressSanitizer and UndefinedBehavior-
# Sanitizer; then runs every fuzzing harness over its corpus (scripts/fuzz.sh).
# Tests that need root or namespaces run in a throw-away sandbox
# (tests/sandbox/sandbox) and report themselves skipped where they cannot.
#
# Skipped tests are counted and listed. Under CI=true any skip fails the run:
# CI runs as root on a machine that can run every test, so a skip there is a
# test that did not run, not a pass.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
skips=()
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "$@"
    cmake --build "$dir" -j"$jobs"
    local status=0
    ctest --test-dir "$dir" --output-on-failure -j1 2>&1 | tee "$dir/ctest-output.log" || status=$?
    # CTest's summary lists each test that did not run as "<n> - <name> (Skipped)".
    local skipped
    skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$dir/ctest-output.log")
    if [ -n "$skipped" ]; then
        while IFS= read -r name; do skips+=("$dir: $name"); done <<<"$skipped"
    fi
    return $status
}
report_skips() {
    [ ${#skips[@]} -eq 0 ] && return 0
    echo
    echo "************************************************************"
    echo "  ${#skips[@]} TEST(S) SKIPPED: they did not run and prove nothing"
    printf '    %s\n' "${skips[@]}"
    echo "  (their output in the build folder's ctest-output.log says why)"
    echo "************************************************************"
}
trap report_skips EXIT

run_suite build
# Two minutes of the soak (bench/soak) with short gaps between the faults;
# 77: no sandbox here, as for the sandboxed tests.
soak_status=0
SOAK_GAP=4 SOAK_HOLD=3 bench/soak/soak-gateway build 2 || soak_status=$?
if [ "$soak_status" = 77 ]; then
    skips+=("soak smoke (bench/soak): no sandbox on this machine")
elif [ "$soak_status" != 0 ]; then
    exit "$soak_status"
fi
run_suite build-asan -DCORVANE_SANITIZE=ON
./scripts/fuzz.sh

if [ ${#skips[@]} -gt 0 ]; then
    if [ "${CI:-}" = true ]; then
        echo "Failed under CI: ${#skips[@]} test(s) skipped."
        exit 1
    fi
    echo "All tests that ran passed (plain and sanitizer builds, fuzzing corpora); ${#skips[@]} skipped."
else
    echo "All tests passed (plain and sanitizer builds, fuzzing corpora); none skipped."
fi
