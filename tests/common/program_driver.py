"""What every driver of a program under test shares: the bytes the program
sent over its link (a pseudo-terminal, a pipe or a socket) kept whole, and
marks into them, so that a test waits for output that arrived after a
given moment rather than anywhere in the session.

A driver derives from ProgramLink, appends what it reads to self.raw and
provides pump(timeout) (read what is there within `timeout` seconds; True
when something arrived) and link_ended() (True once nothing more can
arrive)."""
import time


class ProgramLink:
    def __init__(self):
        self.raw = bytearray()

    def pump(self, timeout):
        raise NotImplementedError

    def link_ended(self):
        return False

    def mark(self):
        """A mark at the end of what has arrived so far: given to
        wait_since() or raw_since() (or a driver's waits with since=), they
        look only at what arrived after it."""
        return len(self.raw)

    def raw_since(self, mark):
        """The bytes that arrived after `mark`."""
        return bytes(self.raw[mark:])

    def wait_since(self, data, mark=0, timeout=5.0):
        """True once `data` has arrived whole after `mark` (by default
        anywhere in the session); False after `timeout` seconds, or once the
        link has ended without it."""
        end = time.monotonic() + timeout
        while self.raw.find(data, mark) < 0:
            if time.monotonic() >= end:
                return False
            if not self.pump(0.05) and self.link_ended():
                return self.raw.find(data, mark) >= 0
        return True
