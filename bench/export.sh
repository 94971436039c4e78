#!/usr/bin/env bash
# Export speed: every message of the 100 MB capture of "bench/run scan" written
# to mbox files, against kvar's own scan of the same capture (-R2, every
# message read again).  Usage: bench/export.sh BUILD_DIR
# Times are the median wall time of RUNS whole-process runs (the clock of
# date(1)); memory is the median peak resident size that GNU time reports.
# Target: the mbox export within 2x the scan, its memory bounded as the
# scan's is.  The web site is timed too, for information.
set -eu
build=$(cd "${1:?usage: bench/export.sh BUILD_DIR}" && pwd)
kvar=$build/kvar
kvarexport=$build/kvarexport
runs=${RUNS:-7}

work=$(mktemp -d /tmp/kvexport.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/mklog" -s 7 -b 100M -o big.log
"$kvar" -Q -T- -Iidx big.log >/dev/null 2>&1 </dev/null

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# measure LABEL COMMAND...: the median time in ms (kept in $ms) and the
# median peak memory of $runs runs; output goes to a fresh folder each time.
measure() {
  label=$1; shift
  : >times
  : >mem
  for _ in $(seq "$runs"); do
    rm -rf out
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null || true
    e=$(date +%s%N)
    echo $((e - s)) >>times
    rm -rf out
    /usr/bin/time -f '%M' -o one "$@" >/dev/null 2>&1 </dev/null || true
    cat one >>mem
  done
  ms=$(median <times | awk '{printf "%.1f", $1 / 1e6}')
  printf '%-36s %9s ms %8s KB peak\n' "$label" "$ms" "$(median <mem)"
}

measure "kvar: scan 100 MB (-R2)" "$kvar" -Q -T- -Iidx -R2 big.log; scan=$ms
measure "kvarexport: mbox" "$kvarexport" -Iidx -o out; mbox=$ms
measure "kvarexport: html" "$kvarexport" -Iidx -f html -o out
rm -rf out
"$kvarexport" -Iidx -o out 2>&1 >/dev/null | tail -3
printf '%s bytes of mbox files\n' "$(du -sb out | cut -f1)"
awk -v a="$mbox" -v b="$scan" 'BEGIN {r = a / b; printf "mbox / scan %.2f (target: within 2x) %s\n", r, r <= 2 ? "ok" : "over"}'
# The web site's search index against the text it searches, as its page says.
rm -rf out
"$kvarexport" -Iidx -f html -o out >/dev/null 2>&1 </dev/null
printf '%s bytes of web site; search: index %s bytes (i/ and meta.js), texts for results %s bytes, topics'"'"' words kept for the next run %s bytes\n' \
  "$(du -sb out | cut -f1)" "$(cat out/search/meta.js out/search/i/*.js | wc -c)" \
  "$(find out/search -mindepth 2 -name '*.js' ! -path 'out/search/i/*' -exec cat {} + | wc -c)" \
  "$(find out/search -name 'words.dat' -exec cat {} + | wc -c)"
grep -o 'class="meta">索引は[^<]*' out/search.html | sed 's/^class="meta">//'
