#!/usr/bin/python3
"""Makes docs/door-menu.png: the door's main menu as a caller sees it.

Runs the built door (build/bin/freqdoor) in a scratch installation with the
shipped screen files, answers its start-up as an ANSI caller over the stdio
link, takes the bytes the caller received from the menu screen on, and has
ansilove render them (CP437, 80 columns).

Usage: docs/door_menu_picture.py [OUTPUT.png]   (needs ansilove, python3-pyte)
"""
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "door"))
import door_caller as dc

output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "door-menu.png")
if shutil.which("ansilove") is None:
    dc.skip("ansilove is not installed")

inst = dc.Installation(screens="shipped")
door = inst.start("stdio", name="Sample Caller", minutes=42)
door.expect("(Y/n)")
door.send(b"\r")
door.expect("Press any key")
start = len(door.raw)
door.send(b" ")
door.expect("CHOOSE NETWORK ADDRESS")
door.send(b"1\r")
door.expect("FILE AREA NUMBER")
door.drain(0.3)
caller_bytes = door.raw[start:]
menu = caller_bytes[caller_bytes.rfind(b"\x1b[2J"):]
door.send(b"q")
door.finish()

picture = os.path.join(inst.root, "MENU.ANS")
with open(picture, "wb") as f:
    f.write(menu + b"\x1b[0m\x1b[23;1H\r\n")
subprocess.run(["ansilove", "-q", "-c", "80", "-o", output, picture], check=True)
print("wrote " + output)
