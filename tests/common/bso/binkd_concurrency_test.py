#!/usr/bin/python3
"""Requests written for one node while binkd holds sessions with it.

First several writers (the BSO request writer program, run once per
request as the door runs its writer once per generated request) keep
adding crash requests for 2:250/9 while our binkd calls that node again
and again; then several doors, each with a caller queueing and generating
two rounds of three files, do the same. The remote's request processor
logs every request list it is given. Every request line written must
reach the remote exactly once: none lost (a line added to a request file
the mailer is sending would be deleted with it unsent), none twice within
a session or across sessions.

Exit 77 (skip) when binkd or a private network namespace cannot be had;
the doors' part also needs python3-pyte.
"""
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binkd_nodes  # noqa: E402
from binkd_nodes import Node, skip  # noqa: E402

TEST_BIN = os.path.abspath(os.environ.get("FREQ_TEST_BIN_DIR", "build/tests"))
SOURCE = os.path.abspath(os.environ.get("FREQ_SOURCE_DIR", "."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "door"))
import door_caller as dc  # noqa: E402
WRITERS = 4
EACH = 25
ROUNDS = 2
DOORS = 3


def writer(bsoreq, outbound, number, failures):
    rng = random.Random(number)
    for i in range(EACH):
        name = "W%dN%02d.ZIP" % (number, i)
        done = subprocess.run([bsoreq, outbound, "2:250/1", "2:250/9", "N", name],
                              capture_output=True)
        if done.returncode != 0:
            failures.append("%s: status %d %s" % (name, done.returncode, done.stderr.decode()))
        time.sleep(rng.uniform(0, 0.01))


def check_sessions(remote, outbound, calls, expected, label):
    """Every expected line sent exactly once, the outbound left empty."""
    problems = []
    sessions = remote.request_sessions()
    sent = [line for session in sessions for line in session]
    for index, session in enumerate(sessions):
        if len(set(session)) != len(session):
            problems.append("session %d was given a line twice: %r" % (index, session))
    if sorted(sent) != expected:
        missing = sorted(set(expected) - set(sent))
        doubled = sorted(n for n in set(sent) if sent.count(n) > 1)
        problems.append("lines missing %r, sent more than once %r" % (missing, doubled))
    left = os.listdir(outbound)
    if left:
        problems.append("outbound not emptied: %r" % left)
    print("%s: %d lines in %d sessions out of %d calls" % (label, len(sent), len(sessions), calls))
    if len(sessions) < 2:
        problems.append("only %d session(s): the writers never met the mailer" % len(sessions))
    return problems


def node_pair(base, outbound):
    ours = Node(os.path.join(base, "ours"), "2:250/1", 24554, outbound,
                os.path.join(base, "ours", "in"), {"2:250/9": 24555})
    os.makedirs(os.path.join(base, "remote", "files"))
    remote = Node(os.path.join(base, "remote"), "2:250/9", 24555,
                  os.path.join(base, "remote", "out"), os.path.join(base, "remote", "in"),
                  {"2:250/1": 24554}, files=os.path.join(base, "remote", "files"))
    return ours, remote


def race_the_mailer(base, outbound, threads):
    """Runs the request writing threads while our binkd calls the remote
    node again and again, then until the request file is gone. Returns the
    remote node and the number of calls."""
    ours, remote = node_pair(base, outbound)
    calls = 0
    try:
        remote.serve()
        for t in threads:
            t.start()
        while any(t.is_alive() for t in threads):
            ours.call_out()
            calls += 1
        for _ in range(20):  # what the last writes left
            if not os.path.exists(os.path.join(outbound, "00fa0009.req")):
                break
            ours.call_out()
            calls += 1
    finally:
        for t in threads:
            if t.ident is not None:
                t.join()
        remote.stop()
    return remote, calls


def door_caller(inst, number, names, failures):
    """One caller on node `number`: two rounds of three queued files, G
    after each."""
    try:
        # A drop file of the node's own, named relative to the installation
        # directory (the door takes drop-file paths of up to 59 characters).
        drop = "node%d/DOOR32.SYS" % number
        inst.write("bbs/" + drop, dc.door32_sys("Caller %d" % number, node=number))
        door = inst.start("stdio", drop=None, args=[drop], name="Caller %d" % number)
        seen = {}

        def after(text, keys):
            seen[text] = seen.get(text, 0) + 1
            if not door.wait_count(text, seen[text], 30):
                raise dc.DoorError("%r not seen; screen:\n%s" % (text, door.text()))
            door.send(keys)
        after(b"ANSI GRAPHICS", b"\r")
        after(b"CHOOSE NETWORK ADDRESS", b"1\r")
        for round_names in (names[:3], names[3:]):
            after(b"FILE AREA NUMBER", b"A")
            for i, name in enumerate(round_names):
                after(b"To Add To FREQ Queue: ", name.encode() + b"\r")
                if i < 2:
                    after(b"Has Been Added To The FREQ Queue", b"y")
            after(b"Queue Is Full", b" ")
            after(b"FILE AREA NUMBER", b"G")
            after(b"Will Be Notified By E-Mail", b" ")
        after(b"FILE AREA NUMBER", b"Q")
        code = door.finish(60)
        if code != 12:
            failures.append("door %d ended with %r" % (number, code))
    except Exception as error:  # reported with the others
        failures.append("door %d: %s" % (number, error))


def doors_round(scratch):
    base = os.path.join(scratch, "doors")
    outbound = os.path.join(base, "outb")
    os.makedirs(outbound)
    names = ["D%dF%d.ZIP" % (d, i) for d in range(1, DOORS + 1) for i in range(6)]
    listing = b"".join(b"%-12s 1000  a file\r\n" % n.encode() for n in names)
    inst = dc.Installation(areas={1: ("NODE9.LST", "2:250/9", "Node nine", "N")},
                           file_lists={"NODE9.LST": listing}, root=os.path.join(base, "bbs"),
                           paths={"daily_limit": "100"})
    inst.env["FREQ_BSO_OUTBOUND"] = outbound
    # A first caller alone makes the tables: doors that start together in a
    # new installation race to create them, which is not what is tried here.
    first = inst.start("stdio", name="First Caller")
    for prompt, keys in ((b"ANSI GRAPHICS", b"\r"), (b"CHOOSE NETWORK ADDRESS", b"1\r"),
                         (b"FILE AREA NUMBER", b"Q")):
        first.wait_raw(prompt, 30)
        first.send(keys)
    first.finish(30)
    failures = []
    remote, calls = race_the_mailer(base, outbound, [
        threading.Thread(target=door_caller, args=(inst, d, names[(d - 1) * 6:d * 6], failures))
        for d in range(1, DOORS + 1)])
    problems = list(failures)
    problems += check_sessions(remote, outbound, calls,
                               sorted(n.encode() + b"\r\n" for n in names), "doors")
    messages = len(os.listdir(inst.dir("netmail")))
    if messages != len(names):
        problems.append("%d netmail requests for %d generated" % (messages, len(names)))
    if "BSO" in inst.log_text():
        problems.append("a BSO complaint in the log:\n" + inst.log_text())
    return problems


def one_round(scratch, bsoreq, number):
    problems = []
    base = os.path.join(scratch, "round%d" % number)
    outbound = os.path.join(base, "ours", "out")
    failures = []
    remote, calls = race_the_mailer(base, outbound, [
        threading.Thread(target=writer, args=(bsoreq, outbound, w, failures))
        for w in range(WRITERS)])
    problems += failures
    problems += check_sessions(remote, outbound, calls, sorted(
        b"W%dN%02d.ZIP\r\n" % (w, i) for w in range(WRITERS) for i in range(EACH)),
        "round %d" % number)
    return problems


def main():
    binkd_nodes.enter_private_network(sys.argv)
    bsoreq = os.path.join(TEST_BIN, "bsoreq")
    if not os.access(bsoreq, os.X_OK):
        skip(bsoreq + " is not built")
    scratch = tempfile.mkdtemp(prefix="freq-binkd-race-")
    problems = []
    try:
        for number in range(ROUNDS):
            problems += ["round %d: %s" % (number, p) for p in one_round(scratch, bsoreq, number)]
        if dc.pyte is None:
            print("doors' part skipped: python3-pyte is not installed")
        else:
            problems += ["doors: " + p for p in doors_round(scratch)]
    finally:
        binkd_nodes.leave_scratch(scratch, problems)
    return binkd_nodes.report(problems)


if __name__ == "__main__":
    sys.exit(main())
