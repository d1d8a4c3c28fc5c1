#!/usr/bin/python3
"""One caller on two nodes at once.

- Two doors of the same caller under a daily limit of 3, each with three
  files queued, press G at the same moment: three requests in all (one
  message, one FILES record and one log line each), and the caller's USERS
  record counts 3 today and 3 in all; the other three are refused with the
  limit text.
- A new caller whose doors start on two nodes at the same moment gets one
  USERS record, not one per node.

Each is repeated several times on fresh installations."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import queue_peers as qp  # noqa: E402

dc = qp.dc
checks = qp.start_checks()

ROUNDS = 8
OTHER_CALLERS = 20000
LIMIT = 3
CALLER = "Twin Caller"
KEY = CALLER.upper()
NAMES = ["FILE%d.ZIP" % i for i in range(6)]
LIST = "".join("%-14s %6d  file %d\r\n" % (n, 100 + i, i) for i, n in enumerate(NAMES))


def start_node(inst, node, name=CALLER):
    drop = inst.write("node%d/DOOR32.SYS" % node, dc.door32_sys(name, node=node))
    return inst.start("stdio", name=name, drop=None, args=[drop])


def sysop_call(inst):
    """A first call by someone else, so the tables exist before the nodes
    start."""
    door = start_node(inst, 9, "Sysop")
    qp.reach_menu(door)
    door.send(b"q")
    return door.finish() == 12


def add_other_callers(inst, count):
    """Appends `count` records of other callers (active today) to USERS.DBF
    as a plain dBASE writer would, and lets a sysop call rebuild the index:
    a longer table gives a door's look for a record more time, the window
    in which another node could make the same record."""
    path = os.path.join(inst.bbs, "USERS.DBF")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    records, header, length = struct.unpack_from("<IHH", data, 4)
    data = data[:header + records * length]
    for i in range(count):
        record = b" " + b"%-42s%9d%6d%6d%6d%-9s" % (b"OTHER CALLER %05d" % i, qp.date_code(), 0, 0,
                                                  qp.day_number(), qp.date_text().encode())
        assert len(record) == length
        data += record
    struct.pack_into("<I", data, 4, records + count)
    with open(path, "wb") as f:
        f.write(data + b"\x1a")
    os.remove(os.path.join(inst.bbs, "USERS.CDX"))
    return sysop_call(inst)


def generate_together(doors):
    """Presses G on every door at once; returns each door's screen at its
    closing text."""
    marks = [len(d.raw) for d in doors]
    befores = [qp.menu_draws(d) for d in doors]
    for d in doors:
        d.send(b"g")
    screens = []
    for d, mark, before in zip(doors, marks, befores):
        if not d.wait_raw(b"File(s) Will Be FREQed", 20, since=mark):
            raise AssertionError("no closing text after G; screen:\n" + d.text())
        d.expect("Any Key To Continue")
        d.drain(0.05)
        screens.append(d.text())
        d.send(b" ")
        qp.wait_menu(d, before)
    return screens


def made_on(screen):
    for n in range(0, 7):
        if "%d File(s) Will Be FREQed" % n in screen:
            return n
    return None


def one_limit_for_both_nodes():
    for rnd in range(ROUNDS):
        inst = qp.installation(file_lists={"NODE9.LST": LIST.encode()},
                               paths={"daily_limit": str(LIMIT)})
        if not checks.check(sysop_call(inst), "round %d: a first call makes the tables" % rnd):
            return
        doors = [start_node(inst, n) for n in (1, 2)]
        for d in doors:
            qp.reach_menu(d)
        qp.add_files(doors[0], [n.encode() for n in NAMES[:3]])
        qp.add_files(doors[1], [n.encode() for n in NAMES[3:]])
        screens = generate_together(doors)
        for d in doors:
            d.send(b"q")
        codes = [d.finish(20) for d in doors]
        made = [made_on(s) for s in screens]
        label = "round %d: " % rnd
        checks.check(codes == [12, 12], label + "both doors end as usual", codes)
        checks.check(None not in made and sum(made) == LIMIT,
                     label + "3 requests made on the two nodes together", (made, screens))
        refused = [s for s, m in zip(screens, made) if m is not None and m < 3]
        checks.check(all("Daily File Request Limit Has Been Exceeded!" in s for s in refused),
                     label + "the refused ones are told of the limit")
        subjects = sorted(qp.subject(m) for m in qp.messages(inst.dir("netmail")).values())
        records = sorted(r[0] for r in qp.live_records(inst.bbs, "FILES"))
        logged = sorted(n for n, _ in qp.request_log_lines(inst.log_text()))
        checks.check(len(subjects) == LIMIT and subjects == records == logged,
                     label + "one message, one FILES record and one log line per request",
                     (subjects, records, logged))
        rows = [r for r in qp.live_records(inst.bbs, "USERS") if r[0] == KEY]
        checks.check(len(rows) == 1 and rows[0][2] == str(LIMIT) and rows[0][3] == str(LIMIT),
                     label + "USERS: one record, TOTALFR and FRTODAY 3", rows)


def new_caller_on_two_nodes():
    for rnd in range(ROUNDS):
        inst = qp.installation(file_lists={"NODE9.LST": LIST.encode()})
        if not checks.check(sysop_call(inst) and add_other_callers(inst, OTHER_CALLERS),
                            "round %d: a first call makes the tables" % rnd):
            return
        doors = [start_node(inst, n) for n in (1, 2)]
        # The record is looked for right after the ANSI question: both are
        # answered at the same moment.
        for d in doors:
            d.expect("(Y/n)", 10)
        for d in doors:
            d.send(b"\r")
        for d in doors:
            d.expect("CHOOSE NETWORK ADDRESS")
            d.send(b"1\r")
            d.expect("FILE AREA NUMBER")
        for d in doors:
            d.send(b"q")
        codes = [d.finish(20) for d in doors]
        rows = [r for r in qp.live_records(inst.bbs, "USERS") if r[0] == KEY]
        checks.check(codes == [12, 12] and len(rows) == 1,
                     "round %d: a new caller on two nodes at once has one USERS record" % rnd,
                     (codes, rows))
        qp.check_index_order(checks, inst.bbs, "USERS", "USERS.CDX", "USERNAME_T", 0,
                             "round %d: USERNAME_TAG holds every record in order" % rnd)


checks.run(one_limit_for_both_nodes)
checks.run(new_caller_on_two_nodes)
checks.done()
