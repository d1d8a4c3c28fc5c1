#!/usr/bin/python3
"""Three doors on three nodes of one installation, and freqimp working it
at the same time: each caller generates requests in several rounds over
several calls while files arrive and freqimp delivers them. Afterwards one
request message and one FILES record or one delivery stand for every
request made (none replaced, lost or doubled), and each caller's USERS
record holds the counts of the requests made."""
import os
import random
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import queue_peers as qp  # noqa: E402

dc = qp.dc
checks = qp.start_checks()

NODES, CALLS, ROUNDS, PER_ROUND = 3, 3, 3, 3
OWN = "2:250/1"
FREQIMP = os.path.join(dc.BIN_DIR, "freqimp")


def name_of(node, call, rnd, j):
    return "N%dC%dR%dF%d.ZIP" % (node, call, rnd, j)


ALL_NAMES = [name_of(n, c, r, j) for n in range(NODES) for c in range(CALLS)
             for r in range(ROUNDS) for j in range(PER_ROUND)]
LIST = "".join("%-14s %6d  wanted by node %s\r\n" % (n, i, n[1]) for i, n in enumerate(ALL_NAMES))


def caller_thread(inst, node, made, errors):
    user = "Caller Number %d" % node
    try:
        for c in range(CALLS):
            drop = inst.write("node%d/DOOR32.SYS" % node, dc.door32_sys(user, node=node + 1))
            door = inst.start("stdio", name=user, drop=None, args=[drop])
            qp.reach_menu(door)
            for r in range(ROUNDS):
                names = [name_of(node, c, r, j) for j in range(PER_ROUND)]
                qp.add_files(door, [n.encode() for n in names])
                # Three doors and freqimp take turns at the tables' locks: on a
                # loaded machine (or under emulation) one G has been seen to
                # take over 6 s; what is checked here is that nothing is lost.
                screen = qp.generate(door, timeout=60)
                if "%d File(s) Will Be FREQed" % (PER_ROUND * (r + 1)) not in screen:
                    errors.append("node %d call %d round %d: %s" % (node, c, r, screen))
                made.extend(names)
            door.send(b"q")
            code = door.finish(20)
            if code != 12 or door.stderr:
                errors.append("node %d call %d: exit %s %r" % (node, c, code, door.stderr))
    except Exception as error:  # reported by the main thread
        errors.append("node %d: %s: %s" % (node, type(error).__name__, error))


def mailer_and_freqimp(inst, stop, arrived, runs):
    """Plays the mailer (a requested file lands in the inbound directory
    now and then) and runs freqimp over and over."""
    rnd = random.Random(3)
    while True:
        last = stop.is_set()
        # A request is whole once its log line is written (after its message
        # and record): a message read before then may be half written. Only
        # whole lines count; a door may be writing the last one.
        log = inst.log_text()
        log = log[:log.rfind("\n") + 1]
        for name, _ in qp.request_log_lines(log):
            if name not in arrived and (last or rnd.random() < 0.5):
                with open(os.path.join(inst.dir("inbound"), name), "wb") as f:
                    f.write(b"the file " + name.encode())
                arrived.add(name)
        result = subprocess.run([FREQIMP], cwd=inst.bbs, env=inst.env, capture_output=True)
        runs.append(result.returncode)
        if last:
            break
        time.sleep(0.05)


def three_nodes_and_freqimp():
    inst = qp.installation(file_lists={"NODE9.LST": LIST.encode()},
                           paths={"daily_limit": "1000", "pastdue_days": "30"})
    # The table engine waits for a refused lock until the clock's next
    # second, through the programs' pause, which a scale of 0 would make
    # no wait at all; a small scale keeps the run short and the waits real.
    inst.env["FREQ_WAIT_SCALE"] = "0.1"
    # The tables exist before the nodes start: a run that creates a table
    # keeps it to itself until it ends.
    door = inst.start("stdio", name="Sysop")
    qp.reach_menu(door)
    door.send(b"q")
    checks.check(door.finish() == 12, "a first call makes the tables")
    made, errors, arrived, runs = [], [], set(), []
    stop = threading.Event()
    importer = threading.Thread(target=mailer_and_freqimp, args=(inst, stop, arrived, runs))
    importer.start()
    callers = [threading.Thread(target=caller_thread, args=(inst, n, made, errors))
               for n in range(NODES)]
    for t in callers:
        t.start()
    for t in callers:
        t.join()
    stop.set()
    importer.join()
    checks.check(not errors, "every call went through", "\n".join(errors))
    checks.check(all(code == 0 for code in runs) and len(runs) > 2,
                 "freqimp ran %d times, each complete" % len(runs), runs)

    msgs = qp.messages(inst.dir("netmail"))
    subjects = sorted(qp.subject(m) for m in msgs.values())
    checks.check(subjects == sorted(ALL_NAMES), "one message per request, none lost or doubled",
                 (len(subjects), len(ALL_NAMES)))
    whole = all(m == qp.request_image(OWN, "2:250/9", qp.subject(m), "N", n, qp.message_time(m))
                for n, m in msgs.items())
    checks.check(whole, "every message whole, byte for byte, under its own number")
    pending = [r[0] for r in qp.live_records(inst.bbs, "FILES")]
    files_bbs = os.path.join(inst.dir("files"), "FILES.BBS")
    delivered = []
    if os.path.exists(files_bbs):
        with open(files_bbs, "rb") as f:
            delivered = [line.split(b" ")[0].decode() for line in f.read().splitlines() if line]
    checks.check(sorted(pending + delivered) == sorted(ALL_NAMES),
                 "each request a FILES record or one delivery, never both or twice",
                 (sorted(pending), sorted(delivered)))
    checks.check(sorted(delivered) == sorted(arrived) and not pending,
                 "every arrived file delivered", (len(delivered), len(arrived), pending))
    notices = qp.messages(inst.dir("msgs"))
    checks.check(len(notices) == len(delivered), "one notice per delivery", len(notices))
    for n in range(NODES):
        user = "CALLER NUMBER %d" % n
        rows = [r for r in qp.live_records(inst.bbs, "USERS") if r[0] == user]
        want = str(CALLS * ROUNDS * PER_ROUND)
        checks.check(len(rows) == 1 and rows[0][2] == want and rows[0][3] == want,
                     "%s: TOTALFR and FRTODAY %s" % (user, want), rows)
    logged = sorted(n for n, _ in qp.request_log_lines(inst.log_text()))
    checks.check(logged == sorted(ALL_NAMES), "one log line per request", len(logged))
    qp.check_index_order(checks, inst.bbs, "USERS", "USERS.CDX", "USERNAME_T", 0,
                         "USERNAME_TAG order after the packs of every exit")


checks.run(three_nodes_and_freqimp)
checks.done()
