#!/usr/bin/python3
"""The caller's link of the kit's test door: handles that cannot carry a
caller fail the start with a message; a link that goes at any moment (a
key and the close at once, or a close alone) ends the door with carrier
loss through the normal exit path; an end signal at any moment ends it.

Usage: kit_link_test.py PATH_TO_kit_test_door

Bounds on time are generous "ends within" limits, never speeds.
"""
import os
import pty
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import program_driver  # noqa: E402
import bad_handles  # noqa: E402
import drop_files  # noqa: E402

DOOR = os.path.abspath(sys.argv[1])
ROUNDS = 100
END_WITHIN = 20.0  # seconds: a door that waits for its time limit takes minutes
failures = []


def check(condition, label, detail=""):
    print(("ok   " if condition else "FAIL ") + label)
    if not condition:
        if detail:
            print("     " + detail)
        failures.append(label)
    return condition


def door32(comm, handle=0, minutes=45):
    return drop_files.door32_sys(comm=comm, handle=handle, minutes=minutes)


LINKS = {"local": "pty", "pty": "pty", "socket": "socketpair", "pipe": "pipe"}


class Run(program_driver.Program):
    """One run of the test door with a caller on `link`:
    "local"   a local session on a pseudo-terminal (the caller is the sysop)
    "pty"     a remote session whose standard input and output are a pty
    "socket"  DOOR32.SYS socket handle, the caller at the other end of a pair
    "pipe"    standard input and output are pipes
    """

    def __init__(self, link, what="idle", drop=None, env=None, pass_fds=()):
        self.link = link
        self.dir = tempfile.mkdtemp(prefix="kit-link-")
        environment = dict(os.environ, KIT_HOOK_LOG=os.path.join(self.dir, "hook"),
                           KIT_DROP=os.path.join(self.dir, "DOOR32.SYS"), FREQ_WAIT_SCALE="0")
        for name in ("FREQ_LINK", "FREQ_LOCAL_TTY", "FREQ_CHARSET"):
            environment.pop(name, None)
        environment.update(env or {})
        connection = program_driver.Link(LINKS[link])
        if link == "socket":
            drop = door32(2, connection.handle)
        elif drop is None:
            drop = door32(0 if link == "local" else 1)
        with open(environment["KIT_DROP"], "wb") as f:
            f.write(drop)
        program_driver.Program.__init__(self, [DOOR, what], connection, cwd=self.dir,
                                        env=environment, pass_fds=pass_fds)

    def ready(self):
        """The door runs and reads its caller's keys (a generous bound: a
        loaded machine may be slow to start it)."""
        if self.link == "local":
            return self.wait_since(b"Kit test door", timeout=30)
        self.send(b"a")
        return self.wait_since(b"key=97", timeout=30)

    def close_output_side(self):
        """The caller stops reading the door's output."""
        if self.link == "pipe":
            self.stop_reading()

    def end(self, timeout=END_WITHIN):
        """Exit code (None when the door did not end in time: killed)."""
        code = self.finish(timeout)
        self.stderr = self.errors.decode("utf-8", "replace")
        try:
            with open(os.path.join(self.dir, "hook")) as f:
                self.hook_count = f.read().count("hook")
        except FileNotFoundError:
            self.hook_count = 0
        shutil.rmtree(self.dir, ignore_errors=True)
        return code

    def hooks(self):
        """How often the before-exit hook ran (after end())."""
        return self.hook_count


# ------------------------------------------------------------ start-up

def test_bad_socket_handles():
    for label, make, expected in bad_handles.bad_socket_handles():
        handle, keep = make()
        run = Run("pipe", "info", drop=door32(2, handle), pass_fds=(handle,))
        code = run.end()
        bad_handles.close_all(keep)
        named = "the DOOR32.SYS socket handle %d " % handle
        check(code == 1 and "Door kit: cannot start: " + named + expected in run.stderr
              and run.hooks() == 0,
              "DOOR32.SYS handle, %s: exit 1, message names the handle and what it is" % label,
              "code %s, stderr %r" % (code, run.stderr))
    # 3 is the first number the door could open for itself: it must not
    # pass for the handle.
    for handle in (987, 3):
        run = Run("pipe", "info", drop=door32(2, handle))
        code = run.end()
        check(code == 1 and "the DOOR32.SYS socket handle %d is not open: " % handle in run.stderr,
              "DOOR32.SYS handle %d not open: exit 1 with the reason" % handle,
              "code %s, %r" % (code, run.stderr))


def test_bad_link_settings():
    scratch = tempfile.mkdtemp(prefix="kit-link-")
    plain_file = os.path.join(scratch, "not-a-tty")
    with open(plain_file, "w") as f:
        f.write("x")
    cases = [
        ("fd:999", "FREQ_LINK=fd:999: descriptor 999 is not open: "),
        ("fd:3", "FREQ_LINK=fd:3: descriptor 3 is not open: "),
        ("fd:x1", "FREQ_LINK=fd:x1: not a descriptor number"),
        ("/nonexistent/ttyS9",
         "FREQ_LINK=/nonexistent/ttyS9: cannot open the serial device /nonexistent/ttyS9: "),
        (plain_file, "FREQ_LINK=%s: not a serial device: it is %s, a regular file"
         % (plain_file, plain_file)),
        ("Q:\\DEV\\TTYS0", "drive Q: is not mapped (FREQ_DRIVE_Q is not set)"),
    ]
    for setting, expected in cases:
        run = Run("pipe", "info", env={"FREQ_LINK": setting})
        code = run.end()
        check(code == 1 and "Door kit: cannot start: " in run.stderr and expected in run.stderr
              and run.hooks() == 0,
              "FREQ_LINK=%s: exit 1, the message says what failed and why" % setting,
              "code %s, stderr %r" % (code, run.stderr))
    shutil.rmtree(scratch, ignore_errors=True)


def test_standard_descriptors_closed():
    """Standard input or output closed: no link to carry a caller, also not
    the door's own wake-up pipe taking the free descriptor."""
    cases = [("local", "<&-", "the local session's terminal (standard input and output): "
              "standard input is not open: "),
             ("remote", "<&-", "the caller's link (standard input and output): "
              "standard input is not open: "),
             ("remote", ">&-", "the caller's link (standard input and output): "
              "standard output is not open: ")]
    for session, redirection, expected in cases:
        directory = tempfile.mkdtemp(prefix="kit-link-")
        drop = os.path.join(directory, "DOOR32.SYS")
        with open(drop, "wb") as f:
            f.write(door32(0 if session == "local" else 1))
        environment = dict(os.environ, KIT_DROP=drop, FREQ_WAIT_SCALE="0")
        environment.pop("FREQ_LINK", None)
        door = program_driver.Program(["/bin/sh", "-c", 'exec "$0" info ' + redirection, DOOR],
                                      program_driver.Link("none"), cwd=directory,
                                      env=environment)
        code = door.finish(END_WITHIN)
        error = door.errors
        shutil.rmtree(directory, ignore_errors=True)
        message = error.decode("utf-8", "replace")
        check(code == 1 and "Door kit: cannot start: " + expected in message,
              "%s session with %s: exit 1, the message names the descriptor" % (session, redirection),
              "code %s, stderr %r" % (code, message))


# ------------------------------------------------------------ the link goes

def cut_rounds(link, with_key, output_only=False):
    """ROUNDS runs whose caller goes at a random moment; returns the
    failed rounds as texts."""
    failed = []
    for n in range(ROUNDS):
        run = Run(link)
        if not run.ready():
            run.hang_up()
            run.end()
            failed.append("round %d: the door did not start (%r)" % (n, run.stderr[-200:]))
            continue
        if with_key:
            # Keys and the close at once: each key is echoed, so the close
            # lands before the door reads, between its reads and writes, or
            # after it wrote.
            run.send(b"z" * random.randint(1, 30))
            time.sleep(random.choice((0, random.uniform(0, 0.002))))
        else:
            time.sleep(random.uniform(0, 0.01))
        if output_only:
            run.close_output_side()
        else:
            run.hang_up()
        start = time.time()
        code = run.end()
        if code != 2 or run.hooks() != 1:
            failed.append("round %d: code %s, hook %d times, after %.1f s"
                          % (n, code, run.hooks(), time.time() - start))
            if len(failed) >= 3:
                break  # enough to show the fault; no point waiting out the rest
    return failed


def test_link_goes_at_any_moment():
    cases = [("local", "a local session on a pty"), ("pty", "a remote session on a pty"),
             ("socket", "a DOOR32.SYS socket"), ("pipe", "stdio pipes")]
    for link, label in cases:
        for with_key in (True, False):
            what = "a key and the close at once" if with_key else "the close alone"
            failed = cut_rounds(link, with_key)
            check(not failed, "%s, %s: every round ends with code 2 and the hook once"
                  % (label, what), "; ".join(failed))
    for with_key in (True, False):
        what = "after a key" if with_key else "while the door writes nothing"
        failed = cut_rounds("pipe", with_key, output_only=True)
        check(not failed, "stdio pipes, the caller stops reading %s: code 2, hook once" % what,
              "; ".join(failed))


def test_remote_session_outlives_its_local_screen():
    """FREQ_LOCAL_TTY is only the sysop's view of a remote session: when
    that terminal goes (also right after a key), the caller goes on."""
    failed = []
    for n in range(20):
        local_master, local_slave = pty.openpty()
        run = Run("pipe", env={"FREQ_LOCAL_TTY": os.ttyname(local_slave)})
        os.close(local_slave)
        ok = run.ready()
        run.send(b"z" * random.randint(0, 5))
        os.close(local_master)
        run.send(b"b")
        ok = ok and run.wait_since(b"key=98", timeout=30)
        run.send(b"q")
        code = run.end()
        if not ok or code != 12:
            failed.append("round %d: caller answered %s, code %s" % (n, ok, code))
            break
    check(not failed, "remote session whose local terminal closes: the caller goes on",
          "; ".join(failed))


# ------------------------------------------------------------ signals

def test_end_signal_at_any_moment():
    """The door waits for keys in one long wait; an end signal lands at a
    random moment, also among keys that keep ending and starting waits."""
    failed = []
    for n in range(ROUNDS):
        link = ("pipe", "local", "socket")[n % 3]
        sig = signal.SIGHUP if n % 2 == 0 else signal.SIGTERM
        run = Run(link, "wait")
        if not run.ready():
            run.hang_up()
            run.end()
            failed.append("round %d: the door did not start" % n)
            continue
        keys = random.randint(0, 20)
        moment = random.randint(0, keys)
        for k in range(keys + 1):
            if k == moment:
                time.sleep(random.uniform(0, 0.002))
                run.proc.send_signal(sig)
            if k < keys:
                run.send(b"k")
                run.pump(0)
        start = time.time()
        deadline = start + END_WITHIN
        while run.proc.poll() is None and time.time() < deadline:
            run.pump(0.05)  # the caller keeps reading while the door ends
        code = run.end(timeout=0.1)
        if code != 2 or run.hooks() != 1:
            failed.append("round %d (%s, %s): code %s, hook %d times, after %.1f s"
                          % (n, link, sig.name, code, run.hooks(), time.time() - start))
            if len(failed) >= 3:
                break
    check(not failed, "SIGHUP and SIGTERM at random moments during long waits: code 2, hook once",
          "; ".join(failed))


for test in [test_bad_socket_handles, test_bad_link_settings, test_standard_descriptors_closed,
             test_link_goes_at_any_moment, test_remote_session_outlives_its_local_screen,
             test_end_signal_at_any_moment]:
    test()

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all checks passed")
