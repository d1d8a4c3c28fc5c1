#!/usr/bin/python3
"""L, the node's file list, as a caller reads it: the list stays on the
screen until a key (a short list, the last page of a long one, a list
stopped at the page prompt), and lists and screen files whose lines end
with LF alone look as those ending with CR LF do."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()

PROMPT_ROW = " Any Key To Continue [\u25a0]"
PROMPT_BYTES = b"\x1b[0;1;37;40m\n\r Any Key To Continue [\x1b[0;1;31;40m\xfe\x1b[0;1;37;40m]"


def listing(count, end=b"\r\n"):
    return b"".join(b"LINE%02d.ZIP  line %d" % (i, i) + end for i in range(1, count + 1))


def start(file_list, screen_length=24, **options):
    inst = dc.Installation(file_lists={"NODE9.LST": file_list})
    door = inst.start("stdio", drop="door.sys", screen_length=screen_length, **options)
    door.reach_menu()
    door.drain(0.1)
    return door


def the_key_then_the_menu(door, label):
    """The list is on the screen with the prompt under it and no menu; one
    key draws the menu."""
    door.expect("Any Key To Continue [")
    door.drain(0.2)
    before = door.menu_draws()
    text = door.text()
    checks.check("MAIN MENU" not in text and "FILE AREA NUMBER" not in text,
                 label + ": no menu over the list before the key", text)
    checks.check(any(row.rstrip() == PROMPT_ROW for row in door.screen.display),
                 label + ": the prompt's text", text)
    door.send(b" ")
    checks.check(door.wait_menu(before), label + ": the menu after the key")
    return text


def short_list():
    door = start(listing(3))
    door.send(b"l")
    text = the_key_then_the_menu(door, "short list")
    checks.check(all("LINE%02d.ZIP" % i in text for i in (1, 2, 3)), "short list: all of it shown",
                 text)
    checks.check(PROMPT_BYTES in door.raw, "short list: the prompt in its colours", door.raw[-300:])
    door.send(b"q")
    checks.check(door.finish() == 12, "short list: Q ends with 12")


def last_page():
    door = start(listing(30), screen_length=10)
    door.send(b"l")
    for page in range(3):
        door.expect("More: (C)ontinue")
        door.send(b"c")
        door.drain(0.1)
    text = the_key_then_the_menu(door, "last page")
    checks.check("LINE30.ZIP" in text and "LINE27.ZIP" in text, "last page: its lines shown", text)
    checks.check(door.raw.count(b"More: (C)ontinue") == 3, "last page: the kit paged as before")
    door.send(b"q")
    door.finish()


def stopped_at_page_prompt():
    door = start(listing(30), screen_length=10)
    door.send(b"l")
    door.expect("More: (C)ontinue")
    door.send(b"s")
    text = the_key_then_the_menu(door, "stopped at the page prompt")
    checks.check("LINE09.ZIP" in text and "LINE10.ZIP" not in text,
                 "stopped at the page prompt: the page read stays", text)
    door.send(b"q")
    door.finish()


def list_rows(door):
    return [row.rstrip() for row in door.screen.display if row.startswith(("LINE", " LINE"))]


def lf_and_crlf_lists():
    screens = {}
    for label, end in (("CR LF", b"\r\n"), ("LF", b"\n"), ("LF CR", b"\n\r")):
        door = start(listing(12, end))
        door.send(b"l")
        door.expect("Any Key To Continue [")
        screens[label] = list_rows(door)
        raw = door.raw
        checks.check(listing(12, b"\r\n" if end == b"\n" else end) in raw,
                     "%s list: sent with %s line ends" % (label, "CR LF" if end == b"\n" else label))
        door.send(b" q")
        door.finish()
    want = ["LINE%02d.ZIP  line %d" % (i, i) for i in range(1, 13)]
    for label, rows in screens.items():
        checks.check(rows == want, "%s list: every line from the left edge, no staircase" % label,
                     "\n".join(rows))
    # Mixed and odd ends: a lone LF at the file's very end, CR alone, LF LF.
    odd = b"ONE.ZIP\nTWO.ZIP\r\nTHREE.ZIP\n\nFOUR.ZIP\rFIVE.ZIP\n"
    door = start(odd)
    door.send(b"l")
    door.expect("Any Key To Continue [")
    checks.check(b"ONE.ZIP\r\nTWO.ZIP\r\nTHREE.ZIP\r\n\r\nFOUR.ZIP\rFIVE.ZIP\r\n" in door.raw,
                 "mixed list: only the bare LFs get a CR", door.raw[-400:])
    door.send(b" q")
    door.finish()


def lf_screen_file():
    menu = (b"\x1b[2J\x1b[H\x1b[1;33mMAIN MENU\n(A)dd files\n(G)enerate\n(Q)uit to the BBS\n"
            b"\x1b[0m" + b"\n" * 12)
    inst = dc.Installation(screens={"RESTMENU.ANS": menu, "MOXEHELP.ANS": menu.replace(
        b"MAIN MENU", b"HELP SCREEN")})
    door = inst.start("stdio").reach_menu()
    door.drain(0.2)
    rows = [row.rstrip() for row in door.screen.display]
    checks.check(rows[:4] == ["MAIN MENU", "(A)dd files", "(G)enerate", "(Q)uit to the BBS"],
                 "LF-only RESTMENU.ANS: lines from the left edge", door.text())
    checks.check(b"MAIN MENU\r\n(A)dd files\r\n" in door.raw, "LF-only RESTMENU.ANS: CR LF sent")
    door.send(b"h")
    door.expect("HELP SCREEN")
    door.drain(0.2)
    checks.check(door.row(1).rstrip() == "(A)dd files", "LF-only MOXEHELP.ANS: no staircase",
                 door.text())
    door.send(b" q")
    checks.check(door.finish() == 12, "LF-only screen files: Q ends with 12")


for case in (short_list, last_page, stopped_at_page_prompt, lf_and_crlf_lists, lf_screen_file):
    checks.run(case)
checks.done()
