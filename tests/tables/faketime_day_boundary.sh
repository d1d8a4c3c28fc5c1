#!/bin/sh
# A request written one second after the clock's day boundary carries an
# F_DATE one higher than one written a second before it (real clock,
# shifted by faketime).
set -e
command -v faketime >/dev/null 2>&1 || exit 77
bin="$FREQ_TEST_BIN_DIR/tables_day_probe"
a=$(TZ=UTC faketime -f '@2026-12-22 23:59:59' "$bin")
b=$(TZ=UTC faketime -f '@2026-12-23 00:00:01' "$bin")
test "$b" -eq $((a + 1)) || { echo "before $a after $b"; exit 1; }
