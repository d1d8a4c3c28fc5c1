#!/usr/bin/python3
"""The choose screen, stepping through the systems, the main menu's keys
and its two modes, and carrier loss at each stage of a session."""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()

RIP_MENU_LINES = [
    b"!|1K|*|w0000000000|c0F|W00|Y00000100\n\r",
    b"!|1B00000200LC030F000F080700000F07000000|1U0H0EHG8S0000<><>\n\r",
    b"!|1B0000020PHS030F000F080100000F07000000|1U0Q0LH38I0000<><>\n\r",
    b"!|1B0000020X0I020E000F000800000F07000000\n\r",
    b"!|1U140W6Y1C1T00<>Add Files To FREQ Queue<>A\n\r",
    b"!|1U141K6Y201Z00<>Generate File Requests<>G\n\r",
    b"!|1U14286Y2O1X00<>Edit The FREQ Queue<>E\n\r",
    b"!|1U142W6Y3C2400<>Look At Node's ALLFILES<>L\n\r",
    b"!|1U143K6Y402000<>Help Screen<>H\n\r",
    b"!|1U14486Y4O1V00<>Change Node Address<>C\n\r",
    b"!|1UAU0WGO1C1O00<>< Decrement One Node<><\n\r",
    b"!|1UAU1KGO201Q00<>> Increment One Node<>>\n\r",
    b"!|1UAU28GO2O2300<>Keyword Text Search<>K\n\r",
    b"!|1UAU2WGO3C2500<>Multi Node Text Search<>M\n\r",
    b"!|1UAU3KGO401Y00<>Filename Wildcard Search<>F\n\r",
    b"!|1UAU48GO4O2900<>Quit To The BBS<>Q|@1H10A|@1L1OG|@1X2CE|@1H30L\n\r",
    b"!|@2T3NH|@1X4CC|@BJ10<|@BJ1O>|@BN2CK|@BB30M|@B33OF|@C34CQ\n\r",
    b"!|1B0000020W8003000F0F080700000F07000000\n\r",
]
RIP_RESET = b"\n\r!|1K|*|w0000270N12|e\n\r"
STATUS_RIP = (b"\n\r!|1B00000200MO020F000F080700000E07000000|1U0T5DGO6V0000<><>|c00\n\r",
              b"!|@185JFILE AREA NUMBER:|@1469CURRENT ADDRESS  :|@C55ITIME LEFT:\n\r")


def areas(numbers, unused=()):
    """In-use areas for the given numbers; `unused` ones carry an address but
    are marked not in use."""
    table = {n: ("N%d.LST" % n, "2:250/%d" % n, "System number %d" % n, "N") for n in numbers}
    for n in unused:
        table[n] = ("area not in use", "9:999/%d" % n, "Should never show", "N")
    return table


def wait_new(door, before, data, timeout=5.0):
    """True once `data` has arrived after raw offset `before`: the last
    bytes of a screen the door draws, so that it is checked whole."""
    return door.wait_raw(data, timeout, since=before)


def wait_status_window(door, before, timeout=5.0):
    """True once the ANSI status window drawn after raw offset `before` is
    complete: its bottom frame (row 22) with the closing corner (CP437, or
    UTF-8 on the local link)."""
    bottom = b"\x1b[22;2H"
    corner = "\u2518".encode() if door.utf8 else b"\xd9"
    if not wait_new(door, before, bottom, timeout):
        return False
    return wait_new(door, door.raw.index(bottom, before), corner, timeout)


def to_menu(inst, area=b"1", link="stdio", **options):
    door = inst.start(link, **options).reach_menu(area)
    door.drain(0.1)
    return door


def quit_door(door, label):
    door.send(b"q")
    checks.check(door.finish() == 12, label + ": Q ends with 12")


def choose_screen_pages():
    inst = dc.Installation(areas=areas(range(1, 26)))
    door = inst.start("stdio")
    door.expect("(Y/n)")
    door.send(b"y")
    door.expect("Any Key To Continue")
    text = door.text()
    checks.check(" 19: 2:250/19" in text and " 20:" not in text, "paging: pause after line 19")
    checks.check("CHOOSE NETWORK ADDRESS" not in text, "paging: no prompt before the key")
    door.send(b"x")
    door.expect("CHOOSE NETWORK ADDRESS")
    checks.check(" 25: 2:250/25" in door.text(), "paging: the rest after the key")
    checks.check(door.raw.count("Any Key To Continue".encode()) == 1, "paging: 25 slots pause once")
    before = door.mark()
    door.send(b"25\r")
    # "2:250/25" is on the chooser too: the status window must be drawn.
    checks.check(wait_status_window(door, before) and "2:250/25" in door.row(20),
                 "paging: slot 25 chosen", door.text())
    quit_door(door, "paging")


def choose_screen_refusals():
    inst = dc.Installation(areas=areas([1, 2, 3, 200], unused=[4]))
    door = inst.start("local")
    door.expect("CHOOSE NETWORK ADDRESS")
    checks.check("9:999/4" not in door.text(), "unused slot not listed")
    checks.check("200: 2:250/200" in door.text(), "slot 199 listed as 200")
    for typed in (b"0", b"", b"201", b"999", b"4", b"5", b"x"):
        door.send(typed + b"\r")
        refused = door.wait_for("File Area Does Not Exist!", 3)
        checks.check(refused, "refused: %r" % typed)
        door.send(b" ")
        door.expect("FREQable NETWORK ADDRESS's")
        door.expect("CHOOSE NETWORK ADDRESS")
    door.send(b"200\r")
    checks.check(door.wait_for("FILE AREA NUMBER : 200 "), "slot 200 accepted", door.text())
    # C: a refused number leaves the slot as it was.
    door.send(b"c")
    door.expect("CHOOSE NETWORK ADDRESS")
    door.send(b"4\r")
    door.expect("File Area Does Not Exist!")
    before = door.mark()
    door.send(b" ")
    checks.check(wait_status_window(door, before) and "FILE AREA NUMBER : 200 " in door.text()
                 and "2:250/200" in door.text(), "C refused: slot unchanged", door.text())
    door.send(b"c")
    door.expect("CHOOSE NETWORK ADDRESS")
    door.send(b"2\r")
    door.expect("FILE AREA NUMBER : 2 ")
    checks.check(door.wait_for("2:250/2 "), "C accepted: slot 2", door.text())
    quit_door(door, "refusals")


def status_value(door):
    door.drain(0.15)
    return door.row(19).split(":")[1].split()[0] if ":" in door.row(19) else ""


def stepping_wraps():
    inst = dc.Installation(areas=areas([2, 5, 9], unused=[3, 7]))
    door = to_menu(inst, b"9")
    steps = [(b">", "2"), (b">", "5"), (b">", "9"), (b">", "2"), (b"<", "9"), (b"<", "5"),
             (b"<", "2"), (b"<", "9")]
    for key, expected in steps:
        door.send(key)
        door.wait_for("FILE AREA NUMBER : %s " % expected, 3)
        checks.check(status_value(door) == expected, "step %s to %s" % (key.decode(), expected),
                     door.row(19))
    door.wait_for("CURRENT ADDRESS  : 2:250/9 ")
    address = [l for l in door.text().splitlines() if "CURRENT ADDRESS" in l][0]
    checks.check("2:250/9 " in address, "stepping: address follows", address)
    quit_door(door, "stepping")


def step_redraws_status_window_only():
    inst = dc.Installation(areas=areas([1]), screens="shipped")
    door = to_menu(inst, b"1")
    for key in (b">", b"<"):
        before = door.mark()
        door.send(key)
        wait_status_window(door, before)
        new = door.raw_since(before)
        checks.check(b"FILE AREA NUMBER" in new and b"CURRENT ADDRESS" in new,
                     "one slot %s: status window redrawn" % key.decode())
        checks.check(b"\x1b[2J" not in new and b"MAIN MENU" not in new,
                     "one slot %s: menu not redrawn" % key.decode())
        checks.check("FILE AREA NUMBER : 1 " in door.text(), "one slot %s: stays" % key.decode())
    before = door.mark()
    door.send(b"x9#\x1b[A")
    door.drain(0.3)
    checks.check(door.raw_since(before) == b"", "other keys: nothing redrawn", door.raw_since(before))
    quit_door(door, "one slot")


def status_window_fields():
    long_address = "1:2345/6789.12345 ABCDEFGHIJKLMNOPQRSTUV"  # 40 characters
    inst = dc.Installation(areas={7: ("A.LST", "1:2345/6789", "Long", "N")})
    # freqcfg writes only addresses the programs can use; another program
    # may fill the whole field, which the door still shows cut.
    with open(os.path.join(inst.bbs, "MOXEL_10.DAT"), "r+b") as dat:
        dat.seek(6 * 133 + 42)
        dat.write(long_address.encode("ascii"))
    door = to_menu(inst, b"7", minutes=5)
    text = door.text()
    checks.check(long_address[:34] + "   TIME: 0005" in text, "status: address cut to 34, "
                 "minutes with four digits", text)
    checks.check(" \u2502   FILE AREA NUMBER : 7   " in door.row(19), "status: row 20, slot + 1",
                 door.row(19))
    checks.check(door.row(18).startswith("  \u250c\u2500") and door.row(21).startswith("  \u2514"),
                 "status: frame at rows 19 and 22, column 2")
    quit_door(door, "status")


def star_toggles_mode():
    inst = dc.Installation(screens="shipped")
    door = to_menu(inst, b"1", local_screen=True)
    before = door.mark()
    door.send(b"*")
    checks.check(door.wait_raw(b"!|#|#|#\n\r", 3), "*: RIP menu sent")
    wait_new(door, before, b"!|g0002\n\r")  # the RIP status window ends the screen
    rip = door.raw_since(before)
    checks.check(rip.startswith(b"\x1b[2J\x1b[H"), "*: screen cleared first", rip[:20])
    checks.check(RIP_RESET in rip, "*: RIP reset after switching on")
    at = rip.find(b"\n\r\x0c\n\r")
    checks.check(at >= 0, "*: form feed line before the menu")
    lines_in_order = all(rip.find(line, at) >= 0 for line in RIP_MENU_LINES)
    positions = [rip.find(line, at) for line in RIP_MENU_LINES]
    checks.check(lines_in_order and positions == sorted(positions), "*: RIP menu lines in order")
    checks.check(b"<>FREQ MOXEL" in rip and rip.count(b"!|1U137DGM860000<>") == 1,
                 "*: bottom title label")
    checks.check(all(line in rip for line in STATUS_RIP), "*: RIP status window")
    checks.check(b"!|1U535H6B5S0000<>1  <>|1U5666G36J0000<>2:250/9" in rip, "*: RIP status fields")
    checks.check(b"!|1\x1b0000$COFF$\n\r" in rip and b"!|g0002\n\r" in rip, "*: RIP status end")
    checks.check(b"MAIN MENU" not in rip, "*: no ANSI menu to a RIP caller")
    checks.check("(RIP)" in door.local_text(), "*: local screen marks RIP", door.local_text())
    checks.check("MAIN MENU" in door.local_raw(), "*: local screen shows RESTMENU.ANS")
    before = door.mark()
    door.send(b"*")
    wait_status_window(door, before)
    back = door.raw_since(before)
    # Colour changes the RIP screen sent last may still arrive after the
    # mark; nothing else comes before the reset.
    reset_at = back.find(RIP_RESET)
    checks.check(reset_at >= 0 and re.fullmatch(rb"(\x1b\[[0-9;]*m)*", back[:reset_at]) is not None
                 and b"MAIN MENU" in back[reset_at:],
                 "** : RIP reset, then the ANSI menu again", back[:120])
    checks.check(back.count(RIP_RESET) == 1, "**: no reset once RIP is off")
    quit_door(door, "star")


def rip_session_without_menu_file():
    inst = dc.Installation(screens={"BULLETIN.RIP": b"!|*|@0A0AHello RIP\r\n!|#|#|#\r\n"})
    door = inst.start("stdio", local_screen=True, env={"FREQ_WAIT_SCALE": "0.2"})
    door.wait_raw(b"$RIPVER$")
    door.send(b"RIPSCRIP015400")
    checks.check(door.wait_raw(b"Hello RIP"), "RIP: bulletin file sent")
    door.drain(0.2)
    checks.check("Displaying BULLETIN.RIP" in door.local_text(), "RIP: local display box")
    checks.check(b"CHOOSE NETWORK" not in door.raw, "RIP: bulletin waits for a key")
    door.send(b" ")
    door.expect("CHOOSE NETWORK ADDRESS")
    door.send(b"1\r")
    checks.check(door.wait_raw(b"!|@2T3NH|@1X4CC"), "RIP, no RESTMENU.ANS: caller gets the menu")
    checks.check(door.wait_raw(b"!|g0002\n\r"), "RIP, no RESTMENU.ANS: and the status window")
    door.drain(0.2)
    checks.check(b"Is Missing" not in door.raw, "RIP, no RESTMENU.ANS: caller sees no notice")
    checks.check("ANSI Screen RESTMENU.ANS Is Missing!" in door.local_raw(),
                 "RIP, no RESTMENU.ANS: local notice", door.local_text())
    quit_door(door, "RIP session")


def help_screen():
    inst = dc.Installation()
    door = to_menu(inst)
    before = door.mark()
    door.send(b"h")
    wait_status_window(door, before)
    checks.check(door.raw_since(before).count(b"RESTMENU.ANS Is Missing") == 1,
                 "help missing: menu again without a key")
    inst.write("bbs/MOXEHELP.ANS", b"\x1b[2JHELP TEXT HERE\r\n")
    door.send(b"H")
    door.expect("HELP TEXT HERE")
    door.drain(0.2)
    checks.check("FILE AREA NUMBER" not in door.text(), "help: waits for a key")
    door.send(b" ")
    door.expect("FILE AREA NUMBER")
    quit_door(door, "help")


def quit_with_empty_queue():
    inst = dc.Installation()
    door = to_menu(inst)
    door.send(b"Q")
    door.expect("FREQ MOXEL v1.00")
    checks.check(b"SYSTEM NOTICE" not in door.raw, "Q, empty queue: no generation offer")
    checks.check(door.finish() == 12, "Q, empty queue: exit 12")


LISTS = {"NODE9.LST": b"GAMES.ZIP     12345  Classic text adventures\r\n"
                          b"UTILS.ARJ     54321  Disk utilities\r\n"}


def queue_one_file(door, name=b"games.zip"):
    door.send(b"a")
    door.expect("To Add To FREQ Queue:")
    door.send(name + b"\r")
    door.expect("Has Been Added To The FREQ Queue.")
    door.expect("Add Another File")
    door.send(b"n")
    door.expect("FILE AREA NUMBER")


def log_off_offer(answer, generates):
    def case():
        inst = dc.Installation(file_lists=LISTS)
        door = to_menu(inst)
        queue_one_file(door)
        door.send(b"q")
        door.expect("(Y)es (N)o")
        text = door.text()
        checks.check("MOXEL FILE REQUEST SYSTEM NOTICE:" in text and
                     "You are about to log out with 1 file(s) still in the Request Queue" in text
                     and "Would you like to (G)enerate a request to the remote system for them?"
                     in text, "log-off offer %r: the notice" % answer, text)
        door.send(b"xq\r")  # other keys are ignored
        door.drain(0.2)
        checks.check("FREQ MOXEL v1.00" not in door.text(), "log-off offer: other keys ignored")
        door.send(answer)
        if generates:
            door.expect("Any Key To Continue")
            door.send(b" ")
        door.expect("FREQ MOXEL v1.00")
        checks.check(door.finish() == 12, "log-off offer %r: exit 12" % answer)
        made = len(os.listdir(inst.dir("netmail")))
        checks.check(made == (1 if generates else 0),
                     "log-off offer %r: %d request(s) made" % (answer, made))
        log = inst.log_text()
        checks.check(("User FREQ file GAMES.ZIP from 2:250/9" in log) == generates,
                     "log-off offer %r: request logged only when made" % answer, log)
    case.__name__ = "log-off offer " + repr(answer)
    return case


def users_bytes(inst):
    path = os.path.join(inst.bbs, "USERS.DBF")
    with open(path, "rb") as f:
        return f.read()


def carrier_loss(stage):
    """Hangs up at `stage`; the kit's code 2, and the stored counts are not
    replaced before the record was loaded."""
    def case():
        inst = dc.Installation(screens={"BULLETIN.ANS": b"\x1b[2JBULLETIN NOW\r\nPress any key"},
                               file_lists=LISTS)
        first = to_menu(inst)
        # The first call makes one request: the stored counts are 1 and 1.
        queue_one_file(first)
        first.send(b"g")
        first.expect("Any Key To Continue")
        first.send(b" ")
        first.expect("FILE AREA NUMBER")
        quit_door(first, "carrier %s, first call" % stage)
        stored = users_bytes(inst)
        record = [r for r in inst.user_records() if r["USERNAME"] == "JOHN CALLER"]
        checks.check(len(record) == 1 and record[0]["FRTODAY"] == "1" and
                     record[0]["TOTALFR"] == "1", "carrier %s: first call stored 1 and 1" % stage,
                     record)
        door = inst.start("stdio")
        waits = {"detection": "RIP Auto Detection Phase", "ansi": "(Y/n)",
                 "bulletin": "BULLETIN NOW", "choose": "CHOOSE NETWORK", "menu": "FILE AREA"}
        script = [("ansi", b"y"), ("bulletin", b" "), ("choose", b"1\r"), ("menu", None)]
        door.expect(waits["detection"] if stage == "detection" else waits["ansi"])
        for name, keys in script:
            if name == stage or stage == "detection":
                break
            door.expect(waits[name])
            door.send(keys)
        door.expect(waits[stage])
        door.hang_up()
        code = door.finish()
        checks.check(code == 2, "carrier lost at %s: exit code 2" % stage, code)
        if stage in ("detection", "ansi", "bulletin"):
            checks.check(users_bytes(inst) == stored,
                         "carrier lost at %s: user record untouched" % stage)
        record = [r for r in inst.user_records() if r["USERNAME"] == "JOHN CALLER"]
        checks.check(len(record) == 1 and record[0]["FRTODAY"] == "1" and
                     record[0]["TOTALFR"] == "1",
                     "carrier lost at %s: stored counts kept" % stage, record)
        checks.check(("entered" in inst.log_text().split("exited")[-1]) == (stage == "menu"),
                     "carrier lost at %s: entry line only once the menu came" % stage)
    case.__name__ = "carrier loss at " + stage
    return case


for case in (choose_screen_pages, choose_screen_refusals, stepping_wraps,
             step_redraws_status_window_only, status_window_fields, star_toggles_mode,
             rip_session_without_menu_file, help_screen, quit_with_empty_queue,
             log_off_offer(b"n", False), log_off_offer(b"Y", True), log_off_offer(b"g", True),
             *(carrier_loss(s) for s in ("detection", "ansi", "bulletin", "choose", "menu"))):
    checks.run(case)
checks.done()
