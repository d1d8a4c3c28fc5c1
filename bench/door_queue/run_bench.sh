#!/bin/bash
# The add dialogue's scan of a 50 MB remote file list against `grep -c -F`
# on the same file, warm cache, whole processes, best of BENCH_RUNS (default
# 7) turns taken alternately. Goal: within 1.5x. Usage:
#   run_bench.sh BENCH_ADD_SCAN [SCRATCH]
set -euo pipefail
scan=$(realpath "$1")
if [ -n "${2:-}" ]; then
  scratch=$2
else
  scratch=$(mktemp -d /tmp/door-queue-bench-XXXXXX)
  trap 'rm -rf "$scratch"' EXIT
fi
runs=${BENCH_RUNS:-7}
list=$scratch/BIGLIST.TXT
mkdir -p "$scratch"

if [ ! -s "$list" ]; then
  # A list as remote systems publish them: file lines with size, date and
  # description, continuation lines indented, a header now and then.
  /usr/bin/python3 - "$list" <<'PY'
import random, sys
random.seed(7)
words = "utility archive update patch driver editor game source viewer text".split()
out, size, n = [], 0, 0
while size < 50 * 1024 * 1024:
    if n % 500 == 0:
        line = "=" * 70 + "\r\n Area %d: assorted files\r\n" % (n // 500) + "=" * 70 + "\r\n"
    else:
        name = "F%06d.ZIP" % n
        desc = " ".join(random.choice(words) for _ in range(6))
        line = "%-12s %8d 12-24-26  %s\r\n" % (name, random.randint(1000, 9999999), desc)
        if n % 3 == 0:
            line += "                               | more about %s\r\n" % desc
    out.append(line)
    size += len(line)
    n += 1
open(sys.argv[1], "w", newline="").write("".join(out))
PY
fi

best() {  # best wall time in ms of "$@", output discarded
  local best_ms=999999 start end ms
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null || true
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    [ "$ms" -lt "$best_ms" ] && best_ms=$ms
  done
  echo "$best_ms"
}

cat "$list" >/dev/null  # warm the cache
bytes=$(stat -c %s "$list")
echo "list: $list ($bytes bytes)"
for name in NOSUCH.ZIP F999990.ZIP; do
  ours=0 theirs=0
  for _ in 1 2; do  # alternate so neither side keeps a warmer cache
    o=$(best "$scan" "$list" "$name"); t=$(best grep -c -F "$name" "$list")
    [ "$ours" = 0 ] || [ "$o" -lt "$ours" ] && ours=$o
    [ "$theirs" = 0 ] || [ "$t" -lt "$theirs" ] && theirs=$t
  done
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  echo "name $name: add scan ${ours} ms, grep -c -F ${theirs} ms, ratio ${ratio} (goal <= 1.5)"
done
