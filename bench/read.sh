#!/usr/bin/env bash
# Reading speed: 13,000 messages shown with "all" into a file (enough that it
# times the reading, not the start of the process), against cat(1)
# of the same log bytes.  Usage: bench/read.sh BUILD_DIR
# Times are the median wall time of whole-process runs (the clock of
# date(1)), the two programs run in turn; memory is the peak resident size
# that GNU time reports.  Bar:
# within 2x.
set -eu
build=$(cd "${1:?usage: bench/read.sh BUILD_DIR}" && pwd)
kvar=$build/kvar
mklog=$build/mklog
runs=${RUNS:-50}
nmsg=13000

work=$(mktemp -d /tmp/kvread.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One conference with one topic and no bulletin board, numbered from 1:
# every message lands in lounge/chat.
"$mklog" -s 1 -n "$nmsg" -c 1 -t 1 -B 0 -f 1 -o chat.log
"$kvar" -T- -Iidx -Q chat.log >/dev/null 2>&1 </dev/null

# "first" puts the position on the first message (the run before left it at
# the last), then "all" shows the whole topic into out.txt; the end of input
# ends the run as "bye" does.
printf 'first >/dev/null\nall >out.txt\n' >input.txt
read_all() { "$kvar" -T- -Iidx lounge/chat <input.txt >/dev/null 2>&1; }
cat_log() { cat chat.log >cat.txt; }

read_all
shown=$(grep -c $'^==========\r$' out.txt || true)
if [ "$shown" -ne "$nmsg" ]; then
  echo "read.sh: $shown messages shown, $nmsg expected" >&2
  exit 1
fi

# median_of FILE: the median of the times in FILE, in milliseconds
median_of() { sort -n "$1" | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1e6 }'; }

# The two in turn, so that a change of the machine's load weighs on both.
read_all
cat_log
: >kv.txt
: >ct.txt
for _ in $(seq "$runs"); do
  s=$(date +%s%N)
  read_all
  e=$(date +%s%N)
  echo $((e - s)) >>kv.txt
  s=$(date +%s%N)
  cat_log
  e=$(date +%s%N)
  echo $((e - s)) >>ct.txt
done

# peak_kb COMMAND...: the peak resident size of one run
peak_kb() {
  /usr/bin/time -f '%M' -o mem.txt "$@" >peak.txt 2>&1 || true
  cat mem.txt
}

kv=$(median_of kv.txt)
ct=$(median_of ct.txt)
bytes=$(wc -c <chat.log)
printf '%-40s %9s ms %8s KB peak\n' "kvar: all of $nmsg messages > file" "$kv" \
  "$(peak_kb "$kvar" -T- -Iidx lounge/chat <input.txt)"
printf '%-40s %9s ms %8s KB peak\n' "cat: the same log ($bytes bytes)" "$ct" "$(peak_kb cat chat.log)"
awk -v a="$kv" -v b="$ct" 'BEGIN {r = a / b; printf "ratio %.2f (bar: within 2x) %s\n", r, r <= 2 ? "ok" : "over"}'
