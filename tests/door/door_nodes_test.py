#!/usr/bin/python3
"""Several doors on several nodes of one installation, started at once:
each node has its own drop file, all share the configuration, the tables
and the log. Every door reaches the menu and quits cleanly."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()
NODES = 6


def one_caller(inst, label):
    door = inst.start("stdio").reach_menu()
    door.send(b"q")
    checks.check(door.finish() == 12, label)


def nodes_at_once(fresh):
    """fresh: the doors start on an installation without tables, so that
    one of them makes FILES and USERS while the others wait for it."""
    inst = dc.Installation(screens="shipped")
    if not fresh:
        one_caller(inst, "first caller creates the tables")
        os.remove(os.path.join(inst.bbs, "FREQ.LOG"))
    doors = []
    for node in range(1, NODES + 1):
        link = ("stdio", "pty", "socket")[node % 3]
        door = inst.start(link, name="Caller Number%d" % node,
                          drop_at="node%d/DOOR32.SYS" % node)
        doors.append(door)
    for door in doors:
        door.expect("(Y/n)", 20)
    for door in doors:
        door.send(b"y")
    for door in doors:
        door.expect("Press any key", 20)
        door.send(b" ")
    for i, door in enumerate(doors):
        door.expect("CHOOSE NETWORK ADDRESS", 20)
        door.send(b"%d\r" % (i % 3 + 1))
    for door in doors:
        door.expect("FILE AREA NUMBER", 20)
    checks.check(True, "%d doors at the menu at once" % NODES)
    for door in doors:
        door.send(b"q")
    codes = [door.finish(20) for door in doors]
    checks.check(codes == [12] * NODES, "every door quits with 12", codes)
    log = inst.log_text()
    for node in range(1, NODES + 1):
        name = "CALLER NUMBER%d" % node
        checks.check(log.count(name + " entered FREQ MOXEL Door") == 1 and
                     log.count(name + " exited FREQ MOXEL Door") == 1,
                     "node %d: its own log lines" % node,
                     [line for line in log.splitlines() if name in line] or log)
    checks.check(log.count("FREQ MOXEL Door 1.00\n") == NODES, "one banner line per door")
    checks.check(all(line.startswith("> ") for line in log.splitlines()),
                 "no record torn by another")
    # The tables are usable afterwards: one more caller gets in and out.
    one_caller(inst, "a caller after them: tables still open cleanly")


def fresh_installation():
    nodes_at_once(fresh=True)


def installation_with_tables():
    nodes_at_once(fresh=False)


checks.run(fresh_installation)
checks.run(installation_with_tables)
checks.done()
