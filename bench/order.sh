#!/usr/bin/env bash
# What the order of the messages costs a scan.  Usage: bench/order.sh [BUILD_DIR]
#
# One million one-line messages in 64 topics of 8 conferences, written twice
# by mklog: grouped by topic (-O g) and one of each topic in turn (-O r).
# Both hold the same messages.  Each is scanned into a fresh index directory
# ORDERRUNS times (default 10); time is the median wall time (date +%s%N), memory the peak
# resident size and written the file system output that GNU time reports
# for one run.  Bar: round robin within 3x grouped.
set -eu
build=$(cd "${1:-build}" && pwd)
kvar=$build/kvar
mklog=$build/mklog
runs=${ORDERRUNS:-10}
nmsg=${NMSG:-1000000}

work=$(mktemp -d /tmp/kvorder.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$mklog" -O g -n "$nmsg" -c 8 -t 8 -o grouped.log
"$mklog" -O r -n "$nmsg" -c 8 -t 8 -o robin.log
cat grouped.log robin.log >/dev/null

scan() { rm -rf IDX && "$kvar" -Q -T- -Iidx "$1" </dev/null >/dev/null 2>"$work/err"; }

# median_ms LOG: the median wall time of a scan of LOG over $runs scans
median_ms() {
  local s e
  scan "$1"  # warm-up
  : >times
  for _ in $(seq "$runs"); do
    s=$(date +%s%N)
    scan "$1"
    e=$(date +%s%N)
    echo $((e - s)) >>times
  done
  sort -n times | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1e6 }'
}

# usage LOG: peak KB and KB written of one scan
usage() {
  rm -rf IDX
  /usr/bin/time -f '%M %O' -o mem "$kvar" -Q -T- -Iidx "$1" </dev/null >/dev/null 2>&1 || true
  awk '{ printf "%8d KB peak %8d KB written", $1, $2 / 2 }' mem
}

tg=$(median_ms grouped.log)
tr=$(median_ms robin.log)
printf '%-36s %9s ms %s\n' "scan grouped by topic" "$tg" "$(usage grouped.log)"
printf '%-36s %9s ms %s\n' "scan round robin" "$tr" "$(usage robin.log)"
awk -v a="$tr" -v b="$tg" 'BEGIN {r = a / b; printf "ratio %.2f (bar: within 3x) %s\n", r, r <= 3 ? "ok" : "over"}'
