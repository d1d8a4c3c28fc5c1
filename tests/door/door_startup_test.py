#!/usr/bin/python3
"""Start-up and log-off of the door as callers meet them: local and remote
sessions, RIP detection, the ANSI question, the paths file and the network
list missing, Q with an empty queue, the log lines."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()
STAMP = r"\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d MX40"


def reach_menu(door, area=b"1"):
    door.expect("CHOOSE NETWORK ADDRESS")
    door.send(area + b"\r")
    door.expect("FILE AREA NUMBER")


def local_session_skips_detection():
    inst = dc.Installation()
    door = inst.start("local")
    reach_menu(door)
    checks.check(b"$RIPVER$" not in door.raw, "local: no RIP query")
    checks.check("ANSI GRAPHICS" not in door.text(), "local: no ANSI question")
    door.send(b"q")
    checks.check(door.finish() == 12, "local: Q ends with 12")


def remote_enter_means_yes():
    inst = dc.Installation()
    door = inst.start("stdio")
    door.expect("RIP Auto Detection Phase")
    door.expect("Does Your Terminal Support ANSI GRAPHICS ? (Y/n)")
    checks.check(door.raw.count(b"!|1K|1\x1b0000$RIPVER$|#|#|#") == 4, "remote: four RIP queries")
    door.send(b"x\r")  # x is ignored, Enter is yes
    reach_menu(door, b"2")
    door.wait_for("2:250/9.5")  # the status window is drawn after the menu
    checks.check("2:250/9.5" in door.row(20), "remote: chosen address in the status window",
                 door.row(20))
    door.send(b"Q")
    checks.check(door.finish() == 12, "remote: Q ends with 12")
    log = inst.log_text().splitlines()
    checks.check(len(log) == 3, "log: three lines", log)
    checks.check(bool(re.fullmatch("> " + STAMP + " JOHN CALLER entered FREQ MOXEL Door", log[0])),
                 "log: entry line", log[0])
    checks.check(bool(re.fullmatch("> " + STAMP + " JOHN CALLER exited FREQ MOXEL Door", log[1])),
                 "log: exit line", log[1])
    checks.check(bool(re.fullmatch("> " + STAMP + " FREQ MOXEL Door 1.00", log[2])),
                 "log: banner line", log[2])
    checks.check(log[1][2:22] == log[2][2:22], "log: exit lines share one stamp")
    checks.check("FREQ MOXEL v1.00" in door.text(), "exit screen shown")


def ansi_refused():
    inst = dc.Installation()
    door = inst.start("pty")
    door.expect("(Y/n)")
    door.send(b"n")
    door.expect("Returning You To The BBS")
    checks.check("Sorry, You Must Have ANSI GRAPHICS Capability." in door.text(),
                 "ANSI refused: the notice")
    checks.check(door.finish() == 12, "ANSI refused: exit 12")
    checks.check("entered" not in inst.log_text(), "ANSI refused: no entry log line")


def rip_found(delay_attempts, reply, expect_rip):
    """The terminal answers the version query after `delay_attempts` queries."""
    def case():
        inst = dc.Installation()
        # Pauses a fifth of their length: the reply must come within the
        # 250 ms (here 50 ms) after a query to be read by that attempt.
        door = inst.start("stdio", env={"FREQ_WAIT_SCALE": "0.2"})
        for _ in range(delay_attempts + 1):
            door.wait_raw(b"$RIPVER$", 3)
            seen = door.raw.count(b"$RIPVER$")
            while door.raw.count(b"$RIPVER$") < seen + (0 if _ == delay_attempts else 1):
                if not door.pump(2):
                    break
        door.send(reply)
        if expect_rip:
            door.expect("CHOOSE NETWORK ADDRESS")
            checks.check("ANSI GRAPHICS" not in door.text(), case.__name__ + ": no ANSI question")
            door.send(b"1\r")
            checks.check(door.wait_raw(b"!|1U141K6Y201Z00<>Generate File Requests<>G\n\r"),
                         case.__name__ + ": RIP menu sent")
            checks.check(door.raw.count(b"$RIPVER$") == delay_attempts + 1,
                         case.__name__ + ": detection stopped at the answer")
        else:
            door.expect("(Y/n)")
            checks.check(True, case.__name__ + ": ANSI asked")
            door.send(b"y")
            door.expect("CHOOSE NETWORK ADDRESS")
            door.send(b"1\r")
            door.expect("FILE AREA NUMBER")
        door.send(b"q")
        checks.check(door.finish() == 12, case.__name__ + ": exit 12")
    case.__name__ = "rip %s after %d" % (reply[:6], delay_attempts)
    return case


def missing_paths_file():
    inst = dc.Installation()
    os.remove(os.path.join(inst.bbs, "MOXEL_10.PTH"))
    door = inst.start("stdio")
    door.expect("You Must Run MOXELCFG.EXE First!")
    text = door.text()
    checks.check("Fatal Error!" in text and "MOXEL_10.PTH File Not Found!" in text,
                 "no paths file: fatal texts")
    checks.check(door.finish() == 12, "no paths file: exit 12")
    checks.check(b"RIP Auto Detection" not in door.raw, "no paths file: nothing after it")


def missing_network_list():
    inst = dc.Installation()
    os.remove(os.path.join(inst.bbs, "MOXEL_10.DAT"))
    door = inst.start("local")
    door.expect("CHOOSE NETWORK ADDRESS")
    checks.check("File Base File's Are Being Initialized!" in "".join(
        door.raw.decode("utf-8", "replace").split("\x1b")) or b"Initialized" in door.raw,
        "no network list: notice on the local screen")
    checks.check(os.path.getsize(os.path.join(inst.bbs, "MOXEL_10.DAT")) == 0,
                 "no network list: created empty")
    door.send(b"1\r")
    door.expect("Any Key To Continue")
    door.send(b" ")
    # The chooser's prompt is still on the screen under the notice: the
    # door has taken the key once it has drawn the chooser anew.
    door.expect_redrawn("CHOOSE NETWORK ADDRESS", gone="Any Key To Continue")
    door.hang_up()
    checks.check(door.finish() == 2, "no network list: only the kit ends it (carrier, 2)")


def remote_notice_not_sent_to_caller():
    inst = dc.Installation()
    os.remove(os.path.join(inst.bbs, "MOXEL_10.DAT"))
    door = inst.start("stdio")
    door.expect("(Y/n)")
    door.send(b"y")
    door.expect("CHOOSE NETWORK ADDRESS")
    checks.check(b"Initialized" not in door.raw, "no network list: caller does not see the notice")
    door.hang_up()
    door.finish()


def door_sys_drop_file():
    inst = dc.Installation()
    door = inst.start("stdio", drop="door.sys", name="Jane Doe")
    door.expect("(Y/n)")
    door.send(b"\r")
    reach_menu(door, b"3")
    door.send(b"q")
    checks.check(door.finish() == 12, "DOOR.SYS: exit 12")
    checks.check("JANE DOE entered" in inst.log_text(), "DOOR.SYS: name upper case in the log")


for case in (local_session_skips_detection, remote_enter_means_yes, ansi_refused,
             rip_found(0, b"RIPSCRIP015400\r\n", True), rip_found(2, b"RIPSCRIP015400", True),
             rip_found(0, b"ripscrip015400", False), missing_paths_file, missing_network_list,
             remote_notice_not_sent_to_caller, door_sys_drop_file):
    checks.run(case)
checks.done()
