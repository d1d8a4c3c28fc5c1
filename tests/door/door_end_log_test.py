#!/usr/bin/python3
"""The activity log's line for each end the kit starts (carrier lost, time
limit, inactivity, the sysop's hang-up, back to the BBS): the caller, the
node of the drop file and the reason, after the log's own lines, which stay
as they were. The time limit and the inactivity time-out come on a clock
made to run fast (faketime), the sysop's keys from a second terminal."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()

STAMP = r"\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d MX40"
ENTERED = r"> %s %s entered FREQ MOXEL Door\n"
LEFT = r"> %s %s left FREQ MOXEL Door on node %s: %s\n"
# Emulated, the door takes longer from its last key to the menu's wait, so
# its clock runs slower there to leave the inactivity time-out after it.
CLOCK_FACTOR = 30 if os.environ.get("FREQ_TEST_EMULATED") else 100


def log_matches(inst, lines, label):
    log = inst.log_text()
    want = "".join(lines)
    checks.check(re.fullmatch(want, log) is not None, label, log)


def end_at_menu(label, how, code, reason, name="John Caller", node=1, drop="door32",
                within=20, **start):
    def case():
        inst = dc.Installation()
        door = inst.start("stdio", name=name, drop=drop, local_keys=True, node=node, **start)
        door.reach_menu()
        door.drain(0.1)
        how(door)
        checks.check(door.finish(within) == code, "%s: exit code %d" % (label, code),
                     door.proc.returncode)
        upper = re.escape(name.upper())
        log_matches(inst, [ENTERED % (STAMP, upper),
                           LEFT % (STAMP, upper, re.escape(str(node)), re.escape(reason))],
                    "%s: the entry line, then one line naming caller, node and reason" % label)
    case.__name__ = label
    return case


def hang_up(door):
    door.hang_up()


def sysop_key(key):
    def press(door):
        door.send_local(b"\x1b" + key)
    return press


def take_last_minute(door):
    door.send_local(b"\x1b-")


def wait_idle(door):
    pass  # the fast clock brings the end


def fast_clock(factor):
    """The target's own libfaketime, preloaded into the door alone, running
    its wall and monotonic clocks `factor` times as fast. The monotonic
    clock is asked for by name: some targets' builds leave it alone unless
    told (arm64's, for one)."""
    return {"LD_PRELOAD": dc.FAKETIME_PRELOAD, "FAKETIME": "+0 x%d" % factor,
            "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "0"}


def normal_end_unchanged():
    inst = dc.Installation()
    door = inst.start("stdio", local_keys=True, node=7).reach_menu()
    door.send(b"q")
    checks.check(door.finish() == 12, "Q: exit 12")
    log_matches(inst, [ENTERED % (STAMP, "JOHN CALLER"),
                       r"> %s JOHN CALLER exited FREQ MOXEL Door\n" % STAMP,
                       r"> %s FREQ MOXEL Door 1\.00\n" % STAMP],
                "Q: the log's own three lines only, as before")


def end_before_the_menu():
    """An end during the start-up (the ANSI question) is logged too; the
    user name is known from the drop file by then."""
    inst = dc.Installation()
    door = inst.start("stdio", name="Early Leaver", node=3)
    door.expect("(Y/n)")
    door.hang_up()
    checks.check(door.finish() == 2, "carrier lost at the ANSI question: exit 2")
    log_matches(inst, [LEFT % (STAMP, "EARLY LEAVER", "3", "carrier lost")],
                "carrier lost at the ANSI question: the one line")


def node_from_door_sys():
    inst = dc.Installation()
    data = dc.door_sys("Door Sys")
    lines = data.split(b"\r\n")
    lines[3] = b"5"  # line 4: the node
    door = inst.start("stdio", name="Door Sys", drop="door.sys", drop_bytes=b"\r\n".join(lines))
    door.reach_menu()
    door.hang_up()
    door.finish()
    log_matches(inst, [ENTERED % (STAMP, "DOOR SYS"), LEFT % (STAMP, "DOOR SYS", "5",
                                                                "carrier lost")],
                "DOOR.SYS: the node of its line 4")


def no_node_in_drop_file():
    inst = dc.Installation()
    data = dc.door32_sys("No Node")
    data = b"\r\n".join(data.split(b"\r\n")[:10]) + b"\r\n"  # ten lines, no node line
    door = inst.start("stdio", name="No Node", drop_bytes=data)
    door.reach_menu()
    door.hang_up()
    door.finish()
    log_matches(inst, [ENTERED % (STAMP, "NO NODE"), LEFT % (STAMP, "NO NODE", r"\?",
                                                               "carrier lost")],
                "DOOR32.SYS without its node line: node shown as ?")


cases = [
    end_at_menu("carrier lost", hang_up, 2, "carrier lost", node=2),
    end_at_menu("sysop hang-up", sysop_key(b"h"), 3, "hung up by the sysop", node=4),
    end_at_menu("back to the BBS", sysop_key(b"r"), 0, "sent back to the BBS by the sysop",
                name="Ann Other", node=12),
    end_at_menu("time limit", take_last_minute, 4, "time limit reached", minutes=1),
    normal_end_unchanged, end_before_the_menu, node_from_door_sys, no_node_in_drop_file,
]
if dc.faketime_usable():
    # 180 s without a key, on a fast clock.
    cases.append(end_at_menu("inactivity", wait_idle, 5, "inactivity time-out", node=9,
                             within=20 + 180 / CLOCK_FACTOR * 4, env=fast_clock(CLOCK_FACTOR)))
else:
    # The kit's own tests end a session on inactivity on every target.
    print("skipped: the inactivity case (%s)" % dc.no_faketime_reason())
for case in cases:
    checks.run(case)
checks.done()
