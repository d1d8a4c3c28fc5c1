"""The one driver of a program under test: it starts the program with its
caller's link (a pseudo-terminal, pipes or a socket), reads what the
program sends into a raw byte buffer and, when asked, a terminal emulator
(pyte), waits for texts and conditions (also "after a mark"), sends keys,
and finishes the program (exit code, standard error).

    link = Link("pty")                       # or "pipe", "tcp", "socketpair",
                                             # "device", "session"
    run = Program([binary, arg], link, cwd=..., env=..., screen=(80, 25))
    run.expect("Number:")                    # fails the test on a timeout
    mark = run.mark()
    run.send(b"42\\r")
    run.expect("[42]", since=mark)           # sent whole after the mark
    code = run.finish()                      # None: did not end (killed)
    run.errors                               # its standard error (bytes)

Output is read while the test waits (every wait, pump() and finish()),
never behind its back: a test that wants a program stuck on a full link
simply does not wait.

Link kinds, the program's side of each:
  "pty"         standard input and output are a pseudo-terminal
  "pipe"        standard input and output are pipes
  "tcp"         a TCP connection on 127.0.0.1 inherited as descriptor
                link.handle (standard input and output /dev/null)
  "socketpair"  the same with one end of a socket pair
  "device"      a pseudo-terminal the program opens by name (link.device);
                standard input and output are pipes nobody uses
  "session"     a pseudo-terminal that is the controlling terminal of a
                new session (as a login's), window size rows x columns
  "none"        standard input and output are /dev/null (the program's
                caller, if any, is not the test)
keep_terminal: the test keeps the program's end of the pseudo-terminal, so
that terminal_restored() compares its settings after the end with those at
the start (the program's leaving then shows no end of file on the link);
always so for "device".
"""
import atexit
import codecs
import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import termios
import time

try:
    import pyte
except ImportError:  # a driver without a screen still works; tests say skip
    pyte = None

STEP = 0.05  # seconds between looks at a condition while reading
# A cross build runs its programs under emulation, several times slower:
# its tests are configured with a factor by which every wait for a program
# stretches (a wait meant to see nothing only takes longer to say so).
WAIT_FACTOR = float(os.environ.get("FREQ_TEST_WAIT_FACTOR") or 1)


def scratch_dir(prefix):
    """A new directory under the system's temporary directory for one test
    run's files, removed when the test process that made it ends; kept when
    FREQ_KEEP_SCRATCH is set, to look at after a failure."""
    path = tempfile.mkdtemp(prefix=prefix)
    if not os.environ.get("FREQ_KEEP_SCRATCH"):
        owner = os.getpid()
        # A forked child that ends without exec must not take it along.
        atexit.register(lambda: os.getpid() == owner and shutil.rmtree(path, True))
    return path


class DriverError(AssertionError):
    """An expected output that did not come (the test fails)."""


def _settings(fd):
    """A terminal's settings; None once they cannot be read (its other
    side has gone)."""
    try:
        return termios.tcgetattr(fd)
    except termios.error:
        return None


class Link:
    def __init__(self, kind, keep_terminal=False, errors_on_terminal=False, rows=25,
                 columns=80):
        self.kind = kind
        # A device's program opens it by name after the start: until then a
        # pseudo-terminal without an open slave reads as ended.
        self.keep_terminal = keep_terminal or kind == "device"
        self.errors_on_terminal = errors_on_terminal
        self.rows, self.columns = rows, columns
        self.master = self.slave = self.ours = self.theirs = None
        self.handle = self.device = self.settings = self.settings_after = None
        if kind in ("pty", "device"):
            self.master, self.slave = pty.openpty()
            self.settings = termios.tcgetattr(self.slave)
            self.device = os.ttyname(self.slave)
        elif kind == "tcp":
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            self.ours = socket.create_connection(listener.getsockname())
            self.theirs, _ = listener.accept()
            listener.close()
        elif kind == "socketpair":
            self.ours, self.theirs = socket.socketpair()
        elif kind not in ("pipe", "session", "none"):
            raise ValueError("unknown link " + kind)
        if self.theirs is not None:
            self.handle = self.theirs.fileno()

    def standard_streams(self):
        """stdin, stdout, stderr and pass_fds for the program."""
        if self.kind == "pty":
            errors = self.slave if self.errors_on_terminal else subprocess.PIPE
            return self.slave, self.slave, errors, ()
        if self.kind in ("tcp", "socketpair"):
            return subprocess.DEVNULL, subprocess.DEVNULL, subprocess.PIPE, (self.handle,)
        if self.kind == "none":
            return subprocess.DEVNULL, subprocess.DEVNULL, subprocess.PIPE, ()
        return subprocess.PIPE, subprocess.PIPE, subprocess.PIPE, ()

    def started(self):
        """The program holds its ends now: the test lets go of them."""
        if self.slave is not None and not self.keep_terminal:
            os.close(self.slave)
            self.slave = None
        if self.theirs is not None:
            self.theirs.close()
            self.theirs = None

    def terminal_restored(self):
        """The program's end of the pseudo-terminal has the settings it had
        before the program started (keep_terminal)."""
        if self.slave is not None:
            return _settings(self.slave) == self.settings
        return self.settings_after == self.settings

    def close(self):
        if self.slave is not None:
            self.settings_after = _settings(self.slave)
            os.close(self.slave)
            self.slave = None
        for end in (self.ours, self.theirs):
            if end is not None:
                end.close()
        self.ours = self.theirs = None
        if self.master is not None:
            os.close(self.master)
            self.master = None


class Terminal:
    """A second pseudo-terminal the program opens by name (a sysop's
    screen): the test keeps both ends until close()."""

    def __init__(self, screen=None):
        self.master, self.slave = pty.openpty()
        self.settings = termios.tcgetattr(self.slave)
        self.settings_after = None
        self.device = os.ttyname(self.slave)
        self.raw = b""
        self.screen = self.stream = None
        if screen is not None:
            self.screen = pyte.Screen(*screen)
            self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")

    def arrived(self, data):
        self.raw += data
        if self.screen is not None:
            self.stream.feed(self.decoder.decode(data))

    def restored(self):
        if self.slave is not None:
            return _settings(self.slave) == self.settings
        return self.settings_after == self.settings

    def close(self):
        if self.master is None:
            return
        self.settings_after = _settings(self.slave)
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None


class _ForkedProcess:
    """The Popen face of a process started by pty.fork()."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None
        self.stdin = self.stdout = self.stderr = None

    def poll(self):
        if self.returncode is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.returncode = os.waitstatus_to_exitcode(status)
        return self.returncode

    def wait(self, timeout=None):
        if timeout is None:
            _, status = os.waitpid(self.pid, 0)
            self.returncode = os.waitstatus_to_exitcode(status)
            return self.returncode
        end = time.monotonic() + timeout * WAIT_FACTOR
        while self.poll() is None:
            if time.monotonic() >= end:
                raise subprocess.TimeoutExpired([str(self.pid)], timeout)
            time.sleep(0.01)
        return self.returncode

    def send_signal(self, number):
        os.kill(self.pid, number)


class Program:
    """One run of a program with a caller on `link`.

    screen: (columns, rows) of the caller's terminal emulator, or None for
    raw bytes only. charset: how that terminal decodes (e.g. "cp437",
    "utf-8"). answers: the terminal answers the cursor position question
    (ESC [ 6 n) from its screen, as a real terminal does. telnet: 0xFF is
    doubled on the link and undoubled here. child: for a "session" link, a
    function run in the new session instead of exec'ing `command` (it must
    not return). name: how failures call the program."""

    Failure = DriverError

    def __init__(self, command, link, cwd=None, env=None, pass_fds=(), screen=None,
                 charset="cp437", answers=False, telnet=False, child=None, name=None):
        self.raw = bytearray()
        self.connection = link
        self.errors = b""
        self.name = name or os.path.basename(command[0] if command else "the program")
        self.charset = charset
        self.telnet = telnet
        self._undouble = b""
        self._searched = 0
        self.watched = {}
        self.err_fd = None
        self.screen = self.stream = None
        if screen is not None:
            if pyte is None:
                raise RuntimeError("a screen needs python3-pyte, which is not installed")
            self.screen = pyte.Screen(*screen)
            self.stream = pyte.Stream(self.screen)
            self.decoder = codecs.getincrementaldecoder(charset)("replace")
            if answers:
                self.screen.write_process_input = lambda text: self.send(text.encode())
        if link.kind == "session":
            self.proc = self._fork(command, cwd, env, child)
            self.out_fd = link.master
            return
        stdin, stdout, stderr, fds = link.standard_streams()
        self.proc = subprocess.Popen(command, stdin=stdin, stdout=stdout, stderr=stderr, cwd=cwd,
                                     env=env, pass_fds=tuple(fds) + tuple(pass_fds),
                                     start_new_session=True)
        link.started()
        if self.proc.stderr is not None:
            self.err_fd = self.proc.stderr.fileno()
        if link.master is not None:
            self.out_fd = link.master
        elif link.ours is not None:
            self.out_fd = link.ours.fileno()
        elif self.proc.stdout is not None:
            self.out_fd = self.proc.stdout.fileno()
        else:
            self.out_fd = None  # nothing of the program's comes to the test

    def _fork(self, command, cwd, env, child):
        link = self.connection
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ,
                            struct.pack("HHHH", link.rows, link.columns, 0, 0))
                if cwd is not None:
                    os.chdir(cwd)
                if child is not None:
                    child()
                os.execve(command[0], command, env if env is not None else os.environ)
            finally:
                os._exit(127)
        link.master = fd
        return _ForkedProcess(pid)

    # ------------------------------------------------------------ reading

    def watch(self, fd, arrived):
        """Reads descriptor `fd` too (a second terminal of the program's);
        arrived(data) gets what comes on it."""
        self.watched[fd] = arrived

    def pump(self, timeout):
        """Reads what the program sent within `timeout` seconds; True when
        something arrived."""
        fds = [fd for fd in list(self.watched) + [self.out_fd, self.err_fd] if fd is not None]
        if not fds:
            time.sleep(timeout)
            return False
        ready, _, _ = select.select(fds, [], [], timeout)
        got = False
        for fd in ready:
            try:
                data = os.read(fd, 1 << 16)
            except OSError:
                data = b""
            if fd == self.err_fd:  # kept, so that the program never waits on it
                self.errors += data
                if not data:
                    self.err_fd = None
            elif fd != self.out_fd:
                if data:
                    self.watched[fd](data)
                    got = True
                else:
                    del self.watched[fd]
            elif data:
                self._arrived(data)
                got = True
            else:
                self.out_fd = None  # the program closed its side
        return got

    def _arrived(self, data):
        if self.telnet:
            data = self._undoubled(data)
        self.raw += data
        self.show(data)

    def _undoubled(self, data):
        data = self._undouble + data
        split = data.endswith(b"\xff") and not data.endswith(b"\xff\xff")
        self._undouble = b"\xff" if split else b""
        if split:
            data = data[:-1]
        return data.replace(b"\xff\xff", b"\xff")

    def show(self, data):
        """Puts bytes the program sent on the caller's screen."""
        if self.screen is not None:
            self.stream.feed(self.decoder.decode(data))

    def output_ended(self):
        return self.out_fd is None

    def link_ended(self):
        """Nothing more can arrive: the program ended and its side closed."""
        return self.out_fd is None and self.proc.poll() is not None

    def text(self):
        return "\n".join(self.screen.display)

    def row(self, n):
        return self.screen.display[n]

    # ------------------------------------------------------------ waiting

    def wait_until(self, condition, timeout=5.0, to_the_end=False):
        """True once condition() holds; False after `timeout` seconds or,
        unless to_the_end, once the link has ended without it."""
        end = time.monotonic() + timeout * WAIT_FACTOR
        while not condition():
            if time.monotonic() >= end:
                return False
            if not self.pump(STEP) and not to_the_end and self.link_ended():
                return condition()
        return True

    def mark(self):
        """A mark at the end of what has arrived so far: given to
        wait_since() or raw_since() (or expect/wait_raw with since=), they
        look only at what arrived after it."""
        return len(self.raw)

    def raw_since(self, mark):
        """The bytes that arrived after `mark`."""
        return bytes(self.raw[mark:])

    def wait_since(self, data, mark=0, timeout=5.0):
        """True once `data` has arrived whole after `mark` (by default
        anywhere in the session)."""
        return self.wait_until(lambda: self.raw.find(data, mark) >= 0, timeout)

    def wait_count(self, data, times, timeout=5.0):
        """True once `data` has arrived `times` times in the session (a
        prompt that comes again)."""
        return self.wait_until(lambda: self.raw.count(data) >= times, timeout)

    def wait_raw(self, data, timeout=5.0, since=None):
        """Looks for `data` in what arrived after the mark `since`; without
        a mark, in what arrived since the last wait_raw found its text (so
        a long stream is searched once)."""
        if since is not None:
            return self.wait_since(data, since, timeout)

        def found():
            at = self.raw.find(data, self._searched)
            if at >= 0:
                self._searched = at + len(data)
                return True
            self._searched = max(self._searched, len(self.raw) - len(data))
            return False
        return self.wait_until(found, timeout)

    def wait_for(self, text, timeout=5.0):
        """True once `text` is on the caller's screen."""
        return self.wait_until(lambda: text in self.text(), timeout)

    def expect(self, text, timeout=5.0, since=None):
        """Waits for `text` on the caller's screen; with a mark `since`, for
        `text` sent whole (in the terminal's character set) after the mark,
        so that a text already on the screen must be drawn again. Fails
        (self.Failure, with the screen) when it does not come."""
        if since is None:
            if self.wait_for(text, timeout):
                return
            where = "on the caller's screen"
        else:
            if self.wait_since(text.encode(self.charset), since, timeout):
                return
            where = "sent to the caller since the mark"
        raise self.Failure("%r not %s after %.1f s%s; screen:\n%s"
                           % (text, where, timeout, self._ended_note(), self.text()))

    def expect_redrawn(self, text, gone, timeout=5.0):
        """Like expect(text), for a text already on the screen that the
        program draws again: waits until the screen shows `text` and no
        longer shows `gone`."""
        shown = self.wait_until(lambda: gone not in self.text() and text in self.text(),
                                timeout)
        if not shown and not self.link_ended():
            raise self.Failure("%r not drawn anew (%r still shown) after %.1f s; screen:\n%s"
                               % (text, gone, timeout, self.text()))
        self.expect(text, 0)

    def _ended_note(self):
        if self.proc.poll() is None:
            return ""
        self._read_errors()
        return "; %s ended with %d, standard error: %r" % (self.name, self.proc.returncode,
                                                           self.errors[-400:])

    def _read_errors(self):
        """The rest of the program's standard error (it has ended)."""
        if self.err_fd is not None:
            self.errors += self.proc.stderr.read()
            self.err_fd = None

    def drain(self, seconds=0.2):
        """Reads for `seconds` (what a screen draws after its last awaited
        text)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.02)

    def wait_quiet(self, quiet=0.3, timeout=10.0):
        """Reads until nothing has arrived for `quiet` seconds (or the link
        ended, or `timeout`)."""
        end = time.monotonic() + timeout
        last = time.monotonic()
        while time.monotonic() < end and not self.output_ended():
            if self.pump(STEP):
                last = time.monotonic()
            elif time.monotonic() - last > quiet:
                return

    # ------------------------------------------------------------ the caller

    def send(self, data):
        """Keys from the caller (lost when the link has gone)."""
        link = self.connection
        try:
            if link.ours is not None:
                link.ours.sendall(data)
                return
            fd = link.master if link.master is not None else self.proc.stdin.fileno()
            while data:
                data = data[os.write(fd, data):]
        except (OSError, ValueError, AttributeError):
            pass

    def close_input(self):
        """The caller's side of standard input closes (pipes)."""
        if self.proc.stdin is not None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass

    def stop_reading(self):
        """The caller stops reading the program's output (pipes)."""
        if self.proc.stdout is not None:
            try:
                self.proc.stdout.close()
            except OSError:
                pass
        self.out_fd = None

    def hang_up(self):
        """The caller's side of the link goes (carrier loss)."""
        link = self.connection
        if link.kind in ("pipe", "device") and link.master is None:
            self.close_input()
            self.stop_reading()
        elif link.ours is not None:
            link.ours.close()
            link.ours = None
        elif link.master is not None:
            os.close(link.master)
            link.master = None
        self.out_fd = None

    def terminal_restored(self):
        return self.connection.terminal_restored()

    # ------------------------------------------------------------ the end

    def finish(self, timeout=10.0, on_timeout=None):
        """Reads until the program ends and what it sent is in; returns its
        exit code, or None when it did not end within `timeout` seconds (it
        is then killed: on_timeout(), by default its process group). Its
        standard error is in .errors afterwards (read along the way)."""
        end = time.monotonic() + timeout * WAIT_FACTOR
        while self.proc.poll() is None and time.monotonic() < end:
            self.pump(STEP)
        code = self.proc.poll()
        if code is None:
            (on_timeout or self.kill)()
        else:
            self._read_to_the_end()
        self._close()
        return code

    def _read_to_the_end(self):
        """After the program's end: reads what it sent up to the link's end
        of file (bytes a terminal passes on may come a moment after the
        writer ended); where the test holds the program's end of the
        terminal there is no end of file, and reading stops once nothing
        more comes."""
        if not self.connection.keep_terminal:
            end = time.monotonic() + 10.0
            while self.out_fd is not None and time.monotonic() < end:
                self.pump(STEP)
        while self.pump(0.01 if self.out_fd is None else STEP):
            pass

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
            self.proc.wait()

    def _close(self):
        if self.proc.poll() is not None:
            self._read_errors()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is not None:
                try:
                    stream.close()
                except OSError:
                    pass
        for fd in list(self.watched):
            del self.watched[fd]
        self.connection.close()
        self.out_fd = None
