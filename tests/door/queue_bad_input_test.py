#!/usr/bin/python3
"""Bad input around the request queue, through the built door: remote file
lists that are binary, empty, one 50 MB line, with NULs, CRs without LF,
names that are paths, drive names, dots or wildcards, a list that is a
directory or a named pipe or missing; a caller typing past the maximum
length, control bytes and wildcards; USERS records with negative or huge
counts, a blank name and duplicates in other letter case; and a full disk
under netmail_dir. Nothing crashes or hangs, nothing is lost, and nothing
is written outside the configured directories."""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import queue_peers as qp  # noqa: E402

dc = qp.dc
checks = qp.start_checks()

BAD_NAMES = [b"..\\EVIL.ZIP", b"../EVIL.ZIP", b"C:EVIL.ZIP", b"..", b"*.*", b"EVIL?.ZIP",
             b"SUB/OK.ZIP"]
rnd = random.Random(1)
LISTS = {
    "BINARY.LST": bytes(rnd.randrange(256) for _ in range(200000)),
    "EMPTY.LST": b"",
    "ODD.LST": b"NUL.ZIP\0 the rest is hidden\r\nCRONLY.ZIP one\rCRLATE.ZIP two\r\n",
    "PATHS.LST": b"".join(n + b"  a name that is no file name\r\n" for n in BAD_NAMES) +
                 b"GOOD.ZIP  a plain name\r\n",
    "TYPED.LST": b"ABCDEFGHIJKL  twelve characters\r\nX.ZIP  short\r\n",
}
AREAS = {1: ("BINARY.LST", "2:250/11", "binary", "N"), 2: ("EMPTY.LST", "2:250/12", "empty", "N"),
         3: ("ODD.LST", "2:250/13", "odd", "N"), 4: ("PATHS.LST", "2:250/14", "paths", "N"),
         5: ("ADIR.LST", "2:250/15", "a directory", "N"), 6: ("PIPE.LST", "2:250/16", "pipe", "N"),
         7: ("GONE.LST", "2:250/17", "missing", "N"), 8: ("HUGE.LST", "2:250/18", "one line", "N"),
         9: ("TYPED.LST", "2:250/19", "typing", "N")}


def try_add(door, typed, added):
    """A, one name, then leave; True when the door added it."""
    before = qp.menu_draws(door)
    door.send(b"a")
    door.expect("To Add To FREQ Queue:")
    mark = len(door.raw)
    door.send(typed + b"\r")
    got = None
    while got is None:
        if not door.pump(5):
            raise AssertionError("no answer to %r; screen:\n%s" % (typed, door.text()))
        tail = door.raw[mark:]
        if b"Has Been Added" in tail and b"[" in tail.split(b"Has Been Added")[1]:
            got = True
        elif b"Queue Is Full" in tail and b"Continue[" in tail:
            got = True
        elif b"Was Not Found" in tail and b"[Y/n]" in tail:
            got = False
    door.send(b" " if b"Queue Is Full" in door.raw[mark:] else b"n")
    qp.wait_menu(door, before)
    checks.check(got == added, "%r %s" % (typed, "added" if added else "not found"))
    return got


def bad_lists_and_typing():
    inst = qp.installation(areas=AREAS, file_lists=LISTS, paths={"daily_limit": "10"})
    os.makedirs(os.path.join(inst.dir("lists"), "ADIR.LST"))
    os.mkfifo(os.path.join(inst.dir("lists"), "PIPE.LST"))
    huge = bytearray(b"z" * (50 * 1024 * 1024))
    huge[511 * 3000:511 * 3000 + 12] = b"DEEP.ZIP  ok"
    inst.write("lists/HUGE.LST", bytes(huge))
    door = inst.start("stdio")
    qp.reach_menu(door)
    try_add(door, b"A.ZIP", False)
    qp.choose_area(door, 2)
    try_add(door, b"A.ZIP", False)
    qp.choose_area(door, 4)
    for name in BAD_NAMES:
        try_add(door, name, False)
    try_add(door, b"good.zip", True)
    for area in (5, 6, 7):
        qp.choose_area(door, area)
        try_add(door, b"A.ZIP", False)
        before = qp.menu_draws(door)
        door.send(b"l")
        door.expect("Systems ASCII File List C:\\LISTS\\ Is Missing!")
        door.send(b" ")
        qp.wait_menu(door, before)
        checks.check(True, "L on list %s: the missing-list text" % AREAS[area][0])
    qp.choose_area(door, 3)
    try_add(door, b"nul.zip", True)
    try_add(door, b"CRLATE.ZIP", False)
    try_add(door, b"cronly.zip", True)  # the third: the queue is full
    screen = qp.generate(door)
    checks.check("3 File(s) Will Be FREQed" in screen, "first G: three", screen)
    qp.choose_area(door, 8)
    try_add(door, b"deep.zip", True)
    qp.choose_area(door, 9)
    # Typing: 12 characters at most, bytes outside 0x20..0x7F ignored.
    before = qp.menu_draws(door)
    door.send(b"a")
    door.expect("To Add To FREQ Queue:")
    door.send(b"abcdefghijklMNOP")
    door.drain(0.2)
    checks.check("Queue: abcdefghijkl" in door.text() and "MNOP" not in door.text(),
                 "typing stops at 12 characters", door.text())
    door.send(b"\r")
    door.expect("ABCDEFGHIJKL Has Been Added To The FREQ Queue.")
    door.send(b"y")
    door.expect("To Add To FREQ Queue:")
    door.send(b"\x01\x02\x80\xffX.\x07ZIP\x1f\r")
    door.expect("X.ZIP Has Been Added To Restore Queue.")
    door.send(b" ")
    qp.wait_menu(door, before)
    screen = qp.generate(door)
    checks.check("6 File(s) Will Be FREQed" in screen, "second G: three more", screen)
    try_add(door, b"*?*?*?*?*?*?", False)
    door.send(b"q")
    checks.check(door.finish() == 12, "bad lists: exit 12")

    msgs = qp.messages(inst.dir("netmail"))
    subjects = sorted(qp.subject(m) for m in msgs.values())
    checks.check(subjects == ["ABCDEFGHIJKL", "CRONLY.ZIP", "DEEP.ZIP", "GOOD.ZIP", "NUL.ZIP",
                              "X.ZIP"], "only plain names requested", subjects)
    records = {r[0]: r[1] for r in qp.live_records(inst.bbs, "FILES")}
    checks.check(records.get("NUL.ZIP") == "NUL.ZIP" and
                 records.get("CRONLY.ZIP") == "CRONLY.ZIP one\rCRLATE.ZIP two"[:79] and
                 records.get("DEEP.ZIP") == "DEEP.ZIP  ok" + "z" * 67,
                 "list lines as the line rules read them", records)
    expected_top = {"bbs", "netmail", "lists", "inbound", "files", "msgs"}
    tops = {path.split(os.sep)[0] for path in inst.files()}
    checks.check(tops <= expected_top, "nothing written outside the installation's directories",
                 tops)
    stray = [p for p in inst.files("netmail") if not p.upper().endswith(".MSG")]
    checks.check(not stray, "nothing but messages in netmail_dir", stray)


PERL_APPEND = r'''
my $t = XBase->new("USERS") or die XBase->errstr;
while (my $line = <STDIN>) {
  chomp $line;
  my @v = split /\|/, $line, -1;
  $t->set_record($t->last_record + 1, @v) or die $t->errstr;
}
$t->close;
'''


def bad_user_records():
    inst = qp.installation(file_lists={"NODE9.LST": b"".join(b"F%d.ZIP  f\r\n" % i
                                                               for i in range(10))},
                           paths={"daily_limit": "2"})
    door = inst.start("stdio", name="Sysop")
    qp.reach_menu(door)
    door.send(b"q")
    door.finish()
    today, day, date = qp.date_code(), qp.day_number(), qp.date_text()
    rows = ["NEG CALLER|%d|-40|-5|%d|%s" % (today, day, date),
            "HUGE CALLER|%d|999999|999999|%d|%s" % (today, day, date),
            "|%d|3|3|%d|%s" % (today, day, date),
            "mixed caller|%d|9|0|%d|%s" % (today, day, date),
            "MIXED CALLER|%d|4|1|%d|%s" % (today, day, date)]
    subprocess.run(["perl", "-MXBase", "-e", PERL_APPEND], cwd=inst.bbs, check=True,
                   input="\n".join(rows).encode() + b"\n")
    os.remove(os.path.join(inst.bbs, "USERS.CDX"))  # rebuilt from the records by the door

    def call(user, queued, made):
        door = inst.start("stdio", name=user)
        qp.reach_menu(door)
        qp.add_files(door, [b"F%d.ZIP" % i for i in range(queued)])
        screen = qp.generate(door)
        door.send(b"q")
        checks.check(door.finish() == 12, user + ": exit 12")
        checks.check("%d File(s) Will Be FREQed" % made in screen,
                     "%s: %d of %d requested" % (user, made, queued), screen)

    call("Neg Caller", 3, 2)      # -5 today is held at 0: the limit is 2, not 7
    call("Huge Caller", 1, 0)     # past the limit
    call("Mixed Caller", 2, 1)    # the upper-case record sorts first and is the caller's
    users = {r[0]: r[1:4] for r in qp.live_records(inst.bbs, "USERS")}
    checks.check(users.get("NEG CALLER") == [str(today), "2", "2"],
                 "negative counts: written back from 0", users.get("NEG CALLER"))
    checks.check(users.get("HUGE CALLER") == [str(today), "32767", "32767"],
                 "huge counts: held in 16 bits", users.get("HUGE CALLER"))
    checks.check(users.get("MIXED CALLER") == [str(today), "5", "2"] and
                 users.get("mixed caller") == [str(today), "9", "0"],
                 "case duplicates: the first in tag order counts, the other is untouched", users)
    checks.check(users.get("") == [str(today), "3", "3"], "blank name: nobody's record, kept")
    qp.check_index_order(checks, inst.bbs, "USERS", "USERS.CDX", "USERNAME_T", 0,
                         "USERS index rebuilt in order")


def full_netmail_disk():
    if os.geteuid() != 0:
        print("skipped: not root, no small file system for the full disk")
        return
    inst = qp.installation(file_lists={"NODE9.LST": b"A.ZIP a\r\nB.ZIP b\r\nC.ZIP c\r\n"})
    netmail = inst.dir("netmail")
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", netmail],
                      capture_output=True).returncode != 0:
        print("skipped: tmpfs cannot be mounted here (full disk not checked)")
        return
    try:
        door = inst.start("stdio", name="Full Disk")
        qp.reach_menu(door)
        qp.add_files(door, [b"A.ZIP"])
        qp.generate(door)
        fd = os.open(os.path.join(netmail, "FILLER"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 512) > 0:
                pass
        except OSError:
            pass
        os.close(fd)
        qp.add_files(door, [b"B.ZIP", b"C.ZIP"])
        door.send(b"g")
        code = door.finish()
        checks.check(code == 6, "full disk: the door ends as the writer ends it (kit code 6)", code)
        checks.check(b"I was unable to write message file!" in door.raw or
                     b"I was unable to create message file!" in door.raw,
                     "full disk: the writer's text", door.raw[-300:])
        msgs = qp.messages(netmail)
        checks.check([qp.subject(m) for m in msgs.values()] == ["A.ZIP"],
                     "full disk: no partial message left", sorted(msgs))
        live = [r[0] for r in qp.live_records(inst.bbs, "FILES")]
        checks.check(live == ["A.ZIP"], "full disk: the failed request's record taken back", live)
        users = [r for r in qp.live_records(inst.bbs, "USERS") if r[0] == "FULL DISK"]
        checks.check(users and users[0][2:4] == ["1", "1"], "full disk: counts of what was made",
                     users)
        logged = [n for n, _ in qp.request_log_lines(inst.log_text())]
        checks.check(logged == ["A.ZIP"], "full disk: no log line for it", logged)
    finally:
        subprocess.run(["umount", netmail])


def files_table_locked():
    # Another program holds FILES' append lock throughout (the xBase lock
    # at 0x7FFFFFFE of the DBF): no record can be added, so no message may
    # be sent either; the caller is told, and nothing is counted.
    import fcntl
    inst = qp.installation(file_lists={"NODE9.LST": b"A.ZIP a\r\nB.ZIP b\r\n"})
    door = inst.start("stdio", name="Locked Out")
    qp.reach_menu(door)
    qp.add_files(door, [b"A.ZIP", b"B.ZIP"])
    with open(os.path.join(inst.bbs, "FILES.DBF"), "r+b") as dbf:
        fcntl.lockf(dbf, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0x7FFFFFFE, 0)
        # Each refused append has tried for ten seconds of the clock.
        screen = qp.generate(door, timeout=40)
        fcntl.lockf(dbf, fcntl.LOCK_UN, 1, 0x7FFFFFFE, 0)
    checks.check("B.ZIP        Was NOT FREQed From 2:250/9" in screen and
                 "The Request Could Not Be Recorded, Try Later!" in screen and
                 "Daily File Request Limit" not in screen and "0 File(s) Will Be FREQed" in screen,
                 "FILES locked: refused with its own text, not the limit's", screen)
    checks.check(qp.messages(inst.dir("netmail")) == {}, "FILES locked: no message sent")
    qp.add_files(door, [b"B.ZIP"])
    screen = qp.generate(door)
    checks.check("1 File(s) Will Be FREQed" in screen, "FILES free again: the request is made")
    door.send(b"q")
    checks.check(door.finish() == 12, "FILES locked: exit 12")
    checks.check([qp.subject(m) for m in qp.messages(inst.dir("netmail")).values()] == ["B.ZIP"]
                 and [r[0] for r in qp.live_records(inst.bbs, "FILES")] == ["B.ZIP"],
                 "FILES locked: only the request made later stands")
    users = [r for r in qp.live_records(inst.bbs, "USERS") if r[0] == "LOCKED OUT"]
    checks.check(users and users[0][2:4] == ["1", "1"], "FILES locked: counted once", users)


for case in (bad_lists_and_typing, bad_user_records, full_netmail_disk, files_table_locked):
    checks.run(case)
checks.done()
