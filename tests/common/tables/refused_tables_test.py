#!/usr/bin/python3
"""freqimp and the door over tables they may not use: each ends at once with
the table engine's message, naming the file and the operating system's
reason, and the engine's status; with standard input not a terminal nothing
waits for a key. Only another program's hold on a table is waited for (the
engine's ten tries, one per clock second): released meanwhile, the run goes
on; held throughout, it ends with the engine's lock message.

Cases that need root (another user's files, read-only mounts) skip, saying
so, when the test does not run as root or cannot make a mount."""
import ctypes
import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.environ.get("FREQ_SOURCE_DIR", "."), "tests", "door"))
import door_caller as dc  # noqa: E402

FREQIMP = os.path.join(dc.BIN_DIR, "freqimp")
FREQREQ = os.path.join(os.environ.get("FREQ_TEST_BIN_DIR", "build/tests"), "freqreq")
NOBODY = 65534
# Far more than a run that fails at once takes, and more than the engine's
# ten lock tries; only a run that waits for something that never comes
# reaches it.
ENDS_WITHIN = 60
HEADER_LOCK = 0x7FFFFFFE
LOCK_STATUS = (-50) & 0xFF      # "Locking File"
CREATE_STATUS = (-10) & 0xFF    # "Creating File"
OPEN_STATUS = (-20) & 0xFF      # "Opening File"

checks = dc.Checks()
is_root = os.geteuid() == 0
_scratch = []


def installation():
    """A door installation (paths and network list) whose FILES and USERS
    tables exist, FILES with one request; everything readable by all."""
    inst = dc.Installation()
    _scratch.append(inst.root)
    for folder, dirs, files in os.walk(inst.root):
        os.chmod(folder, 0o755)
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)
    subprocess.run([FREQREQ, "WANTED.ZIP", "a wanted file", "SOMEONE"], cwd=inst.bbs,
                   env=inst.env, check=True, capture_output=True)
    door = subprocess.run([dc.FREQDOOR], cwd=inst.bbs, env=inst.env, input=b"",
                          capture_output=True, timeout=ENDS_WITHIN)  # makes USERS too
    for name in ("FILES.DBF", "FILES.CDX", "USERS.DBF", "USERS.CDX"):
        if not os.path.exists(os.path.join(inst.bbs, name)):
            raise AssertionError("%s not made: %r" % (name, door.stderr))
    return inst


def run(command, inst, cwd=None, as_user=None):
    """Runs a program of the installation with standard input a pipe (not a
    terminal); returns (exit status, standard error) or raises when it does
    not end."""
    prefix = []
    if as_user is not None:
        prefix = ["setpriv", "--reuid=%d" % as_user, "--regid=%d" % as_user, "--clear-groups"]
    result = subprocess.run(prefix + command, cwd=cwd or inst.bbs, env=inst.env,
                            stdin=subprocess.PIPE, capture_output=True, timeout=ENDS_WITHIN)
    return result.returncode, result.stderr.decode("cp437")


def runs_as_nobody():
    """True when the unprivileged user can start the built programs (under
    emulation it cannot through a directory closed to other users)."""
    probe = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
             FREQIMP, "--version"]
    return subprocess.run(probe, capture_output=True, timeout=ENDS_WITHIN).returncode == 0


def message(code, text):
    return "\r\n\r\nError Number %d\r\n%s\r\nPress a key ...\r\n" % (code, text)


def check_refused(label, status, stderr, want_status, want_message):
    checks.check(status == want_status and want_message in stderr,
                 label, "exit %s, standard error %r; wanted %s and %r"
                 % (status, stderr, want_status, want_message))


# ------------------------------------------------------ another user's files

def another_users_tables():
    if not is_root:
        print("skipped: another user's tables (needs root to run as user %d)" % NOBODY)
        return
    if not runs_as_nobody():
        print("skipped: another user's tables (user %d cannot run the programs where they "
              "were built: a directory on their path is closed to other users)" % NOBODY)
        return
    # (what, files given to the unprivileged user, the file refused, status, message)
    cases = [
        ("both tables another user's", [], "FILES.DBF", CREATE_STATUS,
         message(-10, "Creating File: FILES.DBF (Permission denied)")),
        ("the index another user's and unreadable",
         ["FILES.DBF", "FILES.JNL", "USERS.DBF", "USERS.CDX", "USERS.JNL"],
         "FILES.CDX", OPEN_STATUS, message(-20, "Opening File: FILES.CDX (Permission denied)")),
        ("USERS another user's", ["FILES.DBF", "FILES.CDX", "FILES.JNL"], "USERS.DBF",
         CREATE_STATUS,
         message(-10, "Creating File: USERS.DBF (Permission denied)")),
    ]
    for what, given, _, want_status, want_message in cases:
        inst = installation()
        # The directory is the mailer's group's, writable: only the files refuse.
        os.chmod(inst.bbs, 0o777)
        for name in given:
            os.chown(os.path.join(inst.bbs, name), NOBODY, NOBODY)
        if "index" in what:
            os.chmod(os.path.join(inst.bbs, "FILES.CDX"), 0o600)
        before = inst.files("bbs")
        programs = [("freqimp", [FREQIMP])] if "USERS" not in what else []
        programs.append(("the door", [dc.FREQDOOR]))
        for program, command in programs:
            status, stderr = run(command, inst, as_user=NOBODY)
            check_refused("%s: %s ends at once with the reason" % (what, program), status, stderr,
                          want_status, want_message)
        checks.check(inst.files("bbs") == before, "%s: no file made or removed" % what,
                     (before, inst.files("bbs")))


# ---------------------------------------------------------- read-only mounts

CLONE_NEWNS = 0x00020000


def private_mounts():
    """Puts this test into a mount namespace of its own, so its mounts go
    with it; False (and why) when that cannot be had."""
    if not is_root:
        return False, "needs root"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False, "unshare: " + os.strerror(ctypes.get_errno())
    made = subprocess.run(["mount", "--make-rprivate", "/"], capture_output=True)
    if made.returncode != 0:
        return False, "mount --make-rprivate: " + made.stderr.decode().strip()
    return True, ""


_mounts = []


def read_only_bind(directory):
    _mounts.append(directory)
    for command in (["mount", "--bind", directory, directory],
                    ["mount", "-o", "remount,bind,ro", directory]):
        result = subprocess.run(command, capture_output=True)
        if result.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(command), result.stderr.decode()))


def read_only_installations():
    usable, why = private_mounts()
    if not usable:
        print("skipped: read-only mounts (%s)" % why)
        return
    # Tables present: neither opened for writing nor made anew.
    inst = installation()
    inst.drop_file()
    read_only_bind(inst.bbs)
    want = message(-10, "Creating File: FILES.DBF (Read-only file system)")
    status, stderr = run([FREQIMP], inst)
    check_refused("tables on a read-only mount: freqimp ends at once with the reason",
                  status, stderr, CREATE_STATUS, want)
    if dc.pyte is None:  # the caller's screen cannot be read; the end still can
        status, stderr = run([dc.FREQDOOR], inst)
    else:
        door = inst.start("stdio", drop=None)
        status, stderr = door.finish(ENDS_WITHIN), door.stderr.decode("cp437")
        checks.check(not door.raw, "the door sent the caller nothing", bytes(door.raw))
    check_refused("tables on a read-only mount: the door ends at once with the reason",
                  status, stderr, CREATE_STATUS, want)
    # No tables yet, on a read-only mount: they cannot be made.
    inst = installation()
    for name in ("FILES.DBF", "FILES.CDX", "FILES.JNL", "USERS.DBF", "USERS.CDX", "USERS.JNL"):
        if os.path.exists(os.path.join(inst.bbs, name)):
            os.remove(os.path.join(inst.bbs, name))
    read_only_bind(inst.bbs)
    for program, command in (("freqimp", [FREQIMP]), ("the door", [dc.FREQDOOR])):
        status, stderr = run(command, inst)
        check_refused("no tables on a read-only mount: %s ends at once with the reason" % program,
                      status, stderr, CREATE_STATUS, want)


def not_a_file():
    inst = installation()
    os.remove(os.path.join(inst.bbs, "FILES.DBF"))
    os.mkdir(os.path.join(inst.bbs, "FILES.DBF"))
    for program, command in (("freqimp", [FREQIMP]), ("the door", [dc.FREQDOOR])):
        status, stderr = run(command, inst)
        check_refused("a directory named FILES.DBF: %s ends at once with the reason" % program,
                      status, stderr, CREATE_STATUS,
                      message(-10, "Creating File: FILES.DBF (Is a directory)"))


# --------------------------------------------------------------- locks

def hold(path, how):
    """Another program's hold on a table: its header lock (a POSIX byte
    lock, as the FoxPro family takes it) or its exclusive open."""
    fd = os.open(path, os.O_RDWR)
    if how == "header lock":
        fcntl.lockf(fd, fcntl.LOCK_EX, 1, HEADER_LOCK)
    else:
        fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def locks_are_waited_for():
    for how in ("header lock", "exclusive open"):
        inst = installation()
        path = os.path.join(inst.bbs, "FILES.DBF")
        # Released while freqimp is still trying: the run goes on.
        fd = hold(path, how)
        proc = subprocess.Popen([FREQIMP], cwd=inst.bbs, env=inst.env, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(2)  # well inside the engine's ten tries
        still_trying = proc.poll() is None
        os.close(fd)
        out, err = proc.communicate(timeout=ENDS_WITHIN)
        checks.check(still_trying and proc.returncode == 0 and not err,
                     "%s released during the tries: freqimp waits, then runs" % how,
                     (still_trying, proc.returncode, err, out))
        # Held throughout: refused after the tries, as any lock is.
        fd = hold(path, how)
        for program, command in (("freqimp", [FREQIMP]), ("the door", [dc.FREQDOOR])):
            status, stderr = run(command, inst)
            check_refused("%s held throughout: %s ends with the lock message" % (how, program),
                          status, stderr, LOCK_STATUS, message(-50, "Locking File: FILES.DBF"))
        os.close(fd)


checks.run(another_users_tables)
checks.run(not_a_file)
checks.run(locks_are_waited_for)
checks.run(read_only_installations)  # last: it moves the test into its own mount namespace
for directory in reversed(_mounts):
    subprocess.run(["umount", directory], capture_output=True)
if not os.environ.get("FREQ_KEEP_SCRATCH"):
    for root in _scratch:
        shutil.rmtree(root, ignore_errors=True)
checks.done()
