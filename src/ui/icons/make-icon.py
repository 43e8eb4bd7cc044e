#!/usr/bin/env python3
"""Draws the program's icon: a sheet of paper going into a shredder and
coming out below as strips. 32 x 32 pixels in the 16 standard colours, with a
transparent background.

    make-icon.py [OUTDIR]   writes kestrane-wipe-32.xpm, kestrane-wipe.svg (the
                            same pixels as squares) and, through ImageMagick's
                            convert, kestrane-wipe-32.png (4-bit palette with
                            transparency) into OUTDIR, by default beside itself
"""
import os
import shutil
import subprocess
import sys

W = H = 32

# The 16 standard colours; the picture uses a few of them.
PALETTE = {
    "k": "#000000",  # black: outlines, the slot
    "m": "#800000",  # maroon: shadow of the red band
    "n": "#000080",  # navy: lines of text on the sheet and its strips
    "g": "#808080",  # grey: shading of the machine
    "s": "#C0C0C0",  # silver: the machine's face
    "r": "#FF0000",  # red: the band across the machine
    "l": "#00FF00",  # lime: the power light
    "w": "#FFFFFF",  # white: the paper
}

# One character a pixel, keys as in PALETTE, "." transparent. From the top:
# the sheet with its top corner turned down, the machine with its red band,
# power light and exit slot, and the strips falling out below it.
PICTURE = """
................................
.........kkkkkkkkkk.............
.........kwwwwwwwwkk............
.........kwnnnnnnwksk...........
.........kwwwwwwwwkssk..........
.........kwnnnnnwwkkkkk.........
.........kwwwwwwwwwwwwk.........
.........kwnnnnnnnnnnwk.........
.........kwwwwwwwwwwwwk.........
.........kwnnnnwnnnnnwk.........
.........kwwwwwwwwwwwwk.........
.........kwnnnwnnnnnwwk.........
..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..
..kwwwwwwwwwwwwwwwwwwwwwwwwwgk..
..kssssssssssssssssssssssllsgk..
..ksssssssssssssssssssssssssgk..
..krrrrrrrrrrrrrrrrrrrrrrrrrmk..
..kmmmmmmmmmmmmmmmmmmmmmmmmmmk..
..ksssssssssssssssssssssssssgk..
..ksssskkkkkkkkkkkkkkkkkksssgk..
..kggggggggggggggggggggggggggk..
..kkkkkkkkkkkkkkkkkkkkkkkkkkkk..
...gggggkwwkkwwkkwwkkwwkggggg...
........kwwkkwwkkwwkkwwk........
........knwkknnkkwnkknwk........
........kwwkkwwkkwwkkwwk........
........kwnkknwkknnkkwnk........
........kwwkkwwk.kk.kwwk........
........kwwkkwwk....kwwk........
.........kk.kwwk....kwwk........
............kwwk.....kk.........
.............kk.................
"""

grid = [list(row) for row in PICTURE.strip("\n").split("\n")]
assert len(grid) == H and all(len(row) == W for row in grid)
assert all(c == "." or c in PALETTE for row in grid for c in row)


def write_xpm(path):
    used = sorted({c for row in grid for c in row})
    with open(path, "w") as f:
        f.write("/* XPM */\nstatic char *kestrane_wipe_32[] = {\n")
        f.write(f'"{W} {H} {len(used)} 1",\n')
        for c in used:
            f.write(f'"{c} c {"None" if c == "." else PALETTE[c]}",\n')
        f.write(",\n".join(f'"{"".join(row)}"' for row in grid))
        f.write("\n};\n")


def write_svg(path):
    out = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" '
        f'viewBox="0 0 {W} {H}" shape-rendering="crispEdges">',
        "<title>Kestrane Wipe</title>",
    ]
    for y, row in enumerate(grid):
        x = 0
        while x < W:
            c = row[x]
            run = 1
            while x + run < W and row[x + run] == c:
                run += 1
            if c != ".":
                out.append(f'<rect x="{x}" y="{y}" width="{run}" height="1" fill="{PALETTE[c]}"/>')
            x += run
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    xpm = os.path.join(outdir, "kestrane-wipe-32.xpm")
    write_xpm(xpm)
    write_svg(os.path.join(outdir, "kestrane-wipe.svg"))
    convert = shutil.which("convert")
    if convert is None:
        sys.exit("convert (Debian package imagemagick) is needed for the PNG")
    subprocess.run([convert, xpm, os.path.join(outdir, "kestrane-wipe-32.png")], check=True)
