#!/usr/bin/env python3
"""kestrane-wipe --free-space with its error stream on a terminal: the
progress line ("N of T MB, R MB/s, ... left") is written after a carriage
return and cleared before each message, so that the terminal shows it on one
line rewritten in place; the messages themselves are whole lines.

Usage: free_space_terminal_test.py PROGRAM. Needs root (a small tmpfs is
mounted as the drive); exits 77 (skipped) where that is refused."""

import os
import pty
import re
import subprocess
import sys
import tempfile


def main():
    program = sys.argv[1]
    if os.geteuid() != 0:
        print("needs root")
        return 77
    with tempfile.TemporaryDirectory(prefix="kw-fs-tty-") as work:
        drive = os.path.join(work, "d")
        os.mkdir(drive)
        os.mkdir(os.path.join(work, "c"))
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", drive]).returncode != 0:
            print("mount refused")
            return 77
        try:
            return run(program, work, drive)
        finally:
            subprocess.run(["umount", drive])


def run(program, work, drive):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["KESTRANE_DRIVES"] = "C=%s;D=%s" % (os.path.join(work, "c"), drive)
    env["XDG_STATE_HOME"] = os.path.join(work, "state")
    controller, terminal = pty.openpty()
    child = subprocess.Popen([program, "--free-space", "D:"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=terminal, env=env)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        shown += chunk
    status = child.wait()
    text = shown.decode()
    failures = []
    if status != 0:
        failures.append("status %d" % status)
    # The terminal turns each newline into a carriage return and a newline.
    clear = "\r\x1b[K"
    progress = re.findall(r"\r(\d+ of \d+ MB, [0-9.]+ MB/s, (?:less than a minute left|about \d+ min left))\x1b\[K",
                          text)
    if not progress:
        failures.append("no progress line: %r" % text)
    if any(not line.startswith(("0 of 4 MB", "1 of 4 MB", "2 of 4 MB", "3 of 4 MB", "4 of 4 MB"))
           for line in progress):
        failures.append("the figures are not those of the 4 MB drive: %r" % progress)
    # Each message starts on a cleared line once a progress line was shown.
    cleanup = text.find("Kestrane Wipe: Cleanup temp file\r\n")
    if cleanup < 0 or not text[:cleanup].endswith(clear):
        failures.append("the clean-up message does not follow a cleared line: %r" % text)
    if not text.endswith("Kestrane Wipe: done.\r\n"):
        failures.append("does not end with done.: %r" % text)
    if "\n" in text[: text.find("Kestrane Wipe: Wiping unused space...")]:
        failures.append("something before the first text: %r" % text)
    if os.listdir(drive):
        failures.append("left on the drive: %r" % os.listdir(drive))
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print("ok: %d progress lines" % len(progress))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
