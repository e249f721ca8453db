#!/bin/bash
# Figures, no assertions: the helper's --writerc against cp of the same
# bytes.  Must run inside tests/sandbox/sandbox, because the helper writes
# root's run-control file at its fixed path:
#   tests/sandbox/sandbox bench/helper/bench-writerc.sh <built corvanehelper> [rounds]
# (or: cmake --build <build> --target bench_helper_writerc)
set -euo pipefail
built=${1:?usage: bench-writerc.sh <built corvanehelper> [rounds]}
rounds=${2:-200}
if [ -z "${CORVANE_SANDBOX:-}" ]; then
    echo "run me inside tests/sandbox/sandbox" >&2
    exit 2
fi

helper="/Library/Application Support/Tarnwell/corvanehelper_v2"
mkdir -p "/Library/Application Support/Tarnwell" /private/var/root /run/bench
chmod 1777 /run/bench
chmod 0700 /private/var/root
cp "$built" "$helper"
chown root:root "$helper"
chmod 6775 "$helper"
asadmin=(setpriv --reuid=corvadmin --regid=corvadmin --init-groups)

now() { date +%s%N; }

# One argument may hold at most MAX_ARG_STRLEN (32 pages = 128 KiB) bytes
# including its terminating NUL.
page=$(getconf PAGESIZE)
maxarg=$((32 * page - 1))
echo "page size $page bytes; largest single argument $maxarg bytes"
for size in $((1024 * 1024)) $((maxarg + 1)) $maxarg; do
    text=$(head -c "$size" /dev/zero | tr '\0' 'x')
    if out=$("$helper" --writerc "$text" 2>&1); then
        echo "--writerc with $size bytes: ok ($(stat -c %s /private/var/root/.fetchmailrc) bytes written)"
    else
        echo "--writerc with $size bytes: cannot be started: ${out##*: }"
    fi
done

size=$maxarg
text=$(head -c "$size" /dev/urandom | base64 -w 76)
text=${text:0:size}
printf '%s' "$text" > /run/bench/source
echo "measuring $rounds rounds of $size bytes (tmpfs: fsync costs nothing here)"

measure() {  # label, command...
    local label=$1; shift
    "$@" >/dev/null  # warm up
    local t0 t1
    t0=$(now)
    for ((i = 0; i < rounds; i++)); do "$@" >/dev/null; done
    t1=$(now)
    local us=$(( (t1 - t0) / rounds / 1000 ))
    printf '%-42s %8d us per run\n' "$label" "$us" >&2
    echo "$us"
}

h_root=$(measure "helper --writerc, as root" "$helper" --writerc "$text")
c_root=$(measure "cp, as root" cp /run/bench/source /run/bench/copy)
h_admin=$(measure "helper --writerc, as corvadmin (set-uid)" "${asadmin[@]}" "$helper" --writerc "$text")
c_admin=$(measure "cp, as corvadmin" "${asadmin[@]}" cp /run/bench/source /run/bench/copy-admin)
cmp -s /run/bench/source /private/var/root/.fetchmailrc && echo "run-control file equals the source: yes"
awk -v a="$h_root" -v b="$c_root" -v c="$h_admin" -v d="$c_admin" 'BEGIN {
    printf "ratio helper/cp as root:      %.2f\n", a / b
    printf "ratio helper/cp as corvadmin: %.2f\n", c / d }'
