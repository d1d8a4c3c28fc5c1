#!/bin/sh
# A request written one second after the clock's day boundary carries an
# F_DATE one higher than one written a second before it (real clock,
# shifted by libfaketime; where libfaketime cannot shift this target's
# clock, the OS layer's test clock).
set -e
bin="$FREQ_TEST_BIN_DIR/tables_day_probe"
if [ "${FREQ_TEST_FAKETIME:-0}" = 1 ]; then
  # The target's own libfaketime, preloaded into the probe alone: a host
  # program that took it first (the faketime wrapper, a shell) would share
  # its state with an emulated one, which hangs or aborts under qemu-user.
  a=$(TZ=UTC LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' FAKETIME='@2026-12-22 23:59:59' "$bin")
  b=$(TZ=UTC LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' FAKETIME='@2026-12-23 00:00:01' "$bin")
else
  echo "${FREQ_TEST_NO_FAKETIME:-libfaketime not looked up}: the test clock instead"
  a=$(TZ=UTC FREQ_TEST_TIME=1797983999 "$bin")
  b=$(TZ=UTC FREQ_TEST_TIME=1797984001 "$bin")
fi
test "$b" -eq $((a + 1)) || { echo "before $a after $b"; exit 1; }
test "$b" -eq 20810 || { echo "2026-12-23 is day $b, not 20810"; exit 1; }
