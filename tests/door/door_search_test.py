#!/usr/bin/python3
"""The K, M and F searches as callers meet them: the built door in a scratch
installation over a stdio link, the caller's screen read by a terminal
emulator. Paging and its counts, declining a page, lists in use, missing
and broken, the system current before the search current again, and
remote lists that are binary, huge, a directory or a named pipe."""
import os
import random
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
checks = dc.Checks()

AREAS = {
    1: ("NODE9.LST", "2:250/9", "Nine Lives BBS", "N"),
    2: ("POINT5.LST", "2:250/9.5", "A point system", "Y"),
    3: ("area not in use", "1:1/1", "Marked unused", "N"),
    5: ("MISSING.LST", "2:250/5", "List never arrived", "N"),
    7: ("USA.LST", "1:100/2", "Across the pond", "N"),
    200: ("LAST.LST", "3:633/200", "The last slot", "N"),
}


def files(names, description=b"a file"):
    return b"".join(b"%-12s  1234  %s\r\n" % (n, description) for n in names)


def session(inst, area=b"1"):
    """A remote caller at the main menu with `area` current."""
    return inst.start("stdio").reach_menu(area, ansi_answer=b"\r")


def status_address(door):
    return door.row(20)


def search(door, key, text, confirm=b"\r"):
    """Starts a search: key, the text, Enter, and the confirmation key."""
    door.send(key)
    door.expect("To Search For: >")
    door.send(text + b"\r")
    door.expect("[Y/n]")
    door.send(confirm)


def result_rows(door, address):
    return [r for r in door.screen.display if r[13:13 + len(address)] == address]


def found_rows(door):
    return [r for r in door.screen.display if r.startswith(" Found ")]


def back_at_menu(door, label, before):
    """The last key of a search ends it; the menu is back with the caller's
    own system current."""
    mark = door.mark()
    door.send(b" ")
    door.expect("TIME:", since=mark)  # the status window's last row drawn again
    checks.check(status_address(door) == before, label + ": the caller's system current again",
                 "%r, was %r" % (status_address(door), before))


def end_session(door, label):
    door.send(b"q")
    checks.check(door.finish() == 12, label + ": the session ends normally")


def keyword_pages():
    # 45 files whose description matches on the file line and on two
    # indented lines: one result each, 20 to a page after the heading.
    names = [b"FILE%02d.ZIP" % i for i in range(45)]
    listing = b"".join(b"%s  1234  A pkzip archive %d\r\n   more zip text\r\n\tand zip again\r\n"
                       % (n, i) for i, n in enumerate(names))
    listing += b"OTHER.TXT  12  nothing here\r\n"
    inst = dc.Installation(areas=AREAS, file_lists={"NODE9.LST": listing})
    door = session(inst)
    before = status_address(door)
    search(door, b"k", b"zip")
    door.expect("Continue Listing Files [Y/n]")
    rows = result_rows(door, "2:250/9 ")
    checks.check(len(rows) == 20, "K: a page of 20 results", door.text())
    checks.check("File Name    Node Address  Description" in door.text(), "K: heading on the page")
    checks.check(rows[0].startswith("FILE00.ZIP   2:250/9       1234  A PKZIP ARCHIVE 0"),
                 "K: result in upper case, rest after the name", rows[0])
    door.send(b"y")
    door.expect("FILE39.ZIP")
    door.expect("Continue Listing Files [Y/n]")
    rows = result_rows(door, "2:250/9 ")
    checks.check(len(rows) == 20 and rows[0].startswith("FILE20.ZIP"),
                 "K: the second page starts where the first ended", door.text())
    door.send(b"Y")
    door.expect("Files Found Matching")
    checks.check(len(result_rows(door, "2:250/9 ")) == 5, "K: five on the last page", door.text())
    checks.check(" 45 Files Found Matching ZIP" in door.text(), "K: the count, once per file")
    checks.check("Any Key To Continue" in door.text(), "K: any key at the end")
    back_at_menu(door, "K", before)
    end_session(door, "K")


def keyword_declined_and_not_found():
    names = [b"F%02d.ZIP" % i for i in range(30)]
    inst = dc.Installation(areas=AREAS, file_lists={
        "NODE9.LST": files(names, b"zip file") + b"AT.TXT  @\x0cred@\x0f\r\n"})
    door = session(inst)
    before = status_address(door)
    search(door, b"K", b"zip")
    door.expect("Continue Listing Files [Y/n]")
    door.send(b"n")
    door.expect("Files Found Matching")
    checks.check(" 20 Files Found Matching ZIP" in door.text(), "K declined: the count so far",
                 door.text())
    checks.check(b"/n]" in door.raw and b"n\r" in door.raw.split(b"/n]")[-1],
                 "K declined: the answer shown")
    back_at_menu(door, "K declined", before)
    search(door, b"k", b"nosuch")
    door.expect("Key Word Not Found On File Listings!")
    checks.check(" NOSUCH Key Word Not Found On File Listings!" in door.text(),
                 "K: the keyword not found, in upper case")
    back_at_menu(door, "K not found", before)
    search(door, b"k", b"red@")
    door.expect("Files Found Matching")
    checks.check(any(r.startswith("AT.TXT       2:250/9       @ RED@") for r in door.screen.display),
                 "K: an @ in the list is shown as it stands", door.text())
    back_at_menu(door, "K @", before)
    # The caller's "@" and the list's are text, never a colour switch.
    search(door, b"k", b"@a", confirm=b"N")
    checks.check("Do You Want To Search For > @A [Y/n]" in door.text(),
                 "K: an @ in the keyword is shown as typed", door.text())
    door.expect("FILE AREA NUMBER")
    # N at the confirmation goes straight back, nothing searched.
    mark = door.mark()
    search(door, b"k", b"zip", confirm=b"N")
    door.expect("FILE AREA NUMBER")
    checks.check(b" Searching...." not in door.raw_since(mark), "K: N at the question searches nothing")
    end_session(door, "K declined")


def multi_node_over_every_system():
    lists = {
        "NODE9.LST": files([b"GAME1.ZIP", b"SHARED.ZIP"], b"a doom level"),
        # The first match here repeats the name last shown in NODE9.LST, so it
        # is not shown again; the second is new.
        "POINT5.LST": files([b"SHARED.ZIP", b"GAME2.ZIP"], b"doom too"),
        "USA.LST": files([b"NOPE.ZIP"], b"nothing"),
        "LAST.LST": files([b"FINAL.ZIP"], b"last doom"),
    }
    inst = dc.Installation(areas=AREAS, file_lists=lists)
    door = session(inst, b"7")
    before = status_address(door)
    checks.check("1:100/2" in before, "M: started on slot 7", before)
    search(door, b"m", b"doom")
    door.expect("Files Found Matching")
    text = door.text()
    checks.check(" 4 Files Found Matching DOOM" in text, "M: one count over every list", text)
    checks.check(text.count("File Name    Node Address  Description") == 5,
                 "M: a heading for each list in use, found or not", text)
    shown = [(r[:12].strip(), r[13:26].strip()) for r in door.screen.display
             if re.match(r"\S+\s+\d+:\d+/", r)]
    checks.check(shown == [("GAME1.ZIP", "2:250/9"), ("SHARED.ZIP", "2:250/9"),
                           ("GAME2.ZIP", "2:250/9.5"), ("FINAL.ZIP", "3:633/200")],
                 "M: results in slot order, each with its system's address", shown)
    checks.check("1:1/1" not in text and "2:250/5" not in text,
                 "M: no result from the unused or the missing list")
    back_at_menu(door, "M", before)
    end_session(door, "M")


def multi_node_declined_stops_everything():
    lists = {"NODE9.LST": files([b"A%02d.ZIP" % i for i in range(15)], b"doom"),
             "POINT5.LST": files([b"B%02d.ZIP" % i for i in range(15)], b"doom"),
             "LAST.LST": files([b"C%02d.ZIP" % i for i in range(15)], b"doom")}
    inst = dc.Installation(areas=AREAS, file_lists=lists)
    door = session(inst, b"2")
    before = status_address(door)
    search(door, b"M", b"doom")
    door.expect("Continue Listing Files [Y/n]")
    # Two headings count as lines: 15 from the first list, 4 from the second.
    checks.check(door.text().count("File Name    Node Address  Description") == 2,
                 "M: the second list's heading on the first page", door.text())
    door.send(b"N")
    door.expect("Files Found Matching")
    checks.check(" 19 Files Found Matching DOOM" in door.text(), "M declined: the count so far",
                 door.text())
    checks.check("C00.ZIP" not in door.text() and b"C00.ZIP" not in door.raw,
                 "M declined: no later list searched")
    back_at_menu(door, "M declined", before)
    end_session(door, "M declined")


def file_name_pages_and_texts():
    names = [b"DOOM%02d.ZIP" % i for i in range(50)] + [b"DOOM2.EXE", b"WHAT?.ZIP", b"NODOT"]
    lists = {"NODE9.LST": files(names) + b"   DOOMIND.ZIP indented, not a file line\r\n",
             "USA.LST": files([b"doomusa.arj"])}
    inst = dc.Installation(areas=AREAS, file_lists=lists)
    door = session(inst, b"2")
    before = status_address(door)
    search(door, b"f", b"doom*.zip")
    door.expect("Continue Listing Files [Y/n]")
    rows = found_rows(door)
    checks.check(len(rows) == 22, "F: 22 on the first page", door.text())
    checks.check(rows[0].rstrip() == " Found ──> DOOM00.ZIP    Node Address 2:250/9",
                 "F: the result line", rows[0])
    door.send(b"y")
    door.expect("DOOM42.ZIP")
    door.expect("Continue Listing Files [Y/n]")
    checks.check(len(found_rows(door)) == 21, "F: 21 on later pages", door.text())
    door.send(b"\r")
    door.expect("Files Found Matching")
    text = door.text()
    checks.check(" 52 Files Found Matching DOOM" in text, "F: the count with the reduced text",
                 text)
    checks.check("DOOM2.EXE" in text and "DOOMUSA.ARJ" in text and "DOOMIND" not in text,
                 "F: DOOM*.ZIP finds DOOM2.EXE, names in upper case, file lines only", text)
    back_at_menu(door, "F", before)

    search(door, b"F", b"*?*?*?*?*?*?")
    door.expect("Files Found Matching")
    checks.check(" 1 Files Found Matching ?" in door.text() and "WHAT?.ZIP" in door.text(),
                 "F: a text of stars and question marks looks for a question mark", door.text())
    back_at_menu(door, "F ?", before)

    door.send(b"f")
    door.expect("To Search For: >")
    door.send(b"\r")
    door.expect("Do You Want To Search For > *.* [Y/n]")
    door.send(b"y")
    door.expect("Continue Listing Files [Y/n]")
    door.send(b"y")
    door.expect("DOOM42.ZIP")
    door.expect("Continue Listing Files [Y/n]")
    door.send(b"y")
    door.expect("Files Found Matching")
    checks.check(" 53 Files Found Matching ." in door.text(),
                 "F: an empty text searches for *.*, every name with a dot", door.text())
    back_at_menu(door, "F empty", before)

    search(door, b"f", b"***")
    door.expect("Continue Listing Files [Y/n]")
    door.send(b"n")
    door.expect("Files Found Matching")
    checks.check(" 22 Files Found Matching" in door.text(),
                 "F: stars only match every name (NODOT too)", door.text())
    back_at_menu(door, "F stars", before)

    search(door, b"f", b"XYZ*")
    door.expect("File Name Was Not Found On FREQ List!")
    checks.check(" XYZ File Name Was Not Found On FREQ List!" in door.text(),
                 "F: not found, with the reduced text")
    back_at_menu(door, "F not found", before)
    end_session(door, "F")


def bad_lists():
    rng = random.Random(11)
    binary = bytes(rng.randrange(256) for _ in range(300000))
    huge_line = b"x" * 30000000 + b" NEEDLEWORD " + b"y" * 20000000  # 50 MB, no line end
    lists = {
        "NODE9.LST": binary,
        "POINT5.LST": (b"CRONLY.ZIP needleword one\rNEXT.ZIP two\r" * 3 + b"\r\n"
                       + b"NUL.ZIP \0needleword hidden\r\nBELL.ZIP \x07\x1b[2Jneedleword\x0c\r\n"),
        "USA.LST": huge_line,
        "EMPTY.LST": b"",
        "LAST.LST": b"\x1a" + files([b"HIDDEN.ZIP"], b"needleword after Ctrl-Z"),
    }
    areas = dict(AREAS)
    areas[8] = ("ADIR", "2:8/8", "A directory", "N")
    areas[9] = ("APIPE", "2:9/9", "A named pipe", "N")
    areas[10] = ("EMPTY.LST", "2:10/10", "An empty list", "N")
    inst = dc.Installation(areas=areas, file_lists=lists)
    os.mkdir(os.path.join(inst.dir("lists"), "ADIR"))
    os.mkfifo(os.path.join(inst.dir("lists"), "APIPE"))
    door = session(inst)
    before = status_address(door)
    started = time.time()
    # The kit's line input takes printable characters only and at most 15.
    search(door, b"m", b"\x01needle\x02word\x1bxxxxxxxxxxxxxxxx")
    door.expect("Do You Want To Search For")
    checks.check("> NEEDLEWORDXXXXX [Y/n]" in door.text(), "M: the keyword at its 15 characters",
                 door.text())
    door.expect("Any Key To Continue", timeout=20)
    back_at_menu(door, "M bad lists", before)
    search(door, b"m", b"needleword")
    door.expect("Any Key To Continue", timeout=20)
    text = door.text()
    checks.check(time.time() - started < 20, "M: broken lists, a directory and a pipe do not stall")
    rows = [(r[:12].strip(), r[13:26].strip(), r[27:].rstrip()) for r in door.screen.display
            if re.match(r"\S+\s+\d+:\d+/", r)]
    shown_rest = ("NEEDLEWORD ONE NEXT.ZIP TWO CRONLY.ZIP " * 3)[:51].rstrip()
    checks.check(("CRONLY.ZIP", "2:250/9.5", shown_rest) in rows,
                 "M: CRs without LF keep one line, shown with blanks", rows)
    checks.check(any(name == "BELL.ZIP" and "[2JNEEDLEWORD" in rest for name, _, rest in rows),
                 "M: control bytes of a list are shown as blanks", rows)
    checks.check(not any(name in ("NUL.ZIP", "HIDDEN.ZIP") for name, _, _ in rows),
                 "M: nothing after a NUL or a Ctrl-Z", rows)
    checks.check(any(addr == "1:100/2" for _, addr, _ in rows),
                 "M: the keyword found in a 50 MB line", rows)
    tail = door.raw[door.raw.rfind(b"Searching"):]
    checks.check(b"\x07" not in tail and b"\x0c" not in tail and b"\x1b[2JNEEDLE" not in tail,
                 "M: no bell, form feed or screen clear from the list reaches the caller")
    back_at_menu(door, "M bad lists", before)
    search(door, b"f", b"zip")
    door.expect("Any Key To Continue", timeout=20)
    checks.check("Files Found Matching ZIP" in door.text(), "F: over broken lists", door.text())
    back_at_menu(door, "F bad lists", before)
    end_session(door, "bad lists")


def carrier_lost_mid_search():
    # A caller who hangs up at a page prompt ends the session through the
    # kit; the user record is still stored.
    lists = {"NODE9.LST": files([b"A%02d.ZIP" % i for i in range(30)], b"doom")}
    for key in (b"k", b"m", b"f"):
        inst = dc.Installation(areas=AREAS, file_lists=lists)
        door = session(inst)
        search(door, key, b"doom" if key != b"f" else b"a")
        door.expect("Continue Listing Files [Y/n]")
        door.hang_up()
        label = "%s: carrier lost at a page prompt" % key.decode().upper()
        checks.check(door.finish() == 2, label + ": exit code 2")
        users = [r for r in inst.user_records() if r.get("USERNAME") == "JOHN CALLER"]
        checks.check(len(users) == 1, label + ": the caller's record stored", inst.user_records())


for case in (keyword_pages, keyword_declined_and_not_found, multi_node_over_every_system,
             multi_node_declined_stops_everything, file_name_pages_and_texts, bad_lists,
             carrier_lost_mid_search):
    checks.run(case)
checks.done()
