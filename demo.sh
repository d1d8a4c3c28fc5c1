#!/usr/bin/env bash
# Builds the programs, makes a demo installation in a scratch directory and
# runs the system on it: configuration written with freqcfg, three remote
# file lists, requests recorded as the door records them, files arriving in
# the inbound directory, one run of the import utility; then the door: at a
# terminal it opens for you as a local caller, otherwise a scripted caller
# runs a short session over its stdio link.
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
  "$seed" --date $(( $(date +%s) / 86400 - 9 )) UTILS.ARJ "UTILS.ARJ     54321  Disk utilities" "OLD CALLER"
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
echo "== The door"
cp "$src"/share/*.ANS "$src"/share/*.RIP "$demo/bbs/"
cd "$demo/bbs"
if [ -t 0 ] && [ -t 1 ]; then
  # A local session: the caller is you, at this terminal.
  printf '0\r\n0\r\n0\r\nDemo BBS\r\n1\r\nSysop Demo\r\nSD\r\n255\r\n60\r\n1\r\n1\r\n' > DOOR32.SYS
  echo "Opening the door for you as a local caller: choose a system by its number,"
  echo "then try the menu's keys; Q quits."
  sleep 2
  set +e; "$bin/freqdoor" DOOR32.SYS; status=$?; set -e
  clear 2>/dev/null || true
else
  # No terminal: a caller from a script, over the door's stdio link.
  printf '1\r\n0\r\n38400\r\nDemo BBS\r\n1\r\nJohn Q. Public\r\nJQ\r\n100\r\n60\r\n1\r\n1\r\n' > DOOR32.SYS
  echo "A scripted caller: answers the ANSI question, reads the bulletin, chooses"
  echo "system 1, steps to the next one with >, quits with Q."
  set +e
  python3 - "$bin/freqdoor" <<'CALLER'
import os, select, subprocess, sys, time
door = subprocess.Popen([sys.argv[1], "DOOR32.SYS"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
seen = b""
def after(prompt, keys):
    global seen
    end = time.time() + 20
    while prompt not in seen and time.time() < end:
        if select.select([door.stdout], [], [], 0.5)[0]:
            data = os.read(door.stdout.fileno(), 65536)
            if not data:
                break
            seen += data
    if prompt not in seen:
        sys.exit("the door did not show %r" % prompt)
    print("  caller sees %-28r and types %r" % (prompt.decode(), keys.decode()))
    seen = seen[seen.find(prompt) + len(prompt):]
    door.stdin.write(keys)
    door.stdin.flush()
after(b"(Y/n)", b"y")
after(b"Press any key", b" ")
after(b"CHOOSE NETWORK ADDRESS", b"1\r")
after(b"FILE AREA NUMBER", b">")
after(b"CURRENT ADDRESS", b"q")
door.stdout.read()
sys.exit(door.wait())
CALLER
  status=$?
  set -e
fi
echo "(freqdoor exit code $status; 12 is a normal end)"
echo "== Activity log C:\\BBS\\FREQ.LOG"
cat "$demo/bbs/FREQ.LOG" 2>/dev/null || echo "(empty)"
echo "== User records (USERS.DBF)"
python3 - "$demo/bbs/USERS.DBF" <<'USERS'
import struct, sys
data = open(sys.argv[1], "rb").read()
count, header, length = struct.unpack_from("<IHH", data, 4)
fields, at = [], 32
while data[at] != 0x0D:
    fields.append((data[at:at + 11].split(b"\0")[0].decode(), data[at + 16]))
    at += 32
print("  " + " ".join("%-*s" % (max(w, len(n)), n) for n, w in fields))
for i in range(count):
    record = data[header + i * length:header + (i + 1) * length]
    if record[:1] == b"*":
        continue
    values, pos = [], 1
    for n, w in fields:
        values.append("%-*s" % (max(w, len(n)), record[pos:pos + w].decode("cp437").strip()))
        pos += w
    print("  " + " ".join(values))
if count == 0:
    print("  (no records)")
USERS

echo
echo "Demo installation left in $demo"
echo "The sysop's guide: $bin/moxeread $src/MOXETAPE.DOC"
