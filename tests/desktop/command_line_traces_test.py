#!/usr/bin/python3
"""The command-line wipe cleans the thumbnails a desktop made of its files.

Pictures with a blank, non-ASCII letters and "%" in their names get
thumbnails from Debian's thumbnailer in every size and a fail/ marker, named
as the desktop names them; the program, without a display, wipes three of
them. Their thumbnails must be gone everywhere, another picture's stay byte
for byte, in the default cache (~/.cache) and in $XDG_CACHE_HOME. With -u
the names removed also leave the recent-files lists: a KDE entry of a file
removed goes, another file's stays.

usage: command_line_traces_test.py PROGRAM
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = [sys.executable, os.path.join(HERE, "desktop_traces.py")]


def helper(*args):
    return subprocess.run(HELPER + list(args), check=True, capture_output=True, text=True).stdout


def snapshot(paths):
    return {path: open(path, "rb").read() for path in paths}


def run(program, home, drive, cache_home, files, options=()):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CACHE_HOME")}
    env.update(HOME=home, KESTRANE_DRIVES="C=" + drive)
    if cache_home:
        env["XDG_CACHE_HOME"] = cache_home
    done = subprocess.run([program, *options] + files, input="y\n" * len(files), env=env, capture_output=True, text=True,
                          timeout=120)
    if done.returncode != 0:
        sys.exit("the wipe ended with %d: %s %s" % (done.returncode, done.stdout, done.stderr))


def removed_names_leave_recent_files(program, top):
    """-u: the KDE entry of the file it removed goes, another file's stays."""
    home, drive = os.path.join(top, "u-home"), os.path.join(top, "u-c")
    recent = os.path.join(home, ".local", "share", "RecentDocuments")
    os.makedirs(recent)
    os.makedirs(drive)
    entries = {}
    for name in ("gone.txt", "kept.txt"):
        with open(os.path.join(drive, name), "w") as out:
            out.write("contents of " + name)
        entries[name] = os.path.join(recent, name + ".desktop")
        with open(entries[name], "w") as out:
            out.write("[Desktop Entry]\nType=Link\nName=%s\nURL[$e]=file://%s\n" % (name, os.path.join(drive, name)))
    run(program, home, drive, None, [os.path.join(drive, "gone.txt")], ["-u"])
    failures = []
    if os.path.exists(os.path.join(drive, "gone.txt")):
        failures.append("-u: the file was not removed")
    if os.path.exists(entries["gone.txt"]):
        failures.append("-u: the removed file's recent entry stayed")
    if not os.path.exists(entries["kept.txt"]):
        failures.append("-u: another file's recent entry went")
    return failures


def main(program):
    failures = []
    with tempfile.TemporaryDirectory() as top:
        home, drive = os.path.join(top, "home"), os.path.join(top, "c")
        os.makedirs(home)
        os.makedirs(os.path.join(drive, "Photos dir"))
        names = ["a b.png", "\u00e9t\u00e9.png", "100%.png", "keep.png"]
        pictures = [os.path.join(drive, "Photos dir", name) for name in names]
        for cache_home in (None, os.path.join(top, "xdg cache")):
            cache = cache_home or os.path.join(home, ".cache")
            helper("image", *pictures)
            helper("thumbnails", cache, *pictures)
            wiped = {p: helper("thumbnail-paths", cache, p).split("\n")[:-1] for p in pictures[:3]}
            kept = helper("thumbnail-paths", cache, pictures[3]).split("\n")[:-1]
            before = snapshot(kept)
            # The default cache holds thumbnails too while $XDG_CACHE_HOME is set: those stay.
            elsewhere = []
            if cache_home:
                helper("thumbnails", os.path.join(home, ".cache"), *pictures[:3])
                elsewhere = [p for path in pictures[:3]
                             for p in helper("thumbnail-paths", os.path.join(home, ".cache"), path).split("\n")[:-1]]
            run(program, home, drive, cache_home, pictures[:3])
            for picture, paths in wiped.items():
                for path in paths:
                    if os.path.lexists(path):
                        failures.append("%s: thumbnail %s left" % (picture, path))
            if snapshot(kept) != before:
                failures.append("another picture's thumbnails changed")
            for path in elsewhere:
                if not os.path.exists(path):
                    failures.append("a thumbnail outside $XDG_CACHE_HOME went: " + path)
        failures += removed_names_leave_recent_files(program, top)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("the wiped files' thumbnails are gone in every size and fail/, the others as they were")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
