"""moxeread in a real pseudo-terminal: screens, keys, paths and bad input."""
import atexit
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

try:
    import pyte  # noqa: F401
except ImportError:
    print("python3-pyte is not installed: skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import (BLACK, LIGHT_CYAN, LIGHT_GREY, RED, RESTORE, WHITE,  # noqa: E402
                              YELLOW, Session)

BIN = os.path.abspath(os.path.join(os.environ.get("FREQ_BIN_DIR", "build/bin"), "moxeread"))
SOURCE = os.path.abspath(os.environ.get("FREQ_SOURCE_DIR", "."))


_scratch_dirs = []


def scratch():
    path = tempfile.mkdtemp(prefix="moxeread-")
    _scratch_dirs.append(path)
    return path


@atexit.register
def _remove_scratch_dirs():
    for path in _scratch_dirs:
        shutil.rmtree(path, ignore_errors=True)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def numbered(count):
    return "".join(f"line {i:02d}\n" for i in range(1, count + 1))


def page(first, last):
    """Main window rows showing lines first..last, blank rows after."""
    rows = [f"line {i:02d}".ljust(78) for i in range(first, last + 1)]
    return rows + [" " * 78] * (17 - len(rows))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def end_normally(session):
    rc, err = session.finish()
    check(rc == 0, f"exit status {rc}, stderr {err!r}")
    check(session.ended_restored(), "terminal not restored")
    check(not session.garbage(), f"stray bytes: {session.garbage()[:10]}")


def viewing(session):
    """Waits for the first page of the viewed file."""
    return session.wait_frames(4)


# --------------------------------------------------------------- screens

def test_default_document_and_layout():
    d = scratch()
    shutil.copy(os.path.join(SOURCE, "MOXETAPE.DOC"), os.path.join(d, "MOXETAPE.DOC"))
    s = Session(BIN, [], d)
    f = viewing(s)
    path = os.path.join(os.path.realpath(d), "MOXETAPE.DOC")
    check(f.row(1) == "\u2552" + "\u2550" * 78 + "\u2555", f"top border {f.row(1)!r}")
    for r in (4, 22):
        check(f.row(r) == "\u251c" + "\u2500" * 78 + "\u2524", f"separator {r}")
    check(f.row(24) == "\u2514" + "\u2500" * 78 + "\u2518", "bottom border")
    for r in [r for r in range(2, 24) if r not in (4, 22)]:
        check(f.row(r, 1, 1) == "\u2502" and f.row(r, 80, 80) == "\u2502", f"side {r}")
    info = f.row(2, 3, 79).rstrip()
    check(info.startswith("Free Space( ") and info.endswith(f" ) Directory( {path} )"), info)
    size = os.path.getsize(os.path.join(d, "MOXETAPE.DOC"))
    check(f.row(3, 3, 79).rstrip() == f"Total Allocated In Directory( {size} )", f.row(3))
    check(f.row(23, 2, 79).rstrip() == f"Scrolling File: {path}", f.row(23))
    check(f.row(25) == "\u2191\u2193 PgUp PgDn ESC-Quit    MOXEREAD".ljust(80), f.row(25))
    with open(os.path.join(d, "MOXETAPE.DOC"), "rb") as doc:
        text = doc.read()
    # The guide shows whole: printable ASCII, no line cut at the edge.
    odd = [i for i, b in enumerate(text) if not (0x20 <= b < 0x7F or b == 0x0A)]
    check(not odd, f"bytes other than printable ASCII at {odd[:5]}")
    too_long = [n for n, line in enumerate(text.split(b"\n"), 1) if len(line) > 78]
    check(not too_long, f"lines wider than the window: {too_long[:5]}")
    lines = [line.ljust(78) for line in text.decode("ascii").split("\n")][:17]
    check(f.main_rows() == lines, "first page of the document")
    check(f.cursor == (5, 2), f"cursor {f.cursor}")
    # Colours: frame light grey on blue, texts as stated, key help line.
    expect = [((1, 1), LIGHT_GREY, "blue"), ((2, 3), YELLOW, "blue"),
              ((3, 3), LIGHT_CYAN, "blue"), ((5, 2), WHITE, "blue"),
              ((23, 2), YELLOW, "blue"), ((23, 18), WHITE, "blue"),
              ((25, 1), BLACK, "white"), ((25, 14), RED, "white"),
              ((25, 18), BLACK, "white"), ((25, 26), RED, "white"),
              ((25, 33), RED, "white"), ((25, 34), BLACK, "white"), ((12, 50), WHITE, "blue")]
    for (r, c), fg, bg in expect:
        check(f.colour(r, c) == (fg, bg), f"colour at {r},{c}: {f.colour(r, c)}")
    s.key("esc", frames=0)
    end_normally(s)
    check(s.frames[-2].colour(5, 4) == (BLACK, "white") and
          s.frames[-2].colour(5, 16) == (BLACK, "white") and
          s.frames[-2].colour(5, 17) == (WHITE, "blue"), "highlight at the end")
    check(s.frames[-2].row(5, 4, 16) == "MOXETAPE.DOC ", "listing at the end")


def test_wildcard_lists_in_name_order_and_views_first():
    d = scratch()
    for name in ("CHARLIE.TXT", "ALPHA.TXT", "BRAVO.TXT"):
        write(os.path.join(d, name), f"{name} text\n")
    write(os.path.join(d, "OTHER.DOC"), "not listed\n")
    s = Session(BIN, ["*.txt"], d)
    listing = s.wait_frames(3)
    names = [listing.row(r, 4, 16).rstrip() for r in range(5, 9)]
    check(names == ["ALPHA.TXT", "BRAVO.TXT", "CHARLIE.TXT", ""], f"listing {names}")
    check(listing.row(2, 3, 79).rstrip().endswith(os.path.realpath(d) + "/*.TXT )"),
          "completed path upper-cases a bare name")
    f = viewing(s)
    check(f.row(23, 2, 79).rstrip().endswith("/ALPHA.TXT"), f.row(23))
    check(f.main_rows()[0].rstrip() == "ALPHA.TXT text", f.main_rows()[0])
    s.key("esc", frames=0)
    end_normally(s)


def test_directory_first_views_nothing():
    d = scratch()
    os.mkdir(os.path.join(d, "AAA"))
    write(os.path.join(d, "BBB.TXT"), "text\n")
    s = Session(BIN, ["*.*"], d)
    end_normally(s)
    check(not any("Scrolling File" in f.row(23) for f in s.frames), "something was viewed")
    check(s.frames[2].row(5, 4, 16) == "AAA          " and "D" in s.frames[2].row(5),
          s.frames[2].row(5))


# ------------------------------------------------------------------ keys

def paging_session(keys_named):
    d = scratch()
    write(os.path.join(d, "FORTY.TXT"), numbered(40))
    s = Session(BIN, ["FORTY.TXT"], d)
    first = viewing(s)
    check(first.main_rows() == page(1, 17), "first page")
    steps = [(1, 17, 18, 34), (18, 34, 35, 40), (35, 40, 35, 40), (35, 40, 18, 34)]
    for (key, (_, _, lo, hi)) in zip(keys_named, steps):
        f = s.key(key)
        check(f.main_rows() == page(lo, hi), f"after {key!r}: want {lo}-{hi}")
        check(f.cursor == (5, 2), f"cursor after {key!r}: {f.cursor}")
    return s


def test_paging_forty_lines():
    s = paging_session(["pgdn", "pgdn", "pgdn", "pgup"])
    s.key("esc", frames=0)
    end_normally(s)


def test_plain_keys_act_like_cursor_keys():
    s = paging_session(["Q", "Q", "Q", "I"])
    f = s.key("P")
    check(f.cursor == (6, 2), "P moves down")
    f = s.key("H")
    check(f.cursor == (5, 2), "H moves up")
    s.key("h")  # lower case is no key here
    s.key("=", frames=0)
    end_normally(s)


def test_up_on_first_and_down_on_last_line():
    d = scratch()
    write(os.path.join(d, "FORTY.TXT"), numbered(40))
    s = Session(BIN, ["FORTY.TXT"], d)
    viewing(s)
    f = s.key("up")
    check(f.main_rows() == page(1, 17) and f.cursor == (5, 2), "up on the first line")
    for _ in range(16):
        f = s.key("down_app")
    check(f.cursor == (21, 2) and f.main_rows() == page(1, 17), "cursor to the bottom row")
    for _ in range(23):
        f = s.key("down")
    check(f.main_rows() == page(24, 40) and f.cursor == (21, 2), "scrolled to the end")
    f = s.key("down")
    check(f.main_rows() == page(24, 40) and f.cursor == (21, 2), "down on the last line")
    for _ in range(16):
        f = s.key("up_app")
    f = s.key("up")
    check(f.main_rows() == page(23, 39) and f.cursor == (5, 2), "scrolled back one line")
    for key in ("right", "f1", "ctrl_up", "x", "\r"):
        f = s.key(key)
        check(f.main_rows() == page(23, 39), f"{key!r} is ignored")
    s.key("f3", frames=0)
    end_normally(s)


def test_short_file_and_other_end_keys():
    for end_key in (b"\x1b", b"\x1b[13~", b"\x1bOR", b"="):
        d = scratch()
        write(os.path.join(d, "SHORT.TXT"), numbered(5))
        s = Session(BIN, ["SHORT.TXT"], d)
        viewing(s)
        f = s.key("pgdn")
        check(f.main_rows() == page(1, 5), "PgDn on a short file")
        f = s.key("down")
        f = s.key("pgup")
        check(f.main_rows() == page(1, 5) and f.cursor == (5, 2), "PgUp on a short file")
        s.key(end_key, frames=0)
        end_normally(s)


# ----------------------------------------------------------------- lines

def test_two_second_time_steps():
    d = scratch()
    path = os.path.join(d, "TIME.TXT")
    write(path, "x\n")
    subprocess.run(["touch", "-d", "2023-06-07 10:20:31", path], check=True,
                   env={"TZ": "UTC", "PATH": "/usr/bin:/bin"})
    os.chmod(path, 0o444)
    s = Session(BIN, ["TIME.TXT"], d)
    listing = s.wait_frames(3)
    want = "TIME.TXT            2 10:20:30 06/07/123 RA"
    check(listing.row(5, 4, 79).rstrip() == want, repr(listing.row(5, 4, 79)))
    s.key("esc", frames=0)
    end_normally(s)


def test_long_line_in_pieces_and_cut():
    d = scratch()
    long_line = "".join(chr(ord("a") + i % 26) for i in range(300))
    write(os.path.join(d, "LONG.TXT"), long_line + "\n\tafter\n")
    s = Session(BIN, ["LONG.TXT"], d)
    rows = viewing(s).main_rows()
    check(rows[0] == long_line[:78], "first piece cut at the edge")
    check(rows[1] == long_line[254:300].ljust(78), "rest of the line as the next line")
    check(rows[2] == "        after".ljust(78), "tab to column 9")
    f = s.key("down")
    check(f.cursor == (6, 2), "down into the second piece")
    s.key("esc", frames=0)
    end_normally(s)


# ----------------------------------------------------------------- paths

def test_invalid_drive():
    d = scratch()
    s = Session(BIN, ["q:\\docs\\x.doc"], d, env={"FREQ_DRIVE_C": d})
    rc, err = s.finish()
    check(rc == 3, f"exit status {rc}")
    check(err == b"Abnormal program termination\r\n", repr(err))
    check(s.ended_restored(), "terminal not restored")


def test_mapped_drive_and_its_current_directory():
    d = scratch()
    os.makedirs(os.path.join(d, "bbs", "docs"))
    write(os.path.join(d, "bbs", "docs", "readme.txt"), "hello\n")
    s = Session(BIN, ["c:*.TXT"], os.path.join(d, "bbs", "docs"), env={"FREQ_DRIVE_C": d})
    f = viewing(s)
    check(f.row(2, 3, 79).rstrip().endswith("Directory( C:\\bbs\\docs\\*.TXT )"), f.row(2))
    check(f.row(23, 2, 79).rstrip() == "Scrolling File: C:\\bbs\\docs\\readme.txt", f.row(23))
    s.key("esc", frames=0)
    end_normally(s)
    s = Session(BIN, ["c:\\BBS\\DOCS\\README.TXT"], "/", env={"FREQ_DRIVE_C": d})
    f = viewing(s)
    check(f.main_rows()[0].rstrip() == "hello", "DOS path matched without case")
    s.key("esc", frames=0)
    end_normally(s)


def test_unix_path_kept_as_written_and_too_long_refused():
    d = scratch()
    sub = os.path.join(d, "Mixed")
    os.mkdir(sub)
    write(os.path.join(sub, "notes.txt"), "unix\n")
    s = Session(BIN, [sub + "/notes.txt"], "/")
    f = viewing(s)
    check(f.row(23, 2, 79).rstrip() == f"Scrolling File: {sub}/notes.txt", f.row(23))
    s.key("esc", frames=0)
    end_normally(s)
    s = Session(BIN, ["/" + "x" * 80], "/")
    rc, err = s.finish()
    check(rc == 2 and b"longer than 80" in err and not s.frames, f"{rc} {err!r}")
    s = Session(BIN, ["/" + "x" * 79], "/")  # 80 characters: taken
    end_normally(s)
    # A deep current directory makes the completed path longer than the
    # argument may be: the default run still views the guide.
    deep = os.path.join(d, "d" * 60, "e" * 60)
    os.makedirs(deep)
    write(os.path.join(deep, "MOXETAPE.DOC"), "guide\n")
    s = Session(BIN, [], deep)
    f = viewing(s)
    check(f.main_rows()[0].rstrip() == "guide", "viewed from a deep directory")
    check(f.row(23, 2, 79).startswith("Scrolling File: " + os.path.realpath(deep)[:40]),
          f.row(23))
    s.key("esc", frames=0)
    end_normally(s)


def test_missing_file_lists_nothing():
    d = scratch()
    s = Session(BIN, ["NOSUCH.DOC"], d)
    end_normally(s)
    check(s.frames[2].row(3, 3, 79).rstrip() == "Total Allocated In Directory( 0 )", "total")


# ------------------------------------------------------------- bad input

def test_binary_file_and_raw_terminal():
    d = scratch()
    rng = random.Random(7)
    data = bytes(range(256)) + bytes(rng.randrange(256) for _ in range(20000))
    write(os.path.join(d, "BIN.DAT"), data.replace(b"\x1a", b"\x1b"))
    for utf8 in (True, False):
        s = Session(BIN, ["BIN.DAT"], d, utf8=utf8)
        viewing(s)
        for key in ("pgdn", "pgdn", "down", "pgup"):
            s.key(key)
        s.key("esc", frames=0)
        end_normally(s)
    # The raw CP437 terminal gets the frame as CP437 bytes.
    check(s.frames[0].row(1, 1, 2) == "\xd5\xcd", repr(s.frames[0].row(1, 1, 2)))
    check(s.frames[0].row(25, 1, 2) == "^v", repr(s.frames[0].row(25, 1, 2)))


def test_megabyte_lines():
    d = scratch()
    write(os.path.join(d, "HUGE.TXT"), b"A" * 1_000_000 + b"\n" + b"B" * 5_000_000)
    s = Session(BIN, ["HUGE.TXT"], d)
    viewing(s)
    os.write(s.fd, b"Q" * 240)  # past the end of the first line (3938 pieces)
    f = s.wait_frames(4 + 240)
    check(f.main_rows()[0] == "B" * 78, "into the second line")
    os.write(s.fd, b"I" * 250)  # back over the start of both lines
    f = s.wait_frames(4 + 490)
    check(f.main_rows() == ["A" * 78] * 17 and f.cursor == (5, 2), "back at the start")
    s.key("esc", frames=0)
    end_normally(s)


def test_large_directory_and_a_file_gone_before_opening():
    d = scratch()
    for i in range(100_000):
        os.close(os.open(os.path.join(d, f"F{99999 - i:05d}.TXT"), os.O_CREAT | os.O_WRONLY))
    first = os.path.join(d, "F00000.TXT")
    write(first, "first\n")
    started = time.monotonic()
    s = Session(BIN, ["*.TXT"], d)
    f = viewing(s)
    check(f.row(5, 2, 79).rstrip() == "first", f.row(5))
    s.key("esc", frames=0)
    end_normally(s)
    end = s.frames[-2]
    check([end.row(r, 4, 9) for r in (5, 21)] == ["F00000", "F00016"], "listing order")
    print(f"    100000 entries: {time.monotonic() - started:.2f} s")
    # The first file is listed, then removed or replaced by a pipe before the
    # reader opens it: the terminal is held while the listing is built, so
    # the reader waits to draw it, and the file changes just then.
    for change in (os.remove, lambda path: (os.remove(path), os.mkfifo(path))):
        write(first, "first\n")
        s = Session(BIN, ["*.TXT"], d)
        s.wait_frames(2)  # free space shown: the listing is being built
        s.hold_output()
        if not s.wait_writing():
            s.release_output()
            s.finish()
            print("    (no /proc/PID/syscall: the vanishing file is not tested here)")
            return
        change(first)
        s.release_output()
        end_normally(s)
        check(s.frames[2].row(5, 4, 13) == "F00000.TXT", s.frames[2].row(5))
        check(not any("Scrolling File" in f.row(23) for f in s.frames), "a file was viewed")
    os.remove(first)


def test_hostile_names():
    d = scratch()
    for name in (b"\x1b[2J\x07bell.txt", b"\xff\xfe\x9b1;1H.txt", b"tab\there.txt"):
        write(os.path.join(d.encode(), name), b"x\n")
    s = Session(BIN, ["*.txt"], d)
    f = s.wait_frames(3)
    check(f.row(5, 4, 7) == "\u2190[2J", repr(f.row(5, 4, 20)))
    viewing(s)
    s.key("esc", frames=0)
    end_normally(s)


def test_special_entries_are_not_opened():
    d = scratch()
    os.mkfifo(os.path.join(d, "A.PIPE"))
    s = Session(BIN, ["A.PIPE"], d)
    end_normally(s)


def test_signals_restore_the_terminal():
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT,
                   signal.SIGSEGV):
        d = scratch()
        write(os.path.join(d, "FORTY.TXT"), numbered(40))
        s = Session(BIN, ["FORTY.TXT"], d)
        viewing(s)
        os.kill(s.viewer_pid(), number)
        rc, _ = s.finish()
        check(rc == 128 + number, f"signal {number}: status {rc}")
        check(s.ended_restored(), f"signal {number}: terminal not restored")
    d = scratch()
    write(os.path.join(d, "FORTY.TXT"), numbered(40))
    s = Session(BIN, ["FORTY.TXT"], d)
    viewing(s)
    s.key(b"\x03", frames=0)  # Ctrl-C at the keyboard
    rc, _ = s.finish()
    check(rc == 128 + signal.SIGINT and s.ended_restored(), f"Ctrl-C: {rc}")


def test_stop_and_resize_draw_the_screen_again():
    d = scratch()
    write(os.path.join(d, "FORTY.TXT"), numbered(40))
    s = Session(BIN, ["FORTY.TXT"], d)
    viewing(s)
    s.key("pgdn")
    for number in (signal.SIGTSTP, signal.SIGWINCH):
        mark = s.mark()
        os.kill(s.viewer_pid(), number)
        f = s.wait_frames(len(s.frames) + 1)
        check(f.main_rows() == page(18, 34) and f.cursor == (5, 2), f"redraw after {number}")
        if number == signal.SIGTSTP:
            # Here the stop itself is not carried out (the reader's process
            # group has no job control), but the terminal was given back
            # for it and set up again.
            after = s.raw_since(mark)
            check(after.find(b"\x1b[?1049l") < after.find(b"\x1b[?1049h"), "given back first")
    s.key("down")
    s.key("esc", frames=0)
    end_normally(s)


def test_stopped_reader_gives_the_terminal_back():
    d = scratch()
    write(os.path.join(d, "FORTY.TXT"), numbered(40))
    s = Session(BIN, ["FORTY.TXT"], d, job_control=True)
    viewing(s)
    s.key("pgdn")
    check(s.terminal_mode() == (False, False), "raw keys while viewing")
    os.kill(s.viewer_pid(), signal.SIGTSTP)
    deadline = time.monotonic() + 5
    while s.process_state() != "T":
        check(time.monotonic() < deadline, "the reader did not stop")
        time.sleep(0.01)
    s.wait_quiet(0.2)
    check(bytes(s.raw).endswith(RESTORE), "screen not given back while stopped")
    check(s.terminal_mode() == (True, True), "input mode not given back while stopped")
    os.kill(s.viewer_pid(), signal.SIGCONT)
    f = s.wait_frames(len(s.frames) + 1)
    check(f.main_rows() == page(18, 34) and f.cursor == (5, 2), "drawn again after continue")
    check(s.terminal_mode() == (False, False), "raw keys again")
    s.key("esc", frames=0)
    end_normally(s)


def main():
    if not os.access(BIN, os.X_OK):
        print(f"{BIN} not built")
        return 1
    tests = [(n, f) for n, f in globals().items() if n.startswith("test_")]
    only = sys.argv[1:]
    failed = 0
    for name, function in tests:
        if only and name not in only:
            continue
        started = time.monotonic()
        try:
            function()
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        except Exception:
            failed += 1
            print(f"FAIL {name}")
            traceback.print_exc()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
