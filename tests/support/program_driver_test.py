#!/usr/bin/python3
"""The driver of the programs under test, on small Python programs: every
link kind carries bytes both ways and gives the exit code; a mark hides
what came before it; a program that keeps writing to its standard error,
or writes a lot and ends at once, loses nothing and never waits on the
test; a program that does not end is killed and reported as such."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_driver as pd  # noqa: E402

PYTHON = sys.executable
failures = []

# Echoes one line: "ready", then "got:" and the line it read; exit code 3.
# Its link is standard input and output, a descriptor (argument "fd:N") or a
# device opened by name.
ECHO = r"""
import os, sys
where = sys.argv[1] if len(sys.argv) > 1 else ""
if where.startswith("fd:"):
    fd_in = fd_out = int(where[3:])
elif where:
    fd_in = fd_out = os.open(where, os.O_RDWR | os.O_NOCTTY)
else:
    fd_in, fd_out = 0, 1
os.write(fd_out, b"ready\n")
line = b""
while not line.endswith(b"\n") and not line.endswith(b"\r"):
    part = os.read(fd_in, 1)
    if not part:
        break
    line += part
os.write(fd_out, b"got:" + line.strip() + b"\n")
sys.exit(3)
"""


def check(condition, label, detail=""):
    print(("ok   " if condition else "FAIL ") + label)
    if not condition:
        if detail:
            print("     " + str(detail))
        failures.append(label)
    return condition


def python(script, *args):
    return [PYTHON, "-c", script] + list(args)


def every_link_kind():
    for kind in ("pty", "pipe", "tcp", "socketpair", "device", "session"):
        link = pd.Link(kind)
        args = []
        if link.handle is not None:
            args = ["fd:%d" % link.handle]
        elif kind == "device":
            args = [link.device]
        run = pd.Program(python(ECHO, *args), link, env=dict(os.environ))
        ready = run.wait_since(b"ready", timeout=30)
        run.send(b"hello\r")
        echoed = run.wait_since(b"got:hello", timeout=30)
        code = run.finish(30)
        check(ready and echoed and code == 3, kind + ": bytes both ways, exit code 3",
              "%r, code %s" % (bytes(run.raw), code))


def marks():
    script = r"""
import os
os.write(1, b"prompt\n")
os.read(0, 1)
os.write(1, b"prompt\n")
os.read(0, 1)
"""
    run = pd.Program(python(script), pd.Link("pipe"))
    check(run.wait_since(b"prompt\n", timeout=30), "marks: the first prompt")
    mark = run.mark()
    check(not run.wait_since(b"prompt", mark, timeout=0.2) and run.raw_since(mark) == b"",
          "marks: a prompt before the mark is not after it")
    run.send(b"k")
    check(run.wait_since(b"prompt\n", mark, timeout=30) and run.wait_count(b"prompt", 2, 30),
          "marks: the prompt drawn again is after the mark (and there twice)")
    run.send(b"k")
    check(run.finish(30) == 0, "marks: the end")


def nothing_lost_nothing_waiting():
    many = r"""
import os, sys
os.write(2, b"e" * 300000)
sys.stdout.buffer.write(b"x" * 300000 + b"END")
"""
    for kind in ("pty", "pipe"):
        run = pd.Program(python(many), pd.Link(kind))
        code = run.finish(60)
        check(code == 0 and run.raw.endswith(b"END") and run.raw.count(b"x") == 300000
              and run.errors == b"e" * 300000,
              kind + ": everything written before a quick end arrives, standard error too",
              "code %s, %d bytes, %d of standard error" % (code, len(run.raw), len(run.errors)))


def telnet_pairs_split_across_reads():
    script = r"""
import os
os.write(1, b"a\xff")
os.read(0, 1)
os.write(1, b"\xffb\xff\xff")
"""
    run = pd.Program(python(script), pd.Link("pipe"), telnet=True)
    run.wait_since(b"a", timeout=30)
    run.send(b"k")
    code = run.finish(30)
    check(code == 0 and bytes(run.raw) == b"a\xffb\xff",
          "telnet: 0xFF pairs undoubled, also one split between two reads", bytes(run.raw))


def hang_up_and_no_end():
    script = "import sys\nsys.stdin.buffer.read()\nsys.exit(5)\n"
    run = pd.Program(python(script), pd.Link("pipe"))
    run.hang_up()
    check(run.finish(30) == 5, "hang-up: the program sees the end of its input")
    run = pd.Program(python("import time\ntime.sleep(600)\n"), pd.Link("pipe"))
    code = run.finish(0.5)
    check(code is None and run.proc.poll() is not None,
          "a program that does not end: None, and it is killed")


def screen_and_expect():
    if pd.pyte is None:
        print("skipped: the screen (python3-pyte is not installed)")
        return
    script = r"""
import os, tty
tty.setraw(0)
os.write(1, b"\x1b[2J\x1b[3;5HHere\x1b[6n")
answer = b""
while not answer.endswith(b"R"):
    answer += os.read(0, 1)
os.write(1, b"\r\nanswer " + answer[1:])
"""
    run = pd.Program(python(script), pd.Link("pty"), screen=(80, 25), answers=True)
    run.expect("Here", 30)
    check(run.row(2)[4:8] == "Here", "screen: text where the cursor was moved")
    check(run.wait_for("answer [3;9R", 30),
          "screen: the cursor position question answered from the screen")
    failed = False
    try:
        run.expect("never shown", 0.2)
    except pd.DriverError as error:
        failed = "never shown" in str(error) and "screen:" in str(error)
    check(failed, "expect: a text that does not come fails with the screen")
    check(run.finish(30) == 0, "screen: the end")


for case in (every_link_kind, marks, nothing_lost_nothing_waiting,
             telnet_pairs_split_across_reads, hang_up_and_no_end, screen_and_expect):
    case()

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
