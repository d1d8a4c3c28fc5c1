#!/usr/bin/python3
"""Requests written for one node while binkd holds sessions with it.

Several writers (the BSO request writer program, run once per request as
the door runs it once per generated request) keep adding crash requests
for 2:250/9 while our binkd calls that node again and again. The remote's
request processor logs every request list it is given. Every request line
written must reach the remote exactly once: none lost (a line added to a
request file the mailer is sending would be deleted with it unsent), none
twice within a session or across sessions.

Exit 77 (skip) when binkd or a private network namespace cannot be had.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binkd_nodes  # noqa: E402
from binkd_nodes import Node, skip  # noqa: E402

TEST_BIN = os.path.abspath(os.environ.get("FREQ_TEST_BIN_DIR", "build/tests"))
WRITERS = 4
EACH = 25
ROUNDS = 2


def writer(bsoreq, outbound, number, failures):
    rng = random.Random(number)
    for i in range(EACH):
        name = "W%dN%02d.ZIP" % (number, i)
        done = subprocess.run([bsoreq, outbound, "2:250/1", "2:250/9", "N", name],
                              capture_output=True)
        if done.returncode != 0:
            failures.append("%s: status %d %s" % (name, done.returncode, done.stderr.decode()))
        time.sleep(rng.uniform(0, 0.01))


def one_round(scratch, bsoreq, number):
    problems = []
    base = os.path.join(scratch, "round%d" % number)
    outbound = os.path.join(base, "ours", "out")
    ours = Node(os.path.join(base, "ours"), "2:250/1", 24554, outbound,
                os.path.join(base, "ours", "in"), {"2:250/9": 24555})
    remote = Node(os.path.join(base, "remote"), "2:250/9", 24555,
                  os.path.join(base, "remote", "out"), os.path.join(base, "remote", "in"),
                  {"2:250/1": 24554}, files=os.path.join(base, "remote", "files"))
    os.makedirs(os.path.join(base, "remote", "files"))
    failures = []
    threads = [threading.Thread(target=writer, args=(bsoreq, outbound, w, failures))
               for w in range(WRITERS)]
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
            t.join()
        remote.stop()
    problems += failures
    sessions = remote.request_sessions()
    sent = [line for session in sessions for line in session]
    expected = sorted(b"W%dN%02d.ZIP\r\n" % (w, i) for w in range(WRITERS) for i in range(EACH))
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
    print("round %d: %d lines in %d sessions out of %d calls"
          % (number, len(sent), len(sessions), calls))
    if len(sessions) < 2:
        problems.append("only %d session(s): the writers never met the mailer" % len(sessions))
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
    finally:
        if problems or os.environ.get("FREQ_KEEP_FAILED"):
            print("scratch kept: " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for p in problems:
        print("FAIL: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
