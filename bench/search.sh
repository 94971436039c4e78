#!/usr/bin/env bash
# The text search against grep.  Usage: bench/search.sh [BUILD_DIR]
#
# Generates one topic filled up to its highest message number (about 13,000
# captured messages, numbers 1 to 16,3xx) in four captured logs, scans them,
# and times kvar searching the whole topic for a rare word, folded and exact,
# next to "grep -c -F" of the same word over the same logs.  The search runs
# from the first command line:
#   kvar -T- -Iidx lounge/chat search WORD bye       folded
#   kvar -T- -Iidx lounge/chat search "'WORD'" bye   exact
# (a word that begins with a quote runs to the next quote, so the closing one
# keeps "bye" a word of its own).  Output goes to a file (GNU grep stops at
# the first match of a file when it sees its output is /dev/null).  Each run starts
# from a fresh copy of the index directory, because leaving the topic stores
# the reading position that the next search would start from; the copy is
# not timed.  Time is the median wall time (date +%s%N) of RUNS runs, which
# a busy machine disturbs less than the mean, the four commands run in turn;
# memory is the peak resident size that GNU time reports for one run.
set -eu
build=${1:-build}
bin=$(cd "$build" && pwd)
kvar=$bin/kvar
mklog=$bin/mklog
runs=${RUNS:-20}
word=xylophone

work=$(mktemp -d /tmp/kvsearch.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One conference with one topic, every topic starting at 1, enough messages
# to reach the highest number without opening a successor topic.
"$mklog" -s 3 -c 1 -t 1 -B 0 -f 1 -n 13000 -o all.log
# The generated texts repeat a small stock of lines; a rare word goes into
# a few of them.
awk -v w="$word" '/Thanks for the info!\r$/ && length($0) < 80 && ++n % 200 == 0 {
  sub(/!\r$/, "! " w "\r") } { print }' all.log >all.tmp
# Four captures, cut at the start of a session (the modem's "ATZ").
size=$(wc -c <all.tmp)
awk -v part=$((size / 4 + 1)) 'BEGIN { f = 1 }
  /^ATZ\r$/ && bytes >= f * part && f < 4 { f++ }
  { bytes += length($0) + 1; print > ("S" f ".LOG") }' all.tmp
rm -f all.log all.tmp
logs="S1.LOG S2.LOG S3.LOG S4.LOG"

mkdir idx
"$kvar" -Q -T- -Iidx $logs </dev/null >/dev/null 2>&1
cp -r idx idx.orig

fresh() { rm -rf idx && cp -r idx.orig idx; }

# timed NAME COMMAND...: one run of COMMAND from a fresh index directory,
# its wall time added to the file NAME
timed() {
  local name=$1 s e
  shift
  fresh
  s=$(date +%s%N)
  "$@" </dev/null >"$work/out.txt" 2>&1 || true
  e=$(date +%s%N)
  echo $((e - s)) >>"$work/$name"
}

median_of() { sort -n "$work/$1" | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1e6 }'; }

peak_kb() {
  fresh
  /usr/bin/time -f '%M' -o "$work/mem" "$@" </dev/null >"$work/out.txt" 2>&1 || true
  cat "$work/mem"
}

folded=(search "$word")
exact=(search "'$word'")

# The searches must find what grep finds: one listing line per text line.
fresh
found_f=$("$kvar" -T- -Iidx lounge/chat "${folded[@]}" bye </dev/null 2>/dev/null | grep -c -F "$word" || true)
fresh
found_e=$("$kvar" -T- -Iidx lounge/chat "${exact[@]}" bye </dev/null 2>/dev/null | grep -c -F "$word" || true)
found_g=$(cat $logs | grep -c -F "$word" || true)

# The four in turn, round after round, so that a change of the machine's
# load weighs on all of them; the first round warms up.
for round in $(seq 0 "$runs"); do
  timed grep grep -c -F "$word" $logs
  timed fold "$kvar" -T- -Iidx lounge/chat "${folded[@]}" bye
  timed exact "$kvar" -T- -Iidx lounge/chat "${exact[@]}" bye
  timed join "$kvar" -T- -Iidx lounge/chat bye
  if [ "$round" -eq 0 ]; then rm -f "$work/grep" "$work/fold" "$work/exact" "$work/join"; fi
done
t_grep=$(median_of grep)
t_fold=$(median_of fold)
t_exact=$(median_of exact)
t_join=$(median_of join)

bytes=$(cat $logs | wc -c)
msgs=$(grep -c '^lounge/chat [0-9]*, ' $logs | awk -F: '{ n += $2 } END { print n }')
printf 'logs: 4 files, %d bytes, %d messages in lounge/chat; "%s" in %d lines\n' \
  "$bytes" "$msgs" "$word" "$found_g"
printf 'hits listed: folded %d, exact %d\n' "$found_f" "$found_e"
printf '%-36s %9s ms %8s KB peak\n' "grep -c -F $word (4 logs)" "$t_grep" "$(peak_kb grep -c -F "$word" $logs)"
printf '%-36s %9s ms %8s KB peak\n' "kvar join and bye, no search" "$t_join" "$(peak_kb "$kvar" -T- -Iidx lounge/chat bye)"
printf '%-36s %9s ms %8s KB peak\n' "kvar search (folded)" "$t_fold" "$(peak_kb "$kvar" -T- -Iidx lounge/chat "${folded[@]}" bye)"
printf '%-36s %9s ms %8s KB peak\n' "kvar search (exact)" "$t_exact" "$(peak_kb "$kvar" -T- -Iidx lounge/chat "${exact[@]}" bye)"
awk -v g="$t_grep" -v f="$t_fold" -v e="$t_exact" 'BEGIN {
  printf "ratio to grep: folded %.2fx, exact %.2fx\n", f / g, e / g }'
