#!/usr/bin/python3
"""The request queue as callers use it, through the built door over its
stdio link: A (add), L (list), E (edit), P (purge), S (show), G (generate)
and the log-off offer. What the door wrote is read back by independent
means: the *.MSG files byte for byte, FILES and USERS through Perl's XBase
(records and index order), the log lines, and crashmail packing the
requests."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import queue_peers as qp  # noqa: E402

dc = qp.dc
checks = qp.start_checks()

OWN = "2:250/1"
LONG_LINE = ("GAMES.ZIP    123456  12-01-26  A bundle of games for everyone, with a description "
             "longer than a list line keeps")
NODE9 = ("=== Nine Lives BBS: all files ===\r\n" + LONG_LINE + "\r\n"
         "                                 | the description goes on here\r\n"
         "UTIL.ZIP      54321  11-30-26  Utilities\r\n"
         " INDENT.ZIP  not a file line\r\n"
         "SAME.ZIP  the same name twice: the first line counts\r\n"
         "SAME.ZIP  second\r\n").encode("cp437")
LISTS = {"NODE9.LST": NODE9, "POINT5.LST": b"POINT.ZIP  1000  from the point\r\n",
         "USA.LST": b"YANK.ZIP  2000  from across the pond\n"}


def installation(**paths):
    inst = qp.installation(file_lists=LISTS, paths=paths or None)
    return inst


def files_records(inst):
    return qp.live_records(inst.bbs, "FILES")


def check_tables_order(inst, label):
    qp.check_index_order(checks, inst.bbs, "FILES", "FILES.CDX", "F_NAME_TAG", 0,
                         label + ": F_NAME_TAG order")
    qp.check_index_order(checks, inst.bbs, "USERS", "USERS.CDX", "USERNAME_T", 0,
                         label + ": USERNAME_TAG order")


def add_show_generate():
    inst = installation()
    door = inst.start("stdio", name="John Caller")
    qp.reach_menu(door)
    before = qp.menu_draws(door)
    door.send(b"A")
    door.expect("Hit [ENTER] At The Prompt To Quit.")
    door.expect("File From 2:250/9 To Add To FREQ Queue:")
    door.send(b"games.zip\r")
    door.expect("GAMES.ZIP Has Been Added To The FREQ Queue.")
    door.expect("Do You Want To Add Another File To The FREQ Queue [Y/n]")
    door.send(b"x\r")  # x is ignored, Enter is yes
    door.expect("To Add To FREQ Queue:")
    door.send(b"games\r")  # a prefix of a listed name
    door.expect("GAMES Was Not Found On FREQ List For This Address.")
    door.expect("Do You Want To Add Another File To Queue [Y/n]")
    door.send(b"Y")
    door.send(b"indent.zip\r")
    door.expect("INDENT.ZIP Was Not Found")
    door.send(b"y")
    door.send(b"Util.Zip\r")
    door.expect("UTIL.ZIP Has Been Added To The FREQ Queue.")
    door.send(b"N")
    qp.wait_menu(door, before)
    checks.check(b"\x1b[" in door.raw, "A: colours reach the caller as ANSI")

    before = qp.menu_draws(door)
    mark = len(door.raw)
    door.send(b"s")
    door.expect("The FREQ Queue Contains The Following File(s).")
    door.expect("Any Key To Continue [")
    screen = door.text()
    checks.check(b"\n\r\n\rAny Key To Continue [" in door.raw[mark:],
                 "S: the key prompt after an empty line")
    checks.check("FILE 1:" in screen and LONG_LINE[:79] in screen, "S: first list line, cut at 79",
                 screen)
    checks.check(LONG_LINE[:80] not in screen, "S: not more than 79 characters")
    checks.check("FILE 2:" in screen and "UTIL.ZIP      54321  11-30-26  Utilities" in screen,
                 "S: second list line")
    door.send(b" ")
    qp.wait_menu(door, before)

    screen = qp.generate(door)
    checks.check("\u2524 FREQ WINDOW \u251c" in screen, "G: window title", screen)
    checks.check("GENERATING FREQs..." in screen, "G: bottom line")
    checks.check("UTIL.ZIP     Will Be FREQed From 2:250/9" in screen, "G: last entry's line")
    checks.check("2 File(s) Will Be FREQed At Log Off And You" in screen, "G: closing count")
    checks.check("Will Be Notified By E-Mail Upon Their Arrival...." in screen, "G: notified")

    # The queue is empty now: G says so, without a window.
    before = qp.menu_draws(door)
    door.send(b"g")
    door.expect("There Are No Files In The FREQ Queue. (A)dd Some Files!")
    door.send(b" ")
    qp.wait_menu(door, before)
    door.send(b"q")
    checks.check(door.finish() == 12, "Q: exit code 12")
    checks.check("You are about to log out" not in door.text(), "Q: no offer for an empty queue")

    msgs = qp.messages(inst.dir("netmail"))
    checks.check(sorted(msgs) == [1, 2], "two messages, numbered 1 and 2", sorted(msgs))
    for number, name in ((1, "GAMES.ZIP"), (2, "UTIL.ZIP")):
        if number in msgs:
            qp.check_request_message(checks, msgs[number], number, OWN, "2:250/9", name, "N",
                                     "%d.MSG byte for byte (crash request to 2:250/9)" % number)
    today = str(qp.day_number())
    records = files_records(inst)
    checks.check(records == [["GAMES.ZIP", LONG_LINE[:79], "JOHN CALLER", today],
                             ["UTIL.ZIP", "UTIL.ZIP      54321  11-30-26  Utilities",
                              "JOHN CALLER", today]], "FILES: one record per request", records)
    users = qp.live_records(inst.bbs, "USERS")
    checks.check(users == [["JOHN CALLER", str(qp.date_code()), "2", "2", today, qp.date_text()]],
                 "USERS: two requests today and in all", users)
    check_tables_order(inst, "add/generate")
    log = qp.request_log_lines(inst.log_text())
    checks.check(log == [("GAMES.ZIP", "2:250/9"), ("UTIL.ZIP", "2:250/9")],
                 "log: one line per request", log)


def three_systems_full_queue_and_crashmail():
    inst = installation()
    door = inst.start("stdio", name="Mary Smith")
    qp.reach_menu(door)
    qp.add_files(door, [b"same.zip"])
    qp.choose_area(door, 2)
    qp.add_files(door, [b"point.zip"])
    qp.choose_area(door, 3)
    before = qp.menu_draws(door)
    door.send(b"a")
    door.expect("File From 1:100/2 To Add")
    door.send(b"yank.zip\r")
    door.expect("YANK.ZIP Has Been Added To Restore Queue.")
    door.expect("Queue Is Full, Files Must Be FREQ'ed!")
    door.expect("Any Key To Continue[")
    door.send(b" ")
    qp.wait_menu(door, before)
    # Full: A still asks and searches, a found name only hears it is full.
    before = qp.menu_draws(door)
    door.send(b"a")
    door.expect("To Add To FREQ Queue:")
    mark = len(door.raw)
    door.send(b"yank.zip\r")
    door.expect("Queue Is Full, Files Must Be FREQ'ed!")
    checks.check(b"Has Been Added" not in door.raw[mark:], "full: nothing added")
    door.send(b" ")
    qp.wait_menu(door, before)
    screen = qp.generate(door)
    checks.check("3 File(s) Will Be FREQed" in screen, "three systems: three requests", screen)
    door.send(b"q")
    checks.check(door.finish() == 12, "three systems: exit 12")

    msgs = qp.messages(inst.dir("netmail"))
    expected = [(1, "SAME.ZIP", "2:250/9", "N"), (2, "POINT.ZIP", "2:250/9.5", "Y"),
                (3, "YANK.ZIP", "1:100/2", "N")]
    for number, name, address, hold in expected:
        if checks.check(number in msgs, "%d.MSG written" % number):
            qp.check_request_message(checks, msgs[number], number, OWN, address, name, hold,
                                     "%d.MSG byte for byte (%s, hold %s)" % (number, address, hold))
    records = files_records(inst)
    checks.check([r[:3] for r in records] ==
                 [["SAME.ZIP", "SAME.ZIP  the same name twice: the first line counts", "MARY SMITH"],
                  ["POINT.ZIP", "POINT.ZIP  1000  from the point", "MARY SMITH"],
                  ["YANK.ZIP", "YANK.ZIP  2000  from across the pond", "MARY SMITH"]],
                 "FILES: each entry with its own list line", records)
    check_tables_order(inst, "three systems")
    log = qp.request_log_lines(inst.log_text())
    checks.check(log == [(n, a) for _, n, a, _ in expected], "log: each from its address", log)

    packed = qp.crashmail_pack([msgs[n] for n in sorted(msgs)], OWN,
                               [("1:*/*.*", "1:100/2"), ("2:*/*.*", "2:250/9")])
    if packed is None:
        print("skipped: crashmail is not installed (packing not checked)")
        return
    by_subject = {p[0]: p for p in packed}
    checks.check(sorted(by_subject) == ["POINT.ZIP", "SAME.ZIP", "YANK.ZIP"] and len(packed) == 3,
                 "crashmail packed each request once", [p[:4] for p in packed])
    for name, flow, kludge in (("SAME.ZIP", ".cut", None), ("POINT.ZIP", ".hut", b"\x01TOPT 5\r\n"),
                               ("YANK.ZIP", ".cut", b"\x01INTL 1:100/2.0 2:250/1.0\r\n")):
        p = by_subject.get(name)
        if not checks.check(p is not None, "crashmail: %s packed" % name):
            continue
        checks.check(p[1] == "System Operator" and p[2] == "FREQ MOXEL",
                     "crashmail: %s to System Operator from FREQ MOXEL" % name, p[:3])
        checks.check(p[5] == flow, "crashmail: %s goes %s" % (name, flow), p[5])
        checks.check(p[4].endswith(qp.REQUEST_BODY) or qp.REQUEST_BODY in p[4],
                     "crashmail: %s body" % name, p[4])
        if kludge:
            checks.check(kludge in p[4], "crashmail: %s carries %r" % (name, kludge), p[4])


def edit_purge_show():
    inst = installation()
    door = inst.start("stdio")
    qp.reach_menu(door)

    def dialogue(k, texts, answer, label):
        before = qp.menu_draws(door)
        door.send(k)
        for t in texts:
            door.expect(t)
        door.send(answer)
        if answer:
            qp.wait_menu(door, before)
        checks.check(True, label)

    dialogue(b"e", ["The FREQ Queue Is Empty!", "Any Key To Continue ["], b" ", "E: empty queue")
    dialogue(b"p", ["There Are No Files In The FREQ Queue!"], b" ", "P: empty queue")
    qp.add_files(door, [b"games.zip"])
    # One file: Enter keeps it.
    dialogue(b"E", ["The Following File Is In The FREQ Queue", "File Name: GAMES.ZIP",
                    "Remove GAMES.ZIP From The Queue [N/y]"], b"\r", "E one: Enter keeps")
    # Y removes it and the same call reports the empty queue.
    before = qp.menu_draws(door)
    door.send(b"e")
    door.expect("Remove GAMES.ZIP From The Queue [N/y]")
    door.send(b"y")
    door.expect("GAMES.ZIP Has Been Removed From The Queue")
    door.send(b" ")
    door.expect("The FREQ Queue Is Empty!")
    door.send(b" ")
    qp.wait_menu(door, before)
    checks.check(True, "E one: Y removes, then the empty-queue text")

    qp.add_files(door, [b"games.zip", b"util.zip"])
    qp.choose_area(door, 2)
    qp.add_files(door, [b"point.zip"])
    before = qp.menu_draws(door)
    door.send(b"e")
    door.expect("File Number 3: POINT.ZIP")
    door.expect("Type Number Of File To Remove From Queue Or Q To Quit")
    door.send(b"7x3")  # others ignored; 3 reads "Form", as callers know it
    door.expect("POINT.ZIP Has Been Removed Form The Queue")
    mark = len(door.raw)
    door.send(b" ")
    checks.check(door.wait_raw(b"Type Number Of File", since=mark) and b"File Number 3" not in door.raw[mark:]
                 and b"UTIL.ZIP" in door.raw[mark:], "E three: two left after 3")
    door.send(b"1")
    door.expect("GAMES.ZIP Has Been Removed From The Queue")
    door.send(b" ")
    door.expect("The Following File Is In The FREQ Queue")
    door.expect("File Name: UTIL.ZIP")
    door.send(b"n")
    qp.wait_menu(door, before)

    qp.add_files(door, [b"point.zip", b"point.zip"])  # area 2 current: same name twice
    before = qp.menu_draws(door)
    door.send(b"e")
    door.expect("File Number 3: POINT.ZIP")
    door.send(b"1")  # the others move down with their own fields
    door.expect("UTIL.ZIP Has Been Removed From The Queue")
    mark = len(door.raw)
    door.send(b" ")
    door.wait_raw(b"Type Number Of File", since=mark)
    checks.check("File Number 1: POINT.ZIP" in door.text() and "File Number 3" not in door.text(),
                 "E: later entries moved down", door.text())
    door.send(b"q")
    qp.wait_menu(door, before)
    dialogue(b"S", ["FILE 2:", "Any Key To Continue ["], b" ", "S after edits")
    # P: N, n and Enter keep the queue.
    for answer in (b"N", b"n", b"\r"):
        dialogue(b"p", ["Warning! This Will Remove All Files From The FREQ Queue!",
                        "Do You Want To Continue [N/y]"], answer, "P: %r keeps" % answer)
    before = qp.menu_draws(door)
    door.send(b"s")
    door.expect("FILE 2:")
    door.expect("Any Key To Continue [")
    shown = door.text()
    door.send(b" ")
    qp.wait_menu(door, before)
    checks.check(shown.count("POINT.ZIP") == 2 and "FILE 3:" not in shown, "P: queue kept", shown)
    dialogue(b"P", ["Do You Want To Continue [N/y]"], b"", "P: asked")
    door.send(b"Y")
    door.expect("The FREQ Queue Has Been Purged Of All Files")
    door.expect("Any Key To Continue [")
    before = qp.menu_draws(door)
    door.send(b" ")
    qp.wait_menu(door, before)
    before = qp.menu_draws(door)
    door.send(b"s")
    door.expect("The FREQ Queue Contains The Following File(s).")
    door.expect("Any Key To Continue [")
    checks.check("FILE 1:" not in door.text(), "S after P: heading and prompt only")
    door.send(b" ")
    qp.wait_menu(door, before)
    door.send(b"q")
    checks.check(door.finish() == 12, "edit/purge/show: exit 12 with an empty queue")
    checks.check(qp.messages(inst.dir("netmail")) == {}, "edit/purge/show: no message written")
    checks.check(files_records(inst) == [], "edit/purge/show: no FILES record")


def show_list_paged_and_missing():
    lines = "".join("LINE%02d.ZIP  line %d\r\n" % (i, i) for i in range(1, 31)).encode()
    inst = qp.installation(file_lists={"NODE9.LST": lines})
    door = inst.start("stdio", drop="door.sys", screen_length=10)
    qp.reach_menu(door)
    before = qp.menu_draws(door)
    door.send(b"l")
    door.expect("More: (C)ontinue, (S)top, (N)on-stop?")
    checks.check("LINE09.ZIP" in door.text() and "LINE10.ZIP" not in door.text(),
                 "L: paged at the caller's own length", door.text())
    door.send(b"n")
    checks.check(door.wait_raw(b"LINE30.ZIP"), "L: non-stop shows the rest")
    door.expect("Any Key To Continue [")
    checks.check("LINE30.ZIP" in door.text() and "FILE AREA NUMBER" not in door.text(),
                 "L: the list's end stays readable until a key", door.text())
    door.send(b" ")
    qp.wait_menu(door, before)
    checks.check(True, "L: back to the menu after the key")
    # Other screens are not paged again: the queue's S shows no prompt.
    qp.add_files(door, [b"line30.zip"])
    qp.choose_area(door, 2)  # POINT5.LST does not exist here
    before = qp.menu_draws(door)
    door.send(b"L")
    door.expect("Systems ASCII File List C:\\LISTS\\ Is Missing!")
    door.expect("Correct Your Paths In MOXELCFG.EXE....")
    door.expect("Any Key To Continue")
    door.send(b"x")
    qp.wait_menu(door, before)
    door.send(b"q")
    door.expect("You are about to log out with 1 file(s) still in the Request Queue")
    door.send(b"n")
    checks.check(door.finish() == 12, "L: exit after N at the offer")
    checks.check(qp.messages(inst.dir("netmail")) == {}, "offer answered N: nothing requested")
    checks.check(qp.live_records(inst.bbs, "FILES") == [], "offer answered N: no record")


def log_off_offer_generates():
    for answer in (b"G", b"y"):
        inst = installation()
        door = inst.start("stdio", name="Ann Other")
        qp.reach_menu(door)
        qp.add_files(door, [b"util.zip"])
        door.send(b"q")
        door.expect("MOXEL FILE REQUEST SYSTEM NOTICE:")
        door.expect("You are about to log out with 1 file(s) still in the Request Queue")
        door.expect("Would you like to (G)enerate a request to the remote system for them?")
        door.expect("(Y)es (N)o")
        door.send(b"x" + answer)
        door.expect("1 File(s) Will Be FREQed At Log Off And You")
        door.send(b" ")
        code = door.finish()
        label = "log-off %r" % answer
        checks.check(code == 12, label + ": exit 12", code)
        msgs = qp.messages(inst.dir("netmail"))
        checks.check(sorted(msgs) == [1], label + ": one message", sorted(msgs))
        if 1 in msgs:
            qp.check_request_message(checks, msgs[1], 1, OWN, "2:250/9", "UTIL.ZIP", "N",
                                     label + ": message bytes")
        checks.check([r[0] for r in qp.live_records(inst.bbs, "FILES")] == ["UTIL.ZIP"],
                     label + ": one record")
        users = qp.live_records(inst.bbs, "USERS")
        checks.check([u[:4] for u in users] == [["ANN OTHER", str(qp.date_code()), "1", "1"]],
                     label + ": USERS counts", users)


def rip_generation():
    # A RIP caller: G with an empty queue clears the RIP screen first; with
    # files, the RIP screen is reset and the text window opened before the
    # FREQ WINDOW is drawn.
    inst = installation()
    # The detection gives the terminal its pause to answer: not scaled away.
    door = inst.start("stdio", env={"FREQ_WAIT_SCALE": "0.2"})
    door.wait_raw(b"$RIPVER$")
    door.send(b"RIPSCRIP015400")
    door.expect("CHOOSE NETWORK ADDRESS")
    door.send(b"1\r")
    qp.wait_menu(door, 0)
    before, mark = qp.menu_draws(door), len(door.raw)
    door.send(b"g")
    door.expect("There Are No Files In The FREQ Queue. (A)dd Some Files!")
    empty = door.raw[mark:]
    checks.check(b"\n\r\x0c\n\r!|*|\n\r" in empty and
                 empty.index(b"!|*|") < empty.index(b"There Are No Files"),
                 "RIP, empty queue: the RIP screen cleared first", empty)
    door.send(b" ")
    qp.wait_menu(door, before)
    qp.add_files(door, [b"util.zip"])
    mark = len(door.raw)
    screen = qp.generate(door)
    window = door.raw[mark:]
    opening = b"!|1K|*|w0000270N12|e\n\r"
    text_window = b"!|e\n\r!|H\n\r!|#|#|#\n\r"
    checks.check(opening in window and text_window in window and
                 window.index(text_window) < window.index(b"FREQ WINDOW"),
                 "RIP, G: reset and text window before the FREQ WINDOW", window[:300])
    checks.check("1 File(s) Will Be FREQed" in screen, "RIP, G: the request made", screen)
    door.send(b"q")
    checks.check(door.finish() == 12, "RIP: exit 12")
    checks.check(len(qp.messages(inst.dir("netmail"))) == 1, "RIP: one message")


def long_caller_name():
    # The kit gives at most 35 characters of the caller's name; F_USER holds
    # 34, so the 35th is cut there (USERS keeps the whole name).
    name = "Bartholomew Maximilian Fitzgerald-X"
    inst = installation()
    door = inst.start("stdio", name=name)
    qp.reach_menu(door)
    qp.add_files(door, [b"util.zip"])
    qp.generate(door)
    door.send(b"q")
    checks.check(door.finish() == 12, "long name: exit 12")
    records = files_records(inst)
    checks.check([r[2] for r in records] == [name.upper()[:34]], "long name: F_USER cut to 34",
                 records)
    users = qp.live_records(inst.bbs, "USERS")
    checks.check([u[0] for u in users] == [name.upper()], "long name: USERNAME whole", users)


for case in (long_caller_name, rip_generation, add_show_generate, three_systems_full_queue_and_crashmail, edit_purge_show,
             show_list_paged_and_missing, log_off_offer_generates):
    checks.run(case)
checks.done()
