#!/usr/bin/python3
"""The whole road of three file requests through Debian's binkd.

A caller on our system (2:250/1), driven through the door over its stdio
link, queues three files and generates: CRASH.ZIP from a crash area of
2:250/9, MISSING.ZIP from the same list (the node does not have it), and
HOLD.ZIP from a hold area of 2:250/10. The stored netmail requests are
written as ever; the BSO outbound (FREQ_BSO_OUTBOUND) gets the request
lines, and a crash flow file for 2:250/9 only.
Our binkd calls 2:250/9 (crash); 2:250/10 is not called and gets its
request when it calls us (hold). The remote nodes answer with a request
processor of this test. binkd runs freqimp after each session (its exec
line), which delivers what arrived: the files, the
FILES.BBS lines, the notices (*.MSG, read by this test's own reader of the
stored-message layout), and FILES.DBF (read by Perl's XBase) keeps the
record of the missing file until it is past due (the clock shifted by
libfaketime, or by the test clock where libfaketime cannot shift it).

A second caller generates with the outbound missing: the netmail is
written, the BSO request is kept and the log says so; freqimp writes it
once the outbound exists.

Exit 77 (skip) when binkd, a private network namespace, Perl's XBase or
python3-pyte cannot be had.
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binkd_nodes  # noqa: E402
from binkd_nodes import Node, skip  # noqa: E402

BIN = os.path.abspath(os.environ.get("FREQ_BIN_DIR", "build/bin"))
SOURCE = os.path.abspath(os.environ.get("FREQ_SOURCE_DIR", "."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "door"))
import door_caller as dc  # noqa: E402

OWN = "2:250/1"
CALLER = "JOHN Q. PUBLIC"
DISPLAY = "John Q. Public"
AREAS = {1: ("NODE9.LST", "2:250/9", "Crash area of node nine", "N"),
         2: ("NODE10.LST", "2:250/10", "Hold area of node ten", "Y")}
LISTS = {"NODE9.LST": b"Files of node nine\r\n\r\n"
                      b"CRASH.ZIP   12345  a file of the crash area\r\n"
                      b"MISSING.ZIP   999  listed, but the node lacks it\r\n",
         "NODE10.LST": b"HOLD.ZIP     2345  a file of the hold area\r\n"}
REQUESTS = [  # (F_NAME, F_DESC, remote address, hold flag), in generation order
    ("CRASH.ZIP", "CRASH.ZIP   12345  a file of the crash area", "2:250/9", "N"),
    ("MISSING.ZIP", "MISSING.ZIP   999  listed, but the node lacks it", "2:250/9", "N"),
    ("HOLD.ZIP", "HOLD.ZIP     2345  a file of the hold area", "2:250/10", "Y"),
]
DELIVERED = [REQUESTS[0], REQUESTS[2]]  # in F_NAME order
NOTICE_BODY = (b"The file mentioned on the subject line has arrived on this system\r"
               b"and is ready to download at your convenience.\r\r")

problems = []


def check(condition, text):
    if not condition:
        problems.append(text)
    return condition


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def read(path):
    """The bytes of a file, None when it is missing."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def installation(scratch, outbound):
    inst = dc.Installation(areas=AREAS, file_lists=LISTS, root=os.path.join(scratch, "bbs"),
                           paths={"daily_limit": "5", "own_address": OWN})
    inst.env["FREQ_BSO_OUTBOUND"] = outbound
    return inst


class Caller:
    """Keys to the door, each answered once its prompt has come again."""

    def __init__(self, door):
        self.door = door

    def after(self, text, keys, times=1, timeout=10):
        if not self.door.wait_count(text, times, timeout):
            raise dc.DoorError("%r not seen %d times; screen:\n%s"
                               % (text, times, self.door.text()))
        self.door.send(keys)


def caller_generates(inst):
    """A caller queues the three files from two areas and presses G."""
    door = inst.start("stdio", name=DISPLAY)
    c = Caller(door)
    menu, prompt, added = b"FILE AREA NUMBER", b"To Add To FREQ Queue: ", b"Has Been Added To"
    c.after(b"ANSI GRAPHICS", b"\r")
    c.after(b"CHOOSE NETWORK ADDRESS", b"1\r")
    c.after(menu, b"A")
    c.after(prompt, b"CRASH.ZIP\r")
    c.after(added, b"y")
    c.after(prompt, b"missing.zip\r", times=2)
    c.after(added, b"n", times=2)
    c.after(menu, b"C", times=2)
    c.after(b"CHOOSE NETWORK ADDRESS", b"2\r", times=2)
    c.after(menu, b"A", times=3)
    c.after(prompt, b"HOLD.ZIP\r", times=3)
    c.after(b"Queue Is Full", b" ")
    c.after(menu, b"G", times=4)
    c.after(b"Will Be Notified By E-Mail", b" ")
    c.after(menu, b"Q", times=5)
    code = door.finish(30)
    check(code == 12, "the door ended with %r" % code)
    return door


def check_netmail(inst):
    """The stored requests, one per file, crash or hold as the area says."""
    netmail = inst.dir("netmail")
    names = sorted(os.listdir(netmail), key=lambda n: int(n.split(".")[0]))
    check(names == ["1.MSG", "2.MSG", "3.MSG"], "netmail: %r" % names)
    for name, (file_name, _, address, hold) in zip(names, REQUESTS):
        data = read(os.path.join(netmail, name))
        to, _, subject, attribute, text = stored_notice(os.path.join(netmail, name))
        node = struct.unpack_from("<H", data, 166)[0]
        expected = (0x0B81 if hold == "Y" else 0x0983)
        check((to, subject, attribute, node) ==
              ("System Operator", file_name, expected, int(address.split("/")[1])),
              "netmail %s: %r" % (name, (to, subject, hex(attribute), node)))
    log = inst.log_text()
    for file_name, _, address, _ in REQUESTS:
        check("User FREQ file %s from %s" % (file_name, address) in log,
              "no log line for %s:\n%s" % (file_name, log))
    check("BSO" not in log, "a BSO complaint in the log:\n" + log)


def missing_outbound_is_kept(scratch):
    """Generation with the outbound gone: the netmail is written, the BSO
    request is kept and the log says so; once the outbound is there, the
    next freqimp run writes it, once."""
    outbound = os.path.join(scratch, "late-outbound")
    inst = installation(os.path.join(scratch, "second"), outbound)
    door = inst.start("stdio", name=DISPLAY)
    c = Caller(door)
    c.after(b"ANSI GRAPHICS", b"\r")
    c.after(b"CHOOSE NETWORK ADDRESS", b"1\r")
    c.after(b"FILE AREA NUMBER", b"A")
    c.after(b"To Add To FREQ Queue: ", b"CRASH.ZIP\r")
    c.after(b"Has Been Added To", b"n")
    c.after(b"FILE AREA NUMBER", b"G", times=2)
    c.after(b"Will Be Notified By E-Mail", b" ")
    c.after(b"FILE AREA NUMBER", b"Q", times=3)
    check(door.finish(30) == 12, "second caller: the door did not end with 12")
    check(os.listdir(inst.dir("netmail")) == ["1.MSG"], "second caller: netmail %r"
          % os.listdir(inst.dir("netmail")))
    log = inst.log_text()
    check("BSO request CRASH.ZIP to 2:250/9 deferred to BSOQUEUE.DAT: outbound missing or not "
          "writable" in log, "second caller: log\n" + log)
    check(not os.path.exists(outbound), "second caller: the missing outbound was made")
    check(os.path.exists(os.path.join(inst.bbs, "BSOQUEUE.DAT")), "second caller: nothing kept")
    os.makedirs(outbound)
    out = run([os.path.join(BIN, "freqimp")], cwd=inst.bbs, env=inst.env).stdout.decode("latin-1")
    check("\nBSO request CRASH.ZIP to 2:250/9 written from BSOQUEUE.DAT at " in out,
          "second caller: freqimp said\n" + out)
    check(read(os.path.join(outbound, "00fa0009.req")) == b"CRASH.ZIP\r\n",
          "second caller: request file %r" % read(os.path.join(outbound, "00fa0009.req")))
    check(not os.path.exists(os.path.join(inst.bbs, "BSOQUEUE.DAT")),
          "second caller: the kept request stayed after it was written")


def files_records(root):
    """(deleted, F_NAME, F_DATE) of every FILES.DBF record, by Perl XBase."""
    out = run(["perl", "-MXBase", "-e",
               '$t = XBase->new("FILES.DBF") or die XBase->errstr; '
               'for $i (0 .. $t->last_record) { '
               '@r = $t->get_record($i, "F_NAME", "F_DATE"); '
               'printf "%d|%s|%s\\n", @r }'], cwd=root).stdout.decode("latin-1")
    rows = []
    for line in out.splitlines():
        deleted, name, date = line.split("|")
        rows.append((deleted == "1", name.rstrip(), date.strip()))
    return rows


def stored_notice(path):
    """(to, from, subject, attribute, text) of a stored message."""
    data = read(path)
    field = lambda a, b: data[a:b].split(b"\0")[0].decode("latin-1")  # noqa: E731
    attribute = struct.unpack_from("<H", data, 186)[0]
    return field(36, 72), field(0, 36), field(72, 144), attribute, data[190:]


def check_outbound(outbound):
    crash = os.path.join(outbound, "00fa0009")
    hold = os.path.join(outbound, "00fa000a")
    check(read(crash + ".req") == b"CRASH.ZIP\r\nMISSING.ZIP\r\n",
          "crash node's request file: %r" % read(crash + ".req"))
    check(read(crash + ".clo") == b"", "no empty crash flow file for 2:250/9")
    check(read(hold + ".req") == b"HOLD.ZIP\r\n", "hold node's request file: %r" % read(hold + ".req"))
    leftovers = [n for n in os.listdir(outbound)
                 if n not in ("00fa0009.req", "00fa0009.clo", "00fa000a.req")]
    check(not leftovers, "unexpected outbound entries: %r" % leftovers)


def after_session_hook(scratch, inst):
    """binkd's exec line for our node: freqimp in the installation
    directory after every session that received a file, as the guide
    shows it; its output is kept for the checks."""
    hook = os.path.join(scratch, "freq-after-session")
    with open(hook, "w") as f:
        f.write("#!/bin/sh\ncd %s || exit 1\nFREQ_DRIVE_C=%s FREQ_WAIT_SCALE=0 exec %s >>%s 2>&1\n"
                % (inst.bbs, inst.root, os.path.join(BIN, "freqimp"),
                   os.path.join(scratch, "freqimp.out")))
    os.chmod(hook, 0o755)
    return ['exec "%s" *' % hook]


def wait_until(condition, seconds=20):
    deadline = time.time() + seconds
    while not condition() and time.time() < deadline:
        time.sleep(0.05)
    return condition()


def carry_requests(scratch, inst, remote_files):
    """Our binkd calls the crash node, the hold node calls us; binkd runs
    freqimp after each session. Returns freqimp's output."""
    inbound, files = inst.dir("inbound"), inst.dir("files")
    outbound = inst.env["FREQ_BSO_OUTBOUND"]
    ports = {OWN: 24554, "2:250/9": 24555, "2:250/10": 24556}
    ours = Node(os.path.join(scratch, "binkd-ours"), OWN, ports[OWN], outbound, inbound,
                {"2:250/9": ports["2:250/9"], "2:250/10": ports["2:250/10"]},
                extra=after_session_hook(scratch, inst))
    remote = {}
    for address in ("2:250/9", "2:250/10"):
        home = os.path.join(scratch, "node" + address.split("/")[1])
        remote[address] = Node(home, address, ports[address], os.path.join(home, "out"),
                               os.path.join(home, "in"), {OWN: ports[OWN]}, files=remote_files)
    crash_node, hold_node = remote["2:250/9"], remote["2:250/10"]
    try:
        crash_node.serve()
        hold_node.serve()
        # Crash: our binkd calls 2:250/9 on its own; the held node is left.
        ours.call_out()
        check(wait_until(lambda: os.path.exists(os.path.join(files, "CRASH.ZIP"))),
              "CRASH.ZIP not delivered after our call; inbound %r" % os.listdir(inbound))
        check(not os.path.exists(os.path.join(outbound, "00fa0009.req")),
              "the crash request file stayed after a good session")
        check(read(os.path.join(outbound, "00fa000a.req")) == b"HOLD.ZIP\r\n",
              "the held request went without the node calling")
        check("call to 2:250/10" not in ours.log_text(),
              "our binkd called the held node:\n" + ours.log_text())
        hold_node.stop()
        # Hold: 2:250/10 calls us and is given its request in that session.
        ours.serve()
        hold_node.call_out(OWN)
        check(wait_until(lambda: os.path.exists(os.path.join(files, "HOLD.ZIP"))),
              "HOLD.ZIP not delivered after the held node's call; inbound %r"
              % os.listdir(inbound))
        check(not os.path.exists(os.path.join(outbound, "00fa000a.req")),
              "the held request file stayed after its session")
        # One freqimp run per session; the second may still be at work.
        wait_until(lambda: (read(os.path.join(scratch, "freqimp.out")) or b"")
                   .count(b"File Importing Complete") == 2)
    finally:
        for node in (ours, crash_node, hold_node):
            node.stop()
    sessions9 = crash_node.request_sessions()
    sessions10 = hold_node.request_sessions()
    check(sessions9 == [[b"CRASH.ZIP\r\n", b"MISSING.ZIP\r\n"]],
          "2:250/9 was asked for %r" % sessions9)
    check(sessions10 == [[b"HOLD.ZIP\r\n"]], "2:250/10 was asked for %r" % sessions10)
    return (read(os.path.join(scratch, "freqimp.out")) or b"").decode("latin-1")


def check_delivery(inst, remote_files, out):
    files = inst.dir("files")
    for name, _, _, _ in DELIVERED:
        check("\nRequested File %-12.12s Has Arrived For %s" % (name, DISPLAY) in out,
              "freqimp did not report %s:\n%s" % (name, out))
        check(read(os.path.join(files, name)) == read(os.path.join(remote_files, name)),
              "%s in the download directory differs from the remote's" % name)
    check(os.listdir(inst.dir("inbound")) == [], "inbound not emptied")
    expected_list = b"".join(b"%-79.79s\n" % d.encode() for _, d, _, _ in DELIVERED)
    check(read(os.path.join(files, "FILES.BBS")) == expected_list,
          "FILES.BBS: %r" % read(os.path.join(files, "FILES.BBS")))
    notices = sorted(os.listdir(inst.dir("msgs")))
    check(notices == ["1.MSG", "2.MSG"], "notices: %r" % notices)
    for number, (name, desc, _, _) in enumerate(DELIVERED, 1):
        path = os.path.join(inst.dir("msgs"), "%d.MSG" % number)
        if not os.path.exists(path):
            continue
        to, sender, subject, attribute, text = stored_notice(path)
        where = "notice %d: " % number
        check((to, sender, subject, attribute) == (DISPLAY, "FREQ MOXEL", name, 0x0101),
              where + "header %r" % ((to, sender, subject, hex(attribute)),))
        check(NOTICE_BODY + b"%-72.72s\r\r--- FREQ MOXEL v1.00\r" % desc.encode() in text,
              where + "text %r" % text)
    rows = files_records(inst.bbs)
    check([(d, n) for d, n, _ in rows] == [(False, "MISSING.ZIP")],
          "FILES.DBF after delivery: %r" % rows)


def check_past_due(inst):
    def run_days_later(days):
        run([os.path.join(BIN, "freqimp")], cwd=inst.bbs,
            env=dict(inst.env, **dc.clock_env(shift=days * 86400)))
        return [n for d, n, _ in files_records(inst.bbs) if not d]
    kept = run_days_later(6)
    check(kept == ["MISSING.ZIP"], "six days on, FILES.DBF holds %r" % kept)
    kept = run_days_later(8)
    check(kept == [], "eight days on (past due at 7), FILES.DBF holds %r" % kept)


def main():
    binkd_nodes.enter_private_network(sys.argv)
    dc.require_pyte()
    if subprocess.run(["perl", "-MXBase", "-e", "1"], capture_output=True).returncode != 0:
        skip("Perl XBase (libdbd-xbase-perl) is not installed")
    for program in ("freqimp", "freqcfg", "freqdoor"):
        if not os.access(os.path.join(BIN, program), os.X_OK):
            skip(program + " is not built")
    scratch = tempfile.mkdtemp(prefix="freq-binkd-")
    try:
        remote_files = os.path.join(scratch, "remote-files")
        os.makedirs(remote_files)
        for name, size in (("CRASH.ZIP", 150000), ("HOLD.ZIP", 4097)):
            with open(os.path.join(remote_files, name), "wb") as f:
                f.write(os.urandom(size))
        outbound = os.path.join(scratch, "outbound")
        os.makedirs(outbound)
        inst = installation(scratch, outbound)
        caller_generates(inst)
        check_netmail(inst)
        check_outbound(outbound)
        out = carry_requests(scratch, inst, remote_files)
        check_delivery(inst, remote_files, out)
        check_past_due(inst)
        missing_outbound_is_kept(scratch)
    finally:
        binkd_nodes.leave_scratch(scratch, problems)
    return binkd_nodes.report(
        problems, "ok: the door's crash and hold requests carried by binkd and delivered by freqimp")


if __name__ == "__main__":
    sys.exit(main())
