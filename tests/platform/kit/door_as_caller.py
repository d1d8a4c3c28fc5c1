#!/usr/bin/python3
"""Drives the kit's test door as a caller would: through a pseudo-terminal,
through stdio pipes and through an inherited socket, reading the caller's
screen with a terminal emulator (pyte) fed the CP437 stream.

Usage: door_as_caller.py PATH_TO_kit_test_door
"""
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import program_driver  # noqa: E402
import drop_files  # noqa: E402

pyte = program_driver.pyte
if pyte is None:
    print("python3-pyte is not installed: skipped")
    sys.exit(77)

DOOR = sys.argv[1]
failures = []


def check(condition, label):
    print(("ok   " if condition else "FAIL ") + label)
    if not condition:
        failures.append(label)


def door32(comm=1, handle=0, name="John Caller", minutes=45, emulation=1):
    return drop_files.door32_sys(name, comm, handle, minutes=minutes,
                                 emulation=emulation).decode("cp437")


def door_sys(screen_length=24, name="Jane Doe"):
    return drop_files.door_sys(name, minutes=45, screen_length=screen_length).decode("cp437")


MODES = {"pty": "pty", "pipe": "pipe", "serial": "device"}


class Door(program_driver.Program):
    """One run of the test door; the caller's side of its link (the driver
    of tests/support/program_driver.py)."""

    def __init__(self, what, drop=None, drop_name="DOOR32.SYS", mode="pty",
                 env=None, files=None, utf8=False, extra_fds=(), rows=25, local_tty=False,
                 fifos=(), answers=False):
        """mode: "pty" (the door's stdio is a terminal), "pipe" (stdio pipes)
        or "serial" (FREQ_LINK names a terminal device; stdio pipes unused).
        local_tty: FREQ_LOCAL_TTY names a second terminal, read as local_screen.
        fifos: names of named pipes made in the door's directory.
        utf8: the caller's terminal decodes UTF-8 (else CP437); answers: it
        answers a cursor position question (ESC [ 6 n) as a terminal does."""
        self.dir = program_driver.scratch_dir("kit-door-")
        environment = dict(os.environ, KIT_HOOK_LOG=os.path.join(self.dir, "hook"),
                           FREQ_WAIT_SCALE="0")
        environment.pop("FREQ_LINK", None)
        environment.pop("FREQ_LOCAL_TTY", None)
        if drop is not None:
            path = os.path.join(self.dir, drop_name)
            with open(path, "wb") as f:
                f.write(drop if isinstance(drop, bytes) else drop.encode("cp437"))
            environment["KIT_DROP"] = path
        for name, data in (files or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        for name in fifos:
            os.mkfifo(os.path.join(self.dir, name))
        self.mode = mode
        self.local = None
        if local_tty:
            self.local = program_driver.Terminal(screen=(80, 25))
            environment["FREQ_LOCAL_TTY"] = self.local.device
        link = program_driver.Link(MODES[mode], keep_terminal=True)
        if mode == "serial":
            environment["FREQ_LINK"] = link.device
        environment.update(env or {})
        program_driver.Program.__init__(self, [DOOR, what], link, cwd=self.dir, env=environment,
                                        pass_fds=extra_fds, screen=(80, rows),
                                        charset="utf-8" if utf8 else "cp437", answers=answers)
        if self.local is not None:
            self.watch(self.local.master, self.local.arrived)

    def send_local(self, data):
        os.write(self.local.master, data)

    def wait_for(self, text, timeout=5.0, local=False):
        return self.wait_until(lambda: text in self.text(local), timeout, to_the_end=True)

    def text(self, local=False):
        return "\n".join((self.local.screen if local else self.screen).display)

    def row(self, n, local=False):
        return (self.local.screen if local else self.screen).display[n]

    def finish(self, timeout=10.0):
        code = program_driver.Program.finish(self, timeout)
        if self.local is not None:
            self.local.close()
        return code

    def stderr(self):
        return self.errors.decode("utf-8", "replace")

    def hooks(self):
        try:
            with open(os.path.join(self.dir, "hook")) as f:
                return f.read().count("hook")
        except FileNotFoundError:
            return 0

    def hook_text(self):
        try:
            with open(os.path.join(self.dir, "hook")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def local_terminal_restored(self):
        return self.local.restored()


def test_colours_and_positions():
    door = Door("colours", door32())
    check(door.wait_for("line two"), "colours: screen drawn")
    time.sleep(0.2)  # time for a colour sent twice to show
    door.wait_since(b"!|RAW\n\r")  # the last of the drawing
    row0 = door.row(0)
    check(row0.startswith("White on blue yellow same grey a@b"), "colours: text of the first line, '@' in an argument printed")
    cell = door.screen.buffer[0][0]
    check(cell.fg == "white" and cell.bold and cell.bg == "blue", "colours: @\\x1f is bright white on blue")
    cell = door.screen.buffer[0][14]
    check(cell.fg == "brown" and cell.bold and cell.bg == "default" or cell.bg == "black", "colours: @\\x0e is yellow")
    check(door.raw.count(b"\x1b[0;1;33;40m") == 1, "colours: a repeated colour is sent once")
    check(door.row(4)[9:26] == "At 5,10 007 xy  |", "position: move_cursor(5,10) and printf conversions")
    check(door.screen.buffer[4][9].fg == "red" and door.screen.buffer[4][9].bold, "position: text in bright red")
    check(door.row(9)[19] == "┌" and door.row(9)[39] == "┐" and door.row(13)[19] == "└"
          and door.row(13)[39] == "┘" and door.row(10)[19] == "│", "window: frame of box characters")
    check(door.row(11)[21:31] == "│ inside ■", "window: plain display inside, CP437 bytes")
    check(door.screen.buffer[10][25].bg == "blue", "window: inside filled in the window colour")
    check(b"line one\n\rline two" in door.raw, "line ends go out as written")
    check(b"!|RAW\n\r" in door.raw, "raw send reaches the caller")
    door.send(b"k")
    check(door.finish() == 12, "colours: door ends with its own code")
    check(door.hooks() == 1, "colours: hook ran once")
    check(door.terminal_restored(), "colours: terminal restored")


def test_page_prompt():
    pages = b"\x1b[1;33m" + b"".join(b"Line %02d\r\n" % i for i in range(1, 31))
    files = {"pages.ans": pages, "PaGeS.rip": b"!|RIPDATA\r\n"}
    door = Door("pages", door_sys(screen_length=10), drop_name="DOOR.SYS", files=files, rows=10)
    check(door.wait_for("More:"), "pages: prompt shown")
    time.sleep(0.2)
    door.pump(0.1)
    check(door.row(9).startswith("More:") and door.row(8).startswith("Line 09")
          and door.row(0).startswith("Line 01"), "pages: prompt at the caller's screen length (10)")
    check("Line 10" not in door.text(), "pages: output waits at the prompt")
    door.send(b"c")
    check(door.wait_for("Line 18"), "pages: continue shows the next page")
    time.sleep(0.2)
    door.wait_count(b"(N)on-stop? ", 2)  # the second prompt drawn whole
    check(door.row(9).startswith("More:") and door.row(8).startswith("Line 18"),
          "pages: second prompt after another page")
    check(door.row(0).startswith("Line 10") and door.screen.buffer[0][0].fg == "brown"
          and door.screen.buffer[0][0].bold, "pages: the file's colour goes on after the prompt")
    door.send(b"n")
    check(door.wait_for("DONE"), "pages: non-stop runs to the end")
    check(door.raw.count(b"More:") == 2, "pages: no prompt after non-stop")
    check("found=1 missing=0 rip=1" in door.text(), "pages: found, missing, .RIP found (names without regard to case)")
    check(b"!|RIPDATA" in door.raw, "pages: .RIP file sent to the caller")
    door.send(b"k")
    check(door.finish() == 12 and door.hooks() == 1, "pages: normal end, hook once")

    door = Door("pages", door_sys(screen_length=10), drop_name="DOOR.SYS", files=files)
    check(door.wait_for("More:"), "pages stop: prompt shown")
    door.send(b"s")
    check(door.wait_for("DONE"), "pages stop: listing ends")
    check(b"Line 10" not in door.raw, "pages stop: nothing after the stop")
    door.send(b"k")
    door.finish()

    # A named pipe under a screen file's name is no screen file: opening it
    # must not stall the session until someone writes into it.
    door = Door("pages", door32(), fifos=["pages.ans"])
    check(door.wait_for("DONE", timeout=3), "pages fifo: the session goes on")
    check("found=0 missing=0 rip=0" in door.text(), "pages fifo: reported as not found")
    door.send(b"k")
    check(door.finish() == 12, "pages fifo: normal end")


def test_line_input_and_answer():
    door = Door("line", door32())
    check(door.wait_for("Number:"), "line: prompt")
    door.send(b"1a2\x7f9\x1b[D3456\r")
    check(door.wait_for("[19345]"), "line: range, backspace, maximum length 5")
    check(door.row(0).startswith("Number: 19345"), "line: echo shows the edited line")
    door.send(b"xqY")
    check(door.wait_for("answer=y"), "answer: upper-case key taken for 'y' of the set")
    door.send(b"k")
    check(door.finish() == 12, "line: normal end")

    door = Door("line", door32(), mode="pipe", env={"KIT_MAX": "3"})
    check(door.wait_for("Number:"), "line pipe: prompt")
    door.send(b"7" * 200000 + b"\r")  # a flood of input
    check(door.wait_for("[777]", timeout=10), "line pipe: flood cut at the maximum length")
    door.send(b"g")
    check(door.wait_for("answer=G"), "answer pipe: letter case ignored")
    door.send(b"k")
    check(door.finish() == 12, "line pipe: normal end")


def test_ends_run_the_hook_once():
    door = Door("idle", door32())
    door.pump(0.3)
    door.hang_up()
    check(door.finish() == 2, "carrier loss (pty closed): exit code 2")
    check(door.hooks() == 1, "carrier loss (pty): hook once")
    check(door.hook_text() == "hook end=2\n", "carrier loss: the hook learns the end (2)")

    door = Door("idle", door32(), mode="pipe")
    door.pump(0.3)
    door.close_input()
    check(door.finish() == 2 and door.hooks() == 1, "carrier loss (pipe closed): exit code 2, hook once")

    door = Door("idle", door32(), env={"KIT_INACTIVITY": "2"})
    start = time.time()
    code = door.finish(timeout=8)
    took = time.time() - start
    check(code == 5 and door.hooks() == 1, "inactivity: exit code 5, hook once")
    check(door.hook_text() == "hook end=5\n", "inactivity: the hook learns the end (5)")
    check(1.8 < took < 5, "inactivity: after the time-out (%.1f s)" % took)
    check(b"\a" in door.raw.split(b"No key")[0], "inactivity: warning bell before the end")
    check("No key pressed" in door.text(), "inactivity: caller told why")
    check(door.terminal_restored(), "inactivity: terminal restored")

    door = Door("idle", door32())
    door.pump(0.2)
    door.send(b"x")
    check(door.finish() == 6 and door.hooks() == 1, "ordinary exit(): exit code 6, hook once")
    check(door.hook_text() == "hook end=6\n", "ordinary exit(): the hook learns the end (6)")
    check(door.terminal_restored(), "ordinary exit(): terminal restored")

    door = Door("return", door32())
    check(door.finish() == 6 and door.hooks() == 1, "return from main: exit code 6, hook once")

    for sig in (signal.SIGTERM, signal.SIGHUP):
        door = Door("idle", door32())
        door.pump(0.3)
        door.proc.send_signal(sig)
        code = door.finish()
        check(code == 2 and door.hooks() == 1, "%s: exit path, hook once (code %s)" % (sig.name, code))
        check(door.terminal_restored(), "%s: terminal restored" % sig.name)


def test_bad_drop_files():
    cases = [
        ("empty", "DOOR.SYS", b""),
        ("truncated", "DOOR.SYS", b"COM1:\r\n2400\r\n"),
        ("binary", "DORINFO1.DEF", bytes(range(256)) * 4),
        ("unknown format", "USER.INF", b"some text\r\n"),
        ("socket handle not open", "DOOR32.SYS", door32(comm=2, handle=987).encode()),
    ]
    for label, name, data in cases:
        door = Door("info", data, drop_name=name, mode="pipe")
        code = door.finish()
        message = door.stderr()
        check(code == 1 and "cannot start" in message, "bad drop file, %s: exit 1 with a message (%s)"
              % (label, message.strip()[:70]))
        check(door.hooks() == 0, "bad drop file, %s: no hook" % label)
    door = Door("info", None, mode="pipe")
    check(door.finish() == 1 and "no drop file" in door.stderr(), "no drop file at all: exit 1 with a message")
    door = Door("info", None, mode="pipe", fifos=["DOOR32.SYS"])
    check(door.finish(timeout=3) == 1 and "cannot start" in door.stderr(),
          "named pipe as the drop file: exit 1 with a message, no wait for a writer")

    door = Door("info", door32(name="N" * 200), mode="pipe")
    check(door.wait_for("name=[" + "N" * 35 + "]"), "200-character name cut to 35")
    door.send(b"k")
    check(door.finish() == 12, "long name: normal end")


def test_drop_file_found_and_read():
    files = {"door.sys": door_sys(screen_length=21).encode()}
    door = Door("info", None, mode="pipe", files=files)
    check(door.wait_for("name=[Jane Doe] baud=38400 len=21 min=45 ansi=1 port=1"),
          "DOOR.SYS found in the current directory (lower-case name) and read")
    door.send(b"k")
    door.finish()


def test_noise_from_the_caller():
    door = Door("idle", door32())
    door.pump(0.2)
    noise = b"\x00" * 5000 + b"\x1b[" + b"9" * 100 + b"\x1b[1;\x1bO\x1b\x1b[[[[" + bytes(b for b in range(256) if b not in b"qxh")
    door.send(noise)
    door.send(b"\x1b[A")
    time.sleep(0.3)
    door.wait_since(b"key=256")  # the noise and the cursor key read
    door.send(b"\x1bz")
    time.sleep(0.3)
    door.wait_since(b"key=122")
    door.send(b"q")
    code = door.finish()
    check(code == 12, "NUL bytes, broken escapes, binary noise: door still answers (code %s)" % code)
    check(b"key=256" in door.raw, "cursor-up decoded after the noise")
    check(b"key=27\n\rkey=122\n\r" in door.raw, "caller's ESC and a letter at once: both keys")
    check(b"key=0\n" not in door.raw, "NUL bytes give no keys")


def test_socket_link():
    ours, theirs = socket.socketpair()
    door = Door("idle", door32(comm=2, handle=theirs.fileno()), mode="pipe",
                extra_fds=(theirs.fileno(),))
    theirs.close()
    ours.settimeout(5)
    ours.sendall(b"\xff\xfd\x01a\xff\xfa\x18\x01\xff\xf0b")  # telnet DO ECHO, SB ... SE
    got = b""
    end = time.time() + 5
    while b"key=98" not in got and time.time() < end:
        got += ours.recv(4096)
    check(b"key=97" in got and b"key=98" in got and b"key=255" not in got,
          "socket link: telnet commands filtered from the caller's keys")
    ours.close()
    check(door.finish() == 2 and door.hooks() == 1, "socket closed by the caller: exit code 2, hook once")

    ours, theirs = socket.socketpair()
    door = Door("idle", door32(comm=2, handle=theirs.fileno()), mode="pipe",
                extra_fds=(theirs.fileno(),))
    theirs.close()
    ours.settimeout(5)
    ours.sendall(b"h")
    got, end = b"", time.time() + 5
    while time.time() < end:
        data = ours.recv(4096)
        if not data:
            break
        got += data
    check(b"bye from the hook" in got and time.time() < end,
          "exit with hang-up: the hook's text arrives, then the caller's socket is shut")
    check(door.finish() == 12 and door.hooks() == 1, "exit with hang-up: the door's code, hook once")
    ours.close()


def test_local_session():
    door = Door("idle", door32(comm=0, minutes=30), utf8=True)
    check(door.wait_for("Kit test door"), "local session: status caption drawn on the terminal")
    check("John Caller" in door.row(24) and "30" in door.row(24), "local session: status shows caller and minutes left")
    door.send(b"\x1b+")  # sysop: one minute more
    check(door.wait_for("Time left:   31"), "local session: Alt-+ adds a minute")
    door.send(b"z")
    check(door.wait_for("key=122"), "local session: keys from the terminal")
    door.send(b"\x1bh")  # sysop: hang up
    check(door.finish() == 3 and door.hooks() == 1, "local session: Alt-H hangs up, code 3, hook once")
    check(door.terminal_restored(), "local session: terminal restored")


def exitinfo(baud, name, ansi, elapsed, screen_length, time_limit):
    """EXITINFO.BBS: word baud at 0, user name as a Pascal string at 241,
    attribute (bit 3 ANSI) at 360, elapsed minutes at 387, screen length at
    389, time limit at 435."""
    data = bytearray(1100)
    data[0:2] = baud.to_bytes(2, "little")
    data[241] = len(name)
    data[242:242 + len(name)] = name.encode()
    data[360] = 0x08 if ansi else 0x02
    data[387:389] = elapsed.to_bytes(2, "little")
    data[389:391] = screen_length.to_bytes(2, "little")
    data[435:437] = time_limit.to_bytes(2, "little")
    return bytes(data)


def crlf(lines):
    return ("\r\n".join(lines) + "\r\n").encode("cp437")


def test_every_drop_file_format():
    chain = ["27", "EDITOR", "Bob Marx", "", "25", "M", "100", "10/14/91", "80", "25",
             "255", "0", "0", "1", "1", "1800.50", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\",
             "911022.LOG", "BBS.LOG", "2400", "1", "B.U.G. Bytes", "Pat Marr", "64000", "0"]
    sfdoors = ["5", "Sam Spade", "PW", "Sam", "9600", "2", "30", "40000", "C:\\SF", "TRUE",
               "50", "0", "0", "60", "39000", "0", "FALSE", "FALSE", "FALSE", "38400"]
    callinfo = ["Jim Caller", "3", "Bakersfield, CA", "1000", "50", "COLOR", "PW", "1", "0",
                "12:44", "12:44 05/08/89", "ABC", "0", "100", "0", "10", "555-555-5555",
                "05/08/89 12:44", "NOVICE", "All", "04/24/89", "190", "23", "808", "0", "2",
                "8", "REMOTE", "COM1", "06/26/58", "38400", "FALSE"]
    dorinfo = ["Test BBS", "Sy", "Sop", "COM2", "19200 BAUD,N,8,1", "0", "BOB", "SMITH",
               "Town", "0", "100", "33", "-1"]
    cases = [
        ("DOOR32.SYS", door32(minutes=44), "name=[John Caller] baud=38400 len=24 min=44 ansi=1 port=0"),
        ("DOOR32.SYS", door32(minutes=44), "handle=-1 node=1"),
        ("DOOR.SYS", door_sys(screen_length=22), "name=[Jane Doe] baud=38400 len=22 min=45 ansi=1 port=1"),
        ("DORINFO1.DEF", crlf(dorinfo), "name=[BOB SMITH] baud=19200 len=24 min=33 ansi=0 port=2"),
        ("DORINFO3.DEF", crlf(dorinfo), "ansi=0 port=2 handle=-1 node=3"),
        ("DORINFOB.DEF", crlf(dorinfo), "ansi=0 port=2 handle=-1 node=11"),
        ("EXITINFO.BBS", exitinfo(2400, "Eve Exit", True, 10, 23, 60),
         "name=[Eve Exit] baud=2400 len=23 min=50 ansi=1 port=0"),
        ("CHAIN.TXT", crlf(chain), "name=[Bob Marx] baud=2400 len=25 min=30 ansi=1 port=1"),
        ("SFDOORS.DAT", crlf(sfdoors), "name=[Sam Spade] baud=9600 len=24 min=30 ansi=1 port=2"),
        ("CALLINFO.BBS", crlf(callinfo), "name=[Jim Caller] baud=9600 len=23 min=50 ansi=1 port=1"),
    ]
    for name, data, want in cases:
        door = Door("info", data, drop_name=name, mode="pipe")
        check(door.wait_for(want), "%s read through the door: %s" % (name, want))
        door.send(b"k")
        check(door.finish() == 12, "%s: normal end" % name)


def test_ansi_off():
    door = Door("colours", door32(emulation=0), env={"KIT_ANSI_OFF": "1"}, mode="pipe")
    check(door.wait_for("line two"), "ANSI off: text arrives")
    door.send(b"k")
    door.finish()
    check(b"\x1b" not in door.raw, "ANSI off: no escape sequence sent at all")
    check(b"\x0cWhite on blue yellow same grey a@b" in door.raw,
          "ANSI off: clear screen is a form feed, '@' escapes give no colour")


def test_serial_device_link():
    door = Door("line", door_sys(), drop_name="DOOR.SYS", mode="serial")
    check(door.wait_for("Number:"), "serial device: prompt reaches the caller")
    door.send(b"42\r")
    check(door.wait_for("[42]"), "serial device: keys from the caller")
    door.send(b"gk")
    check(door.finish() == 12 and door.hooks() == 1, "serial device: normal end, hook once")
    check(door.terminal_restored(), "serial device: settings of the device restored")

    door = Door("idle", door_sys(), drop_name="DOOR.SYS", mode="serial")
    door.pump(0.3)
    door.hang_up()
    check(door.finish() == 2 and door.hooks() == 1, "serial device: line dropped, code 2, hook once")


def test_inherited_descriptor_link():
    ours, theirs = socket.socketpair()
    door = Door("idle", door32(), mode="pipe", env={"FREQ_LINK": "fd:%d" % theirs.fileno()},
                extra_fds=(theirs.fileno(),))
    theirs.close()
    ours.settimeout(5)
    ours.sendall(b"a\xffb")
    got = b""
    end = time.time() + 5
    while b"key=98" not in got and time.time() < end:
        got += ours.recv(4096)
    check(b"key=97\n\rkey=255\n\rkey=98" in got, "FREQ_LINK=fd:N: bytes taken as they come (no telnet)")
    ours.sendall(b"q")
    check(door.finish() == 12, "FREQ_LINK=fd:N: normal end")
    door = Door("info", door32(), mode="pipe", env={"FREQ_LINK": "fd:999"})
    check(door.finish() == 1 and "not open" in door.stderr(), "FREQ_LINK=fd:N not open: exit 1 with a message")


def test_local_screen_of_a_remote_session():
    door = Door("screens", door32(), mode="pipe", local_tty=True)
    check(door.wait_for("raw echoed") and door.wait_for("local only", local=True),
          "local tty: both screens drawn")
    local = door.text(local=True)
    check("both screens" in local and "raw echoed" in local and "caller only" not in local,
          "local tty: mirrored output and echoed raw bytes, no raw bytes without echo")
    check(b"caller only" in door.raw and b"local only" not in door.raw,
          "caller: raw bytes without echo, no local-only text")
    check(door.row(23, local=True).startswith("Kit test door")
          and "John Caller" in door.row(24, local=True) and "45" in door.row(24, local=True),
          "local tty: status line with caption, caller and minutes left")
    door.send(b"k")
    check(door.wait_for("row 25 text", local=True), "status line off: the door writes on row 25")
    check("John Caller" not in door.text(local=True), "status line off: status rows gone")
    door.send(b"k")
    check(door.wait_for("John Caller", local=True), "status line on again: drawn over the door's text")
    door.send_local(b"\x1br")
    check(door.finish() == 0 and door.hooks() == 1, "Alt-R from the local tty: back to the BBS, code 0, hook once")
    check(door.hook_text() == "hook end=0\n", "Alt-R: the hook learns the end (0)")
    check(door.local_terminal_restored(), "local tty: terminal restored")


def test_time_limit():
    door = Door("idle", door32(minutes=1), mode="pipe", local_tty=True)
    check(door.wait_for("Time left:    1", local=True), "time: one minute left shown")
    door.send_local(b"\x1b-")
    check(door.finish() == 4 and door.hooks() == 1, "time limit (sysop takes the last minute): code 4, hook once")
    check(door.hook_text() == "hook end=4\n", "time limit: the hook learns the end (4)")
    check(b"Your time is up" in door.raw, "time limit: the caller is told")
    door = Door("idle", door32(minutes=0), mode="pipe")
    check(door.finish() == 4 and door.hooks() == 1, "no minutes left in the drop file: code 4, hook once")


PROBE = b"\r\xc3\xa4\x1b[6n"
PROBE_TIDY = b"\r\x1b[K"
# A screen file with LF-only lines, CR LF lines, LF CR lines and a last LF.
LINES_ANS = b"lf one\nlf two\ncrlf\r\nlfcr\n\rblank\n\nend\n"
LINES_SHOWN = b"lf one\r\nlf two\r\ncrlf\r\nlfcr\n\rblank\r\n\r\nend\r\n"


def charset_door(env=None, utf8=False, answers=True, mode="pty"):
    environment = {"FREQ_WAIT_SCALE": "1"}
    environment.update(env or {})
    return Door("charset", door32(), mode=mode, env=environment, utf8=utf8, answers=answers,
                files={"LINES.ANS": LINES_ANS, "LINES.RIP": LINES_ANS})


def without_probe(raw):
    return raw.replace(PROBE, b"", 1).replace(PROBE_TIDY, b"", 1)


def test_utf8_terminal():
    door = charset_door(utf8=True)
    check(door.wait_for("DONE"), "UTF-8 terminal: session runs")
    check(b"utf8=1" in door.raw and PROBE in door.raw,
          "UTF-8 terminal: found by its answer (column 2)")
    text = door.text()
    check("╔═╗ ░▒▓" in text and "╚═╝ shade █" in text and "raw ■\u00a0|" in text,
          "UTF-8 terminal: formatted, plain and raw CP437 shown as their glyphs")
    after = door.raw[door.raw.index(b"utf8=1"):]
    check(b"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97" in after and b"\xc9" not in after,
          "UTF-8 terminal: bytes 0x80..0xFF go out as UTF-8 only")
    check(LINES_SHOWN in after, "UTF-8 terminal: bare LF of a screen file sent as CR LF")
    check(b"RIP:" + LINES_ANS + b"DONE" in after, "a .RIP file: its line ends as they are")
    door.send("ä╔".encode() + b"\x1b[7;2R" + "€".encode() + b"\xff\xc3z")
    check(door.wait_for("key=122"), "UTF-8 terminal: keys after typed UTF-8")
    keys = [int(k) for k in door.raw.split(b"DONE")[1].decode("ascii", "replace")
            .replace("key=", " ").split() if k.isdigit()]
    check(keys == [0x84, 0xC9, ord("z")],
          "UTF-8 typing as CP437; late report, no CP437 form and invalid bytes dropped (%s)" % keys)
    door.send(b"q")
    check(door.finish() == 12, "UTF-8 terminal: normal end")


def test_cp437_terminals_get_todays_bytes():
    reference = charset_door(env={"FREQ_CHARSET": "cp437"}, answers=False)
    check(reference.wait_for("DONE"), "FREQ_CHARSET=cp437: session runs")
    reference.send(b"\x84q")
    reference.finish()
    check(PROBE not in reference.raw and b"utf8=0" in reference.raw,
          "FREQ_CHARSET=cp437: no question asked")
    check(b"\xc9\xcd\xbb \xb0\xb1\xb2" in reference.raw and LINES_SHOWN in reference.raw,
          "FREQ_CHARSET=cp437: CP437 bytes, screen-file LF as CR LF")
    cases = [("answers column 3", True, {}),
             ("does not answer", False, {"FREQ_WAIT_SCALE": "0.3"}),
             ("auto with no wait", False, {"FREQ_WAIT_SCALE": "0"})]
    for label, answers, env in cases:
        door = charset_door(env=env, answers=answers)
        check(door.wait_for("DONE"), "CP437 terminal that %s: session runs" % label)
        door.send(b"\x84q")
        door.finish()
        check(b"utf8=0" in door.raw and PROBE in door.raw, "CP437 terminal that %s: asked" % label)
        check(without_probe(door.raw) == reference.raw,
              "CP437 terminal that %s: byte for byte the FREQ_CHARSET=cp437 session" % label)
    door = charset_door(env={"FREQ_CHARSET": "utf8"}, utf8=True, answers=False)
    check(door.wait_for("DONE") and PROBE not in door.raw and b"utf8=1" in door.raw,
          "FREQ_CHARSET=utf8: UTF-8 without a question")
    door.send(b"q")
    door.finish()
    door = charset_door(env={"KIT_NO_ASK": "1"}, answers=True)
    check(door.wait_for("DONE") and PROBE not in door.raw and b"utf8=0" in door.raw,
          "auto where the door may not ask (RIP): CP437, no question")
    door.send(b"q")
    door.finish()


def test_bad_probe_answers():
    """Terminals that answer wrongly: CP437, no hang, nothing as keys."""
    answers = [
        ("cut in the middle", b"\x1b[1;"),
        ("absurd numbers", b"\x1b[99999999999999999999;2R"),
        ("a zero column", b"\x1b[1;0R"),
        ("column 2 three times (a flood)", b"\x1b[1;2R" * 3),
        ("a flood of 5000", b"\x1b[1;2R" * 5000),
        ("garbage numbers", b"\x1b[1;2;3R\x1b[;R\x1b[-1;2R\x1b[1;+2R"),
    ]
    for label, answer in answers:
        door = charset_door(answers=False, env={"FREQ_WAIT_SCALE": "0.5"})
        check(door.wait_since(PROBE), "probe answer %s: the question asked" % label)
        door.send(answer)
        start = time.time()
        check(door.wait_for("DONE", timeout=5), "probe answer %s: the session goes on" % label)
        took = time.time() - start
        door.send(b"k")
        check(door.wait_for("key=107"), "probe answer %s: a key afterwards" % label)
        door.send(b"q")
        check(door.finish() == 12, "probe answer %s: normal end" % label)
        check(b"utf8=0" in door.raw, "probe answer %s: CP437" % label)
        keys = door.raw.split(b"DONE")[1].count(b"key=")
        check(keys == 1, "probe answer %s: nothing taken as keys (%d keys, %.1f s)"
              % (label, keys, took))


def test_signal_while_the_caller_takes_no_output():
    door = Door("idle", door32(), mode="pipe")
    os.set_blocking(door.proc.stdin.fileno(), False)
    end = time.time() + 1.0
    while time.time() < end:  # keys until neither pipe takes more; output never read
        try:
            os.write(door.proc.stdin.fileno(), b"a" * 4096)
        except BlockingIOError:
            time.sleep(0.05)
    door.proc.send_signal(signal.SIGTERM)
    start = time.time()
    try:
        code = door.proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 2 and door.hooks() == 1 and time.time() - start < 3,
          "SIGTERM while output is stuck: ends at once, code 2, hook once (code %s)" % code)
    if code is None:
        door.proc.kill()


def test_pause_keeps_the_kit_serviced():
    door = Door("pause", door32(), mode="pipe", env={"FREQ_WAIT_SCALE": "1", "KIT_PAUSE": "20000"})
    check(door.wait_for("pausing"), "pause: output sent before the wait")
    start = time.time()
    door.close_input()
    check(door.finish() == 2 and time.time() - start < 3, "pause: carrier loss ends it at once")
    door = Door("pause", door32(), mode="pipe", env={"FREQ_WAIT_SCALE": "0.5", "KIT_PAUSE": "1000"})
    start = time.time()
    check(door.wait_for("after pause"), "pause: ends")
    took = time.time() - start
    check(0.4 < took < 1.5, "pause: scaled by FREQ_WAIT_SCALE (%.2f s for 1000 ms x 0.5)" % took)
    door.send(b"k")
    door.finish()


for test in [test_colours_and_positions, test_page_prompt, test_line_input_and_answer,
             test_ends_run_the_hook_once, test_bad_drop_files, test_drop_file_found_and_read,
             test_noise_from_the_caller, test_socket_link, test_local_session,
             test_every_drop_file_format, test_ansi_off, test_serial_device_link,
             test_inherited_descriptor_link, test_local_screen_of_a_remote_session,
             test_time_limit, test_pause_keeps_the_kit_serviced, test_utf8_terminal,
             test_cp437_terminals_get_todays_bytes, test_bad_probe_answers,
             test_signal_while_the_caller_takes_no_output]:
    test()

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
