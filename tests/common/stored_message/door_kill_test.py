#!/usr/bin/python3
"""A door killed with SIGKILL while it generates never leaves a stored
message that a mailer cannot read: in each round a caller queues three
files and presses G, and the door is killed after a random while; every
N.MSG in the netmail directory is then the whole request message of its
subject, byte for byte. Working copies that killed doors left behind are
removed by a later door once they are old.

The same rounds with the BSO outbound as the only way (FREQ_NETMAIL=no):
the killed doors' requests wait in BSOQUEUE.DAT, and a freqimp run after
them (once the doors' claim on them has run out: its clock is set ahead)
writes them; no request line is ever written twice, and every line is a request that
was made (a FILES record).

FREQ_KILL_ROUNDS sets the number of rounds (default 90). Exit 77 (skip)
when python3-pyte or Perl's XBase is missing.
"""
import collections
import glob
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("FREQ_SOURCE_DIR", "."), "tests", "door"))
import queue_peers as qp  # noqa: E402

checks = qp.start_checks()
NAMES = [b"A.ZIP", b"B.ZIP", b"C.ZIP"]
LISTS = {"NODE9.LST": b"A.ZIP   100  first\r\nB.ZIP   200  second\r\nC.ZIP   300  third\r\n"}


def unreadable(inst):
    """The N.MSG files that are not the whole request of their subject."""
    bad = []
    for number, image in sorted(qp.messages(inst.dir("netmail")).items()):
        if len(image) <= qp.HEADER:
            bad.append((number, image))
            continue
        expected = qp.request_image("2:250/1", "2:250/9", qp.subject(image), "N", number,
                                    qp.message_time(image))
        if image != expected:
            bad.append((number, image))
    return bad


def round_of(inst, delay, names=NAMES):
    """One caller: three files queued, G, killed `delay` seconds later.
    Returns how many messages this round wrote."""
    before = len(qp.messages(inst.dir("netmail")))
    door = inst.start("stdio", emulate=False)
    try:
        door.wait_raw(b"(Y/n)", 10)
        door.send(b"\r")
        door.wait_raw(b"CHOOSE NETWORK ADDRESS", 10)
        door.send(b"1\r")
        door.wait_raw(b"FILE AREA NUMBER", 10)
        door.send(b"a")
        for i, name in enumerate(names):
            door.wait_raw(b"To Add To FREQ Queue:", 10)
            door.send(name + b"\r")
            if i + 1 < len(names):
                door.wait_raw(b"Do You Want To Add Another File", 10)
                door.send(b"y")
        door.wait_raw(b"Queue Is Full", 10)
        door.send(b" ")
        door.wait_raw(b"FILE AREA NUMBER", 10)
        door.send(b"g")
        time.sleep(delay)
    finally:
        door.kill()
    return len(qp.messages(inst.dir("netmail"))) - before


def outbound_rounds(rounds, rng):
    """Killed doors whose only request is the BSO one. Each round asks for
    files of its own names, so that what became of each can be told."""
    names = [[b"R%03dN%d.ZIP" % (r, i) for i in range(3)] for r in range(rounds)]
    listing = b"".join(n + b"  100  a file\r\n" for round_names in names for n in round_names)
    inst = qp.installation(file_lists={"NODE9.LST": listing}, paths={"daily_limit": "30000"})
    outbound = os.path.join(inst.root, "outbound")
    request_file = os.path.join(outbound, "00fa0009.req")
    os.makedirs(outbound)
    inst.env["FREQ_BSO_OUTBOUND"] = outbound
    inst.env["FREQ_NETMAIL"] = "no"
    span = 0.02
    for r in range(rounds):
        before = os.path.getsize(request_file) if os.path.exists(request_file) else 0
        round_of(inst, rng.uniform(0, span), names[r])
        after = os.path.getsize(request_file) if os.path.exists(request_file) else 0
        span = min(span * 1.5, 1.0) if after == before else max(span / 1.5, 0.001)
    # Locks killed doors left before they could note them are the mailer's
    # stale-lock rule's to remove; then freqimp, a few minutes on, when the
    # killed doors' claims on their kept requests have run out.
    for path in glob.glob(os.path.join(outbound, "*.bsy")):
        os.remove(path)
    # freqimp's own clock runs two minutes ahead (the target's libfaketime
    # preloaded into it alone, or the OS layer's test clock).
    result = subprocess.run([os.path.join(qp.dc.BIN_DIR, "freqimp")], cwd=inst.bbs,
                            env=dict(inst.env, **qp.dc.clock_env(shift=120)),
                            capture_output=True, timeout=300)
    checks.check(result.returncode == 0, "outbound rounds: freqimp ends with 0",
                 (result.returncode, result.stdout, result.stderr))
    with open(request_file, "rb") as f:
        lines = collections.Counter(f.read().decode("cp437").split("\r\n")[:-1])
    made = [fields[0] for fields in qp.live_records(inst.bbs, "FILES.DBF")]
    twice = {name: n for name, n in lines.items() if n > 1}
    checks.check(not twice, "outbound rounds: no request line written twice", twice)
    checks.check(set(lines) <= set(made), "outbound rounds: every line is a request made",
                 set(lines) - set(made))
    # A door killed between a request's FILES record and its entry in
    # BSOQUEUE.DAT (the record's flush) leaves the record without the
    # request, as it leaves one without its stored netmail: only the last
    # request a round made can be missing.
    wrong = []
    for r in range(rounds):
        ours = [n for n in made if n.startswith("R%03d" % r)]
        missing = [n for n in ours if n not in lines]
        if missing and missing != ours[-1:]:
            wrong.append((r, ours, missing))
    checks.check(not wrong, "outbound rounds: no request lost but one killed before it was kept",
                 wrong[:5])
    print("outbound rounds: %d requests made, %d lines written"
          % (len(made), sum(lines.values())))
    checks.check(not os.path.exists(os.path.join(inst.bbs, "BSOQUEUE.DAT")),
                 "outbound rounds: nothing left kept after freqimp")
    checks.check(qp.messages(inst.dir("netmail")) == {}, "outbound rounds: no stored netmail")


def main():
    rounds = int(os.environ.get("FREQ_KILL_ROUNDS", "90"))
    seed = int(os.environ.get("FREQ_KILL_SEED", str(int(time.time()))))
    print("FREQ_KILL_SEED=%d" % seed)
    rng = random.Random(seed)
    inst = qp.installation(file_lists=LISTS, paths={"daily_limit": "30000"})
    partly, bad = 0, []
    span = 0.02
    for _ in range(rounds):
        written = round_of(inst, rng.uniform(0, span))
        if written == 0:
            span = min(span * 1.5, 1.0)  # killed before the first message
        elif written == len(NAMES):
            span = max(span / 1.5, 0.001)
        else:
            partly += 1
        bad += unreadable(inst)
        if bad:
            break
    print("%d of %d rounds killed between the first and the last message" % (partly, rounds))
    checks.check(not bad, "every N.MSG a killed door left is whole",
                 [(n, len(image)) for n, image in bad[:5]])
    total = len(qp.messages(inst.dir("netmail")))
    checks.check(total > 0, "the rounds wrote messages", total)

    # Working copies killed doors left (old by now, nobody holding them)
    # go with the next door's first message; none ever counted as one.
    leftovers = glob.glob(os.path.join(inst.dir("netmail"), "~FREQMSG-*.TMP"))
    print("%d working copies left by killed doors" % len(leftovers))
    old = time.time() - 300
    for path in leftovers:
        os.utime(path, (old, old))
    door = inst.start("stdio")
    qp.reach_menu(door)
    qp.add_files(door, [b"A.ZIP"])
    qp.generate(door)
    door.send(b"q")
    checks.check(door.finish(15) == 12, "the last door ends with 12")
    left = glob.glob(os.path.join(inst.dir("netmail"), "~FREQMSG-*.TMP"))
    checks.check(left == [], "the old working copies are removed", left)
    checks.check(len(qp.messages(inst.dir("netmail"))) == total + 1 and not unreadable(inst),
                 "the last door's message is written whole")
    outbound_rounds(max(1, rounds // 2), rng)
    checks.done()


if __name__ == "__main__":
    main()
