"""FidoNet nodes run by Debian's binkd for the tests: configuration files,
a request processor of the test's own for the remote side, and the runs
of binkd (call, serve, poll), all on 127.0.0.1 inside a private network
namespace that the test enters first (unshare -n)."""
import os
import shutil
import subprocess
import sys
import time

BINKD = shutil.which("binkd") or ("/usr/sbin/binkd" if os.path.exists("/usr/sbin/binkd") else None)
PASSWORD = "road"


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def leave_scratch(scratch, problems):
    """Removes a passed run's scratch directory; keeps a failed one (or any,
    with FREQ_KEEP_FAILED set) for a look and says where it is."""
    if problems or os.environ.get("FREQ_KEEP_FAILED"):
        print("scratch kept: " + scratch)
    else:
        shutil.rmtree(scratch, ignore_errors=True)


def report(problems, passed_text=None):
    """Prints each problem (and passed_text when there are none); returns
    the script's exit status."""
    for p in problems:
        print("FAIL: " + p)
    if not problems and passed_text:
        print(passed_text)
    return 1 if problems else 0


def enter_private_network(argv):
    """Runs the calling script again inside a network namespace of its own
    with loopback up (binkd binds only what it is told, but the namespace
    keeps its ports and calls away from the host's). Returns in the child."""
    if os.environ.get("FREQ_BSO_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    if BINKD is None:
        skip("binkd is not installed (Debian package binkd)")
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        skip("unshare or ip (util-linux, iproute2) missing: no private network namespace")
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
    if probe.returncode != 0:
        skip("no private network namespace here (needs root or user namespaces): "
             + probe.stderr.decode(errors="replace").strip())
    env = dict(os.environ, FREQ_BSO_NETNS="1")
    sys.exit(subprocess.run(["unshare", "-n", sys.executable] + argv, env=env).returncode)


PROCESSOR = r'''#!%(python)s
# Request processor of a remote node: binkd runs it with the SRIF file of a
# received request file; each requested name found in the node's file
# directory is answered ("+": send and keep), and every request list is
# logged whole, one block per run, for the test to read.
import os, sys
srif = {}
for line in open(sys.argv[1], errors="replace"):
    parts = line.strip().split(None, 1)
    if len(parts) == 2:
        srif[parts[0].lower()] = parts[1]
data = open(srif["requestlist"], "rb").read()
with open(%(log)r, "ab") as log:
    ended = data if data.endswith(b"\n") or not data else data + b"\n"
    log.write(b"SESSION %%d\n" %% os.getpid() + ended + b"END\n")
with open(srif["responselist"], "w") as out:
    for line in data.splitlines():
        name = line.split(b" ")[0].decode("latin-1")
        path = os.path.join(%(files)r, name)
        if name and "/" not in name and os.path.isfile(path):
            out.write("+" + path + "\n")
'''


class Node:
    """One binkd node: its own directory with outbound, inbound, log and
    configuration; `peers` maps addresses to ports of the other nodes."""

    def __init__(self, root, address, port, outbound, inbound, peers, files=None, extra=()):
        self.root, self.address, self.port = root, address, port
        self.outbound, self.inbound = outbound, inbound
        self.log = os.path.join(root, "binkd.log")
        self.requests_log = os.path.join(root, "requests.log")
        self.config = os.path.join(root, "binkd.cfg")
        for d in (root, outbound, inbound):
            os.makedirs(d, exist_ok=True)
        lines = [
            "domain fidonet %s %s" % (outbound, address.split(":")[0]),
            "address %s@fidonet" % address,
            'sysname "node %s"' % address, 'sysop "Sysop"', 'location "loopback"',
            "nodeinfo 115200,TCP,BINKP",
            "inbound " + inbound, "inbound-nonsecure " + os.path.join(root, "unsecure"),
            "temp-inbound " + os.path.join(root, "partial"),
            "log " + self.log, "loglevel 5", "conlog 0",
            "bindaddr 127.0.0.1", "listen 127.0.0.1:%d" % port,
            "pid-file " + os.path.join(root, "binkd.pid"),
            "rescan-delay 1", "call-delay 1",
        ]
        for sub in ("unsecure", "partial"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        if files is not None:
            processor = os.path.join(root, "processor.py")
            with open(processor, "w") as f:
                f.write(PROCESSOR % {"python": sys.executable, "log": self.requests_log,
                                     "files": files})
            os.chmod(processor, 0o755)
            lines.append('exec "%s *S" *.req' % processor)
        lines += list(extra)
        for peer, peer_port in peers.items():
            lines.append("node %s@fidonet 127.0.0.1:%d %s" % (peer, peer_port, PASSWORD))
        with open(self.config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.server = None

    def serve(self):
        """binkd as a server only, until stop()."""
        self.server = subprocess.Popen([BINKD, "-s", "-q", self.config],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while "servmgr listen on" not in self.log_text():
            if self.server.poll() is not None or time.time() > deadline:
                raise RuntimeError("binkd did not start serving:\n" + self.log_text())
            time.sleep(0.02)

    def stop(self):
        # binkd ends its sessions (and their exec'd freqimp runs) before it
        # exits, which on a loaded machine can take a while; a server that
        # still has not ended is killed so the round reports what it found.
        if self.server is not None:
            self.server.terminate()
            try:
                self.server.wait(60)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None

    def call_out(self, *poll):
        """binkd as a client: calls every node with crash mail (and the
        nodes of `poll`), then quits."""
        args = [BINKD, "-p", "-q"]
        for node in poll:
            args += ["-P", node]
        done = subprocess.run(args + [self.config], capture_output=True, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("binkd -p ended with %d:\n%s" % (done.returncode, self.log_text()))
        return done

    def log_text(self):
        try:
            return open(self.log, errors="replace").read()
        except FileNotFoundError:
            return ""

    def request_sessions(self):
        """The request lists this node's processor was given, one list of
        lines (bytes, line ends kept) per run."""
        try:
            data = open(self.requests_log, "rb").read()
        except FileNotFoundError:
            return []
        sessions, current = [], None
        for line in data.splitlines(keepends=True):
            if line.startswith(b"SESSION "):
                current = []
            elif line == b"END\n":
                sessions.append(current)
                current = None
            elif current is not None:
                current.append(line)
        return sessions
