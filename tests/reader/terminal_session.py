"""Runs the built moxeread in a pseudo-terminal and reads its screen with pyte.

Every drawing of the reader starts with "ESC [?25l" and ends with
"ESC [?25h"; the session keeps a snapshot of the terminal after each one, so
a test sees every screen the user saw, in order.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import termios

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import program_driver  # noqa: E402

DRAW_START = b"\x1b[?25l"
DRAW_END = b"\x1b[?25h"
RESTORE = b"\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"

# PC colours as pyte reports them: (foreground, bold) and background.
LIGHT_GREY = ("white", False)
WHITE = ("white", True)
YELLOW = ("brown", True)
LIGHT_CYAN = ("cyan", True)
BLACK = ("black", False)
RED = ("red", False)

KEYS = {
    "up": b"\x1b[A", "down": b"\x1b[B", "pgup": b"\x1b[5~", "pgdn": b"\x1b[6~",
    "f3": b"\x1bOR", "esc": b"\x1b", "up_app": b"\x1bOA", "down_app": b"\x1bOB",
    "f3_vt": b"\x1b[13~", "right": b"\x1b[C", "f1": b"\x1bOP", "ctrl_up": b"\x1b[1;5A",
}


class Frame:
    def __init__(self, screen):
        self.rows = [""] + ["".join(screen.buffer[y][x].data for x in range(80))
                            for y in range(25)]
        self._cells = {(y + 1, x + 1): screen.buffer[y][x]
                       for y in range(25) for x in range(80)}
        self.cursor = (screen.cursor.y + 1, screen.cursor.x + 1)

    def row(self, number, first=1, last=80):
        return self.rows[number][first - 1:last]

    def colour(self, row, column):
        cell = self._cells[(row, column)]
        return (cell.fg, cell.bold), cell.bg

    def main_rows(self):
        """The 17 rows of the main window, window columns 1 to 78."""
        return [self.row(r, 2, 79) for r in range(5, 22)]


def _run_as_foreground_job(binary, args, env):
    """In the pseudo-terminal's session leader: runs the reader as the
    terminal's foreground process group, as a job-control shell does, so
    that a stop signal really stops it; records what the sh wrapper records.
    Never returns."""
    state = env["S"]

    def stty(name):
        with open(os.path.join(state, name), "w") as out:
            subprocess.run(["stty", "-g"], stdin=0, stdout=out, env=env)

    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    stty("before")
    kid = os.fork()
    if kid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(0, os.getpid())
        for number in (signal.SIGTTOU, signal.SIGINT):
            signal.signal(number, signal.SIG_DFL)
        err = os.open(os.path.join(state, "stderr"), os.O_WRONLY | os.O_CREAT, 0o600)
        os.dup2(err, 2)
        os.execve(binary, [binary] + args, env)
    try:
        os.setpgid(kid, kid)
        os.tcsetpgrp(0, kid)
    except OSError:
        pass  # the child did both already
    _, status = os.waitpid(kid, 0)  # a stop is not an end: wait on
    os.tcsetpgrp(0, os.getpgrp())
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status)
    with open(os.path.join(state, "rc"), "w") as out:
        out.write(f"{code}\n")
    stty("after")
    os._exit(0)


class Session(program_driver.Program):
    """moxeread on the controlling terminal of its own session (the driver
    of tests/support/program_driver.py), behind a sh that records its exit
    status, its standard error and the terminal's settings before and
    after."""

    def __init__(self, binary, args, cwd, env=None, utf8=True, rows=30, columns=100,
                 job_control=False):
        self.state_dir = tempfile.mkdtemp(prefix="moxeread-tty-")
        self._pending = bytearray()
        self.frames = []
        self.utf8 = utf8
        full_env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "TZ": "UTC",
                    "HOME": self.state_dir}
        full_env["LANG"] = "C.UTF-8" if utf8 else "C"
        full_env.update(env or {})
        script = ('trap "" INT; ulimit -c 0; stty -g > "$S/before"; "$0" "$@" 2>"$S/stderr"; echo $? > "$S/rc"; '
                  'stty -g > "$S/after"')
        full_env["S"] = self.state_dir
        child = None
        if job_control:
            def child():
                _run_as_foreground_job(binary, list(args), full_env)
        link = program_driver.Link("session", rows=rows, columns=columns)
        program_driver.Program.__init__(self, ["/bin/sh", "-c", script, binary] + list(args),
                                        link, cwd=cwd, env=full_env, child=child,
                                        screen=(columns, rows),
                                        charset="utf-8" if utf8 else "latin-1", name="the reader")
        self.pid, self.fd = self.proc.pid, link.master

    # ------------------------------------------------------------ reading
    def show(self, data):
        """Every drawing goes on the screen whole, and a snapshot of the
        screen is kept after each one."""
        self._pending += data
        while True:
            end = self._pending.find(DRAW_END)
            if end < 0:
                break
            chunk = bytes(self._pending[:end + len(DRAW_END)])
            del self._pending[:end + len(DRAW_END)]
            program_driver.Program.show(self, chunk)
            if DRAW_START in chunk:
                self.frames.append(Frame(self.screen))

    @property
    def exited(self):
        return self.output_ended()

    def wait_frames(self, count, timeout=10.0):
        if not self.wait_until(lambda: len(self.frames) >= count or self.exited, timeout):
            raise AssertionError(f"waited for frame {count}, have {len(self.frames)}")
        return self.frames[count - 1] if len(self.frames) >= count else None

    def key(self, name_or_bytes, frames=1):
        data = KEYS.get(name_or_bytes, name_or_bytes) if isinstance(name_or_bytes, str) \
            else name_or_bytes
        if isinstance(data, str):
            data = data.encode()
        want = len(self.frames) + frames
        os.write(self.fd, data)
        if frames:
            return self.wait_frames(want)
        return None

    def viewer_pid(self):
        """The reader's process id (the child of the wrapping shell)."""
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{self.pid}/task/{self.pid}/children") as f:
                    children = f.read().split()
                if children:
                    return int(children[0])
            except OSError:
                pass
            time.sleep(0.02)
        raise AssertionError("no reader process")

    # ------------------------------------------------------- holding it
    def hold_output(self):
        """Stops the terminal's output (as XOFF would): the reader's next
        write waits until release_output()."""
        self._slave = os.open(f"/proc/{self.viewer_pid()}/fd/1", os.O_RDWR | os.O_NOCTTY)
        termios.tcflow(self._slave, termios.TCOOFF)

    def release_output(self):
        termios.tcflow(self._slave, termios.TCOON)
        os.close(self._slave)

    def wait_writing(self, timeout=20.0):
        """Waits until the reader is blocked writing to the held terminal;
        False when the kernel does not tell (no /proc/PID/syscall)."""
        write_numbers = {"x86_64": "1", "aarch64": "64"}.get(os.uname().machine)
        path = f"/proc/{self.viewer_pid()}/syscall"
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    fields = f.read().split()
            except OSError:
                return False
            if write_numbers is None:
                return False
            if fields[:2] == [write_numbers, "0x1"]:
                return True
            time.sleep(0.01)
        raise AssertionError("the reader never waited on its output")

    def finish(self, timeout=10.0):
        """Waits for the end; returns (exit status, stderr bytes)."""
        def kill_both():
            try:
                os.kill(self.viewer_pid(), signal.SIGKILL)
            except (AssertionError, OSError):
                pass
            os.kill(self.pid, signal.SIGKILL)
        if program_driver.Program.finish(self, timeout, on_timeout=kill_both) is None:
            raise AssertionError("reader did not end")
        if self._pending:
            program_driver.Program.show(self, bytes(self._pending))
        with open(os.path.join(self.state_dir, "rc")) as f:
            rc = int(f.read().strip())
        with open(os.path.join(self.state_dir, "stderr"), "rb") as f:
            err = f.read()
        with open(os.path.join(self.state_dir, "before")) as f:
            before = f.read()
        with open(os.path.join(self.state_dir, "after")) as f:
            after = f.read()
        shutil.rmtree(self.state_dir, ignore_errors=True)
        self.mode_restored = before == after
        return rc, err

    def terminal_mode(self):
        """The terminal's input mode now: (echo, canonical)."""
        fd = os.open(f"/proc/{self.viewer_pid()}/fd/0", os.O_RDWR | os.O_NOCTTY)
        try:
            lflag = termios.tcgetattr(fd)[3]
        finally:
            os.close(fd)
        return bool(lflag & termios.ECHO), bool(lflag & termios.ICANON)

    def process_state(self):
        with open(f"/proc/{self.viewer_pid()}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]

    # ------------------------------------------------------------ checks
    def garbage(self):
        """Bytes in the output that are neither text nor our own sequences."""
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", bytes(self.raw))
        bad = [b for b in text if b < 0x20 or b == 0x7F]
        if self.utf8:
            try:
                text.decode("utf-8")
            except UnicodeDecodeError as e:
                bad.append(f"invalid UTF-8 at {e.start}")
        return bad

    def ended_restored(self):
        return bytes(self.raw).endswith(RESTORE) and self.mode_restored
