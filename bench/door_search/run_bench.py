#!/usr/bin/python3
"""Searching speed of the door, whole processes, warm cache, same run:

  M over 200 remote file lists of 5 MB each, keyword ZYMURGY (three lines a
    list), against `grep -c -i -F ZYMURGY` over the same files;
  F over the same lists, text ZYMURGY, against `grep -c -F ZYMURGY`;
  F with the text *?*?*?*?*?*? (it looks for a "?") against `grep -c -F ?`:
    a text of wild cards costs no more than any other.

The door is build/bin/freqdoor itself in a scratch installation, driven as a
remote caller over its stdio link: it answers the ANSI question, chooses a
system, presses M (or F), types the text, confirms, answers every page
prompt with Y and the end with a key, then Q. Its time is the whole
process, start to exit; grep's likewise. Turns are taken alternately,
BENCH_RUNS times (default 5); the best of each counts. The door's peak
memory (maximum resident set) is reported too. Goals: M and F within 1.0x
of their grep, the door's peak memory below 64 MB.

  run_bench.py FREQDOOR FREQCFG BENCH_SEARCH_LISTS [SCRATCH]
"""
import os
import re
import subprocess
import sys
import tempfile
import time

freqdoor, freqcfg, lists_tool = (os.path.realpath(p) for p in sys.argv[1:4])
scratch = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="door-search-bench-")
runs = int(os.environ.get("BENCH_RUNS", "5"))
LISTS, LIST_BYTES, WORD = 200, 5_000_000, "ZYMURGY"

bbs = os.path.join(scratch, "bbs")
lists = os.path.join(scratch, "lists")
os.makedirs(bbs, exist_ok=True)
os.makedirs(lists, exist_ok=True)
if not os.path.exists(os.path.join(lists, "L%03d.TXT" % (LISTS - 1))):
    subprocess.run([lists_tool, "make", lists, str(LISTS), str(LIST_BYTES), WORD], check=True)
names = ["L%03d.TXT" % i for i in range(LISTS)]
paths = [os.path.join(lists, n) for n in names]

config = ["[paths]", "msgbase_type = 3", "msgbase_path = %s/msgs/" % scratch,
          "netmail_dir = %s/netmail/" % scratch, "inbound_dir = %s/inbound/" % scratch,
          "download_dir = %s/files/" % scratch, "filelist_dir = %s/" % lists,
          "log_file = %s/FREQ.LOG" % bbs, "hudson_board = 1", "own_address = 2:250/1",
          "pastdue_days = 7", "daily_limit = 3"]
for i, name in enumerate(names):
    config += ["[area %d]" % (i + 1), "filelist_name = " + name,
               "address = 2:%d/%d" % (250 + i // 50, i + 1), "description = List %d" % i,
               "hold_flag = N"]
with open(os.path.join(bbs, "moxel.cfg"), "w") as f:
    f.write("\n".join(config) + "\n")
subprocess.run([freqcfg, "write", "moxel.cfg"], cwd=bbs, check=True, capture_output=True)
with open(os.path.join(bbs, "DOOR32.SYS"), "wb") as f:
    f.write(b"1\r\n0\r\n38400\r\nBench BBS\r\n1\r\nBench Caller\r\nBC\r\n100\r\n600\r\n1\r\n1\r\n")
env = dict(os.environ, FREQ_WAIT_SCALE="0", FREQ_LINK="stdio")
env.pop("FREQ_LOCAL_TTY", None)


class Caller:
    """The door on pipes; reads its output and answers as it goes."""

    def __init__(self):
        self.proc = subprocess.Popen([freqdoor], cwd=bbs, env=env, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.out = b""
        self.seen = 0

    def send(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def until(self, *texts):
        """Reads until one of `texts` comes after what was seen; returns it."""
        while True:
            hits = [(self.out.find(t, self.seen), t) for t in texts]
            hits = [(at, t) for at, t in hits if at >= 0]
            if hits:
                at, text = min(hits)
                self.seen = at + len(text)
                return text
            data = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not data:
                raise RuntimeError("the door ended early: %r" % self.out[-400:])
            self.out += data


def door_search(key, text=WORD):
    started = time.perf_counter()
    c = Caller()
    # An ANSI terminal: the RIP query goes unanswered, the ANSI question is
    # answered with Enter; the list of 200 systems pauses every 19 lines.
    while True:
        seen = c.until(b"(Y/n)", b"Any Key To Continue", b"CHOOSE NETWORK ADDRESS")
        if seen == b"CHOOSE NETWORK ADDRESS":
            break
        c.send(b"\r" if seen == b"(Y/n)" else b" ")
    c.send(b"1\r")
    c.until(b"FILE AREA NUMBER")
    c.send(key)
    c.until(b"To Search For: >")
    c.send(text.encode() + b"\r")
    c.until(b"[Y/n]")
    c.send(b"y")
    while c.until(b"Continue Listing Files [", b"Found Matching", b"Not Found") == \
            b"Continue Listing Files [":
        c.until(b"/n]")
        c.send(b"y")
    found = re.sub(rb"\x1b\[[0-9;]*m", b"", c.out[c.seen - 60:c.seen].split(b"\n")[-1])
    c.until(b"Any Key To Continue")
    c.send(b" ")
    c.until(b"FILE AREA NUMBER")
    c.send(b"q")
    c.proc.stdout.read()
    _, status, usage = os.wait4(c.proc.pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 12:
        raise RuntimeError("the door ended with %d" % os.waitstatus_to_exitcode(status))
    return elapsed, usage.ru_maxrss, found


def grep(*options, text=WORD):
    started = time.perf_counter()
    proc = subprocess.Popen(["grep", "-c"] + list(options) + [text] + paths,
                            stdout=subprocess.PIPE)
    out = proc.stdout.read()
    _, _, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - started
    return elapsed, usage.ru_maxrss, sum(int(line.rsplit(b":", 1)[1]) for line in out.splitlines())


for p in paths:  # warm the cache
    with open(p, "rb") as f:
        while f.read(1 << 20):
            pass

total = sum(os.path.getsize(p) for p in paths)
print("%d lists, %.0f MB in all, %s" % (len(paths), total / 1e6, lists))
STARS = "*?*?*?*?*?*?"
CASES = [  # (door label, door run, reference label, reference run, goal)
    ("M " + WORD, lambda: door_search(b"m"), "grep -c -i -F " + WORD, lambda: grep("-i", "-F"),
     "goal <= 1.0"),
    ("F " + WORD, lambda: door_search(b"f"), "grep -c -F " + WORD, lambda: grep("-F"),
     "goal <= 1.0"),
    ("F " + STARS, lambda: door_search(b"f", STARS), "grep -c -F ?",
     lambda: grep("-F", text="?"), "goal: linear, as a search for one character"),
]
results = {}
for _ in range(runs):
    for door, door_run, reference, reference_run, _ in CASES:
        results.setdefault(door, []).append(door_run())
        results.setdefault(reference, []).append(reference_run())


def best(name):
    return min(r[0] for r in results[name])


for door, _, reference, _, goal in CASES:
    d, g = best(door), best(reference)
    peak_mb = max(r[1] for r in results[door]) / 1024
    print("%s: door %.3f s (peak %.1f MB; %s) | %s: %.3f s (%d lines) | ratio %.2f (%s)"
          % (door, d, peak_mb, results[door][0][2].decode("cp437", "replace").strip(),
             reference, g, results[reference][0][2], d / g, goal))
