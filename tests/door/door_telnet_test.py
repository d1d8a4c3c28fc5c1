#!/usr/bin/python3
"""One session with a real telnet client as the caller: the test listens on
127.0.0.1 as a BBS's telnet server does, negotiates character mode, hands
the accepted socket to the door through DOOR32.SYS (comm type 2, the handle
inherited), and Debian's telnet client, in a pseudo-terminal, is the
caller from start-up to Q."""
import os
import shutil
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc
import program_driver  # noqa: E402 (tests/common, put on the path by door_caller)

dc.require_pyte()

TELNET = shutil.which("telnet")
if TELNET is None:
    dc.skip("the telnet client is not installed")

checks = dc.Checks()
IAC, WILL, DO = 255, 251, 253
ECHO, SGA = 1, 3


class TelnetCaller(program_driver.Program):
    """Debian's telnet on a pseudo-terminal (its errors on it too)."""

    Failure = dc.DoorError

    def __init__(self, port):
        program_driver.Program.__init__(
            self, [TELNET, "-8", "-E", "127.0.0.1", str(port)],
            program_driver.Link("pty", errors_on_terminal=True), env=dict(os.environ, TERM="ansi"),
            screen=(80, 25), name="telnet")

    def expect(self, text, timeout=10):
        program_driver.Program.expect(self, text, timeout)

    def type(self, keys):
        self.send(keys)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        self.finish(5)


def session():
    inst = dc.Installation(screens="shipped")
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = TelnetCaller(listener.getsockname()[1])
    listener.settimeout(10)
    connection, _ = listener.accept()
    listener.close()
    # As the BBS does before it starts a door: the server echoes, and the
    # client sends every key at once.
    connection.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA]))
    time.sleep(0.3)
    door = dc.door_on_connection(inst, connection, "Telnet Caller")
    try:
        caller.expect("Does Your Terminal Support ANSI GRAPHICS ? (Y/n)")
        checks.check("RIP Auto Detection Phase" in caller.text() or b"RIP Auto" in caller.raw,
                     "telnet: RIP detection ran")
        caller.type(b"\r")  # Enter: yes
        caller.expect("Press any key")
        checks.check("WELCOME TO FREQ MOXEL" in caller.text(), "telnet: the bulletin")
        caller.type(b" ")
        caller.expect("CHOOSE NETWORK ADDRESS")
        caller.type(b"3\r")
        caller.expect("FILE AREA NUMBER")
        caller.expect("TIME:")
        checks.check("MAIN MENU" in caller.text() and "1:100/2" in caller.text(),
                     "telnet: the menu with slot 3's address")
        caller.type(b">")
        caller.expect("FILE AREA NUMBER : 1 ")
        checks.check(True, "telnet: > steps with wrap-around")
        caller.type(b"q")
        caller.expect("FREQ MOXEL v1.00")
        code = door.finish(10)
        checks.check(code == 12, "telnet: Q ends with 12", code)
        checks.check("TELNET CALLER exited FREQ MOXEL Door" in inst.log_text(), "telnet: logged")
    finally:
        door.kill()
        caller.close()


checks.run(session)
checks.done()
