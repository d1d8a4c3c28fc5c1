"""The installed tree, as a sysop meets it after cmake --install.

  build    configures the source for a scratch prefix without the tests (and
           without GoogleTest), builds and installs it (the fixture)
  files    every expected file is there; manual pages read by groff without
           a warning; the sample configuration accepted by freqcfg; msg.txt
  options  --help, --version and refused arguments of the four programs, and
           freqcfg's refusals, none of which makes or changes a file
  reader   moxeread without an argument shows the installed guide when the
           current directory has none (in a pseudo-terminal)
"""
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("FREQ_SOURCE_DIR", os.path.abspath(os.path.join(HERE, "..", "..")))
TREE = os.environ.get("FREQ_INSTALL_TREE", os.path.join(SOURCE, "build", "tests", "install_tree"))
# The prefix is kept short: moxeread's path buffer holds 80 characters and
# its status line shows 62 of the installed guide's name.
PREFIX = os.path.join("/tmp", "fmx-" + hashlib.sha1(TREE.encode()).hexdigest()[:8])
BIN = os.path.join(PREFIX, "bin")
SHARE = os.path.join(PREFIX, "share", "freq-moxel")
VERSION = os.environ.get("FREQ_PROJECT_VERSION", "")
PROGRAMS = ("freqdoor", "freqimp", "moxeread", "freqcfg")

failures = []


def check(condition, message, detail=None):
    if not condition:
        failures.append(message + ("" if detail is None else ": %r" % (detail,)))


def finish():
    for f in failures:
        print("FAIL: " + f)
    if failures:
        sys.exit(1)
    print("all checks passed")
    sys.exit(0)


def skip(reason):
    print("skipped: " + reason)
    sys.exit(77)


def expected_files():
    with open(os.path.join(HERE, "expected_files.txt")) as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def scratch():
    return tempfile.mkdtemp(prefix="freq-install-")


def run(args, cwd, stdin=subprocess.DEVNULL):
    return subprocess.run(args, cwd=cwd, stdin=stdin, capture_output=True, timeout=60,
                          env={"PATH": "/usr/bin:/bin", "LANG": "C"})


# ------------------------------------------------------------------ build

def build():
    shutil.rmtree(TREE, ignore_errors=True)
    shutil.rmtree(PREFIX, ignore_errors=True)
    work = os.path.join(TREE, "build")
    configure = ["cmake", "-S", SOURCE, "-B", work, "-DCMAKE_BUILD_TYPE=Release",
                 "-DFREQ_TESTS=OFF", "-DFREQ_BENCH=OFF", "-DCMAKE_INSTALL_PREFIX=" + PREFIX,
                 # the programs need no test framework
                 "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE"]
    if os.environ.get("FREQ_TOOLCHAIN_FILE"):
        # the toolchain names the compilers, the target's loader and its rpath
        configure.append("-DCMAKE_TOOLCHAIN_FILE=" + os.environ["FREQ_TOOLCHAIN_FILE"])
    else:
        for variable, name in (("FREQ_CXX", "CMAKE_CXX_COMPILER"), ("FREQ_C", "CMAKE_C_COMPILER")):
            if os.environ.get(variable):
                configure.append("-D%s=%s" % (name, os.environ[variable]))
    if os.environ.get("FREQ_PREFIX_PATH"):
        configure.append("-DCMAKE_PREFIX_PATH=" + os.environ["FREQ_PREFIX_PATH"].replace(":", ";"))
    for step in (configure, ["cmake", "--build", work, "-j4"],
                 ["cmake", "--install", work]):
        result = subprocess.run(step, capture_output=True, text=True)
        if result.returncode != 0:
            print(" ".join(step))
            print(result.stdout[-4000:], result.stderr[-4000:])
            sys.exit(1)
    print("installed into " + PREFIX)
    sys.exit(0)


# ------------------------------------------------------------------ files

def check_files():
    present = set()
    for folder, _, names in os.walk(PREFIX):
        for name in names:
            present.add(os.path.relpath(os.path.join(folder, name), PREFIX))
    for name in expected_files():
        check(name in present, "missing from the installed tree", name)
    extra = sorted(present - set(expected_files()))
    if extra:
        print("note: installed files not in expected_files.txt: %s" % extra)
    for name in PROGRAMS:
        check(os.access(os.path.join(BIN, name), os.X_OK), "not executable", name)
    check(os.access(os.path.join(SHARE, "examples", "freqimp-after-session"), os.X_OK),
          "the binkd exec script is not executable")
    with open(os.path.join(SOURCE, "MOXETAPE.DOC"), "rb") as a, \
            open(os.path.join(SHARE, "MOXETAPE.DOC"), "rb") as b:
        check(a.read() == b.read(), "installed guide differs from the source's")


def check_man_pages():
    if shutil.which("groff") is None:
        print("note: groff is missing (package groff-base): manual pages not read")
        return
    for name in PROGRAMS:
        path = os.path.join(PREFIX, "share", "man", "man1", name + ".1.gz")
        if not os.path.exists(path):
            continue  # reported with the files
        with gzip.open(path, "rb") as f:
            page = f.read()
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=page,
                                capture_output=True)
        check(result.returncode == 0 and result.stderr == b"",
              "groff warns about " + name + ".1", result.stderr.decode(errors="replace"))
        check(b".TH " + name.upper().encode() in page, "no title line in " + name + ".1")
        check(b"\\-\\-version" in page and b"\\-\\-help" in page,
              name + ".1 does not describe --help and --version")
        shown = SHARE.replace("-", "\\-").replace("/", "/\\:").encode()
        if name in ("moxeread", "freqcfg", "freqimp"):
            check(shown in page, name + ".1 does not name the installed share directory",
                  shown)


def check_sample_configuration():
    d = scratch()
    sample = os.path.join(SHARE, "examples", "moxel.cfg")
    written = run([os.path.join(BIN, "freqcfg"), "write", sample], d)
    check(written.returncode == 0 and written.stderr == b"",
          "freqcfg refused the sample configuration", written.stderr)
    sizes = {n: os.path.getsize(os.path.join(d, n)) for n in os.listdir(d)}
    check(sizes == {"MOXEL_10.PTH": 528, "MOXEL_10.DAT": 200 * 133},
          "files written from the sample", sizes)
    shown = run([os.path.join(BIN, "freqcfg"), "show"], d)
    check(shown.returncode == 0, "freqcfg show of the sample", shown.stderr)
    text = shown.stdout.decode("ascii", errors="replace")
    for line in ("msgbase_type = 3", "own_address = 2:250/1", "[area 3]",
                 "address = 2:250/9.5", "inbound_dir = /var/spool/ftn/inb/"):
        check(line in text.splitlines(), "sample shown back without " + line, text)
    shutil.rmtree(d, ignore_errors=True)


def check_msg_template():
    with open(os.path.join(SHARE, "examples", "msg.txt"), "rb") as f:
        text = f.read()
    odd = [b for b in text if not (0x20 <= b < 0x7F or b == 0x0D)]
    check(not odd, "msg.txt holds bytes other than printable ASCII and CR", odd[:5])
    check(text.endswith(b"\r") and b"\n" not in text, "msg.txt lines end with CR alone")
    check(b"@SYSOP@" in text, "msg.txt does not show the @SYSOP@ placeholder")


def check_examples():
    # The examples name the installed programs where this tree has them.
    freqimp = os.path.join(BIN, "freqimp")
    for name, line in (("freqimp.service", "ExecStart=" + freqimp),
                       ("freqimp-after-session", "exec " + freqimp)):
        with open(os.path.join(SHARE, "examples", name)) as f:
            lines = f.read().splitlines()
        check(line in lines, "examples/%s does not run %s" % (name, freqimp))
    with open(os.path.join(SHARE, "examples", "freqimp.cron")) as f:
        check(freqimp + " " in f.read(), "examples/freqimp.cron does not run " + freqimp)


def files():
    if not os.path.isdir(PREFIX):
        print("no installed tree (install_tree_build failed)")
        sys.exit(1)
    check_files()
    check_man_pages()
    check_sample_configuration()
    check_msg_template()
    check_examples()
    finish()


# ---------------------------------------------------------------- options

DOOR32 = b"2\r\n0\r\n38400\r\nTest BBS\r\n1\r\nJohn Caller\r\nJC\r\n100\r\n60\r\n1\r\n1\r\n"
GOOD_CONFIG = b"[paths]\nmsgbase_type = 3\nown_address = 2:250/1\n"

# (program, arguments, exit status, standard output begins, standard error begins)
OPTION_CASES = [
    (p, ["--help"], 0, "usage: " + p, "") for p in PROGRAMS
] + [
    (p, ["--version"], 0, "%s (FREQ MOXEL) %s\n" % (p, VERSION), "") for p in PROGRAMS
] + [
    ("freqdoor", ["--bogus"], 2, "", "freqdoor: unknown option --bogus\n\nusage: freqdoor"),
    ("freqdoor", ["-"], 2, "", "freqdoor: unknown option -\n"),
    ("freqdoor", ["-x", "DOOR32.SYS"], 2, "", "freqdoor: unknown option -x\n"),
    ("freqdoor", ["DOOR32.SYS", "--help"], 0, "usage: freqdoor", ""),
    ("freqdoor", ["DOOR32.SYS", "--version"], 0, "freqdoor (FREQ MOXEL)", ""),
    ("freqimp", ["--bogus"], 2, "", "freqimp: takes no arguments (given: --bogus)\n\nusage:"),
    ("freqimp", ["x"], 2, "", "freqimp: takes no arguments (given: x)\n"),
    ("freqimp", ["-h"], 2, "", "freqimp: takes no arguments (given: -h)\n"),
    ("freqimp", ["--help", "x"], 0, "usage: freqimp", ""),
    ("moxeread", ["--bogus"], 2, "", "moxeread: unknown option --bogus\n\nusage: moxeread"),
    ("moxeread", ["-h"], 2, "", "moxeread: unknown option -h\n"),
    ("moxeread", ["*.DOC", "--version"], 0, "moxeread (FREQ MOXEL)", ""),
    ("freqcfg", ["--bogus"], 2, "", "freqcfg: unknown option --bogus\n\nusage: freqcfg"),
    ("freqcfg", ["write", "-x"], 2, "", "freqcfg: unknown option -x\n"),
    ("freqcfg", ["show", "--version"], 0, "freqcfg (FREQ MOXEL)", ""),
    ("freqcfg", ["write", "cfg.txt", "--help"], 0, "usage: freqcfg", ""),
    ("freqcfg", [], 2, "", "freqcfg: no command given\n\nusage: freqcfg"),
]


def directory_state(d):
    state = {}
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            state[name] = f.read()
    return state


def check_options():
    for program, args, status, out, err in OPTION_CASES:
        # An installation directory in which each program would otherwise
        # do its work: a drop file for the door, a configuration for the rest.
        d = scratch()
        for name, data in (("DOOR32.SYS", DOOR32), ("cfg.txt", GOOD_CONFIG)):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        subprocess.run([os.path.join(BIN, "freqcfg"), "write", "cfg.txt"], cwd=d, check=True)
        before = directory_state(d)
        result = run([os.path.join(BIN, program)] + args, d)
        what = "%s %s" % (program, " ".join(args))
        check(result.returncode == status, what + ": exit status", result.returncode)
        check(result.stdout.decode().startswith(out), what + ": standard output",
              result.stdout[:200])
        check(result.stderr.decode().startswith(err), what + ": standard error",
              result.stderr[:200])
        if out == "":
            check(result.stdout == b"", what + ": nothing on standard output", result.stdout)
        if err == "":
            check(result.stderr == b"", what + ": nothing on standard error", result.stderr)
        check(directory_state(d) == before, what + ": the directory changed",
              sorted(os.listdir(d)))
        shutil.rmtree(d, ignore_errors=True)


ADDRESS_FORM = "zone 1 to 4095, net, node and point 0 to 65535"
# (configuration text, the message freqcfg gives)
REFUSALS = [
    (b"[paths]\nmsgbase_type = 7\nown_address = 2:250/1\n",
     "cfg.txt:2: msgbase_type 7 is not a message base type "
     "(1 Hudson, 2 JAM, 3 stored *.MSG messages)"),
    (b"[paths]\nown_address = 2:250/1\n",
     "cfg.txt:1: msgbase_type missing in [paths] (1 Hudson, 2 JAM, 3 stored *.MSG messages)"),
    (b"[paths]\nmsgbase_type = 1\n; the address\nown_address = banana\n",
     "cfg.txt:4: own_address banana is not an address (zone:net/node or "
     "zone:net/node.point; " + ADDRESS_FORM + ")"),
    (b"[paths]\nmsgbase_type = 1\nown_address = 250/1\n",
     "cfg.txt:3: own_address 250/1 is not an address (zone:net/node or "
     "zone:net/node.point; " + ADDRESS_FORM + ")"),
    (b"[paths]\nmsgbase_type = 1\nown_address = 0:250/1\n",
     "cfg.txt:3: own_address 0:250/1 is not an address (zone:net/node or "
     "zone:net/node.point; " + ADDRESS_FORM + ")"),
    (b"[paths]\nmsgbase_type = 2\nown_address = 2:250/1\n\n[area 12]\naddress = hello\n",
     "cfg.txt:6: address hello of [area 12] is not an address ([zone:]net/node[.point]; " +
     ADDRESS_FORM + ")"),
    (b"[paths]\nmsgbase_type = 2\nown_address = 2:250/1\n[area 1]\naddress = 2:250/65536\n",
     "cfg.txt:5: address 2:250/65536 of [area 1] is not an address ([zone:]net/node[.point]; "
     + ADDRESS_FORM + ")"),
    (b"[paths]\nmsgbase_type = 2\nown_address = 2:250/1\n[area 1]\naddress = 4096:1/1\n",
     "cfg.txt:5: address 4096:1/1 of [area 1] is not an address ([zone:]net/node[.point]; "
     + ADDRESS_FORM + ")"),
]


def check_refusals():
    for text, message in REFUSALS:
        for existing in (False, True):
            d = scratch()
            if existing:  # files of an earlier write stay as they are
                with open(os.path.join(d, "good.txt"), "wb") as f:
                    f.write(GOOD_CONFIG + b"[area 3]\nfilelist_name = A.LST\n")
                subprocess.run([os.path.join(BIN, "freqcfg"), "write", "good.txt"], cwd=d,
                               check=True)
            with open(os.path.join(d, "cfg.txt"), "wb") as f:
                f.write(text)
            before = directory_state(d)
            result = run([os.path.join(BIN, "freqcfg"), "write", "cfg.txt"], d)
            what = "freqcfg write of %r" % text
            check(result.returncode == 2, what + ": exit status", result.returncode)
            check(result.stderr.decode() == message + "\n", what + ": message", result.stderr)
            check(directory_state(d) == before, what + ": files were written",
                  sorted(os.listdir(d)))
            shutil.rmtree(d, ignore_errors=True)


def options():
    if not os.path.isdir(BIN):
        print("no installed tree (install_tree_build failed)")
        sys.exit(1)
    check(VERSION != "", "the project version was not passed in")
    check_options()
    check_refusals()
    finish()


# ----------------------------------------------------------------- reader

def reader():
    try:
        import pyte  # noqa: F401
    except ImportError:
        skip("python3-pyte is not installed")
    sys.path.insert(0, os.path.join(SOURCE, "tests", "reader"))
    from terminal_session import Session

    moxeread = os.path.join(BIN, "moxeread")
    with open(os.path.join(SHARE, "MOXETAPE.DOC"), "rb") as f:
        guide = f.read().decode("ascii").split("\n")
    cases = [
        # (files in the current directory, arguments, the file shown, its first line)
        ({}, [], os.path.join(SHARE, "MOXETAPE.DOC"), guide[0]),
        ({"moxetape.doc": b"the local one\n"}, [], "MOXETAPE.DOC", "the local one"),
        ({"OTHER.DOC": b"other\n"}, ["OTHER.DOC"], "OTHER.DOC", "other"),
    ]
    for present, args, shown, first_line in cases:
        d = scratch()
        for name, data in present.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        session = Session(moxeread, args, d)
        what = "moxeread %s in a directory with %s" % (args, sorted(present))
        try:
            frame = session.wait_frames(4)
        except AssertionError as e:
            check(False, what + ": " + str(e))
            continue
        status = frame.row(23, 2, 79).rstrip()
        if not os.path.isabs(shown):
            shown = os.path.join(os.path.realpath(d), shown)
        expected = ("Scrolling File: " + shown)[:78].rstrip()
        check(status.upper() == expected.upper(), what + ": file shown", status)
        check(frame.main_rows()[0].rstrip() == first_line, what + ": first line",
              frame.main_rows()[0])
        session.key("esc", frames=0)
        result = session.finish()
        check(result[0] == 0, what + ": exit status", result)
        shutil.rmtree(d, ignore_errors=True)
    # A guide that is neither here nor installed is a listing without a match,
    # as for any pattern: nothing is shown and the reader ends normally.
    finish()


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    actions = {"build": build, "files": files, "options": options, "reader": reader}
    if mode not in actions:
        print("usage: install_tree_test.py build|files|options|reader")
        sys.exit(2)
    actions[mode]()
