#!/usr/bin/python3
"""The door and its caller's link: DOOR32.SYS handles that cannot carry a
caller fail the start with a message; a link that goes at any moment (keys
and the close at once, or a close alone) ends the door with carrier loss
through its shut-down; a hang-up signal at any moment ends it."""
import os
import random
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import bad_handles  # noqa: E402

dc.require_pyte()
checks = dc.Checks()
ROUNDS = 30
END_WITHIN = 20.0  # seconds: generous; a door that waited for its time limit takes an hour
SHUT_DOWN_TEXT = "Performing Maintainance"  # printed by the door's shut-down


def bad_socket_handles():
    inst = dc.Installation()
    for label, make, expected in bad_handles.bad_socket_handles():
        handle, keep = make()
        inst.drop_file("door32", data=dc.door32_sys(comm=2, handle=handle))
        door = inst.start("stdio", drop=None, pass_fds=(handle,), emulate=False)
        try:
            code = door.finish(END_WITHIN)
        except dc.DoorError:
            code = None
        bad_handles.close_all(keep)
        message = door.stderr.decode("utf-8", "replace")
        checks.check(code == 1 and ("the DOOR32.SYS socket handle %d " % handle) + expected
                     in message and door.raw == b"",
                     "DOOR32.SYS handle, %s: exit 1 and a message naming it" % label,
                     "code %s, stderr %r" % (code, message))
    checks.check(inst.log_text() == "", "bad handles: nothing logged, no session began",
                 inst.log_text())
    shutil.rmtree(inst.root, ignore_errors=True)


def start_ready(inst, link):
    """A door on `link` that has reached its first question (a generous
    bound: a loaded machine may be slow to start it); None when it did not."""
    door = inst.start(link, local_screen=link != "local", emulate=False)
    if door.wait_raw(b"CHOOSE NETWORK ADDRESS" if link == "local" else b"(Y/n)", 30):
        return door
    door.kill()
    return None


def rounds_of_cut(link, with_keys):
    failed = []
    for n in range(ROUNDS):
        inst = dc.Installation()
        door = start_ready(inst, link)
        if door is None:
            failed.append("round %d: the door did not reach its first question" % n)
            break
        if with_keys:
            # An answer that makes the door draw its next screen, and the
            # caller gone at once or while it draws.
            door.send(b"1\r" if link == "local" else b"y")
            time.sleep(random.choice((0, random.uniform(0, 0.003))))
        else:
            time.sleep(random.uniform(0, 0.02))
        door.hang_up()
        start = time.time()
        try:
            code = door.finish(END_WITHIN)
        except dc.DoorError:
            code = None
        shut_down = link == "local" or SHUT_DOWN_TEXT in door.local_raw()
        shutil.rmtree(inst.root, ignore_errors=True)
        if code != 2 or not shut_down:
            failed.append("round %d: code %s, shut-down %s, after %.1f s, stderr %r"
                          % (n, code, shut_down, time.time() - start, door.stderr[-200:]))
            if len(failed) >= 3:
                break
    return failed


def link_goes_at_any_moment():
    for link, label in (("local", "a local session"), ("pty", "a remote pty"),
                        ("socket", "a DOOR32.SYS socket"), ("stdio", "stdio pipes")):
        for with_keys in (True, False):
            what = "a key and the close at once" if with_keys else "the close alone"
            failed = rounds_of_cut(link, with_keys)
            checks.check(not failed, "%s, %s: every round ends with code 2 through the shut-down"
                         % (label, what), "; ".join(failed))


def hang_up_signal_at_any_moment():
    failed = []
    for n in range(ROUNDS):
        link = ("stdio", "socket", "pty")[n % 3]
        inst = dc.Installation()
        door = start_ready(inst, link)
        if door is None:
            failed.append("round %d (%s): the door did not reach its first question" % (n, link))
            break
        if n % 2:
            door.send(b"y")  # the signal lands while the door draws or waits at the menu
        time.sleep(random.uniform(0, 0.05))
        door.proc.send_signal(signal.SIGHUP)
        start = time.time()
        try:
            code = door.finish(END_WITHIN)
        except dc.DoorError:
            code = None
        shut_down = SHUT_DOWN_TEXT in door.local_raw()
        shutil.rmtree(inst.root, ignore_errors=True)
        if code != 2 or not shut_down:
            failed.append("round %d (%s): code %s after %.1f s" % (n, link, code,
                                                                  time.time() - start))
            if len(failed) >= 3:
                break
    checks.check(not failed, "SIGHUP at random moments: code 2 through the shut-down",
                 "; ".join(failed))


for case in (bad_socket_handles, link_goes_at_any_moment, hang_up_signal_at_any_moment):
    checks.run(case)
checks.done()
