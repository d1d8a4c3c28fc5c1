#!/usr/bin/env bash
# Builds the programs, makes a demo installation in a scratch directory and
# runs the system on it: configuration written with freqcfg, three remote
# file lists, a scripted caller who queues two files in the door and
# generates the requests, the files arriving in the inbound directory, then
# one run of the import utility that delivers them. At a terminal it then
# opens the door for you as a local caller on the same installation.
set -euo pipefail
src=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# Its own build tree, with the programs and the demo's helper only: no
# tests, so nothing beyond g++ and cmake is needed.
build=$src/build-demo
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFREQ_TESTS=OFF \
      -DFREQ_BENCH=OFF -DFREQ_FUZZ=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target freqdoor freqimp freqcfg moxeread freqdemo >/dev/null
bin=$build/bin
helper=$build/demo/freqdemo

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

cp "$src"/share/*.ANS "$src"/share/*.RIP "$demo/bbs/"  # the door's screen files

echo
echo "== A caller in the door: two files queued from two systems, then G"
# The scripted caller talks to freqdoor over its standard input and output
# (FREQ_LINK=stdio), waiting for each prompt before it types, as a caller
# would. The door finds DOOR32.SYS in its directory.
printf '%s\r\n' 1 0 38400 "Demo BBS" 1 "John Q. Public" JQP 100 60 1 1 > DOOR32.SYS
door_output=""
door_wait() {  # waits up to 20 s for the text $1 on the caller's line
  local chunk deadline=$((SECONDS + 20))
  while [[ "$door_output" != *"$1"* ]]; do
    if (( SECONDS >= deadline )); then
      echo "demo: the door did not show \"$1\"" >&2
      return 1
    fi
    chunk=""
    LC_ALL=C IFS= read -r -d '' -t 0.2 -N 4096 chunk <&"${DOOR[0]}" || true
    door_output+=$chunk
  done
  door_output=${door_output#*"$1"}  # what follows it is still to come
}
door_type() { printf '%b' "$1" >&"${DOOR[1]}"; echo "   caller types: $2"; }
coproc DOOR { FREQ_LINK=stdio exec "$bin/freqdoor" 2>"$demo/freqdoor.err"; }
door_wait "ANSI GRAPHICS";              door_type '\r' "Enter (yes, ANSI)"
door_wait "Press any key";              door_type ' ' "a key (after the bulletin)"
door_wait "CHOOSE NETWORK ADDRESS";     door_type '1\r' "1 (Nine Lives BBS, 2:250/9)"
door_wait "FILE AREA NUMBER";           door_type 'a' "A (add files to the queue)"
door_wait "To Add To FREQ Queue:";      door_type 'games.zip\r' "games.zip"
door_wait "Has Been Added To The FREQ Queue."
door_wait "Add Another File";           door_type 'n' "N (no more)"
door_wait "FILE AREA NUMBER";           door_type 'c' "C (change the system)"
door_wait "CHOOSE NETWORK ADDRESS";     door_type '2\r' "2 (a point system, 2:250/9.5, held)"
door_wait "FILE AREA NUMBER";           door_type 'a' "A"
door_wait "To Add To FREQ Queue:";      door_type 'nodelist.z21\r' "nodelist.z21"
door_wait "Has Been Added To The FREQ Queue."
door_wait "Add Another File";           door_type 'n' "N"
door_wait "FILE AREA NUMBER";           door_type 'g' "G (generate the requests)"
door_wait "File(s) Will Be FREQed At Log Off"
echo "   door: 2 File(s) Will Be FREQed At Log Off And You Will Be Notified By E-Mail ..."
door_wait "Any Key To Continue";        door_type ' ' "a key"
door_wait "FILE AREA NUMBER";           door_type 'q' "Q (back to the BBS)"
door_pid=$DOOR_PID
set +e; wait "$door_pid"; status=$?; set -e
echo "(freqdoor exit code $status)"
echo "== Request messages for the mailer in C:\\NETMAIL\\"
ls -l "$demo/netmail"
echo "== The door's log"
cat "$demo/bbs/FREQ.LOG"
echo "== The caller's user record (USERS.DBF)"
"$helper" users

echo
echo "== A request nobody answered, recorded nine days ago"
"$helper" request 9 UTILS.ARJ "UTILS.ARJ     54321  Disk utilities" "OLD CALLER"
echo "UTILS.ARJ for OLD CALLER: past due after 7 days"

echo
echo "== The mailer receives both requested files (one in lower case)"
head -c 20000 /dev/urandom > "$demo/inbound/games.zip"
head -c 3000 /dev/urandom > "$demo/inbound/NODELIST.Z21"
ls -l "$demo/inbound"

echo
echo "== freqimp"
set +e; "$bin/freqimp"; status=$?; set -e
echo "(exit code $status)"
echo
echo "== Download directory"; ls -l "$demo/files"
echo "== FILES.BBS"; cat "$demo/files/FILES.BBS" 2>/dev/null || true
echo "== Notices in C:\\MSGS\\"; ls -l "$demo/msgs"

echo
echo "Demo installation left in $demo"
if [ -t 0 ] && [ -t 1 ]; then
  # A local session on the same installation: the caller is you.
  cd "$demo/bbs"
  printf '%s\r\n' 0 0 0 "Demo BBS" 1 "Sysop Demo" SD 255 60 1 1 > DOOR32.SYS
  echo "Opening the door for you as a local caller: choose a system by its number,"
  echo "then try the menu's keys (H shows them); Q quits."
  sleep 2
  set +e; "$bin/freqdoor" DOOR32.SYS; status=$?; set -e
  echo "(freqdoor exit code $status; 12 is a normal end)"
  echo "== The door's log"; tail -n 3 "$demo/bbs/FREQ.LOG"
  echo "The sysop's guide: $bin/moxeread $src/MOXETAPE.DOC"
fi
