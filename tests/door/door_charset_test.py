#!/usr/bin/python3
"""Callers on UTF-8 and CP437 terminals. The door asks an ANSI caller's
terminal where the cursor stands after two bytes a UTF-8 terminal shows as
one character; a UTF-8 terminal then gets every CP437 glyph in UTF-8, and a
CP437 terminal (answering column 3, or not at all) gets exactly the bytes of
a FREQ_CHARSET=cp437 session. Test terminals: pyte, and Debian's telnet in a
UTF-8 tmux, with and without luit -encoding CP437."""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()

PROBE = b"\r\xc3\xa4\x1b[6n"
PROBE_TIDY = b"\r\x1b[K"
# A remote list written on Linux: LF line ends, a CP437 frame and shades.
FILE_LIST = (b"\xc9" + b"\xcd" * 30 + b"\xbb\n\xba NINE LIVES BBS FILES      \xb0\xb1\xb2\xdb \xba\n"
             b"\xc8" + b"\xcd" * 30 + b"\xbc\n"
             b"GAMES.ZIP   1234  Games \xab\xbb\n"
             b"UTIL.ZIP    5678  Utilities\n")
STATUS_TOP = "\u250c" + "\u2500" * 72 + "\u2510"
STATUS_BOTTOM = "\u2514" + "\u2500" * 72 + "\u2518"
WAIT_SCALE = "0.2"  # long enough for a terminal's answer; pauses stay short


def without_probe(raw):
    raw = bytes(raw)
    at = raw.find(PROBE)
    if at < 0:
        return raw
    tidy = raw.find(PROBE_TIDY, at)
    return raw[:at] + raw[at + len(PROBE):tidy] + raw[tidy + len(PROBE_TIDY):]


def run_session(env=None, utf8=False, answers=False):
    """One session to the menu, L (list and its key), H (help and its key),
    then Q; the door, its screen at the menu and after L."""
    inst = dc.Installation(screens="shipped", file_lists={"NODE9.LST": FILE_LIST})
    environment = {"FREQ_WAIT_SCALE": WAIT_SCALE}
    environment.update(env or {})
    door = inst.start("stdio", env=environment, utf8=utf8, answers=answers)
    door.reach_menu()
    door.expect(STATUS_BOTTOM)  # the menu drawn whole
    menu = door.text()
    door.send(b"l")
    door.expect("Any Key To Continue [\u25a0]")
    listed = door.text()
    draws = door.menu_draws()
    door.send(b" ")
    door.wait_menu(draws)
    door.send(b"h")
    door.expect("Press any key")
    door.send(b" ")
    door.drain(0.3)
    door.send(b"q")
    code = door.finish()
    return door, menu, listed, code


def utf8_and_cp437_callers():
    reference, ref_menu, ref_list, code = run_session(env={"FREQ_CHARSET": "cp437"})
    checks.check(code == 12 and PROBE not in reference.raw,
                 "FREQ_CHARSET=cp437: a whole session, no question asked")
    checks.check(STATUS_TOP in ref_menu and "\u2554" + "\u2550" * 30 + "\u2557" in ref_list,
                 "CP437 terminal: status window and list frame drawn", ref_menu + ref_list)

    door, menu, listed, code = run_session(utf8=True, answers=True)
    checks.check(code == 12 and PROBE in door.raw, "UTF-8 terminal: asked, whole session")
    checks.check(menu == ref_menu, "UTF-8 terminal: the menu looks as on a CP437 terminal",
                 menu)
    checks.check(listed == ref_list, "UTF-8 terminal: the LF-only list looks as on CP437",
                 listed)
    try:
        bytes(door.raw).decode("utf-8")
        valid = True
    except UnicodeDecodeError as error:
        valid = str(error)
    checks.check(valid is True, "UTF-8 terminal: everything sent is valid UTF-8", valid)
    want = reference.raw.decode("cp437").encode("utf-8")
    checks.check(without_probe(door.raw) == want,
                 "UTF-8 terminal: the CP437 session's bytes, each 0x80..0xFF as its glyph's UTF-8")

    cp437_terminals = [
        ("answering column 3", {}, True),
        ("not answering", {}, False),
        ("answering too late (no wait at FREQ_WAIT_SCALE=0)", {"FREQ_WAIT_SCALE": "0"}, True),
    ]
    for label, env, answers in cp437_terminals:
        door, menu, listed, code = run_session(env=env, answers=answers)
        checks.check(code == 12 and PROBE in door.raw, "CP437 terminal %s: asked" % label)
        if env:  # other pauses: compare with a reference of the same scale
            ref = run_session(env=dict(env, FREQ_CHARSET="cp437"))[0].raw
        else:
            ref = reference.raw
        checks.check(without_probe(door.raw) == bytes(ref),
                     "CP437 terminal %s: byte for byte the FREQ_CHARSET=cp437 session" % label)

    door, menu, _, code = run_session(env={"FREQ_CHARSET": "utf8"}, utf8=True)
    checks.check(code == 12 and PROBE not in door.raw and menu == ref_menu,
                 "FREQ_CHARSET=utf8: UTF-8 without a question", menu)


# ------------------------------------------------------------ tmux + telnet

TMUX = shutil.which("tmux")
TELNET = shutil.which("telnet")
LUIT = shutil.which("luit")
IAC, WILL, DO = 255, 251, 253
ECHO, SGA = 1, 3


def luit_knows_cp437():
    if LUIT is None:
        return False
    result = subprocess.run([LUIT, "-c", "-encoding", "CP437"], input=b"\xc9",
                            capture_output=True, env=dict(os.environ, LANG="C.UTF-8"))
    return result.stdout == "\u2554".encode()


class TmuxTelnet:
    """Debian's telnet in a detached 80x25 tmux whose terminal is UTF-8."""

    def __init__(self, port, use_luit):
        self.socket_dir = tempfile.mkdtemp(prefix="freq-tmux-")
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                        TMUX_TMPDIR=self.socket_dir)
        self.env.pop("TMUX", None)
        command = [TELNET, "-8", "-E", "127.0.0.1", str(port)]
        if use_luit:
            command = [LUIT, "-encoding", "CP437", "--"] + command
        self.tmux([TMUX, "-u", "-f", "/dev/null", "new-session", "-d", "-s", "caller",
                   "-x", "80", "-y", "25"] + command)
        self.tmux([TMUX, "set-option", "-t", "caller", "remain-on-exit", "on"])

    def tmux(self, command):
        return subprocess.run(command, env=self.env, capture_output=True, timeout=10)

    def text(self):
        result = self.tmux([TMUX, "capture-pane", "-p", "-t", "caller"])
        return result.stdout.decode("utf-8", "replace")

    def expect(self, text, timeout=15):
        end = time.time() + timeout
        while text not in self.text():
            if time.time() > end:
                raise dc.DoorError("%r not shown in tmux; screen:\n%s" % (text, self.text()))
            time.sleep(0.1)

    def type(self, *keys):
        self.tmux([TMUX, "send-keys", "-t", "caller"] + list(keys))

    def close(self):
        self.tmux([TMUX, "kill-server"])
        shutil.rmtree(self.socket_dir, ignore_errors=True)


def tmux_session(use_luit, env, label):
    inst = dc.Installation(screens="shipped", file_lists={"NODE9.LST": FILE_LIST})
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = TmuxTelnet(listener.getsockname()[1], use_luit)
    door = None
    try:
        listener.settimeout(15)
        connection, _ = listener.accept()
        listener.close()
        # As a BBS does before it starts a door: the server echoes, and the
        # client sends every key at once.
        connection.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA]))
        environment = dict(inst.env, FREQ_WAIT_SCALE="1")
        environment.update(env)
        door = dc.door_on_connection(inst, connection, "Tmux Caller", environment)
        caller.expect("(Y/n)")
        caller.type("y")
        caller.expect("Press any key")
        caller.type("Space")
        caller.expect("CHOOSE NETWORK ADDRESS")
        caller.type("1", "Enter")
        caller.expect("TIME:")  # the edge and the rows above it are drawn
        menu = caller.text()
        caller.type("l")
        caller.expect("Any Key To Continue [")
        listed = caller.text()
        caller.type("Space")
        caller.expect("TIME:")
        caller.type("q")
        code = door.finish(15)
        checks.check(code == 12, label + ": Q ends with 12", code)
        return menu, listed
    finally:
        if door is not None:
            door.kill()
        caller.close()


def boxes_shown(menu, listed):
    return (STATUS_TOP in menu and "\u2502   FILE AREA NUMBER" in menu
            and "\u2554" + "\u2550" * 30 + "\u2557" in listed and "\u2591\u2592\u2593\u2588" in listed
            and "\u00bd\u2557" in listed)


def telnet_in_utf8_tmux():
    menu, listed = tmux_session(False, {}, "telnet in UTF-8 tmux")
    checks.check(boxes_shown(menu, listed), "telnet in UTF-8 tmux: boxes, shades and lines shown",
                 menu + "\n" + listed)
    # As every caller's screen looked before the question: stray letters.
    menu, listed = tmux_session(False, {"FREQ_CHARSET": "cp437"}, "telnet, CP437 forced")
    checks.check(STATUS_TOP not in menu and "\u2554" not in listed,
                 "telnet in UTF-8 tmux, FREQ_CHARSET=cp437: no boxes (what luit is for)",
                 menu)


def telnet_through_luit():
    menu, listed = tmux_session(True, {}, "luit -encoding CP437 telnet")
    checks.check(boxes_shown(menu, listed), "telnet through luit: boxes, shades and lines shown",
                 menu + "\n" + listed)


checks.run(utf8_and_cp437_callers)
if TMUX is None or TELNET is None:
    print("skipped: the tmux cases (tmux or telnet is not installed)")
else:
    checks.run(telnet_in_utf8_tmux)
    if luit_knows_cp437():
        checks.run(telnet_through_luit)
    else:
        print("skipped: the luit case (luit with CP437 is not installed)")
checks.done()
