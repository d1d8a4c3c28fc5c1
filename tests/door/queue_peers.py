"""What the door leaves for others, read back by independent means, for the
request-queue tests: stored *.MSG files checked byte for byte against the
FTS-0001 layout written out here, FILES and USERS read by Perl's XBase
(records and the order of each index tag), the activity log, and crashmail
packing the door's requests.

It also keeps the few caller moves the queue tests share (reaching the
menu, adding a file, waiting for the menu to be drawn again); running the
door itself is tests/door/door_caller.py's."""
import calendar
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc  # noqa: E402  (beside this file)

HEADER = 190
ATTR_CRASH_REQUEST = 0x0983
ATTR_HELD_REQUEST = 0x0B81
REQUEST_BODY = b"Thank you for the file.\r\r--- FREQ MOXEL v1.00\r"
STAMP = r"\d\d-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d\d:\d\d:\d\d MX40"
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


# ------------------------------------------------------------ installations

def start_checks():
    """The checks of a queue test; skips (77) when a peer it needs is
    missing."""
    dc.require_pyte()
    if not have_perl_xbase():
        dc.skip("Perl XBase (libdbd-xbase-perl) is not installed")
    return dc.Checks()


def installation(**options):
    """A door_caller.Installation on the UTC clock (removed when the test
    ends, as every installation of the driver is)."""
    inst = dc.Installation(**options)
    inst.env["TZ"] = "UTC"
    return inst


# ------------------------------------------------------------ caller moves

def menu_draws(door):
    """How often the menu's status window has been drawn so far."""
    return door.menu_draws()


def wait_menu(door, before, timeout=5.0):
    """Waits until the menu is drawn again after `before` draws."""
    if not door.wait_menu(before, timeout):
        raise AssertionError("the menu was not drawn again; screen:\n" + door.text())


def reach_menu(door, area=b"1"):
    """Start-up of a remote caller: RIP detection, Enter for yes, a system."""
    door.reach_menu(area, ansi_answer=b"\r")
    door.drain(0.1)


def key(door, k, wait_text=None):
    door.send(k)
    if wait_text:
        door.expect(wait_text)


def add_files(door, names, last_answer=b"n"):
    """Presses A and adds each name (all of them found); answers the
    add-another question with Y between and `last_answer` at the end (the
    queue filling up ends the dialogue by itself)."""
    before = menu_draws(door)
    door.send(b"a")
    for i, name in enumerate(names):
        door.expect("To Add To FREQ Queue:")
        mark = door.mark()
        door.send(name + b"\r")
        if not door.wait_raw(b"Has Been Added To", 5, since=mark):
            raise AssertionError("not added: %r; screen:\n%s" % (name, door.text()))
        if b"Restore Queue" in door.raw_since(mark):
            door.expect("Any Key To Continue")
            door.send(b" ")
            break
        door.expect("Do You Want To Add Another File")
        door.send(b"y" if i + 1 < len(names) else last_answer)
        if i + 1 < len(names):
            door.drain(0.05)
    wait_menu(door, before)


def choose_area(door, number):
    before = menu_draws(door)
    door.send(b"c")
    door.expect("CHOOSE NETWORK ADDRESS")
    door.send(b"%d\r" % number)
    wait_menu(door, before)


def generate(door, timeout=20.0):
    """G with a non-empty queue: the window, then a key; returns the text
    of the caller's screen before the key."""
    before = menu_draws(door)
    mark = len(door.raw)
    door.send(b"g")
    if not door.wait_raw(b"File(s) Will Be FREQed", timeout, since=mark):
        raise AssertionError("no closing text after G; screen:\n" + door.text())
    door.expect("Any Key To Continue")
    door.drain(0.05)
    screen = door.text()
    door.send(b" ")
    wait_menu(door, before)
    return screen


# --------------------------------------------------------- stored messages

def parse_address(text):
    zone, rest = text.split(":")
    net, rest = rest.split("/")
    node, _, point = rest.partition(".")
    return int(zone), int(net), int(node), int(point or 0)


def request_image(own, destination, subject, hold, number, when):
    """The stored request message as the mailer must find it, from the
    FTS-0001 layout: 190-byte header, control lines CR LF, body lines CR."""
    oz, onet, onode, opoint = parse_address(own)
    dz, dnet, dnode, dpoint = parse_address(destination)
    tm = time.gmtime(when)  # the tests run the door with TZ=UTC
    date = "%02d %s %02d %02d:%02d:%02d" % (tm.tm_mday, MONTHS[tm.tm_mon - 1], tm.tm_year % 100,
                                            tm.tm_hour, tm.tm_min, tm.tm_sec)
    attribute = ATTR_HELD_REQUEST if hold[:1] in ("Y", "y") else ATTR_CRASH_REQUEST
    header = (b"FREQ MOXEL".ljust(36, b"\0") + b"System Operator".ljust(36, b"\0") +
              subject.encode("cp437").ljust(72, b"\0") + date.encode().ljust(20, b"\0") +
              struct.pack("<13H", 0, dnode, onode, 0, onet, dnet, dz, oz, dpoint, opoint, 0,
                          attribute, 0))
    msgid = (when * (number + 1)) & 0xFFFFFFFF
    lines = b"\x01MSGID: %d:%d/%d.%d %08x\r\n" % (oz, onet, onode, opoint, msgid)
    if opoint:
        lines += b"\x01FMPT %d\r\n" % opoint
    if dpoint:
        lines += b"\x01TOPT %d\r\n" % dpoint
    if oz != dz:
        lines += b"\x01INTL %d:%d/%d.%d %d:%d/%d.%d\r\n" % (dz, dnet, dnode, dpoint, oz, onet,
                                                          onode, opoint)
    return header + lines + REQUEST_BODY


def message_time(image):
    """The clock second a message was written at, from its date field."""
    date = image[144:164].split(b"\0")[0].decode()
    day, month, year, clock = date.split(" ")
    hh, mm, ss = map(int, clock.split(":"))
    return calendar.timegm((2000 + int(year), MONTHS.index(month) + 1, int(day), hh, mm, ss))


def messages(netmail_dir):
    """{number: bytes} of every N.MSG in the directory."""
    found = {}
    for name in os.listdir(netmail_dir):
        m = re.fullmatch(r"(\d+)\.MSG", name, re.IGNORECASE)
        if m:
            with open(os.path.join(netmail_dir, name), "rb") as f:
                found[int(m.group(1))] = f.read()
    return found


def subject(image):
    return image[72:144].split(b"\0")[0].decode("cp437")


def check_request_message(checks, image, number, own, destination, name, hold, label):
    """One message checked byte for byte (its own clock second taken from
    its date, which the MSGID number must match)."""
    expected = request_image(own, destination, name, hold, number, message_time(image))
    return checks.check(image == expected, label, "got %r\nwant %r" % (image, expected))


# ------------------------------------------------------------ Perl XBase

def have_perl_xbase():
    return subprocess.run(["perl", "-MXBase", "-MXBase::Index", "-e", "1"],
                          capture_output=True).returncode == 0


PERL_RECORDS = r'''
my $t = XBase->new($ARGV[0]) or die XBase->errstr;
for my $i (0 .. $t->last_record) {
  my @r = $t->get_record($i);
  print join("\t", @r), "\n";
}
'''

PERL_KEYS = r'''
my $x = XBase::Index->new($ARGV[0], tag => $ARGV[1], type => "char") or die XBase::Index->errstr;
$x->prepare_select;
while (my @k = $x->fetch) { $k[0] =~ s/ +$//; print "$k[0]\t$k[1]\n"; }
'''


def table_records(bbs_dir, table):
    """Every record of TABLE.DBF as Perl's XBase reads it: a list of
    (deleted, [fields...]) with character fields as stored (trailing blanks
    cut by XBase)."""
    out = subprocess.run(["perl", "-MXBase", "-e", PERL_RECORDS, table], cwd=bbs_dir,
                         capture_output=True, check=True).stdout.decode("cp437")
    rows = []
    for line in out.split("\n")[:-1]:  # a field may hold a CR of its own
        fields = line.split("\t")
        rows.append((fields[0] == "1", fields[1:]))
    return rows


def live_records(bbs_dir, table):
    return [fields for deleted, fields in table_records(bbs_dir, table) if not deleted]


def index_keys(bbs_dir, cdx, tag):
    """(key, record number) in tag order, as XBase::Index reads the CDX."""
    out = subprocess.run(["perl", "-MXBase::Index", "-e", PERL_KEYS, cdx, tag], cwd=bbs_dir,
                         capture_output=True, check=True).stdout.decode("cp437")
    return [(k, int(n)) for k, n in (line.split("\t") for line in out.split("\n")[:-1])]


def check_index_order(checks, bbs_dir, table, cdx, tag, key_field, label):
    """The tag holds one key per record (marked ones too), in ascending key
    order, each pointing at its record."""
    records = table_records(bbs_dir, table)
    keys = index_keys(bbs_dir, cdx, tag)
    want = sorted(((fields[key_field], n + 1) for n, (_, fields) in enumerate(records)),
                  key=lambda kv: (kv[0].encode("cp437"), kv[1]))
    got = sorted(keys, key=lambda kv: (kv[0].encode("cp437"), kv[1]))
    in_order = [k for k, _ in keys] == sorted((k for k, _ in keys), key=lambda k: k.encode("cp437"))
    return checks.check(in_order and got == want, label, "keys %r\nrecords %r" % (keys, want))


def day_number(when=None):
    return int((time.time() if when is None else when) // 86400)


def date_code(when=None):
    tm = time.gmtime(time.time() if when is None else when)
    return int("%02d%03d" % (tm.tm_year % 100, tm.tm_yday))


def date_text(when=None):
    tm = time.gmtime(time.time() if when is None else when)
    return "%02d/%02d/%02d" % (tm.tm_mon, tm.tm_mday, tm.tm_year % 100)


# ------------------------------------------------------------- the log

def request_log_lines(log_text):
    """(file name, address) of every "User FREQ file" line, in order; the
    other lines' form is the start-up tests' concern."""
    found = []
    for line in log_text.splitlines():
        m = re.fullmatch("> " + STAMP + r" User FREQ file (\S+) from (\S+)", line)
        if m:
            found.append((m.group(2), m.group(3)))
        elif "User FREQ file" in line:
            found.append(("<malformed>", line))
    return found


# ------------------------------------------------------------- crashmail

def crashmail_pack(images, own, routes):
    """Has crashmail scan the messages (a list of bytes) as its netmail area
    and returns the packed messages [(subject, to, from, attribute, text)],
    or None when crashmail is missing. routes: [(pattern, node)]: the nodes
    it may pack for. crashmail skips 1.msg and reads lower-case names only,
    so the messages go in as 2.msg, 3.msg, ..."""
    if shutil.which("crashmail") is None:
        return None
    work = tempfile.mkdtemp(prefix="freq-queue-crashmail-")
    for sub in ("netmail", "in", "out", "tmp"):
        os.makedirs(os.path.join(work, sub))
    with open(os.path.join(work, "netmail", "1.msg"), "wb") as f:
        f.write(b"\0" * HEADER)
    for i, image in enumerate(images):
        with open(os.path.join(work, "netmail", "%d.msg" % (i + 2)), "wb") as f:
            f.write(image)
    nodes = sorted({node for _, node in routes})
    with open(os.path.join(work, "crashmail.prefs"), "w") as cfg:
        cfg.write('SYSOP "Test Sysop"\nLOGFILE "%s/log"\nLOGLEVEL 6\nSTATSFILE "%s/stats"\n'
                  'DEFAULTZONE %d\nINBOUND "%s/in"\nOUTBOUND "%s/out"\nTEMPDIR "%s/tmp"\n'
                  'CREATEPKTDIR "%s/tmp"\nPACKETDIR "%s/out"\nAKA %s\nDOMAIN "FidoNet"\n'
                  % (work, work, parse_address(own)[0], work, work, work, work, work, own))
        for node in nodes:
            cfg.write('NODE %s "" "" PACKNETMAIL\n' % node)
        for pattern, node in routes:
            cfg.write('ROUTE "%s" "%s" %s\n' % (pattern, node, own))
        cfg.write('NETMAIL "NETMAIL" %s MSG "%s/netmail"\n' % (own, work))
    result = subprocess.run(["crashmail", "SETTINGS", os.path.join(work, "crashmail.prefs"),
                             "SCAN"], capture_output=True)
    if os.environ.get("QUEUE_KEEP_CRASHMAIL"):
        print("crashmail work directory kept: " + work)
        return []
    if result.returncode != 0:
        raise AssertionError("crashmail failed: %r" % result.stdout)
    packed = []
    for folder, _, names in os.walk(work):  # other zones: out.001/ and so on
        for name in names:
            if name.endswith((".cut", ".hut", ".out")):
                with open(os.path.join(folder, name), "rb") as f:
                    packed += [m + (name[-4:],) for m in packet_messages(f.read())]
    shutil.rmtree(work)
    return packed


def packet_messages(p):
    """The messages of a type-2 packet: (subject, to, from, attribute, text)."""
    found, pos = [], 58
    while pos + 14 <= len(p) and struct.unpack_from("<H", p, pos)[0] == 2:
        attribute = struct.unpack_from("<H", p, pos + 10)[0]
        pos += 14
        texts = []
        for _ in range(5):
            nul = p.index(b"\0", pos)
            texts.append(p[pos:nul])
            pos = nul + 1
        date, to, frm, subj, text = texts
        found.append((subj.decode("cp437"), to.decode(), frm.decode(), attribute, text))
    return found
