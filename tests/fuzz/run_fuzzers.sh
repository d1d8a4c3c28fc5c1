#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS each, several at a time, each
# starting from its seed corpus under tests/fuzz/corpus/NAME when present.
set -euo pipefail
dir=$(cd "$1" && pwd); seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
targets=("$dir"/fuzz_*)
[ ${#targets[@]} -eq 0 ] && { echo "no fuzz targets"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$work/$name"; mkdir -p "$corpus"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$corpus/"
  ( cd "$work" && "$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1 ) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"; failed=1
  fi
done
exit $failed
