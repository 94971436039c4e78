#!/usr/bin/env bash
# kvarsearch over the whole archive against grep.  Usage: bench/searchall.sh [BUILD_DIR]
#
# The 100 MB capture of "bench/run scan" with a rare word put into the first
# text line of every hundredth message, scanned once; then a folded search
# for the word over every topic (one line per hit, into a file), with one
# worker and with the default number, next to "grep -c -F" of the word over
# the same log.  Time is the median wall time (date +%s%N) of RUNS runs, the
# three commands in turn; memory is the median peak resident size that GNU
# time reports over five runs (kvarsearch: its largest process).
# Bars: -j1 at most 1.5x grep; the default workers at most 0.5x grep on a
# machine of 4 processors or more.
set -eu
build=${1:-build}
bin=$(cd "$build" && pwd)
runs=${RUNS:-11}
word=xylophone

work=$(mktemp -d /tmp/kvsearchall.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$bin/mklog" -s 7 -b 100M -o gen.log
awk -v w="$word" '
  $0 == "==========\r" { n++ }
  mark && $0 != "----------\r" { sub(/\r$/, " " w "\r"); mark = 0 }
  $0 == "----------\r" && seen != n { seen = n; mark = (n % 66 == 0) }
  { print }' gen.log >big.log
rm -f gen.log
"$bin/kvar" -Q -T- -Iidx big.log </dev/null >/dev/null 2>&1
cat big.log >/dev/null

median_of() { sort -n "$work/$1" | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1e6 }'; }
timed() {
  local name=$1 s e
  shift
  s=$(date +%s%N)
  "$@" </dev/null >"$work/out.txt" 2>/dev/null || true
  e=$(date +%s%N)
  echo $((e - s)) >>"$work/$name"
}
peak_kb() {
  : >"$work/mem"
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%M' -o "$work/one" "$@" </dev/null >"$work/out.txt" 2>/dev/null || true
    cat "$work/one" >>"$work/mem"
  done
  sort -n "$work/mem" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

one=("$bin/kvarsearch" -Iidx -j1 "$word")
many=("$bin/kvarsearch" -Iidx "$word")
grep=(grep -c -F "$word" big.log)

for round in $(seq 0 "$runs"); do
  timed grep "${grep[@]}"
  timed one "${one[@]}"
  timed many "${many[@]}"
  if [ "$round" -eq 0 ]; then rm -f "$work/grep" "$work/one" "$work/many"; fi
done
t_grep=$(median_of grep)
t_one=$(median_of one)
t_many=$(median_of many)

msgs=$(grep -c '^==========' big.log)
lines=$("${grep[@]}")
hits=$("$bin/kvarsearch" -Iidx -l "$word" 2>/dev/null | wc -l)
cpus=$(nproc)
printf 'log: %d bytes, %d messages; "%s" in %d lines; kvarsearch -l lists %d messages\n' \
  "$(wc -c <big.log)" "$msgs" "$word" "$lines" "$hits"
printf '%-36s %9s ms %8s KB peak\n' "grep -c -F $word" "$t_grep" "$(peak_kb "${grep[@]}")"
printf '%-36s %9s ms %8s KB peak\n' "kvarsearch -j1" "$t_one" "$(peak_kb "${one[@]}")"
printf '%-36s %9s ms %8s KB peak\n' "kvarsearch ($cpus processors)" "$t_many" "$(peak_kb "${many[@]}")"
awk -v g="$t_grep" -v a="$t_one" -v b="$t_many" 'BEGIN {
  printf "ratio to grep: -j1 %.2fx (bar 1.5x) %s, default workers %.2fx (bar 0.5x) %s\n",
    a / g, a / g <= 1.5 ? "ok" : "over", b / g, b / g <= 0.5 ? "ok" : "over" }'
