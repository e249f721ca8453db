#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer harnesses of fuzz/ with clang (-DCORVANE_FUZZ=ON, in
# build-fuzz) and runs each over its seed corpus fuzz/corpus/<name>, one run
# per file, failing on any crash: the regression run of scripts/test.sh.
#
#   scripts/fuzz.sh                     build, then the regression run
#   scripts/fuzz.sh --search SECONDS    build, then let each harness search
#                                       for that long, one at a time, niced
#
# The search keeps what it finds in build-fuzz/corpus/<name> (the seeds stay
# as they are) and a crashing input in build-fuzz/crashes/<name>/; see
# docs/reliability.md for what to do with one.
set -euo pipefail
cd "$(dirname "$0")/.."

search=0
if [ "${1:-}" = --search ]; then
    search=${2:?usage: scripts/fuzz.sh [--search SECONDS]}
fi
build=${CORVANE_FUZZ_BUILD:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$build" --target corvane_fuzzers -j"$(nproc)"

harnesses=(plist configdump account_health runcontrol_allowlist cli_arguments oauth_config)
failed=()
for name in "${harnesses[@]}"; do
    program="$build/fuzz/${name}_fuzzer"
    seeds=(fuzz/corpus/"$name"/*)
    dict=()
    [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
    if [ "$search" = 0 ]; then
        if "$program" "${seeds[@]}" >"$build/$name.log" 2>&1; then
            echo "$name: ${#seeds[@]} inputs, no crash"
        else
            echo "$name: CRASHED (see $build/$name.log)"
            tail -n 40 "$build/$name.log"
            failed+=("$name")
        fi
    else
        mkdir -p "$build/corpus/$name" "$build/crashes/$name"
        if nice -n 10 "$program" "${dict[@]}" -max_total_time="$search" -print_final_stats=1 -timeout=10 \
            -rss_limit_mb=2048 -artifact_prefix="$build/crashes/$name/" \
            "$build/corpus/$name" "fuzz/corpus/$name" >"$build/$name.log" 2>&1; then
            echo "$name: $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/$name.log" | tail -n 1)"
        else
            echo "$name: CRASHED, input in $build/crashes/$name/ (see $build/$name.log)"
            failed+=("$name")
        fi
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "Fuzzing harnesses that crashed: ${failed[*]}"
    exit 1
fi
