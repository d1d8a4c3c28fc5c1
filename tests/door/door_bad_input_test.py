#!/usr/bin/python3
"""Bad input reaching the door: caller names with control bytes, an
over-long name field, a flood for a RIP reply, an oversized network list
with slots out of range, a short paths file, a log that is a directory or a
named pipe, binary and huge screen files, an over-long drop-file argument.
The door gives a clear message where the session cannot go on; otherwise
it neither crashes nor hangs, and writes nothing outside its places."""
import os
import random
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()


def answer_and_choose(door, area=b"1", bulletin=False):
    door.expect("(Y/n)", 20)
    door.send(b"y")
    if bulletin:
        door.expect("Press any key", 20)
        door.send(b" ")
    door.expect("CHOOSE NETWORK ADDRESS", 20)
    door.send(area + b"\r")
    door.expect("FILE AREA NUMBER", 20)


def quit_ok(door, label, timeout=10):
    door.send(b"q")
    checks.check(door.finish(timeout) == 12, label + ": Q ends with 12")


def control_bytes_in_name():
    inst = dc.Installation()
    door = inst.start("stdio", name="Evil\x1b]0;owned\x07Name")
    code = door.finish()
    checks.check(code == 1, "name with ESC/BEL: refused by the kit (exit 1)", code)
    checks.check(b"caller name" in door.stderr, "name with ESC/BEL: says why", door.stderr)
    checks.check(inst.log_text() == "", "name with ESC/BEL: nothing logged")


def escape_lookalikes_in_name():
    # 0x9B (a C1 CSI elsewhere, a CP437 letter here) and a printable "[31m".
    name = b"J\x9b2J [31m \x82t\x82 Caller".decode("cp437")
    inst = dc.Installation()
    door = inst.start("stdio", name=name, local_screen=True)
    answer_and_choose(door)
    quit_ok(door, "look-alike name")
    log = inst.log_text()
    checks.check(b"J\x9b2J [31M \x82T\x82 CALLER entered".decode("cp437") in log,
                 "look-alike name: logged in upper case (ASCII letters only)", log)
    with open(os.path.join(inst.bbs, "FREQ.LOG"), "rb") as f:
        data = f.read()
    checks.check(all(b >= 0x20 or b == 0x0A for b in data), "look-alike name: no control byte in the log")
    checks.check("\x1b[31m" not in door.local_raw().replace("\x1b[0;31", ""),
                 "look-alike name: the local screen is not driven by it")


def long_name_field():
    inst = dc.Installation()
    door = inst.start("stdio", name="A" * 200)
    answer_and_choose(door)
    quit_ok(door, "200-byte name")
    checks.check(("A" * 35 + " entered") in inst.log_text() and "A" * 36 not in inst.log_text(),
                 "200-byte name: cut to 35 characters")


def rip_reply_flood():
    inst = dc.Installation()
    door = inst.start("stdio", emulate=False)
    door.wait_raw(b"$RIPVER$", 5)
    block = b"rip?" * 64 + b"\x1b[" + b"9" * 50 + b"m"
    flood = block * ((1 << 20) // len(block) + 1)
    sender = threading.Thread(target=door.send, args=(flood + b"y",))
    start = time.time()
    sender.start()
    found = door.wait_raw(b"CHOOSE NETWORK ADDRESS", 60)
    sender.join(5)
    checks.check(found, "1 MB reply flood: the session goes on (%.1f s)" % (time.time() - start))
    checks.check(door.raw.count(b"$RIPVER$") == 4, "1 MB reply flood: not taken as RIP")
    door.send(b"1\r")
    checks.check(door.wait_raw(b"FILE AREA NUMBER", 20), "1 MB reply flood: menu")
    quit_ok(door, "reply flood")


def network_record(slot, name, address, description, hold=b"N"):
    def field(text, width):
        return text[:width].ljust(width, b"\0")
    return (struct.pack("<h", slot) + field(name, 40) + field(address, 40) +
            field(description, 40) + field(hold, 3) + b"\xff" * 8)


def huge_network_list():
    inst = dc.Installation()
    rng = random.Random(7)
    records = []
    for i in range(100000):
        slot = rng.choice([-1, -32768, 200, 201, 32767, rng.randrange(200, 32768),
                           rng.randrange(-32768, 0)])
        records.append(network_record(slot, b"OUT%d.LST" % i, b"9:9/%d" % i, b"out of range"))
    records[5000] = network_record(41, b"OK.LST", b"2:222/41", b"The only good one")
    records[9000] = network_record(199, b"area not in use", b"3:3/3", b"unused")
    inst.write("bbs/MOXEL_10.DAT", b"".join(records) + b"partial")
    door = inst.start("stdio")
    door.expect("(Y/n)", 20)
    door.send(b"y")
    door.expect("CHOOSE NETWORK ADDRESS", 30)
    text = door.text()
    checks.check(" 42: 2:222/41" in text, "100,000 records: the one slot in range listed")
    checks.check("9:9/" not in text and "3:3/3" not in text,
                 "100,000 records: slots out of range and unused ones left out")
    for typed in (b"0", b"201", b"999", b"200"):
        door.send(typed + b"\r")
        door.expect("File Area Does Not Exist!")
        door.send(b" ")
        door.expect("CHOOSE NETWORK ADDRESS", 30)
    door.send(b"42\r")
    door.expect("FILE AREA NUMBER : 42 ", 30)
    mark = door.mark()
    door.send(b">")
    door.wait_raw(b"CURRENT ADDRESS", 5, since=mark)
    checks.check("FILE AREA NUMBER : 42 " in door.text(), "100,000 records: > stays on the one slot")
    quit_ok(door, "100,000 records")


def short_paths_file():
    inst = dc.Installation(paths={"log_file": "C:\\BBS\\FREQ.LOG"})
    with open(os.path.join(inst.bbs, "MOXEL_10.PTH"), "r+b") as f:
        f.truncate(410)  # cuts log_file and everything after it
    door = inst.start("stdio")
    answer_and_choose(door)
    quit_ok(door, "paths file of 410 bytes")
    checks.check(inst.log_text() == "", "paths file of 410 bytes: no log without a name")
    inst2 = dc.Installation()
    with open(os.path.join(inst2.bbs, "MOXEL_10.PTH"), "r+b") as f:
        f.truncate(0)
    door = inst2.start("stdio")
    answer_and_choose(door)
    quit_ok(door, "empty paths file")


def log_is_directory():
    inst = dc.Installation()
    os.mkdir(os.path.join(inst.bbs, "FREQ.LOG"))
    door = inst.start("stdio")
    answer_and_choose(door)
    quit_ok(door, "log is a directory")
    checks.check(os.listdir(os.path.join(inst.bbs, "FREQ.LOG")) == [],
                 "log is a directory: nothing written into it")


def log_is_pipe():
    inst = dc.Installation()
    os.mkfifo(os.path.join(inst.bbs, "FREQ.LOG"))
    door = inst.start("stdio")
    answer_and_choose(door)
    quit_ok(door, "log is a named pipe (no reader)")


def screen_files(kind):
    def case():
        rng = random.Random(3)
        if kind == "binary":
            data = bytes(rng.randrange(256) for _ in range(200000))
        else:
            line = b"\x1b[1;33m" + b"\xdb" * 70 + b"\x1b[0m\r\n"
            data = line * (50 * (1 << 20) // len(line))
        inst = dc.Installation(screens={"RESTMENU.ANS": data, "BULLETIN.ANS": data,
                                        "MOXEHELP.ANS": data, "BULLETIN.RIP": data})
        door = inst.start("stdio", emulate=False)
        door.wait_raw(b"(Y/n)", 20)
        # Nothing more comes before the answer: what follows is looked for
        # after this mark, moved past each text found.
        seen = [door.mark()]
        door.send(b"y")
        # A screen file of more than 998 lines meets the kit's page prompt
        # even at the session's screen length: the caller stops it.
        def through(target):
            end = time.time() + 120
            while time.time() < end:
                at_prompt = door.raw.rfind(b"More: (C)ontinue", seen[0])
                found = door.raw.find(target, seen[0])
                if found >= 0 and (at_prompt < 0 or found > at_prompt):
                    seen[0] = found + len(target)
                    return True
                if at_prompt >= 0:
                    seen[0] = at_prompt + 16
                    door.send(b"s")
                door.pump(0.05)
            return False
        door.drain(0.5)
        door.send(b" ")  # the bulletin's key (or its page prompt's)
        checks.check(through(b"CHOOSE NETWORK ADDRESS"), kind + ": choose screen")
        door.send(b"1\r")
        checks.check(through(b"FILE AREA NUMBER"), kind + ": menu and status window")
        # What reached the caller up to the menu: a binary screen file (few
        # line ends, no page prompt) is sent once, whole, and not again; a
        # 50 MB one ends where the caller stopped it at the page prompt,
        # the rest of the file never read out to the link.
        sent = len(door.raw)
        if kind == "binary":
            checks.check(sent <= 2 * len(data) + 65536,
                         kind + ": the bulletin and the menu screen sent once each",
                         "%d bytes for two files of %d" % (sent, len(data)))
        else:
            checks.check(sent < len(data) // 10,
                         kind + ": each screen file ends where the caller stops it",
                         "%d bytes of files of %d" % (sent, len(data)))
        door.send(b"h")
        door.drain(0.5)
        door.send(b" ")
        checks.check(through(b"FILE AREA NUMBER"), kind + ": help, then the menu")
        quit_ok(door, kind, 60)
    case.__name__ = "screen files, " + kind
    return case


def long_drop_file_argument():
    inst = dc.Installation()
    path = os.path.join(inst.bbs, "D" * 70 + ".SYS")
    door = inst.start("stdio", args=[path])
    code = door.finish()
    checks.check(code == 1, "drop-file argument over 59 characters: exit 1", code)
    checks.check(b"longer than 59" in door.stderr, "drop-file argument: says why", door.stderr)


def nothing_outside(inst_files_before, inst):
    return set(inst.files()) - set(inst_files_before)


for case in (control_bytes_in_name, escape_lookalikes_in_name, long_name_field, rip_reply_flood,
             huge_network_list, short_paths_file, log_is_directory, log_is_pipe,
             screen_files("binary"), screen_files("50 MB"), long_drop_file_argument):
    checks.run(case)
checks.done()
