#!/usr/bin/python3
"""One session with a real telnet client as the caller: the test listens on
127.0.0.1 as a BBS's telnet server does, negotiates character mode, hands
the accepted socket to the door through DOOR32.SYS (comm type 2, the handle
inherited), and Debian's telnet client, in a pseudo-terminal, is the
caller from start-up to Q."""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import door_caller as dc

dc.require_pyte()
import pyte

TELNET = shutil.which("telnet")
if TELNET is None:
    dc.skip("the telnet client is not installed")

checks = dc.Checks()
IAC, WILL, DO = 255, 251, 253
ECHO, SGA = 1, 3


class TelnetCaller:
    def __init__(self, port):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.raw = b""
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([TELNET, "-8", "-E", "127.0.0.1", str(port)], stdin=slave,
                                     stdout=slave, stderr=slave, start_new_session=True,
                                     env=dict(os.environ, TERM="ansi"))
        os.close(slave)

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.raw += data
        self.stream.feed(data.decode("cp437"))
        return bool(data)

    def text(self):
        return "\n".join(self.screen.display)

    def expect(self, text, timeout=10):
        end = time.time() + timeout
        while text not in self.text():
            if time.time() > end:
                raise dc.DoorError("%r not shown by telnet; screen:\n%s" % (text, self.text()))
            self.pump(0.05)

    def type(self, keys):
        os.write(self.master, keys)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
        self.proc.wait(5)
        os.close(self.master)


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
    handle = connection.fileno()
    inst.drop_file("door32", "Telnet Caller", comm=2, handle=handle)
    door = subprocess.Popen([dc.FREQDOOR], cwd=inst.bbs, env=inst.env, pass_fds=(handle,),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    connection.close()  # the door holds the socket now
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
        door.wait(10)
        checks.check(door.returncode == 12, "telnet: Q ends with 12", door.returncode)
        checks.check("TELNET CALLER exited FREQ MOXEL Door" in inst.log_text(), "telnet: logged")
    finally:
        if door.poll() is None:
            os.killpg(door.pid, signal.SIGKILL)
            door.wait()
        caller.close()


checks.run(session)
checks.done()
