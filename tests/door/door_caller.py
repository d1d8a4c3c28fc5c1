#!/usr/bin/python3
"""The door's callers, for tests: a scratch installation, a drop file, and
build/bin/freqdoor run with a caller on one of its links.

Import it from a test beside or below tests/:

    sys.path.insert(0, os.path.join(os.environ["FREQ_SOURCE_DIR"], "tests", "door"))
    import door_caller as dc

    inst = dc.Installation(areas={1: ("NODE9.LST", "2:250/9", "Nine Lives BBS", "N")},
                           file_lists={"NODE9.LST": b"GAMES.ZIP  123  Games\\r\\n"})
    door = inst.start(link="stdio")          # or "pty", "socket", "local"
    door.expect("CHOOSE NETWORK ADDRESS")    # fails the test (DoorError) on a timeout
    door.send(b"1\\r")
    door.expect("FILE AREA NUMBER")
    door.send(b"q")
    code = door.finish()                     # 12 after Q
    inst.log_text(), inst.files(), door.raw, door.text()

Installation(areas=None, paths=None, file_lists=None, screens=None, config=None,
             unix_paths=False)
    A scratch directory with bbs/ (the installation directory, the door's
    current directory) and netmail/ inbound/ files/ lists/ msgs/. MOXEL_10.PTH
    and MOXEL_10.DAT are written by build/bin/freqcfg from a text config:
    `config` as given, or made from `paths` (dict of [paths] keys overriding
    the defaults) and `areas` ({N: (filelist_name, address, description,
    hold_flag)}, N = slot + 1). Directories are "C:\\..." texts with
    FREQ_DRIVE_C set to the scratch directory, or Unix paths with
    unix_paths=True. config=False writes no configuration at all.
    file_lists: {name: bytes} into lists/. screens: {name: bytes} into bbs/;
    screens="shipped" copies the product's own screen files from share/.
    .root, .bbs, .dir(name), .env (the door's environment; add to it freely)
    .write(relpath, bytes)           a file below the scratch directory
    .drop_file(...)                  writes a drop file, returns its path
    .start(link=..., ...)            runs the door, returns a Door
    .log_text()                      the activity log (CP437), "" when none
    .files(under="")                 {relative path: size} of what is there
    .user_records()                  USERS.DBF rows as dicts (plain DBF read)

Installation.start(link="stdio", name="John Caller", drop="door32", args=None,
                   env=None, minutes=60, emulation=1, screen_length=24,
                   drop_bytes=None, rows=25, local_screen=False)
    link "stdio": pipes on the door's standard input and output (remote).
         "pty": the door's standard input and output are a pseudo-terminal
                (remote, FREQ_LINK unset, as a BBS running a stdio door).
         "socket": a TCP connection on 127.0.0.1; the door gets the accepted
                socket through DOOR32.SYS (comm type 2, handle inherited).
         "local": a local session (baud 0) on a pseudo-terminal: the caller is
                the sysop, and what is read is the kit's local screen drawing
                (UTF-8).
    drop "door32" or "door.sys" (written into bbs/ and found by search, or
    given as the argument when args is None and drop_path=True) or None
    (none written). drop_bytes replaces the file's content.
    args: the door's command-line arguments (default none).
    drop_at: the drop file is written to this path below the scratch
    directory instead (a node's own directory) and, without args, named as
    the door's argument.
    emulate=False: only .raw is kept (no screen emulation), for floods.
    local_screen: the kit draws the sysop's screen into a file
    (FREQ_LOCAL_TTY) that .local_text() reads back (remote sessions).
    local_keys: FREQ_LOCAL_TTY is a pseudo-terminal instead, whose keys
    (.send_local) are the sysop's (Alt-H is b"\x1bh").
    utf8: the caller's terminal decodes UTF-8 (default: only a local
    session's screen); answers: it answers the cursor position question
    ESC [ 6 n from its screen, as a real terminal does.
    pass_fds: descriptors the door inherits (a handle named in drop_bytes).

Door (a Program of tests/support/program_driver.py, the one driver of the
door's, the kit's and the reader's tests: start, reading, waits, the end)
    .send(bytes)                     keys from the caller
    .wait_for(text, timeout=5)       True once `text` is on the caller's screen
    .expect(text, timeout=5)         as wait_for, raises DoorError (with the
                                     screen) when it does not come
    .expect(text, since=mark)        `text` sent whole after the mark (a text
                                     already on the screen drawn again)
    .expect_redrawn(text, gone)      expect() for a text drawn anew: until
                                     `text` shows and `gone` does not
    .wait_raw(bytes, timeout=5)      True once the raw stream holds `bytes`
                                     (searched after the last match found)
    .wait_raw(bytes, since=mark)     True once `bytes` arrived after the mark
    .mark(), .raw_since(mark)        a mark at the end of what arrived so far,
                                     the bytes after one
    .wait_count(bytes, n)            True once the raw stream holds `bytes`
                                     n times (a prompt that comes again)
    .menu_draws(), .wait_menu(n)     how often the status window was drawn;
                                     True once it is drawn after n draws
    .text(), .row(n)                 the caller's screen (pyte, CP437 decoded)
    .raw                             every byte the caller received (bytearray)
    .hang_up()                       carrier loss: the caller's side closed
    .finish(timeout=10)              waits for the end, returns the exit code
                                     (kills the door and raises DoorError if
                                     it does not end)
    .stderr                          the door's standard error after finish()
    .local_text()                    the sysop's screen (with local_screen=True)
    .local_raw()                     everything drawn on it so far (UTF-8)

door_on_connection(inst, connection, name, env=None): the door started with
a connection the test accepted (a telnet client's) as its DOOR32.SYS socket.

clock_env(when=None, shift=0): environment entries that start a program's
clock at a time or shifted from now (the target's libfaketime, or the test
clock FREQ_TEST_TIME where it cannot shift this target's clock).

Checks(): check(condition, label, detail) prints ok/FAIL lines; run(case)
runs one case function, a DoorError (or any exception) failing it;
done() exits 1 when anything failed, else 0.

Every pause of the door is scaled to 0 (FREQ_WAIT_SCALE=0) unless env says
otherwise; with pauses at 0 the RIP detection is over before a caller can
answer, so tests of a RIP reply set FREQ_WAIT_SCALE to about 0.2. A test
whose peer program is missing should exit 77 (skip()).
"""
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import program_driver  # noqa: E402
from drop_files import door32_sys, door_sys  # noqa: E402,F401 (dc.door32_sys for the tests)

pyte = program_driver.pyte  # None when missing: skip() says so and exits 77

SOURCE_DIR = os.environ.get("FREQ_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BIN_DIR = os.environ.get("FREQ_BIN_DIR", os.path.join(SOURCE_DIR, "build", "bin"))
FREQDOOR = os.path.join(BIN_DIR, "freqdoor")
FREQCFG = os.path.join(BIN_DIR, "freqcfg")
SHARE_DIR = os.path.join(SOURCE_DIR, "share")
SCREEN_FILES = ("RESTMENU.ANS", "BULLETIN.ANS", "MOXEHELP.ANS", "BULLETIN.RIP", "MOXEHELP.RIP")

DEFAULT_PATHS = {
    "msgbase_type": "3", "msgbase_path": "C:\\MSGS\\", "netmail_dir": "C:\\NETMAIL\\",
    "inbound_dir": "C:\\INBOUND\\", "download_dir": "C:\\FILES\\",
    "filelist_dir": "C:\\LISTS\\", "log_file": "C:\\BBS\\FREQ.LOG", "hudson_board": "1",
    "own_address": "2:250/1", "pastdue_days": "7", "daily_limit": "3",
}
DEFAULT_AREAS = {
    1: ("NODE9.LST", "2:250/9", "Nine Lives BBS", "N"),
    2: ("POINT5.LST", "2:250/9.5", "A point system", "Y"),
    3: ("USA.LST", "1:100/2", "Across the pond", "N"),
}


# The target's own libfaketime as its loader finds it ($LIB is expanded by
# the loader of the program started, so an emulated program gets its own).
# It goes into the environment of the program under test alone: preloaded
# into a host program first (the faketime wrapper, a shell), its shared
# state hangs or aborts an emulated program.
FAKETIME_PRELOAD = "/usr/$LIB/faketime/libfaketime.so.1"


def faketime_usable():
    """True when libfaketime can shift the clock of the programs built here
    (found by the build: FREQ_TEST_FAKETIME)."""
    return os.environ.get("FREQ_TEST_FAKETIME") == "1"


def no_faketime_reason():
    return os.environ.get("FREQ_TEST_NO_FAKETIME") or "libfaketime not looked up (run it by ctest)"


def clock_env(when=None, shift=0):
    """Environment entries that start a program's clock at `when` (local
    time "YYYY-MM-DD HH:MM:SS", as faketime reads it) or `shift` seconds
    from now: libfaketime where it can shift this target's clock, else the
    OS layer's test clock (FREQ_TEST_TIME)."""
    if faketime_usable():
        setting = "@" + when if when is not None else "%+ds" % shift
        return {"LD_PRELOAD": FAKETIME_PRELOAD, "FAKETIME": setting,
                "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    if when is not None:
        start = int(time.mktime(time.strptime(when, "%Y-%m-%d %H:%M:%S")))
    else:
        start = int(time.time()) + shift
    return {"FREQ_TEST_TIME": str(start)}


class DoorError(AssertionError):
    pass


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def require_pyte():
    if pyte is None:
        skip("python3-pyte is not installed")


def config_text(paths, areas):
    lines = ["[paths]"] + ["%s = %s" % kv for kv in paths.items()]
    for n in sorted(areas):
        name, address, description, hold = areas[n]
        lines += ["", "[area %d]" % n, "filelist_name = " + name, "address = " + address,
                  "description = " + description, "hold_flag = " + hold]
    return "\n".join(lines) + "\n"


class Installation:
    def __init__(self, areas=None, paths=None, file_lists=None, screens=None, config=None,
                 unix_paths=False, root=None):
        self.root = root or program_driver.scratch_dir("freq-door-")
        self.bbs = os.path.join(self.root, "bbs")
        for d in ("bbs", "netmail", "inbound", "files", "lists", "msgs"):
            os.makedirs(os.path.join(self.root, d), exist_ok=True)
        self.env = dict(os.environ, FREQ_DRIVE_C=self.root, FREQ_WAIT_SCALE="0")
        for key in ("FREQ_LINK", "FREQ_LOCAL_TTY", "FREQ_BSO_OUTBOUND"):
            self.env.pop(key, None)
        settings = dict(DEFAULT_PATHS)
        if unix_paths:
            for key, value in settings.items():
                if value.startswith("C:\\"):
                    settings[key] = os.path.join(self.root, value[3:].replace("\\", "/"))
        settings.update(paths or {})
        if config is None:
            config = config_text(settings, DEFAULT_AREAS if areas is None else areas)
        if config is not False:
            self.write("bbs/moxel.cfg", config.encode("cp437"))
            result = subprocess.run([FREQCFG, "write", "moxel.cfg"], cwd=self.bbs,
                                    capture_output=True)
            if result.returncode != 0:
                raise DoorError("freqcfg refused the config: " + result.stderr.decode())
        for name, data in (file_lists or {}).items():
            self.write(os.path.join("lists", name), data)
        if screens == "shipped":
            for name in SCREEN_FILES:
                shutil.copy(os.path.join(SHARE_DIR, name), self.bbs)
        else:
            for name, data in (screens or {}).items():
                self.write(os.path.join("bbs", name), data)

    def dir(self, name):
        return os.path.join(self.root, name)

    def write(self, relpath, data):
        path = os.path.join(self.root, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def drop_file(self, kind="door32", name="John Caller", data=None, **options):
        file_name = {"door32": "DOOR32.SYS", "door.sys": "DOOR.SYS"}.get(kind, kind)
        if data is None:
            data = door32_sys(name, **options) if kind == "door32" else door_sys(name, **options)
        return self.write(os.path.join("bbs", file_name), data)

    def start(self, link="stdio", **options):
        return Door(self, link, **options)

    def log_text(self, name="FREQ.LOG"):
        path = os.path.join(self.bbs, name)
        if not os.path.isfile(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode("cp437")

    def files(self, under=""):
        found = {}
        top = os.path.join(self.root, under)
        for folder, _, names in os.walk(top):
            for n in names:
                path = os.path.join(folder, n)
                found[os.path.relpath(path, self.root)] = (
                    os.path.getsize(path) if os.path.isfile(path) else -1)
        return found

    def user_records(self):
        """USERS.DBF rows (deleted ones left out), read as a plain dBASE file."""
        path = os.path.join(self.bbs, "USERS.DBF")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            data = f.read()
        count, header, length = struct.unpack_from("<IHH", data, 4)
        fields, at = [], 32
        while data[at] != 0x0D:
            name = data[at:at + 11].split(b"\0")[0].decode()
            fields.append((name, data[at + 16]))
            at += 32
        rows = []
        for i in range(count):
            record = data[header + i * length:header + (i + 1) * length]
            if not record or record[0:1] == b"*":
                continue
            row, pos = {}, 1
            for name, width in fields:
                row[name] = record[pos:pos + width].decode("cp437").strip()
                pos += width
            rows.append(row)
        return rows


LINKS = {"stdio": "pipe", "pty": "pty", "local": "pty", "socket": "tcp"}


class Door(program_driver.Program):
    """build/bin/freqdoor with a caller on one of its links (the driver of
    tests/support/program_driver.py), and what the door's caller meets."""

    Failure = DoorError

    def __init__(self, inst, link="stdio", name="John Caller", drop="door32", args=None,
                 env=None, minutes=60, emulation=1, screen_length=24, drop_bytes=None, rows=25,
                 cwd=None, local_screen=False, emulate=True, drop_at=None, utf8=None,
                 answers=False, local_keys=False, node=1, pass_fds=()):
        require_pyte()
        if link not in LINKS:
            raise ValueError("unknown link " + link)
        self.inst = inst
        self.link = link
        self.stderr = b""
        self.utf8 = link == "local" if utf8 is None else utf8
        environment = dict(inst.env)
        self.local_path = None
        if local_screen:
            self.local_path = os.path.join(inst.root, "local-screen.%d" % id(self))
            environment["FREQ_LOCAL_TTY"] = self.local_path
        self.local_terminal = None
        if local_keys:
            self.local_terminal = program_driver.Terminal()
            environment["FREQ_LOCAL_TTY"] = self.local_terminal.device
        environment.update(env or {})
        connection = program_driver.Link(LINKS[link])
        if drop is not None:
            args = self._write_drop(drop, name, drop_bytes, drop_at, args, connection.handle,
                                    minutes=minutes, emulation=emulation, node=node,
                                    screen_length=screen_length)
        program_driver.Program.__init__(
            self, [FREQDOOR] + list(args or []), connection, cwd=cwd or inst.bbs,
            env=environment, pass_fds=pass_fds, screen=(80, rows) if emulate else None,
            charset="utf-8" if self.utf8 else "cp437", answers=answers,
            telnet=link == "socket", name="the door")
        if self.local_terminal is not None:  # read so that its drawing never fills it
            self.watch(self.local_terminal.master, lambda data: None)

    def _write_drop(self, drop, name, data, drop_at, args, handle, minutes, emulation, node,
                    screen_length):
        """Writes the drop file for this link; returns the door's arguments."""
        if drop == "door32":
            options = {"minutes": minutes, "emulation": emulation, "node": node}
            if self.link == "local":
                options.update(comm=0, baud=0)
            elif self.link == "socket":
                options.update(comm=2, handle=handle)
        else:
            options = {"minutes": minutes, "screen_length": screen_length,
                       "local": self.link == "local", "ansi": emulation != 0}
        path = self.inst.drop_file(drop, name, data=data, **options)
        if drop_at is not None:
            moved = os.path.join(self.inst.root, drop_at)
            os.makedirs(os.path.dirname(moved), exist_ok=True)
            os.rename(path, moved)
            if args is None:
                args = [moved]
        return args

    # ---------------------------------------------------------- caller side

    def reach_menu(self, area=b"1", ansi_answer=b"y"):
        """The ANSI start-up up to the main menu: `ansi_answer` to the ANSI
        question (asked of remote callers), a key past the bulletin when the
        installation has one, then `area` chosen; returns once the status
        window is drawn whole."""
        if self.link != "local":
            self.expect("(Y/n)", 10)
            self.send(ansi_answer)
        if os.path.exists(os.path.join(self.inst.bbs, "BULLETIN.ANS")):
            self.expect("Press any key")
            self.send(b" ")
        self.expect("CHOOSE NETWORK ADDRESS")
        self.send(area + b"\r")
        self.expect("FILE AREA NUMBER")
        self.expect("TIME:")
        return self

    def menu_draws(self):
        """How often the menu's status window has been drawn so far."""
        return self.raw.count(b"FILE AREA NUMBER")

    def wait_menu(self, before, timeout=5.0):
        """True once the menu is drawn again after `before` draws."""
        return self.wait_count(b"FILE AREA NUMBER", before + 1, timeout)

    def send_local(self, data):
        """Keys on the sysop's keyboard (local_keys=True); what the local
        screen draws there is read and dropped."""
        os.write(self.local_terminal.master, data)
        self.pump(0)

    def local_text(self):
        screen = pyte.Screen(80, 25)
        stream = pyte.Stream(screen)
        if self.local_path and os.path.exists(self.local_path):
            with open(self.local_path, "rb") as f:
                stream.feed(f.read().decode("utf-8", "replace"))
        return "\n".join(screen.display)

    def local_raw(self):
        """Everything drawn on the sysop's screen so far, UTF-8 decoded."""
        if not (self.local_path and os.path.exists(self.local_path)):
            return ""
        with open(self.local_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def finish(self, timeout=10.0):
        """The door's exit code; kills the door and raises DoorError when it
        does not end within `timeout` seconds."""
        code = program_driver.Program.finish(self, timeout)
        self.stderr = self.errors
        if self.local_terminal is not None:
            self.local_terminal.close()
        if code is None:
            raise DoorError("the door did not end within %.1f s; screen:\n%s"
                            % (timeout, self.text()))
        return code


def door_on_connection(inst, connection, name, env=None):
    """The door with a caller whose connection the test accepted as a BBS
    does (a telnet client's): DOOR32.SYS names the socket (comm type 2), the
    door inherits it and the test lets go of its copy. Returns the running
    door (a program_driver.Program; its output goes to that caller)."""
    handle = connection.fileno()
    inst.drop_file("door32", name, comm=2, handle=handle)
    door = program_driver.Program([FREQDOOR], program_driver.Link("none"), cwd=inst.bbs,
                                  env=inst.env if env is None else env, pass_fds=(handle,),
                                  name="the door")
    connection.close()  # the door holds the socket now
    return door


class Checks:
    """A small collector of named checks: ok(label) / fail(label); done()
    exits 1 when anything failed."""

    def __init__(self):
        self.failures = []

    def check(self, condition, label, detail=""):
        print(("ok   " if condition else "FAIL ") + label)
        if not condition:
            if detail:
                print("     " + str(detail).replace("\n", "\n     "))
            self.failures.append(label)
        return condition

    def run(self, case):
        """Runs `case` (a function); a DoorError or other exception fails it."""
        try:
            case()
        except Exception as error:  # a failed case must not stop the rest
            self.check(False, case.__name__, "%s: %s" % (type(error).__name__, error))

    def done(self):
        if self.failures:
            print("%d check(s) failed: %s" % (len(self.failures), ", ".join(self.failures)))
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)
