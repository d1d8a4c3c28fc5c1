#!/usr/bin/env bash
# FILES is created and appended to on a file system without hard links:
# the table is written in place instead of being linked into place.
# Usage: create_without_links.sh SHIM FREQREQ
set -eu
shim=$1 freqreq=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
LD_PRELOAD=$shim "$freqreq" A.ZIP "A.ZIP  100  first" "ONE CALLER"
size1=$(stat -c %s FILES.DBF)
LD_PRELOAD=$shim "$freqreq" B.ZIP "B.ZIP  200  second" "TWO CALLER"
size2=$(stat -c %s FILES.DBF)
leftovers=$(ls | grep -v -x -E 'FILES\.(DBF|CDX|JNL)' || true)
[ -z "$leftovers" ] || { echo "temporary files left: $leftovers"; exit 1; }
[ "$size2" -gt "$size1" ] || { echo "second record not appended ($size1 -> $size2)"; exit 1; }
grep -q "TWO CALLER" FILES.DBF || { echo "second record missing"; exit 1; }
echo ok
