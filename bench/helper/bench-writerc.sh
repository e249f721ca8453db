#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Figures, no assertions: the helper's `--writerc -` with a generated 1 MiB
# run-control text on standard input (which the helper checks before it
# writes) against cp of the same file, both run as the administrator
# corvadmin (the helper set-user-id root, as installed).  Must run inside
# tests/sandbox/sandbox, because the helper writes root's run-control file at
# its fixed path:
#   tests/sandbox/sandbox bench/helper/bench-writerc.sh <bundle Resources folder> [rounds [generator]]
# (generator: the built bench_helper_generate_rc, which prints the text)
# (or: cmake --build <build> --target bench_helper_writerc)
# Prints the median time of each and the ratio of the medians (goal: at most 1.5).
set -euo pipefail
resources=${1:?usage: bench-writerc.sh <bundle Resources folder> [rounds [generator]]}
rounds=${2:-101}
generator=${3:-$(dirname "$resources")/../../bench/helper/bench_helper_generate_rc}
if [ -z "${CORVANE_SANDBOX:-}" ]; then
    echo "run me inside tests/sandbox/sandbox" >&2
    exit 2
fi

# Installed the way the application installs it: root:root 04755 (the
# installer takes what lies beside it).
"$resources/corvaneinstall"
helper="/Library/Application Support/Tarnwell/corvanehelper_v2"
mkdir -p /private/var/root /run/bench
chmod 0700 /private/var/root
chmod 1777 /run/bench
asadmin=(setpriv --reuid=corvadmin --regid=corvadmin --init-groups)

size=$((1024 * 1024))
"$generator" "$size" > /run/bench/source
chmod 644 /run/bench/source
size=$(stat -c %s /run/bench/source)
echo "$rounds rounds of $size bytes as corvadmin, helper and cp taking turns (tmpfs: fsync costs nothing here)"

helper_us=()
cp_us=()
# Microseconds between two $EPOCHREALTIME readings (no process is started
# to read the clock).
elapsed() { echo $(( (${2/./} - ${1/./}) )); }
for ((i = 0; i < rounds; i++)); do
    t0=$EPOCHREALTIME
    "${asadmin[@]}" "$helper" --writerc - < /run/bench/source
    t1=$EPOCHREALTIME
    "${asadmin[@]}" cp /run/bench/source /run/bench/copy
    t2=$EPOCHREALTIME
    helper_us+=("$(elapsed "$t0" "$t1")")
    cp_us+=("$(elapsed "$t1" "$t2")")
done
if cmp -s /run/bench/source /private/var/root/.fetchmailrc; then
    echo "run-control file equals the source: yes"
else
    echo "run-control file equals the source: NO (the helper refused or failed the text)"
fi

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
h=$(median "${helper_us[@]}")
c=$(median "${cp_us[@]}")
printf '%-40s %8d us (median)\n' "helper --writerc - (set-user-id root)" "$h"
printf '%-40s %8d us (median)\n' "cp" "$c"
awk -v h="$h" -v c="$c" 'BEGIN { printf "ratio helper/cp: %.2f (goal: at most 1.50)\n", h / c }'
