#!/usr/bin/python3
"""The daily limit per caller and day across several calls (the clock moved
by faketime), and callers who drop carrier in the middle of each queue
dialogue: whatever the moment, every message written has its FILES record
and the caller's USERS record holds the counts of the requests made."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import queue_peers as qp  # noqa: E402

dc = qp.dc
checks = qp.start_checks()

NAMES = ["F%02d.ZIP" % i for i in range(1, 41)]
LISTS = {"NODE9.LST": "".join("%s  %d  file %s\r\n" % (n, i, n)
                              for i, n in enumerate(NAMES)).encode()}


def installation(limit):
    inst = qp.installation(file_lists=LISTS, paths={"daily_limit": str(limit)})
    return inst


def faked(when):
    """The door's environment for a clock starting at `when` (UTC text):
    libfaketime, or the test clock where it cannot shift this target's."""
    return dc.clock_env(when)


def user_row(inst, name):
    rows = [r for r in qp.live_records(inst.bbs, "USERS") if r[0] == name]
    return rows[0] if len(rows) == 1 else rows


def consistent(inst, label, requests_by_user):
    """Every message has its record (and the other way round), one log
    line each, and each caller's TOTALFR is the number of requests made."""
    msgs = qp.messages(inst.dir("netmail"))
    subjects = sorted(qp.subject(m) for m in msgs.values())
    records = qp.live_records(inst.bbs, "FILES")
    checks.check(subjects == sorted(r[0] for r in records),
                 label + ": every message has its FILES record", (subjects, records))
    logged = sorted(n for n, _ in qp.request_log_lines(inst.log_text()))
    checks.check(logged == subjects, label + ": one log line per request", logged)
    for user, made in requests_by_user.items():
        row = user_row(inst, user)
        checks.check(isinstance(row[0], str) and row[2] == str(made),
                     label + ": %s's TOTALFR is %d" % (user, made), row)
        checks.check(sum(1 for r in records if r[2] == user) == made,
                     label + ": %s's FILES records" % user)


def call(inst, names, env=None, user="John Caller", generate_runs=1):
    """One call: `names` queued and generated (split evenly over
    `generate_runs` G presses), then Q. Returns the screens of the G runs."""
    door = inst.start("stdio", name=user, env=env)
    qp.reach_menu(door)
    screens = []
    per_run = len(names) // generate_runs
    for run in range(generate_runs):
        qp.add_files(door, [n.encode() for n in names[run * per_run:(run + 1) * per_run]])
        screens.append(qp.generate(door))
    door.send(b"q")
    checks.check(door.finish() == 12, "call of %s: exit 12" % user)
    return screens


def daily_limit_across_calls():
    inst = installation(2)
    day1 = faked("2026-12-22 10:00:00")
    call(inst, NAMES[0:1], day1)
    row = user_row(inst, "JOHN CALLER")
    checks.check(row[1:4] == ["26356", "1", "1"], "day 1, call 1: one request", row)
    screen = call(inst, NAMES[1:4], faked("2026-12-22 18:00:00"))[0]
    checks.check("F04.ZIP      Was NOT FREQed From 2:250/9" in screen,
                 "day 1, call 2: the last file refused", screen)
    checks.check("Daily File Request Limit Has Been Exceeded!" in screen,
                 "day 1, call 2: the limit text")
    checks.check("1 File(s) Will Be FREQed" in screen, "day 1, call 2: one request made")
    row = user_row(inst, "JOHN CALLER")
    checks.check(row[1:4] == ["26356", "2", "2"], "day 1, call 2: the limit reached", row)
    screen = call(inst, NAMES[4:5], faked("2026-12-22 23:59:00"))[0]
    checks.check("0 File(s) Will Be FREQed" in screen and "Will Be Notified" not in screen,
                 "day 1, call 3: nothing more that day", screen)
    # Another caller the same day has a limit of their own.
    call(inst, NAMES[5:7], day1, user="Mary Smith")
    # The next day starts again at 0; the total goes on.
    screen = call(inst, NAMES[7:8], faked("2026-12-23 00:00:30"))[0]
    checks.check("1 File(s) Will Be FREQed" in screen, "day 2: requests again", screen)
    row = user_row(inst, "JOHN CALLER")
    checks.check(row[1:6] == ["26357", "3", "1", str(20810), "12/23/26"],
                 "day 2: FRTODAY 1, TOTALFR 3, LASTCALL and DELETED today", row)
    consistent(inst, "daily limit", {"JOHN CALLER": 3, "MARY SMITH": 2})
    # A clock set back keeps the day's count.
    screen = call(inst, NAMES[8:10], faked("2026-12-22 12:00:00"))[0]
    checks.check("1 File(s) Will Be FREQed" in screen, "clock set back: the count is kept", screen)


def limit_zero_and_two_runs():
    inst = installation(0)
    screen = call(inst, NAMES[0:3])[0]
    checks.check(screen.count("Was NOT FREQed From") == 1 and "F03.ZIP" in screen,
                 "limit 0: each entry refused (the last one shown)", screen)
    checks.check("0 File(s) Will Be FREQed" in screen and "Will Be Notified" not in screen,
                 "limit 0: closing text without the notice line")
    checks.check(qp.messages(inst.dir("netmail")) == {}, "limit 0: no message")
    checks.check(user_row(inst, "JOHN CALLER")[2:4] == ["0", "0"], "limit 0: counts 0")
    inst = installation(10)
    screens = call(inst, NAMES[0:4], generate_runs=2)
    checks.check("2 File(s) Will Be FREQed" in screens[0] and "4 File(s) Will Be FREQed"
                 in screens[1], "two G runs: the closing count goes on", screens[1])
    consistent(inst, "two G runs", {"JOHN CALLER": 4})


def carrier_dropped_in_each_dialogue():
    # (label, keys before the drop: a function of the door, pauses scale)
    def during_add(door):
        qp.add_files(door, [b"F01.ZIP"])
        door.send(b"a")
        door.expect("To Add To FREQ Queue:")
        door.send(b"F02")

    def during_edit(door):
        qp.add_files(door, [b"F01.ZIP", b"F02.ZIP"])
        door.send(b"e")
        door.expect("Type Number Of File To Remove")

    def during_purge(door):
        qp.add_files(door, [b"F01.ZIP"])
        door.send(b"p")
        door.expect("Do You Want To Continue [N/y]")

    def during_show(door):
        qp.add_files(door, [b"F01.ZIP"])
        door.send(b"s")
        door.expect("Any Key To Continue [")

    def during_generation(door):
        qp.add_files(door, [b"F01.ZIP", b"F02.ZIP", b"F03.ZIP"])
        door.send(b"g")
        door.expect("Will Be FREQed From", 10)

    def at_generation_end(door):
        qp.add_files(door, [b"F01.ZIP", b"F02.ZIP"])
        door.send(b"g")
        door.expect("Any Key To Continue [", 10)

    def at_log_off_offer(door):
        qp.add_files(door, [b"F01.ZIP"])
        door.send(b"q")
        door.expect("(Y)es (N)o")

    def during_log_off_generation(door):
        qp.add_files(door, [b"F01.ZIP", b"F02.ZIP"])
        door.send(b"q")
        door.expect("(Y)es (N)o")
        door.send(b"y")
        door.expect("Will Be FREQed From", 10)

    cases = [("A", during_add, "0"), ("E", during_edit, "0"), ("P", during_purge, "0"),
             ("S", during_show, "0"), ("G", during_generation, "0.2"),
             ("G end", at_generation_end, "0"), ("log-off offer", at_log_off_offer, "0"),
             ("log-off G", during_log_off_generation, "0.2")]
    for label, moves, scale in cases:
        inst = installation(5)
        call(inst, NAMES[30:31])  # a request of an earlier call
        door = inst.start("stdio", env={"FREQ_WAIT_SCALE": scale})
        qp.reach_menu(door)
        moves(door)
        door.hang_up()
        code = door.finish()
        checks.check(code == 2, "carrier lost in %s: exit code 2" % label, code)
        made = len(qp.messages(inst.dir("netmail")))
        consistent(inst, "carrier lost in " + label, {"JOHN CALLER": made})
        if label.endswith("G"):
            checks.check(2 <= made <= 4, "carrier lost in %s: requests made before the drop stay"
                         % label, made)
        row = user_row(inst, "JOHN CALLER")
        checks.check(row[3] == str(made), "carrier lost in %s: FRTODAY %d" % (label, made), row)


def door_killed_during_generation():
    # Killed outright (no shut-down routine): the requests made so far are
    # on disk with their records and already counted.
    inst = installation(5)
    door = inst.start("stdio", env={"FREQ_WAIT_SCALE": "0.3"})
    qp.reach_menu(door)
    qp.add_files(door, [b"F01.ZIP", b"F02.ZIP", b"F03.ZIP"])
    door.send(b"g")
    door.expect("F02.ZIP      Will Be FREQed From", 10)
    door.kill()
    made = len(qp.messages(inst.dir("netmail")))
    checks.check(made == 2, "killed: two requests made", made)
    consistent(inst, "killed during G", {"JOHN CALLER": made})


for case in (door_killed_during_generation, daily_limit_across_calls, limit_zero_and_two_runs, carrier_dropped_in_each_dialogue):
    checks.run(case)
checks.done()
