#!/usr/bin/python3
"""Door speed, measured on the built programs as a BBS runs them.

1. Idle at the main menu: a door over stdio pipes sits at the menu for
   10 s with no key; the CPU it uses (the kernel's per-process run time,
   /proc/PID/schedstat) over the wall time. Goal: below 0.25% of one core.
   The kit's test door idling in a polling loop is measured the same way
   for comparison, and the time from a key to the door's answer is taken
   while idle (a key must still be taken at once).
2. Start to first byte: from starting freqdoor (pauses scaled to 0) to the
   first byte of the bulletin, against the kit's test door from its start
   to its first byte. Goal: within 3x. Median of 21 runs each.

Usage: run_bench.py FREQDOOR FREQCFG KIT_TEST_DOOR   (needs python3-pyte)
"""
import os
import select
import statistics
import subprocess
import sys
import time

FREQDOOR, FREQCFG, KIT_DOOR = (os.path.abspath(p) for p in sys.argv[1:4])
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "door"))
os.environ["FREQ_BIN_DIR"] = os.path.dirname(FREQDOOR)
import door_caller as dc  # noqa: E402

dc.FREQDOOR, dc.FREQCFG = FREQDOOR, FREQCFG
IDLE_SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
RUNS = 21
BULLETIN_START = b"\x1b[0;37;40m\x1b[2J\x1b[1;1H"  # the shipped BULLETIN.ANS begins so


def run_ns(pid):
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def wakeups(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches"):
                return int(line.split()[1])
    return 0


def idle_share(pid, seconds):
    cpu0, wake0, t0 = run_ns(pid), wakeups(pid), time.monotonic()
    time.sleep(seconds)
    cpu1, wake1, t1 = run_ns(pid), wakeups(pid), time.monotonic()
    wall = t1 - t0
    return 100.0 * (cpu1 - cpu0) / 1e9 / wall, (wake1 - wake0) / wall


def door_at_menu(inst):
    door = inst.start("stdio", emulate=True).reach_menu()
    door.drain(0.5)
    return door


def key_latency_ms(door, presses=20):
    times = []
    for i in range(presses):
        time.sleep(0.2)  # idle again before the key
        start = time.perf_counter()
        door.send(b">" if i % 2 else b"<")
        before = len(door.raw)
        while len(door.raw) == before:
            door.pump(0.5)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def bench_idle():
    inst = dc.Installation(screens="shipped")
    door = door_at_menu(inst)
    share, rate = idle_share(door.proc.pid, IDLE_SECONDS)
    latency = key_latency_ms(door)
    door.send(b"q")
    door.finish()

    kit_dir = dc.Installation(config=False)
    kit_dir.drop_file("door32", "Bench Caller")
    env = dict(kit_dir.env, KIT_DROP=os.path.join(kit_dir.bbs, "DOOR32.SYS"))
    kit = subprocess.Popen([KIT_DOOR, "idle"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, env=env, cwd=kit_dir.bbs)
    select.select([kit.stdout], [], [], 5)
    time.sleep(0.5)
    kit_share, kit_rate = idle_share(kit.pid, IDLE_SECONDS)
    kit.kill()
    kit.wait()
    print("idle at the main menu, %.0f s: %.3f%% of a core, %.1f wake-ups/s "
          "(goal < 0.25%%: %.2f of the limit); a key answered in %.2f ms (median)"
          % (IDLE_SECONDS, share, rate, share / 0.25, latency))
    print("  for comparison, the kit's test door polling without waiting: %.3f%% of a core, "
          "%.0f wake-ups/s (%.0fx the door)" % (kit_share, kit_rate, kit_share / max(share, 1e-6)))
    return share < 0.25


def first_byte_ms(command, env, cwd, marker=None, answer=None):
    """Start to the first byte (or to `marker`), answering `answer` = (prompt, keys)."""
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env, cwd=cwd)
    got = b""
    answered = answer is None
    elapsed = None
    while elapsed is None:
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        if not ready:
            break
        data = os.read(proc.stdout.fileno(), 65536)
        if not data:
            break
        if marker is None:
            elapsed = time.perf_counter() - start
            break
        got += data
        if not answered and answer[0] in got:
            proc.stdin.write(answer[1])
            proc.stdin.flush()
            answered = True
            got = got[got.find(answer[0]) + len(answer[0]):]
        if answered and marker in got:
            elapsed = time.perf_counter() - start
    proc.kill()
    proc.wait()
    return elapsed * 1000 if elapsed is not None else float("nan")


def bench_first_byte():
    inst = dc.Installation(screens="shipped")
    door_times = []
    for _ in range(RUNS):
        inst.drop_file("door32", "Bench Caller")
        door_times.append(first_byte_ms([FREQDOOR], inst.env, inst.bbs, BULLETIN_START,
                                        (b"(Y/n)", b"y")))
    kit_dir = dc.Installation(config=False)
    kit_dir.drop_file("door32", "Bench Caller")
    env = dict(kit_dir.env, KIT_DROP=os.path.join(kit_dir.bbs, "DOOR32.SYS"))
    kit_times = [first_byte_ms([KIT_DOOR, "info"], env, kit_dir.bbs) for _ in range(RUNS)]
    door_ms, kit_ms = statistics.median(door_times), statistics.median(kit_times)
    ratio = door_ms / kit_ms
    print("start to the bulletin's first byte: %.2f ms (median of %d); the kit's test door, "
          "start to its first byte: %.2f ms; ratio %.2fx (goal within 3x: %.2f of the limit)"
          % (door_ms, RUNS, kit_ms, ratio, ratio / 3))
    return ratio <= 3


dc.require_pyte()
ok_idle = bench_idle()
ok_start = bench_first_byte()
sys.exit(0 if ok_idle and ok_start else 1)
