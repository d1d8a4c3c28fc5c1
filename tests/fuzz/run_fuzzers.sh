#!/usr/bin/env bash
# Runs every fuzz target in DIR for SECONDS each, several at a time, each
# starting from its seed corpus under tests/fuzz/corpus/NAME when present.
#
# The inputs a target crashes, leaks or times out on are kept after the run:
# they go to FREQ_FUZZ_ARTIFACTS (by default the folder "artifacts" beside
# DIR, e.g. build-fuzz/artifacts), named NAME-crash-..., NAME-leak-...,
# with the failing target's log as NAME.log; the folder is printed on
# failure. Only the work corpus, grown from the seeds, is thrown away.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 DIR SECONDS" >&2; exit 2; }
dir=$(cd "$1" && pwd); seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
artifacts=${FREQ_FUZZ_ARTIFACTS:-$(dirname "$dir")/artifacts}
mkdir -p "$artifacts"
artifacts=$(cd "$artifacts" && pwd)
shopt -s nullglob
targets=("$dir"/fuzz_*)
# A fuzz build without targets is a broken build, not a pass.
[ ${#targets[@]} -eq 0 ] && { echo "no fuzz targets in $dir" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
pids=()
for t in "${targets[@]}"; do
  name=$(basename "$t")
  corpus="$work/$name"; mkdir -p "$corpus"
  [ -d "$here/corpus/$name" ] && cp -r "$here/corpus/$name/." "$corpus/"
  ( cd "$work" && "$t" -max_total_time="$seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$artifacts/$name-" "$corpus" >"$work/$name.log" 2>&1 ) &
  pids+=("$!:$name")
done
for entry in "${pids[@]}"; do
  pid=${entry%%:*}; name=${entry#*:}
  if wait "$pid"; then
    echo "fuzz $name: ok"
  else
    echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"
    cp "$work/$name.log" "$artifacts/$name.log"
    failed=1
  fi
done
if [ $failed -ne 0 ]; then
  echo "fuzz: the failing inputs and logs are kept in $artifacts"
fi
exit $failed
