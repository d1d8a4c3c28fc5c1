#!/bin/sh
# The wall clock of the OS layer: FREQ_TEST_TIME starts it at the second
# given and it advances with real time from there; without it (or with a
# value that is no number) it is the host's clock. Dates past 2038, past the
# 16-bit day numbers' turn and past 2100 come out right.
set -e
probe="$FREQ_TEST_BIN_DIR/dos_clock_probe"
fail() { echo "$*"; exit 1; }

# seconds  expected first line
while read -r seconds expected; do
  out=$(TZ=UTC FREQ_TEST_TIME=$seconds "$probe")
  first=$(echo "$out" | sed -n 1p)
  second=$(echo "$out" | sed -n 2p)
  # The first reading is taken at once; allow for a slow start.
  t0=${first%% *}
  t1=${second%% *}
  test "$t0" -ge "$seconds" || fail "$seconds: first reading $first"
  test "$t0" -le $((seconds + 60)) || fail "$seconds: first reading $first"
  test "$t1" -ge $((t0 + 1)) || fail "$seconds: the clock did not advance: $out"
  # The date of the second read, whether or not the start slipped past the
  # one given; when it did not, also the table's own text.
  shown=$(date -u -d "@$t0" '+%F %T')
  test "$first" = "$t0 $shown" || fail "$seconds: $first, not $t0 $shown"
  if [ "$t0" -eq "$seconds" ]; then
    test "$first" = "$seconds $expected" || fail "$seconds: $first, not $expected"
  fi
done <<'CASES'
0 1970-01-01 00:00:00
2147483647 2038-01-19 03:14:07
2147483648 2038-01-19 03:14:08
2831068800 2059-09-18 00:00:00
2831155200 2059-09-19 00:00:00
4102444800 2100-01-01 00:00:00
-86400 1969-12-31 00:00:00
CASES

# Unset, empty or not a number: the host's clock.
for setting in unset "" "2040-01-01" "12x"; do
  before=$(date +%s)
  if [ "$setting" = unset ]; then
    out=$(env -u FREQ_TEST_TIME "$probe")
  else
    out=$(FREQ_TEST_TIME=$setting "$probe")
  fi
  after=$(date +%s)
  t0=$(echo "$out" | sed -n 1p | cut -d' ' -f1)
  test "$t0" -ge "$before" -a "$t0" -le "$after" ||
    fail "setting '$setting': $t0 is not the host clock ($before..$after)"
done
