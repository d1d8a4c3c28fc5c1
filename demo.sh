#!/usr/bin/env bash
# Builds the programs, makes a demo installation in a scratch directory and
# runs the system on it: configuration written with freqcfg, three remote
# file lists, requests recorded as the door records them, files arriving in
# the inbound directory, then one run of the import utility.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$src/build" -j"$jobs" >/dev/null
bin=$src/build/bin
seed=$src/build/tests/freqreq

demo=$(mktemp -d "${TMPDIR:-/tmp}/freq-demo.XXXXXX")
mkdir -p "$demo"/{bbs,msgs,netmail,inbound,files,lists}
export FREQ_DRIVE_C=$demo   # drive C: of the configuration is the scratch directory
export FREQ_WAIT_SCALE=0.2  # shorten the programs' fixed pauses for the demo
cd "$demo/bbs"

cat > moxel.cfg <<'CFG'
; Demo installation: drive C: is the scratch directory.
[paths]
msgbase_type = 3
msgbase_path = C:\MSGS\
netmail_dir  = C:\NETMAIL\
inbound_dir  = C:\INBOUND\
download_dir = C:\FILES\
filelist_dir = C:\LISTS\
log_file     = C:\BBS\FREQ.LOG
hudson_board = 1
own_address  = 2:250/1
pastdue_days = 7
daily_limit  = 3

[area 1]
filelist_name = NODE9.LST
address       = 2:250/9
description   = Nine Lives BBS
hold_flag     = N

[area 2]
filelist_name = POINT5.LST
address       = 2:250/9.5
description   = A point system
hold_flag     = Y

[area 3]
filelist_name = USA.LST
address       = 1:100/2
description   = Across the pond
hold_flag     = N
CFG
"$bin/freqcfg" write moxel.cfg
echo "== Configuration (freqcfg show)"
"$bin/freqcfg" show | grep -v '^;'

printf '%s\r\n' "GAMES.ZIP     12345  Classic text adventures" \
                "UTILS.ARJ     54321  Disk utilities" > "$demo/lists/NODE9.LST"
printf '%s\r\n' "NODELIST.Z21 199999  This week's nodelist" > "$demo/lists/POINT5.LST"
printf '%s\r\n' "EDITOR.ZIP    77777  A full-screen editor" > "$demo/lists/USA.LST"

echo
echo "== Requests recorded as the door records them"
if [ -x "$seed" ]; then
  "$seed" GAMES.ZIP "GAMES.ZIP     12345  Classic text adventures" "JOHN Q. PUBLIC"
  "$seed" NODELIST.Z21 "NODELIST.Z21 199999  This week's nodelist" "MARY-ANN O'NEIL"
  "$seed" EDITOR.ZIP "EDITOR.ZIP    77777  A full-screen editor" "JOHN Q. PUBLIC"
  "$seed" --days-ago 9 UTILS.ARJ "UTILS.ARJ     54321  Disk utilities" "OLD CALLER"
  echo "GAMES.ZIP, NODELIST.Z21, EDITOR.ZIP today; UTILS.ARJ nine days ago"
else
  echo "(request recorder not built: $seed)"
fi

echo
echo "== The mailer receives two of the files (one in lower case)"
head -c 20000 /dev/urandom > "$demo/inbound/games.zip"
head -c 3000 /dev/urandom > "$demo/inbound/NODELIST.Z21"
ls -l "$demo/inbound"

echo
echo "== freqimp"
if [ -x "$bin/freqimp" ]; then
  set +e; "$bin/freqimp"; status=$?; set -e
  echo "(exit code $status)"
  echo
  echo "== Download directory"; ls -l "$demo/files"
  echo "== FILES.BBS"; cat "$demo/files/FILES.BBS" 2>/dev/null || true
  echo "== Notices in C:\\MSGS\\"; ls -l "$demo/msgs"
else
  echo "(freqimp not built)"
fi

echo
echo "Demo installation left in $demo"
if [ -t 0 ] && [ -t 1 ] && [ -x "$bin/moxeread" ]; then
  echo "Opening the sysop's guide in moxeread (Esc ends)..."
  sleep 2
  cd "$src" && "$bin/moxeread" MOXETAPE.DOC
fi
