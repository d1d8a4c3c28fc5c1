#!/usr/bin/python3
"""The notices that a run of the built freqimp writes, read back by real
FidoNet programs:

  stored *.MSG (type 3) - crashmail scans the notice directory as its
                          netmail area and packs the notices into a packet,
                          which is parsed here;
  JAM (type 2)          - jamnntpd serves the base freqimp wrote over NNTP
                          (inside a network namespace of the test's own).

Hudson bases (type 1) have no reader among the installed programs; their
layout is checked by the Hudson tests' own reader.

Exit 77 (skip) when no peer program can be had; a missing one of the two is
named and skipped alone.
"""
import importlib.util
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

BIN = os.path.abspath(os.environ.get("FREQ_BIN_DIR", "build/bin"))
TEST_BIN = os.path.abspath(os.environ.get("FREQ_TEST_BIN_DIR", "build/tests"))
SOURCE = os.path.abspath(os.environ.get("FREQ_SOURCE_DIR", "."))

REQUESTS = [  # (F_NAME, F_DESC, F_USER, inbound spelling, display name)
    ("A.ZIP", "A.ZIP  first file", "JOHN Q. PUBLIC", "a.zip", "John Q. Public"),
    ("B.ZIP", "B.ZIP  second file", "MARY-ANN O'NEIL", "B.ZIP", "Mary-ann O'neil"),
    ("C.ZIP", "C.ZIP  third file", "JOHN Q. PUBLIC", "C.zip", "John Q. Public"),
]
NOTICE_BODY = ("The file mentioned on the subject line has arrived on this system\r"
               "and is ready to download at your convenience.\r\r")


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def installation(root, msgbase_type, msgbase_path, own_address):
    """A scratch installation with the requests of REQUESTS arrived."""
    for sub in ("INBOUND", "FILES", "MSGS", "JAM"):
        os.makedirs(os.path.join(root, sub))
    with open(os.path.join(root, "paths.txt"), "w") as f:
        f.write("[paths]\nmsgbase_type = %d\nmsgbase_path = %s\nnetmail_dir = C:\\NET\\\n"
                "inbound_dir = C:\\INBOUND\\\ndownload_dir = C:\\FILES\\\n"
                "filelist_dir = C:\\\nlog_file = C:\\FREQ.LOG\nhudson_board = 1\n"
                "own_address = %s\npastdue_days = 7\ndaily_limit = 5\n"
                % (msgbase_type, msgbase_path, own_address))
    env = dict(os.environ, FREQ_DRIVE_C=root, FREQ_WAIT_SCALE="0")
    run([os.path.join(BIN, "freqcfg"), "write", "paths.txt", "."], cwd=root, env=env)
    for name, desc, user, spelling, _ in REQUESTS:
        run([os.path.join(TEST_BIN, "freqreq"), name, desc, user], cwd=root, env=env)
        with open(os.path.join(root, "INBOUND", spelling), "wb") as f:
            f.write(b"contents of " + name.encode())
    out = run([os.path.join(BIN, "freqimp")], cwd=root, env=env).stdout.decode("latin-1")
    for name, _, _, _, caller in REQUESTS:
        line = "\nRequested File %-12.12s Has Arrived For %s" % (name, caller)
        if line not in out:
            raise AssertionError("freqimp did not report %s:\n%s" % (name, out))
    return out


# ------------------------------------------------------------ crashmail

def packet_messages(packet):
    """(to, from, subject, text) of every message of a type-2 packet."""
    messages = []
    pos = 58
    while pos + 14 <= len(packet) and struct.unpack_from("<H", packet, pos)[0] == 2:
        pos += 14
        fields = []
        for _ in range(5):
            nul = packet.index(b"\0", pos)
            fields.append(packet[pos:nul].decode("latin-1"))
            pos = nul + 1
        messages.append(tuple(fields[1:]))
    return messages


def crashmail_reads_stored_notices(scratch):
    root = os.path.join(scratch, "msg")
    installation(root, 3, "C:\\MSGS\\", "2:250/1.5")
    msgs = os.path.join(root, "MSGS")
    names = sorted(os.listdir(msgs))
    if names != ["1.MSG", "2.MSG", "3.MSG"]:
        return ["stored notices: %r, expected 1.MSG to 3.MSG" % names]
    # crashmail opens lower-case names only and never exports 1.msg, its
    # high-water mark: notices 2 and 3 are the ones it reads.
    for name in names:
        os.rename(os.path.join(msgs, name), os.path.join(msgs, name.lower()))
    cm = os.path.join(scratch, "cm")
    for sub in ("in", "out", "tmp"):
        os.makedirs(os.path.join(cm, sub))
    prefs = os.path.join(cm, "crashmail.prefs")
    with open(prefs, "w") as f:
        # crashmail files messages to its own address locally; it is given
        # another address here and routes our notices to 2:250/1.
        f.write('SYSOP "Sysop"\nLOGFILE "%s/log"\nLOGLEVEL 6\nSTATSFILE "%s/stats"\n'
                'DEFAULTZONE 2\nINBOUND "%s/in"\nOUTBOUND "%s/out"\nTEMPDIR "%s/tmp"\n'
                'CREATEPKTDIR "%s/tmp"\nPACKETDIR "%s/out"\nAKA 2:250/2\n'
                'DOMAIN "FidoNet"\nNODE 2:250/1 "" "" PACKNETMAIL\n'
                'ROUTE "*:*/*.*" "2:250/1" 2:250/2\nNETMAIL "NETMAIL" 2:250/2 MSG "%s"\n'
                % ((cm,) * 7 + (msgs,)))
    run(["crashmail", "SETTINGS", prefs, "SCAN"])
    packets = [os.path.join(d, f) for d, _, files in os.walk(os.path.join(cm, "out"))
               for f in files if f.endswith(".pkt")]
    if len(packets) != 1:
        log = open(os.path.join(cm, "log"), errors="replace").read()
        return ["crashmail made %d packets:\n%s" % (len(packets), log)]
    seen = packet_messages(open(packets[0], "rb").read())
    problems = []
    expected = REQUESTS[1:]
    if len(seen) != len(expected):
        problems.append("crashmail packed %d notices, expected %d" % (len(seen), len(expected)))
    for (to, sender, subject, text), (name, desc, _, _, caller) in zip(seen, expected):
        where = "stored notice %s: " % name
        if (to, sender, subject) != (caller, "FREQ MOXEL", name):
            problems.append(where + "to/from/subject %r" % ((to, sender, subject),))
        for part in ("\x01MSGID: 2:250/1.5 ", "\x01FMPT 5\r", "\x01TOPT 5\r",
                     NOTICE_BODY + "%-72.72s\r\r--- FREQ MOXEL v1.00\r" % desc):
            if part not in text:
                problems.append(where + "%r missing from %r" % (part, text))
        if "INTL" in text:
            problems.append(where + "INTL line in %r" % text)
    return problems


# ------------------------------------------------------------- jamnntpd

def load_jam_peer_module():
    path = os.path.join(SOURCE, "tests", "import", "jamnntpd_peer_test.py")
    location = importlib.util.spec_from_file_location("jamnntpd_peer_test", path)
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module, path


def unshare_command():
    for command in (["unshare", "-n"], ["unshare", "-rn"]):
        if subprocess.run(command + ["true"], capture_output=True).returncode == 0:
            return command
    return None


def jamnntpd_reads_jam_notices(scratch, unshare):
    peer, peer_path = load_jam_peer_module()
    root = os.path.join(scratch, "jam")
    installation(root, 2, "C:\\JAM\\FREQ", "2:250/1")
    served = os.path.join(scratch, "served")
    peer.pad_index_copy(os.path.join(root, "JAM", "FREQ"), served)
    with open(os.path.join(scratch, "groups"), "w") as f:
        # The peer session reads two groups; both are freqimp's base here.
        f.write("LOCAL.OURS A 2:250/1 %s\nLOCAL.CRASHED A 2:250/1 %s\n" % (served, served))
    with open(os.path.join(scratch, "allow"), "w") as f:
        f.write("127.0.0.1 A A\n")
    open(os.path.join(scratch, "users"), "w").close()
    session = subprocess.run(unshare + ["/usr/bin/python3", peer_path, "--inside", scratch],
                             capture_output=True, text=True, timeout=60)
    if session.returncode != 0:
        return ["NNTP session with jamnntpd failed:\n%s%s" % (session.stdout, session.stderr)]
    seen = json.loads(session.stdout)["LOCAL.OURS"]
    problems = []
    if seen["count"] != len(REQUESTS):
        problems.append("jamnntpd lists %d notices, expected %d" % (seen["count"], len(REQUESTS)))
    for article, (name, _, _, _, caller) in zip(seen["articles"], REQUESTS):
        problems += ["JAM notice %s: %s" % (name, p)
                     for p in peer.check_notice(article, caller, name)]
    return problems


def main():
    have_crashmail = shutil.which("crashmail") is not None
    unshare = unshare_command() if shutil.which("jamnntpd") and shutil.which("ip") else None
    if not have_crashmail and unshare is None:
        print("SKIP: neither crashmail nor jamnntpd (with a network namespace) can be had")
        return 77
    scratch = tempfile.mkdtemp(prefix="freqimp-peers.")
    problems = []
    try:
        if have_crashmail:
            problems += crashmail_reads_stored_notices(scratch)
        else:
            print("NOTE: crashmail not installed; stored notices not read back")
        if unshare is not None:
            problems += jamnntpd_reads_jam_notices(scratch, unshare)
        else:
            print("NOTE: jamnntpd or a network namespace missing; JAM notices not read back")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if problems:
        print("FAIL:\n  " + "\n  ".join(problems))
        return 1
    print("peers read back every notice freqimp wrote")
    return 0


if __name__ == "__main__":
    sys.exit(main())
