#!/usr/bin/env python3
"""The last pass read back on a medium that acknowledges writes it does not
keep (lying_medium.py): the built program's command-line wipe names the file
whose last pass the medium dropped or changed, for its first block, its last,
and one file of several under way, also on an ext4 image in a file of the
medium, and never a file of the honest medium.

    lying_medium_test.py PROGRAM
"""
import os
import subprocess
import sys

from medium import Failures, LyingMedium, read_report, run_program, skip_without_fuse

BOX = ("Kestrane Wipe: The file system wrote these files' passes to new blocks; their old contents may remain on "
       "the disk until its unused space is wiped:")
NOT_KEPT = " (the drive did not keep the last pass)"

# name, files (name, size), rules, options, the files the box names
CASES = [
    ("honest", [("a", 100000), ("b", 1000)], [], [], []),
    ("first block dropped", [("a", 100000)], ["drop:a:9:0"], [], ["a"]),
    ("last block dropped", [("a", 100000)], ["drop:a:9:3"], [], ["a"]),
    ("one byte changed", [("a", 100000)], ["flip:a:9:1"], [], ["a"]),
    ("a small file's one block", [("a", 4096)], ["flip:a:9:0"], [], ["a"]),
    ("one file of several under way", [(n, 4096) for n in "abcdefgh"], ["drop:e:9:0"], [], ["e"]),
    # The passes after it overwrote what an earlier pass left.
    ("a pass before the last dropped", [("a", 100000)], ["drop:a:5:0", "drop:a:8:3"], [], []),
    ("not read back when told not to", [("a", 100000)], ["drop:a:9:0"], ["--no-verify"], []),
]


def check_image(program, checks, lying):
    """An ext4 image in a file of the medium, on a loop device that reads and
    writes it directly (no page cache of the image between): the file's last
    pass is the 10th write at its first offset (its first, when it was
    made; then the 9 passes)."""
    name = "ext4 image, %s" % ("lying" if lying else "honest")
    print("case:", name, flush=True)
    with LyingMedium(["drop:img:10:*"] if lying else []) as medium:
        image = os.path.join(medium.path, "img")
        ext4 = os.path.join(medium.base, "ext4")
        os.mkdir(ext4)
        with open(image, "wb") as out:
            out.truncate(64 << 20)
        if subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True).returncode != 0:
            checks.check(False, name + ": mkfs.ext4 failed")
            return
        loop = subprocess.run(["losetup", "-f", "--show", "--direct-io=on", image], capture_output=True, text=True)
        if loop.returncode != 0:
            print("losetup was refused: the image is not tried")
            return
        device = loop.stdout.strip()
        try:
            if not checks.check(subprocess.run(["mount", device, ext4]).returncode == 0, name + ": mount"):
                return
            try:
                with open(os.path.join(ext4, "a"), "wb") as out:
                    out.write(b"o" * 100000)
                subprocess.run(["sync"], check=True)
                run = run_program(program, ["a"], ext4, "y\n")
                told = BOX + "\nC:\\a" + NOT_KEPT + "\n"
                expected = "Confirm: Vorlent a [OK/Cancel] " + (told if lying else "")
                checks.check(run.stderr == expected, "%s: the terminal said %r" % (name, run.stderr))
                checks.check(run.returncode == (1 if lying else 0), "%s: exit status %d" % (name, run.returncode))
            finally:
                subprocess.run(["umount", ext4])
        finally:
            subprocess.run(["losetup", "-d", device])


def main():
    program = os.path.abspath(sys.argv[1])
    skip_without_fuse()
    checks = Failures()
    for name, files, rules, options, told in CASES:
        print("case:", name, flush=True)
        with LyingMedium(rules) as medium:
            for file, size in files:
                medium.file(file, size)
            report = os.path.join(medium.base, "report.jsonl")
            args = [*options, "--report", report, "--report-names", *[f for f, _ in files]]
            run = run_program(program, args, medium.path, "y\n" * len(files))
            expected_box = ""
            if told:
                expected_box = BOX + "".join("\nC:\\" + f + NOT_KEPT for f in told) + "\n"
            confirms = "".join("Confirm: Vorlent %s [OK/Cancel] " % f for f, _ in files)
            checks.check(run.stderr == confirms + expected_box, "%s: the terminal said %r" % (name, run.stderr))
            checks.check(run.returncode == (1 if told else 0), "%s: exit status %d" % (name, run.returncode))
            lines = read_report(report)
            by_path = {line["path"]: line for line in lines if line["record"] == "file"}
            for file, size in files:
                line = by_path.get(os.path.join(medium.path, file))
                if not checks.check(line is not None, "%s: no report line for %s" % (name, file)):
                    continue
                verified = "--no-verify" not in options
                checks.check(line["read_back"] == verified, "%s: %s read back %s" % (name, file, line["read_back"]))
                if file in told:
                    checks.check(line["matched"] is False and line["reason"] == "not-kept" and
                                 line["outcome"] == "not-reached", "%s: %s line %s" % (name, file, line))
                else:
                    checks.check(line["reached"] is True and line["outcome"] == "wiped" and
                                 line["matched"] is (True if verified else None),
                                 "%s: %s line %s" % (name, file, line))
                checks.check(line["file_system"] == "fuse.lying", "%s: file system %s" % (name, line["file_system"]))
            # What the medium keeps is the last pass's bytes, except where it lied.
            for file, size in files:
                with open(os.path.join(medium.path, file), "rb") as kept:
                    data = kept.read()
                blocks = (size + 32767) // 32768
                checks.check(len(data) == blocks * 32768 and b"o" * 64 not in data,
                             "%s: %s holds its old bytes" % (name, file))
    for lying in (False, True):
        check_image(program, checks, lying)
    checks.exit()


if __name__ == "__main__":
    main()
