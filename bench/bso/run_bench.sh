#!/bin/bash
# Writing a BSO request against writing its stored netmail message. Usage:
#   run_bench.sh BENCH_BSO_WRITER [SCRATCH]
# Each of netmail, BSO crash and BSO hold writes COUNT requests (default
# 20000) one at a time into a directory that holds SEED entries (default
# 20; netmail: SEED *.MSG; outbound: the .req and .clo of SEED/2 other
# nodes), each request taken away again before the next. Goal: the BSO
# request costs no more than the netmail message (ratio <= 1.0).
# BENCH_RUNS turns each (default 3), taking turns; the best run counts.
# Whole-process times by /usr/bin/time (they include taking each request
# away again: one unlink for a message, two for a .req and its .clo), and
# the time inside the write calls alone, as the writer program counts it.
set -euo pipefail
writer=$(realpath "$1")
scratch=${2:-$(mktemp -d /tmp/freq-bso-bench-XXXXXX)}
count=${COUNT:-20000}
seed=${SEED:-20}
runs=${BENCH_RUNS:-3}
mkdir -p "$scratch/net" "$scratch/outb"
for i in $(seq 1 "$seed"); do head -c 300 /dev/zero > "$scratch/net/$i.MSG"; done
for i in $(seq 1 $((seed / 2))); do
  printf 'OTHER.ZIP\r\n' > "$scratch/outb/$(printf '00fa%04x' $((100 + i))).req"
  : > "$scratch/outb/$(printf '00fa%04x' $((100 + i))).clo"
done

best() { sort -n | head -1; }
measure() {  # $1 mode, $2 dir: prints "wall cpu write-calls", in seconds
  local inside
  inside=$(/usr/bin/time -f '%e %U %S' -o "$scratch/time" "$writer" "$1" "$2" "$count")
  awk -v w="$inside" '{ printf "%.3f %.3f %.3f\n", $1, $2 + $3, w / 1e6 }' "$scratch/time"
}
: > "$scratch/netmail.times"; : > "$scratch/bso.times"; : > "$scratch/bso-hold.times"
for run in $(seq 1 "$runs"); do
  measure netmail "$scratch/net" >> "$scratch/netmail.times"
  measure bso "$scratch/outb" >> "$scratch/bso.times"
  measure bso-hold "$scratch/outb" >> "$scratch/bso-hold.times"
done
nw=$(cut -d' ' -f1 "$scratch/netmail.times" | best); nc=$(cut -d' ' -f2 "$scratch/netmail.times" | best)
bw=$(cut -d' ' -f1 "$scratch/bso.times" | best); bc=$(cut -d' ' -f2 "$scratch/bso.times" | best)
ni=$(cut -d' ' -f3 "$scratch/netmail.times" | best); bi=$(cut -d' ' -f3 "$scratch/bso.times" | best)
hw=$(cut -d' ' -f1 "$scratch/bso-hold.times" | best); hi=$(cut -d' ' -f3 "$scratch/bso-hold.times" | best)
echo "$count requests each, $seed entries in the directory, best of $runs:"
each() { awk -v t="$1" -v n="$count" 'BEGIN { printf "%.1f", t * 1e6 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "  stored netmail: process wall ${nw}s cpu ${nc}s; in the writes ${ni}s ($(each "$ni") us each)"
echo "  BSO request:    process wall ${bw}s cpu ${bc}s; in the writes ${bi}s ($(each "$bi") us each)"
echo "  BSO held:       process wall ${hw}s; in the writes ${hi}s ($(each "$hi") us each)"
echo "  ratio BSO / netmail: process wall $(ratio "$bw" "$nw"), cpu $(ratio "$bc" "$nc");" \
     "in the writes $(ratio "$bi" "$ni"); held: in the writes $(ratio "$hi" "$ni")  (goal <= 1.0)"
[ -z "${2:-}" ] && rm -rf "$scratch"
exit 0
