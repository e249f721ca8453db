#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the dependencies, builds, and runs the whole test suite twice: once
# in a plain build, once built with AddressSanitizer and UndefinedBehavior-
# Sanitizer. Tests that need root or namespaces run in a throw-away sandbox
# (tests/sandbox/sandbox) and report themselves skipped where they cannot.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCORVANE_WERROR=ON "$@"
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j1
}
run_suite build
# Two minutes of the soak (bench/soak) with short gaps between the faults;
# 77: no sandbox here, as for the sandboxed tests.
SOAK_GAP=4 SOAK_HOLD=3 bench/soak/soak-gateway build 2 || [ $? = 77 ]
run_suite build-asan -DCORVANE_SANITIZE=ON
echo "All tests passed (plain and sanitizer builds)."
