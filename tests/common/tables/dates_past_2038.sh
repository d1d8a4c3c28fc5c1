#!/bin/sh
# Requests written after 2038 carry the day number of their day: across
# 2038-01-19, at a leap day of 2040, at the last positive 16-bit day number
# (32767, 2059-09-18) and the first one after it, which turns to -32768.
# Each date is set twice where possible: by the OS layer's test clock
# (FREQ_TEST_TIME, which works on every host) and by faketime from outside
# (where faketime can reach the program's 64-bit clock).
set -e
bin="$FREQ_TEST_BIN_DIR/tables_day_probe"
fail() { echo "$*"; exit 1; }

# seconds since 1970, date for faketime, expected day number
cases='2147483647 2038-01-19T03:14:07 24855
2147483648 2038-01-19T03:14:08 24855
2214172799 2040-02-29T23:59:59 25626
2214172801 2040-03-01T00:00:01 25627
2831155199 2059-09-18T23:59:59 32767
2831155201 2059-09-19T00:00:01 -32768
2831241601 2059-09-20T00:00:01 -32767'

echo "$cases" | while read -r seconds stamp expected; do
  # The test clock advances from its start: begin an hour before the
  # second of the case when that keeps the day, so a slow start cannot
  # carry the reading across midnight.
  start=$seconds
  if [ $(( (seconds % 86400) )) -ge 3600 ]; then start=$((seconds - 3600)); fi
  got=$(TZ=UTC FREQ_TEST_TIME=$start "$bin") || fail "probe failed at $stamp"
  test "$got" = "$expected" || fail "test clock $stamp: day $got, not $expected"
done

if [ "${FREQ_TEST_FAKETIME:-0}" != 1 ]; then
  echo "${FREQ_TEST_NO_FAKETIME:-libfaketime not looked up}: test clock only"
  exit 0
fi
real_day=$(( $(date +%s) / 86400 ))
echo "$cases" | while read -r seconds stamp expected; do
  when=$(echo "$stamp" | tr T ' ')
  # The target's own libfaketime, preloaded into the probe alone (see
  # faketime_day_boundary.sh).
  got=$(TZ=UTC LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' FAKETIME="@$when" "$bin") ||
    fail "probe failed under faketime at $when"
  if [ "$got" = "$real_day" ]; then
    echo "faketime does not reach the 64-bit clock here: test clock only"
    exit 0
  fi
  test "$got" = "$expected" || fail "faketime $when: day $got, not $expected"
done
