#!/usr/bin/python3
"""Draws the door's screen files (CP437 ANSI, 80 columns; RIPscrip for RIP
callers) into this folder. The files are shipped as they are; run this
again only to redraw them after changing the texts below. Sysops edit the
.ANS/.RIP files themselves with any ANSI or RIP editor.

RESTMENU.ANS keeps to rows 1-18: the door draws its status window on
rows 19-22 below it."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ESC = "\x1b"
# PC colours to ANSI: (SGR colour, bold)
PC = {0: (0, 0), 1: (4, 0), 2: (2, 0), 3: (6, 0), 4: (1, 0), 5: (5, 0), 6: (3, 0), 7: (7, 0),
      8: (0, 1), 9: (4, 1), 10: (2, 1), 11: (6, 1), 12: (1, 1), 13: (5, 1), 14: (3, 1), 15: (7, 1)}
H, V, TL, TR, BL, BR = "\xcd", "\xba", "\xc9", "\xbb", "\xc8", "\xbc"
SH, SV = "\xc4", "\xb3"
SHADE = "\xb0\xb1\xb2\xdb"


def colour(fg, bg=0):
    code, bold = PC[fg]
    return "%s[0;%s3%d;4%dm" % (ESC, "1;" if bold else "", code, PC[bg][0])


def at(row, column):
    return "%s[%d;%dH" % (ESC, row, column)


class Canvas:
    """Rows of text with colour runs; written as ANSI with cursor moves."""

    def __init__(self):
        self.out = [colour(7) + ESC + "[2J" + at(1, 1)]

    def put(self, row, column, text, fg=7, bg=0):
        assert column + len(text) - 1 <= 80, (row, text)
        self.out.append(at(row, column) + colour(fg, bg) + text)

    def box(self, top, left, bottom, right, fg, bg=0, title=None, title_fg=15):
        width = right - left - 1
        self.put(top, left, TL + H * width + TR, fg, bg)
        for row in range(top + 1, bottom):
            self.put(row, left, V, fg, bg)
            self.put(row, left + 1, " " * width, fg, bg)
            self.put(row, right, V, fg, bg)
        self.put(bottom, left, BL + H * width + BR, fg, bg)
        if title:
            text = " " + title + " "
            self.put(top, left + (width + 2 - len(text)) // 2, text, title_fg, bg)

    def key(self, row, column, key, label, key_fg=14, label_fg=11, bg=0):
        self.put(row, column, "(", 8, bg)
        self.put(row, column + 1, key, key_fg, bg)
        self.put(row, column + 2, ")", 8, bg)
        self.put(row, column + 4, label, label_fg, bg)

    def save(self, name, end_row):
        data = "".join(self.out) + colour(7) + at(end_row, 1)
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data.encode("latin-1"))


def banner(c, row, text):
    """The product's title between shaded bars across the screen."""
    left = SHADE[0] * 4 + SHADE[1] * 4 + SHADE[2] * 4 + SHADE[3] * 3
    right = SHADE[3] * 3 + SHADE[2] * 4 + SHADE[1] * 4 + SHADE[0] * 4
    middle = text.center(80 - 2 - len(left) - len(right))
    c.put(row, 2, left, 9)
    c.put(row, 2 + len(left), middle, 15, 1)
    c.put(row, 2 + len(left) + len(middle), right, 9)


def restmenu():
    c = Canvas()
    banner(c, 1, "FREQ MOXEL  \xfe  FILE REQUESTS")
    c.put(2, 2, "Ask other FidoNet systems for their files".center(78), 3)
    c.box(3, 2, 17, 79, 9, 0, "MAIN MENU", 14)
    c.put(5, 6, "The request queue", 15)
    c.put(5, 44, "The remote systems", 15)
    c.put(6, 6, SH * 17, 8)
    c.put(6, 44, SH * 18, 8)
    c.key(7, 6, "A", "Add Files To FREQ Queue")
    c.key(8, 6, "G", "Generate File Requests")
    c.key(9, 6, "E", "Edit The FREQ Queue")
    c.key(10, 6, "S", "Show The FREQ Queue")
    c.key(11, 6, "P", "Purge The FREQ Queue")
    c.key(7, 44, "L", "Look At Node's File List")
    c.key(8, 44, "C", "Change Node Address")
    c.key(9, 44, "<", "Previous Node")
    c.key(10, 44, ">", "Next Node")
    c.put(13, 6, "Searches", 15)
    c.put(13, 44, "This door", 15)
    c.key(14, 6, "K", "Keyword Text Search")
    c.key(15, 6, "F", "Filename Wildcard Search")
    c.key(16, 6, "M", "Multi Node Text Search")
    c.key(14, 44, "H", "Help Screen")
    c.key(15, 44, "*", "RIP / ANSI Graphics")
    c.key(16, 44, "Q", "Quit To The BBS", 12, 11)
    c.put(18, 2, "Press a key".center(78), 8)
    c.save("RESTMENU.ANS", 18)


def bulletin():
    c = Canvas()
    banner(c, 1, "WELCOME TO FREQ MOXEL")
    c.box(3, 6, 20, 75, 3, 0, "BULLETIN", 14)
    lines = [
        (15, "Files from other systems, delivered to you."),
        (7, ""),
        (7, "This door lets you request files from the FidoNet systems"),
        (7, "this BBS exchanges mail with. Choose a system, look through"),
        (7, "its file list or search it, and put up to three files in your"),
        (7, "request queue. Generate the requests and the mailer asks the"),
        (7, "other system for them at the next mail session."),
        (7, ""),
        (7, "Each file that arrives is copied to our download area, and"),
        (7, "you get a message telling you where to find it."),
        (7, ""),
        (14, "Requests are limited per caller and per day; files that do"),
        (14, "not arrive within a few days are given up."),
    ]
    for i, (fg, text) in enumerate(lines):
        c.put(5 + i, 10, text.ljust(62), fg)
    c.put(22, 2, "Press any key to go on".center(78), 11)
    c.save("BULLETIN.ANS", 23)


def help_screen():
    c = Canvas()
    banner(c, 1, "FREQ MOXEL HELP")
    c.box(3, 2, 22, 79, 2, 0, "THE KEYS OF THE MAIN MENU", 14)
    keys = [
        ("A", "Add files to the queue: type the name as the file list shows it."),
        ("G", "Generate requests for every queued file (within today's limit)."),
        ("E", "Edit the queue: take single files out of it again."),
        ("S", "Show the queue; P purges it after asking you."),
        ("L", "Look at the current system's file list, page by page."),
        ("K", "Keyword search in the current system's file list."),
        ("F", "Filename search with DOS wildcards (* and ?) in every list."),
        ("M", "Multi node search: a keyword in the lists of all systems."),
        ("C", "Change the current system: choose it by number from the list."),
        ("<", "Step to the previous system; > steps to the next one."),
        ("*", "Switch between RIP graphics and ANSI screens."),
        ("Q", "Quit to the BBS (you are offered requests for queued files)."),
    ]
    for i, (key, text) in enumerate(keys):
        c.put(5 + i, 5, key, 14)
        c.put(5 + i, 7, SV, 8)
        c.put(5 + i, 9, text.ljust(68), 7)
    c.put(18, 5, "The status window shows the system you are working with and the", 3)
    c.put(19, 5, "minutes you have left. Requested files reach you as messages.", 3)
    c.put(23, 2, "Press any key for the menu".center(78), 11)
    c.save("MOXEHELP.ANS", 24)


def mega(n):
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return digits[n // 36] + digits[n % 36]


def rip_screen(name, title, lines):
    """A RIPscrip page: a framed window with a title bar and text lines."""
    out = ["!|*|w0000270N12|c0F|W00\n"]
    out.append("!|S0101|B0000" + mega(639) + mega(349) + "\n")           # blue backdrop
    out.append("!|S0107|B0A0A" + mega(629) + "1E\n")                     # title bar
    out.append("!|c0F|R0A0A" + mega(629) + mega(339) + "\n")             # frame
    out.append("!|Y02000200|c0E|@" + mega(20) + "0M" + title + "\n")
    y = 60
    for colour_code, text in lines:
        out.append("!|Y00000100|c%s|@0U%s%s\n" % (colour_code, mega(y), text))
        y += 16
    out.append("!|Y00000100|c0B|@0U" + mega(320) + "Press any key\n")
    out.append("!|#|#|#\n")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write("".join(out).replace("\n", "\r\n").encode("latin-1"))


restmenu()
bulletin()
help_screen()
rip_screen("BULLETIN.RIP", "WELCOME TO FREQ MOXEL", [
    ("0F", "Files from other FidoNet systems, delivered to you."),
    ("07", "Choose a system, look through its file list or search it,"),
    ("07", "and put up to three files in your request queue."),
    ("07", "Generate the requests: the mailer asks the other system"),
    ("07", "for them at the next mail session."),
    ("07", "Each file that arrives is copied to our download area,"),
    ("07", "and a message tells you where to find it."),
    ("0E", "Requests are limited per caller and per day."),
])
rip_screen("MOXEHELP.RIP", "FREQ MOXEL HELP", [
    ("0F", "Click a button or press its key."),
    ("07", "A adds files to the queue, G generates the requests,"),
    ("07", "E edits the queue, S shows it and P purges it."),
    ("07", "L shows the current system's file list."),
    ("07", "K searches it, F searches file names in every list,"),
    ("07", "M searches a keyword in the lists of all systems."),
    ("07", "C changes the system, < and > step through them."),
    ("07", "* switches between RIP and ANSI, Q quits to the BBS."),
])
