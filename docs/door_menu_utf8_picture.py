#!/usr/bin/python3
"""Makes docs/door-menu-utf8.png: the door's main menu as a UTF-8 terminal
shows it.

Runs the built door (build/bin/freqdoor) in a scratch installation with the
shipped screen files. The caller is a UTF-8 terminal emulator (pyte) that
answers the door's cursor position question as a real terminal does, so the
door sends UTF-8; the picture is pyte's screen at the menu, each cell drawn
in its colours with DejaVu Sans Mono.

Usage: docs/door_menu_utf8_picture.py [OUTPUT.png]
       (needs python3-pyte, python3-pil, fonts-dejavu-core)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "door"))
import door_caller as dc

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    dc.skip("python3-pil is not installed")

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
# The PC's sixteen colours, as pyte names the ANSI ones (bold: the bright half).
PALETTE = {
    "black": (0, 0, 0), "red": (170, 0, 0), "green": (0, 170, 0), "brown": (170, 85, 0),
    "blue": (0, 0, 170), "magenta": (170, 0, 170), "cyan": (0, 170, 170),
    "white": (170, 170, 170),
}
BRIGHT = {
    "black": (85, 85, 85), "red": (255, 85, 85), "green": (85, 255, 85),
    "brown": (255, 255, 85), "blue": (85, 85, 255), "magenta": (255, 85, 255),
    "cyan": (85, 255, 255), "white": (255, 255, 255),
}

output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "door-menu-utf8.png")
if not os.path.exists(FONT):
    dc.skip("fonts-dejavu-core is not installed")

inst = dc.Installation(screens="shipped")
door = inst.start("stdio", name="Sample Caller", minutes=42, utf8=True, answers=True,
                  env={"FREQ_WAIT_SCALE": "0.2"})
door.reach_menu()
door.drain(0.3)
sent = bytes(door.raw)
if "\u2502   FILE AREA NUMBER".encode() not in sent:
    raise SystemExit("the door did not send UTF-8 to the UTF-8 terminal")
screen = door.screen
columns = screen.columns
cells = [[screen.buffer[y][x] for x in range(columns)] for y in range(screen.lines)]
door.send(b"q")
door.finish()

size = 16
regular, bold = ImageFont.truetype(FONT, size), ImageFont.truetype(FONT_BOLD, size)
cell_w = round(regular.getlength("M"))
ascent, descent = regular.getmetrics()
cell_h = ascent + descent  # box-drawing glyphs span it whole: lines join
rows = 23  # the status line's two rows are the sysop's, not the caller's
image = Image.new("RGB", (cell_w * columns, cell_h * rows), (0, 0, 0))
draw = ImageDraw.Draw(image)
for y in range(rows):
    for x in range(columns):
        char = cells[y][x]
        fg_name = char.fg if char.fg in PALETTE else "white"
        bg_name = char.bg if char.bg in PALETTE else "black"
        fg = (BRIGHT if char.bold else PALETTE)[fg_name]
        bg = PALETTE[bg_name]
        if char.reverse:
            fg, bg = bg, fg
        box = (x * cell_w, y * cell_h, (x + 1) * cell_w, (y + 1) * cell_h)
        draw.rectangle(box, fill=bg)
        if char.data.strip():
            draw.text((x * cell_w, y * cell_h), char.data, font=bold if char.bold else regular,
                      fill=fg)
image.save(output)
print("wrote " + output)
