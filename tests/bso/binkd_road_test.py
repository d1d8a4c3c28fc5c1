#!/usr/bin/python3
"""The whole road of three file requests through Debian's binkd.

Our system (2:250/1) has a caller's three requests generated: CRASH.ZIP
from a crash area of 2:250/9, HOLD.ZIP from a hold area of 2:250/10, and
MISSING.ZIP from 2:250/9's list, which that node does not have. The BSO
outbound gets the request lines, and a crash flow file for 2:250/9 only.
Our binkd calls 2:250/9 (crash); 2:250/10 is not called and gets its
request when it calls us (hold). The remote nodes answer with a request
processor of this test. freqimp then delivers what arrived: the files, the
FILES.BBS lines, the notices (*.MSG, read by this test's own reader of the
stored-message layout), and FILES.DBF (read by Perl's XBase) keeps the
record of the missing file until it is past due (faketime).

Exit 77 (skip) when binkd, a private network namespace, faketime or
Perl's XBase cannot be had.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binkd_nodes  # noqa: E402
from binkd_nodes import Node, skip  # noqa: E402

BIN = os.path.abspath(os.environ.get("FREQ_BIN_DIR", "build/bin"))
TEST_BIN = os.path.abspath(os.environ.get("FREQ_TEST_BIN_DIR", "build/tests"))

OWN = "2:250/1"
REQUESTS = [  # (F_NAME, F_DESC, F_USER, remote address, hold flag)
    ("CRASH.ZIP", "CRASH.ZIP   12345  a file of the crash area", "JOHN Q. PUBLIC", "2:250/9", "N"),
    ("HOLD.ZIP", "HOLD.ZIP     2345  a file of the hold area", "MARY-ANN O'NEIL", "2:250/10", "Y"),
    ("MISSING.ZIP", "MISSING.ZIP  999  listed, but the node lacks it", "JOHN Q. PUBLIC",
     "2:250/9", "N"),
]
DISPLAY = {"JOHN Q. PUBLIC": "John Q. Public", "MARY-ANN O'NEIL": "Mary-ann O'neil"}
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


def installation(root):
    for sub in ("INBOUND", "FILES", "MSGS", "NET", "OUTBOUND"):
        os.makedirs(os.path.join(root, sub))
    with open(os.path.join(root, "paths.txt"), "w") as f:
        f.write("[paths]\nmsgbase_type = 3\nmsgbase_path = C:\\MSGS\\\nnetmail_dir = C:\\NET\\\n"
                "inbound_dir = C:\\INBOUND\\\ndownload_dir = C:\\FILES\\\n"
                "filelist_dir = C:\\\nlog_file = C:\\FREQ.LOG\nhudson_board = 1\n"
                "own_address = %s\npastdue_days = 7\ndaily_limit = 5\n" % OWN)
    env = dict(os.environ, FREQ_DRIVE_C=root, FREQ_WAIT_SCALE="0",
               FREQ_BSO_OUTBOUND=os.path.join(root, "OUTBOUND"))
    run([os.path.join(BIN, "freqcfg"), "write", "paths.txt", "."], cwd=root, env=env)
    return env


def caller_generates(root, env):
    """The requests as the door's request generation leaves them: a FILES
    record each, and the BSO request of the configured outbound."""
    for name, desc, user, address, hold in REQUESTS:
        run([os.path.join(TEST_BIN, "freqreq"), name, desc, user], cwd=root, env=env)
        run([os.path.join(TEST_BIN, "bsoreq"), env["FREQ_BSO_OUTBOUND"], OWN, address, hold,
             name], cwd=root, env=env)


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
    check(os.path.exists(crash + ".clo") and os.path.getsize(crash + ".clo") == 0,
          "no empty crash flow file for 2:250/9")
    check(read(hold + ".req") == b"HOLD.ZIP\r\n", "hold node's request file: %r" % read(hold + ".req"))
    leftovers = [n for n in os.listdir(outbound)
                 if n not in ("00fa0009.req", "00fa0009.clo", "00fa000a.req")]
    check(not leftovers, "unexpected outbound entries: %r" % leftovers)


def carry_requests(scratch, ours_root, remote_files):
    inbound = os.path.join(ours_root, "INBOUND")
    outbound = os.path.join(ours_root, "OUTBOUND")
    ports = {OWN: 24554, "2:250/9": 24555, "2:250/10": 24556}
    ours = Node(os.path.join(scratch, "binkd-ours"), OWN, ports[OWN], outbound, inbound,
                {"2:250/9": ports["2:250/9"], "2:250/10": ports["2:250/10"]})
    crash_node = Node(os.path.join(scratch, "node9"), "2:250/9", ports["2:250/9"],
                      os.path.join(scratch, "node9", "out"), os.path.join(scratch, "node9", "in"),
                      {OWN: ports[OWN]}, files=remote_files)
    hold_node = Node(os.path.join(scratch, "node10"), "2:250/10", ports["2:250/10"],
                     os.path.join(scratch, "node10", "out"), os.path.join(scratch, "node10", "in"),
                     {OWN: ports[OWN]}, files=remote_files)
    try:
        crash_node.serve()
        hold_node.serve()
        # Crash: our binkd calls 2:250/9 on its own; the held node is left.
        ours.call_out()
        check(sorted(os.listdir(inbound)) == ["CRASH.ZIP"],
              "after our call the inbound holds %r" % sorted(os.listdir(inbound)))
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
        deadline = time.time() + 20
        while "HOLD.ZIP" not in os.listdir(inbound) and time.time() < deadline:
            time.sleep(0.05)
        check(sorted(os.listdir(inbound)) == ["CRASH.ZIP", "HOLD.ZIP"],
              "after the held node's call the inbound holds %r" % sorted(os.listdir(inbound)))
        check(not os.path.exists(os.path.join(outbound, "00fa000a.req")),
              "the held request file stayed after its session")
    finally:
        for node in (ours, crash_node, hold_node):
            node.stop()
    sessions9 = crash_node.request_sessions()
    sessions10 = hold_node.request_sessions()
    check(sessions9 == [[b"CRASH.ZIP\r\n", b"MISSING.ZIP\r\n"]],
          "2:250/9 was asked for %r" % sessions9)
    check(sessions10 == [[b"HOLD.ZIP\r\n"]], "2:250/10 was asked for %r" % sessions10)
    return ours


def check_delivery(root, env, remote_files):
    out = run([os.path.join(BIN, "freqimp")], cwd=root, env=env).stdout.decode("latin-1")
    delivered = REQUESTS[:2]
    for name, _, user, _, _ in delivered:
        check("\nRequested File %-12.12s Has Arrived For %s" % (name, DISPLAY[user]) in out,
              "freqimp did not report %s:\n%s" % (name, out))
        check(read(os.path.join(root, "FILES", name)) == read(os.path.join(remote_files, name)),
              "%s in the download directory differs from the remote's" % name)
    check(os.listdir(os.path.join(root, "INBOUND")) == [], "inbound not emptied")
    expected_list = b"".join(b"%-79.79s\n" % d.encode() for _, d, _, _, _ in delivered)
    check(read(os.path.join(root, "FILES", "FILES.BBS")) == expected_list,
          "FILES.BBS: %r" % read(os.path.join(root, "FILES", "FILES.BBS")))
    notices = sorted(os.listdir(os.path.join(root, "MSGS")))
    check(notices == ["1.MSG", "2.MSG"], "notices: %r" % notices)
    for number, (name, desc, user, _, _) in enumerate(delivered, 1):
        path = os.path.join(root, "MSGS", "%d.MSG" % number)
        if not os.path.exists(path):
            continue
        to, sender, subject, attribute, text = stored_notice(path)
        where = "notice %d: " % number
        check((to, sender, subject, attribute) == (DISPLAY[user], "FREQ MOXEL", name, 0x0101),
              where + "header %r" % ((to, sender, subject, hex(attribute)),))
        check(NOTICE_BODY + b"%-72.72s\r\r--- FREQ MOXEL v1.00\r" % desc.encode() in text,
              where + "text %r" % text)
    rows = files_records(root)
    check([(d, n) for d, n, _ in rows] == [(False, "MISSING.ZIP")],
          "FILES.DBF after delivery: %r" % rows)


def check_past_due(root, env):
    def run_days_later(days):
        run(["faketime", "-f", "+%dd" % days, os.path.join(BIN, "freqimp")], cwd=root, env=env)
        return [n for d, n, _ in files_records(root) if not d]
    kept = run_days_later(6)
    check(kept == ["MISSING.ZIP"], "six days on, FILES.DBF holds %r" % kept)
    kept = run_days_later(8)
    check(kept == [], "eight days on (past due at 7), FILES.DBF holds %r" % kept)


def main():
    binkd_nodes.enter_private_network(sys.argv)
    if shutil.which("faketime") is None:
        skip("faketime is not installed")
    if subprocess.run(["perl", "-MXBase", "-e", "1"], capture_output=True).returncode != 0:
        skip("Perl XBase (libdbd-xbase-perl) is not installed")
    for program in (os.path.join(BIN, "freqimp"), os.path.join(BIN, "freqcfg"),
                    os.path.join(TEST_BIN, "freqreq"), os.path.join(TEST_BIN, "bsoreq")):
        if not os.access(program, os.X_OK):
            skip(program + " is not built")
    scratch = tempfile.mkdtemp(prefix="freq-binkd-")
    try:
        root = os.path.join(scratch, "bbs")
        remote_files = os.path.join(scratch, "remote-files")
        os.makedirs(remote_files)
        for name, size in (("CRASH.ZIP", 150000), ("HOLD.ZIP", 4097)):
            with open(os.path.join(remote_files, name), "wb") as f:
                f.write(os.urandom(size))
        env = installation(root)
        caller_generates(root, env)
        check_outbound(env["FREQ_BSO_OUTBOUND"])
        carry_requests(scratch, root, remote_files)
        check_delivery(root, env, remote_files)
        check_past_due(root, env)
    finally:
        if problems or os.environ.get("FREQ_KEEP_FAILED"):
            print("scratch kept: " + scratch)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("ok: crash and hold requests carried by binkd and delivered by freqimp")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
