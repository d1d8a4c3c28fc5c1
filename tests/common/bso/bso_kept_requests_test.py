#!/usr/bin/python3
"""BSO requests the door could not write at once, through the built
programs in scratch installations: kept in BSOQUEUE.DAT and written once by
the next freqimp run or door that finds the node free.

- A node held (.bsy) during G: the caller waits once, not per request; the
  requests are kept and logged; freqimp writes nothing while the node is
  still held, then each line once when it is free; a second run adds
  nothing.
- The same with a second door as the one that finds the node free, and
  with the same door's next generation.
- A kept request whose area has left the network list goes to the address
  it was made for.
- BSOQUEUE.DAT cut at every byte and damaged in one entry, read by freqimp:
  the whole entries written once, the torn or damaged one dropped with a
  console line.
- FREQ_NETMAIL=no beside the outbound (no stored netmail, the outbound
  alone), and refused at start-up without one or with another value.

Exit 77 (skip) when python3-pyte or Perl's XBase is missing.
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("FREQ_SOURCE_DIR", "."), "tests", "door"))
import queue_peers as qp  # noqa: E402
from queue_peers import dc  # noqa: E402

FREQIMP = os.path.join(dc.BIN_DIR, "freqimp")
AREAS = {1: ("NODE9.LST", "2:250/9", "Nine Lives BBS", "N"),
         2: ("NODE10.LST", "2:250/10", "Ten Towers BBS", "Y")}
LISTS = {"NODE9.LST": b"A.ZIP   100  first file\r\nB.ZIP   200  second file\r\n"
                      b"C.ZIP   300  third file\r\n",
         "NODE10.LST": b"TEN.ZIP  10  a file of node ten\r\n"}
NODE9 = "00fa0009"
KEPT = "BSOQUEUE.DAT"

checks = qp.start_checks()


def installation(with_outbound=True):
    inst = qp.installation(areas=AREAS, file_lists=LISTS, paths={"daily_limit": "100"})
    inst.outbound = os.path.join(inst.root, "outbound")
    if with_outbound:
        os.makedirs(inst.outbound)
    inst.env["FREQ_BSO_OUTBOUND"] = inst.outbound
    return inst


def out_file(inst, name):
    try:
        with open(os.path.join(inst.outbound, name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def hold_node(inst, node=NODE9):
    with open(os.path.join(inst.outbound, node + ".bsy"), "wb"):
        pass


def release_node(inst, node=NODE9):
    os.remove(os.path.join(inst.outbound, node + ".bsy"))


def freqimp(inst, at=None):
    """Runs freqimp; with `at` (seconds since 1970) its clock starts then."""
    env = inst.env
    if at is not None:
        env = dict(env, **dc.clock_env(shift=at - int(time.time())))
    result = subprocess.run([FREQIMP], cwd=inst.bbs, env=env, capture_output=True)
    if result.returncode != 0:
        checks.check(False, "freqimp ends with 0", result.stdout)
    return result.stdout.decode("cp437")


def kept_exists(inst):
    return os.path.exists(os.path.join(inst.bbs, KEPT))


def caller_generates(inst, names, area=1, name="John Caller"):
    """A caller queues `names` from `area` and presses G; returns the
    seconds from G to the closing text."""
    door = inst.start("stdio", name=name)
    qp.reach_menu(door, b"%d" % area)
    qp.add_files(door, names)
    start = time.monotonic()
    qp.generate(door, timeout=30)
    spent = time.monotonic() - start
    door.send(b"q")
    checks.check(door.finish(15) == 12, "the door ends with 12")
    return spent


def busy_node_then_freqimp():
    inst = installation()
    hold_node(inst)
    spent = caller_generates(inst, [b"A.ZIP", b"B.ZIP", b"C.ZIP"])
    print("busy node: %.2f s from G to the closing text" % spent)
    # Waiting for each request would take three times the 3 s.
    checks.check(spent < 8.0, "busy node: the caller waits once for the three requests",
                 "%.1f s from G to the closing text" % spent)
    log = inst.log_text()
    for name in ("A.ZIP", "B.ZIP", "C.ZIP"):
        checks.check("BSO request %s to 2:250/9 deferred to BSOQUEUE.DAT: node kept busy by the "
                     "mailer" % name in log, "busy node: %s kept, the log says so" % name, log)
    checks.check(qp.request_log_lines(log) == [(n, "2:250/9") for n in ("A.ZIP", "B.ZIP", "C.ZIP")],
                 "busy node: the three requests are made", log)
    checks.check(len(qp.messages(inst.dir("netmail"))) == 3, "busy node: three stored requests")
    checks.check(out_file(inst, NODE9 + ".req") is None, "busy node: nothing in the outbound yet")
    checks.check(kept_exists(inst), "busy node: BSOQUEUE.DAT holds them")
    with open(os.path.join(inst.bbs, KEPT), "rb") as f:
        kept_bytes = f.read()

    out = freqimp(inst)
    checks.check("written from" not in out and out_file(inst, NODE9 + ".req") is None,
                 "node still held: freqimp writes nothing", out)
    release_node(inst)
    out = freqimp(inst)
    for name in ("A.ZIP", "B.ZIP", "C.ZIP"):
        checks.check(out.count("\nBSO request %s to 2:250/9 written from BSOQUEUE.DAT at " % name)
                     == 1, "node free: freqimp reports %s written" % name, out)
    checks.check(out_file(inst, NODE9 + ".req") == b"A.ZIP\r\nB.ZIP\r\nC.ZIP\r\n",
                 "node free: each line once in the request file", out_file(inst, NODE9 + ".req"))
    checks.check(out_file(inst, NODE9 + ".clo") == b"", "node free: the crash flow file")
    checks.check(not kept_exists(inst), "node free: BSOQUEUE.DAT is gone")
    out = freqimp(inst)
    checks.check(out_file(inst, NODE9 + ".req") == b"A.ZIP\r\nB.ZIP\r\nC.ZIP\r\n"
                 and "BSO" not in out, "a second run writes nothing again", out)
    return inst, kept_bytes


def a_door_finds_the_node_free():
    inst = installation()
    hold_node(inst)
    caller_generates(inst, [b"A.ZIP"])
    release_node(inst)
    door = inst.start("stdio", name="Second Caller")
    qp.reach_menu(door)
    door.send(b"q")
    checks.check(door.finish(15) == 12, "second door ends with 12")
    log = inst.log_text()
    checks.check(log.count("BSO request A.ZIP to 2:250/9 written from BSOQUEUE.DAT at ") == 1,
                 "second door: its log says it wrote the kept request", log)
    checks.check(out_file(inst, NODE9 + ".req") == b"A.ZIP\r\n", "second door: the line once",
                 out_file(inst, NODE9 + ".req"))
    checks.check(not kept_exists(inst), "second door: BSOQUEUE.DAT is gone")
    freqimp(inst)
    checks.check(out_file(inst, NODE9 + ".req") == b"A.ZIP\r\n", "freqimp after it adds nothing")


def the_next_generation_finds_the_node_free():
    """One caller, two G: the first finds the node held, the second (the
    node free again) writes the kept request before its own."""
    inst = installation()
    hold_node(inst)
    door = inst.start("stdio")
    qp.reach_menu(door)
    qp.add_files(door, [b"A.ZIP"])
    qp.generate(door, timeout=15)
    release_node(inst)
    qp.add_files(door, [b"B.ZIP"])
    qp.generate(door, timeout=15)
    door.send(b"q")
    checks.check(door.finish(15) == 12, "two generations: the door ends with 12")
    log = inst.log_text()
    checks.check(log.count("BSO request A.ZIP to 2:250/9 deferred to BSOQUEUE.DAT") == 1 and
                 log.count("BSO request A.ZIP to 2:250/9 written from BSOQUEUE.DAT at ") == 1,
                 "two generations: the log says A.ZIP was kept, then written", log)
    checks.check(out_file(inst, NODE9 + ".req") == b"A.ZIP\r\nB.ZIP\r\n",
                 "two generations: each line once, the kept one first",
                 out_file(inst, NODE9 + ".req"))
    checks.check(not kept_exists(inst), "two generations: BSOQUEUE.DAT is gone")


def kept_request_of_a_removed_area():
    inst = installation()
    hold_node(inst)
    caller_generates(inst, [b"B.ZIP"])
    # The sysop gives the area another node; the kept request stays 2:250/9's.
    config = dc.config_text(dict(dc.DEFAULT_PATHS, daily_limit="100"),
                            {2: AREAS[2], 3: ("NODE9.LST", "2:250/77", "Moved", "N")})
    inst.write("bbs/moxel.cfg", config.encode("cp437"))
    subprocess.run([dc.FREQCFG, "write", "moxel.cfg"], cwd=inst.bbs, check=True,
                   capture_output=True)
    release_node(inst)
    out = freqimp(inst)
    checks.check(out_file(inst, NODE9 + ".req") == b"B.ZIP\r\n",
                 "area gone: the request goes to the address it was made for", out)
    checks.check(out_file(inst, "00fa004d.req") is None, "area gone: nothing for the new node")


def entries_of(kept_bytes):
    """(start, end) of each line of the journal."""
    spans, start = [], 0
    while start < len(kept_bytes):
        end = kept_bytes.index(b"\n", start) + 1
        spans.append((start, end))
        start = end
    return spans


def clear_outbound(inst):
    shutil.rmtree(inst.outbound)
    os.makedirs(inst.outbound)


def cut_and_damaged_journals(inst, kept_bytes):
    """The journal the door left: for each request its R line (kept) and
    its K line (left to any program, once the door could not write it).
    A request whose K line is cut away is still its killed door's for a
    while: it stays kept, unwritten."""
    spans = entries_of(kept_bytes)
    kinds = [kept_bytes[start:start + 1] for start, _ in spans]
    names = [b"A.ZIP", b"B.ZIP", b"C.ZIP"]
    checks.check(kinds == [b"R", b"K"] * 3, "the journal: each request kept, then left",
                 kept_bytes)
    # Every run reads the journal a second after its last request was kept,
    # however long the runs take: a request without its K line is then still
    # its door's, not yet old enough for another program to take it.
    read_at = 1 + max(int(kept_bytes[start:end].split(b" ")[2])
                      for (start, end), kind in zip(spans, kinds) if kind == b"R")
    wrong = []
    for cut in range(len(kept_bytes) + 1):
        clear_outbound(inst)
        with open(os.path.join(inst.bbs, KEPT), "wb") as f:
            f.write(kept_bytes[:cut])
        out = freqimp(inst, at=read_at)
        left = [n for i, n in enumerate(names) if spans[2 * i + 1][1] <= cut]
        still_kept = any(spans[2 * i][1] <= cut < spans[2 * i + 1][1] for i in range(3))
        torn = cut not in [0] + [end for _, end in spans]
        want = b"".join(n + b"\r\n" for n in left) or None
        reported = out.count("\nBSOQUEUE.DAT: a torn or damaged entry at byte ")
        if (out_file(inst, NODE9 + ".req") != want or reported != (1 if torn else 0)
                or kept_exists(inst) != still_kept):
            wrong.append((cut, out_file(inst, NODE9 + ".req"), out))
    checks.check(not wrong, "a journal cut at any of %d bytes: whole entries once, the torn one "
                 "reported" % (len(kept_bytes) + 1), wrong[:3])

    start, end = spans[2]
    wrong = []
    for at in range(start, end - 1):
        clear_outbound(inst)
        damaged = bytearray(kept_bytes)
        damaged[at] ^= 0x01
        with open(os.path.join(inst.bbs, KEPT), "wb") as f:
            f.write(damaged)
        out = freqimp(inst, at=read_at)
        if (out_file(inst, NODE9 + ".req") != b"A.ZIP\r\nC.ZIP\r\n"
                or "\nBSOQUEUE.DAT: a torn or damaged entry at byte %d was dropped" % start
                not in out or kept_exists(inst)):
            wrong.append((at, out_file(inst, NODE9 + ".req"), out))
    checks.check(not wrong, "a damaged entry: dropped with a console line, the others once",
                 wrong[:3])


def netmail_left_out():
    inst = installation()
    inst.env["FREQ_NETMAIL"] = "no"
    caller_generates(inst, [b"A.ZIP", b"C.ZIP"])
    checks.check(qp.messages(inst.dir("netmail")) == {}, "FREQ_NETMAIL=no: no stored netmail",
                 os.listdir(inst.dir("netmail")))
    checks.check(out_file(inst, NODE9 + ".req") == b"A.ZIP\r\nC.ZIP\r\n",
                 "FREQ_NETMAIL=no: the requests are in the outbound", out_file(inst, NODE9 + ".req"))
    checks.check(qp.request_log_lines(inst.log_text()) == [("A.ZIP", "2:250/9"), ("C.ZIP", "2:250/9")],
                 "FREQ_NETMAIL=no: the requests are logged", inst.log_text())
    names = [fields[0] for fields in qp.live_records(inst.bbs, "FILES.DBF")]
    checks.check(names == ["A.ZIP", "C.ZIP"], "FREQ_NETMAIL=no: the FILES records", names)


def netmail_setting_refused():
    cases = [("no", False, "freqdoor: FREQ_NETMAIL=no needs FREQ_BSO_OUTBOUND"),
             ("maybe", True, 'freqdoor: FREQ_NETMAIL must be yes or no, not "maybe"')]
    for value, with_outbound, text in cases:
        inst = installation()
        if not with_outbound:
            del inst.env["FREQ_BSO_OUTBOUND"]
        inst.env["FREQ_NETMAIL"] = value
        door = inst.start("stdio")
        code = door.finish(10)
        stderr = door.stderr.decode("cp437", "replace")
        checks.check(code == 1 and text in stderr, "FREQ_NETMAIL=%s refused at start-up" % value,
                     "exit %r, standard error %r" % (code, stderr))
        made = sorted(n for n in os.listdir(inst.bbs) if n.upper().endswith((".DBF", ".LOG")))
        checks.check(made == [], "FREQ_NETMAIL=%s: nothing made" % value, made)
    inst = installation()
    inst.env["FREQ_NETMAIL"] = "yes"
    caller_generates(inst, [b"A.ZIP"])
    checks.check(len(qp.messages(inst.dir("netmail"))) == 1
                 and out_file(inst, NODE9 + ".req") == b"A.ZIP\r\n",
                 "FREQ_NETMAIL=yes: netmail and outbound both")


def main():
    if not os.access(FREQIMP, os.X_OK):
        dc.skip("freqimp is not built")
    state = {}
    checks.run(lambda: state.update(zip(("inst", "kept"), busy_node_then_freqimp())))
    if "inst" in state:
        checks.run(lambda: cut_and_damaged_journals(state["inst"], state["kept"]))
    checks.run(a_door_finds_the_node_free)
    checks.run(the_next_generation_finds_the_node_free)
    checks.run(kept_request_of_a_removed_area)
    checks.run(netmail_left_out)
    checks.run(netmail_setting_refused)
    checks.done()


if __name__ == "__main__":
    main()
