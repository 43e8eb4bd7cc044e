#!/usr/bin/env python3
"""The report of the command-line wipe (--report), through the built
program, each line parsed with Python's JSON parser: its fields, the paths'
digests checked against the salt, the totals against the exit status; a
report that would lie among the files of the run refused; a report on a full
drive; a report an ordinary account may not write; a stop during the run,
held on the lying medium until the signal has come.

    report_test.py PROGRAM
"""
import contextlib
import hashlib
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from medium import Failures, LyingMedium, read_report, run_program, skip_without_fuse

ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
FILE_FIELDS = {"record", "size", "file_system", "passes", "passes_done", "bytes_written", "read_back", "matched",
               "reached", "reason", "outcome", "started", "ended"}


def digest(salt_hex, path):
    return hashlib.sha256(bytes.fromhex(salt_hex) + path.encode()).hexdigest()


def write(path, size):
    with open(path, "wb") as out:
        out.write(b"s" * size)


def check_run_of_files(program, checks):
    """Wiped, not found and cancelled files; digests; totals; the exit status."""
    drive = tempfile.mkdtemp(prefix="kw-report-")
    try:
        disk = os.path.join(drive, "c")
        os.mkdir(disk)
        names = ["secret-alpha.txt", "secret-beta.txt", "secret-gamma.txt"]
        write(os.path.join(disk, names[0]), 100000)
        write(os.path.join(disk, names[1]), 10)
        write(os.path.join(disk, names[2]), 10)
        report = os.path.join(drive, "report.jsonl")
        # alpha yes, beta yes, missing is not asked, gamma no.
        run = run_program(program, ["--report", report, names[0], names[1], "secret-missing", names[2]], disk,
                          "y\ny\nn\n")
        checks.check(run.returncode == 1, "run of files: exit status %d (%s)" % (run.returncode, run.stderr))
        text = open(report).read()
        checks.check("secret" not in text, "run of files: a name is in the report")
        lines = read_report(report)
        first, files, last = lines[0], lines[1:-1], lines[-1]
        checks.check(first["record"] == "start" and first["program"] == "kestrane-wipe" and
                     first["version"] == "7.3" and ISO.match(first["started"]) and first["host"] == os.uname()[1]
                     and re.fullmatch(r"[0-9a-f]{32}", first["salt"]) and first["read_back"] is True,
                     "run of files: first line %s" % first)
        salt = first["salt"]
        expected = {digest(salt, os.path.join(disk, n)): n for n in names + ["secret-missing"]}
        outcomes = {}
        for line in files:
            checks.check(line["record"] == "file" and FILE_FIELDS <= set(line) and "path" not in line,
                         "run of files: fields of %s" % line)
            name = expected.get(line.get("path_sha256"))
            checks.check(name is not None, "run of files: a digest that is no path of the run: %s" % line)
            outcomes[name] = line
        checks.check(set(outcomes) == set(expected.values()), "run of files: lines for %s" % sorted(outcomes))
        alpha = outcomes.get(names[0], {})
        checks.check(alpha.get("outcome") == "wiped" and alpha.get("size") == 100000 and
                     alpha.get("passes") == 9 and alpha.get("passes_done") == 9 and
                     alpha.get("bytes_written") == 9 * 4 * 32768 and alpha.get("read_back") is True and
                     alpha.get("matched") is True and alpha.get("reached") is True and
                     ISO.match(alpha.get("started", "")) and alpha.get("started") <= alpha.get("ended"),
                     "run of files: alpha %s" % alpha)
        checks.check(outcomes.get("secret-missing", {}).get("outcome") == "not-found", "run of files: missing")
        checks.check(outcomes.get(names[2], {}).get("outcome") == "cancelled" and
                     outcomes[names[2]]["bytes_written"] == 0, "run of files: gamma %s" % outcomes.get(names[2]))
        with open(os.path.join(disk, names[2]), "rb") as kept:
            checks.check(kept.read() == b"s" * 10, "run of files: the cancelled file was touched")
        checks.check(last["record"] == "end" and last["files"] == 4 and last["wiped"] == 2 and
                     last["not_wiped"] == 2 and last["not_reached"] == 0 and last["stopped"] is False and
                     last["exit_status"] == run.returncode and
                     last["bytes_written"] == sum(line["bytes_written"] for line in files),
                     "run of files: last line %s" % last)
        # Every file wiped: status 0 in the program and in the report; names asked for.
        write(os.path.join(disk, names[2]), 10)
        run = run_program(program, ["--report", report, "--report-names", names[2]], disk, "y\n")
        lines = read_report(report)
        checks.check(run.returncode == 0 and lines[-1]["exit_status"] == 0 and lines[-1]["wiped"] == 1,
                     "all wiped: %d %s" % (run.returncode, lines[-1]))
        checks.check(lines[1].get("path") == os.path.join(disk, names[2]), "names: %s" % lines[1])
        # A name that is not UTF-8, among files under way at once: the run
        # ends as the wipe does, its name with U+FFFD where the byte was.
        odd = os.fsdecode(b"odd-\xff-name")
        for name in (odd, names[0], names[1]):
            write(os.path.join(disk, name), 10)
        run = run_program(program, ["--report", report, "--report-names", odd, names[0], names[1]], disk, "y\ny\ny\n",
                          errors="replace")
        lines = read_report(report)
        paths = sorted(line.get("path", "") for line in lines[1:-1])
        checks.check(run.returncode == 0 and lines[-1]["exit_status"] == 0 and lines[-1]["wiped"] == 3 and
                     os.path.join(disk, "odd-\ufffd-name") in paths,
                     "a name not UTF-8: %d %r %s" % (run.returncode, run.stderr, paths))
    finally:
        shutil.rmtree(drive, ignore_errors=True)


def check_refused(program, checks):
    """A report that is one of the files of the run, by any of its names."""
    drive = tempfile.mkdtemp(prefix="kw-report-")
    try:
        write(os.path.join(drive, "a"), 1000)
        os.link(os.path.join(drive, "a"), os.path.join(drive, "alias"))
        os.symlink("a", os.path.join(drive, "link"))
        for report in ("a", "alias", "link", os.path.join(drive, "a")):
            run = run_program(program, ["--report", report, "a"], drive, "y\n")
            checks.check(run.returncode == 2 and
                         run.stderr == "kestrane-wipe: the report '%s' is one of the files to wipe; see "
                         "'kestrane-wipe --help'\n" % report, "refused %s: %d %r" % (report, run.returncode,
                                                                                   run.stderr))
            with open(os.path.join(drive, "a"), "rb") as kept:
                checks.check(kept.read() == b"s" * 1000, "refused %s: the file was written" % report)
        # A report inside a folder of the run, not there yet: the folder's
        # walk would wipe it with the rest.
        os.mkdir(os.path.join(drive, "tree"))
        write(os.path.join(drive, "tree", "kept"), 1000)
        for report in ("tree/r.jsonl", os.path.join(drive, "tree", "deeper", "..", "r.jsonl")):
            os.makedirs(os.path.join(drive, "tree", "deeper"), exist_ok=True)
            run = run_program(program, ["-r", "--report", report, "tree"], drive, "y\n")
            checks.check(run.returncode == 2, "refused %s inside the folder: %d %r" % (report, run.returncode,
                                                                                     run.stderr))
            checks.check(not os.path.exists(os.path.join(drive, "tree", "r.jsonl")),
                         "refused %s inside the folder: the report was made" % report)
            with open(os.path.join(drive, "tree", "kept"), "rb") as kept:
                checks.check(kept.read() == b"s" * 1000, "refused %s inside the folder: a file was written" % report)
        # The file argument a link to the report.
        run = run_program(program, ["--report", "a", "link"], drive, "y\n")
        checks.check(run.returncode == 2, "refused a through its link: %d %r" % (run.returncode, run.stderr))
        with open(os.path.join(drive, "a"), "rb") as kept:
            checks.check(kept.read() == b"s" * 1000, "refused a through its link: the file was written")
        # Among many arguments of one directory (looked at through one
        # listing of it): the report's other name, and a link to it.
        many = ["m%02d" % k for k in range(40)]
        for name in many:
            write(os.path.join(drive, name), 10)
        for name in ("alias", "link"):
            run = run_program(program, ["--report", "a", *many[:20], name, *many[20:]], drive, "y\n" * 41)
            checks.check(run.returncode == 2, "refused %s among many: %d %r" % (name, run.returncode, run.stderr))
            with open(os.path.join(drive, many[0]), "rb") as kept:
                checks.check(kept.read() == b"s" * 10, "refused %s among many: a file was written" % name)
        # The file argument the report's drive path.
        run = run_program(program, ["--report", "a", "C:\\a"], drive, "y\n")
        checks.check(run.returncode == 2, "refused C:\\a: %d %r" % (run.returncode, run.stderr))
        # A file under no drive is never wiped: the report there is written,
        # whatever names it, and the argument is not found.
        outside = tempfile.mkdtemp(prefix="kw-report-outside-")
        try:
            report = os.path.join(outside, "r.jsonl")
            write(report, 10)
            run = run_program(program, ["--report", report, report], drive, "")
            lines = read_report(report)
            checks.check(run.returncode == 1 and len(lines) == 3 and lines[1]["outcome"] == "not-found" and
                         lines[2]["not_wiped"] == 1, "a report under no drive: %d %r %s" % (run.returncode,
                                                                                           run.stderr, lines))
        finally:
            shutil.rmtree(outside, ignore_errors=True)
    finally:
        shutil.rmtree(drive, ignore_errors=True)


@contextlib.contextmanager
def tmpfs_in_temp_dir(name, size, what):
    """A fresh temporary directory with a tmpfs of size mounted on its
    subdirectory name: yields both paths, or None (said) where mounting is
    refused; unmounted and removed afterwards."""
    drive = tempfile.mkdtemp(prefix="kw-report-")
    mounted = os.path.join(drive, name)
    os.mkdir(mounted)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", mounted]).returncode != 0:
        print("mounting a tmpfs was refused: %s is not tried" % what)
        shutil.rmtree(drive, ignore_errors=True)
        yield None
        return
    try:
        yield drive, mounted
    finally:
        subprocess.run(["umount", mounted])
        shutil.rmtree(drive, ignore_errors=True)


def mounted_type(path):
    """The type of the file system path lies on, as /proc/self/mountinfo
    gives it for the path's device."""
    st = os.stat(path)
    device = "%d:%d" % (os.major(st.st_dev), os.minor(st.st_dev))
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            if fields[2] == device:
                return line.split(" - ", 1)[1].split()[0]
    return None


def check_file_systems_named(program, checks):
    """Each file's line names the file system it lies on, for files on a
    tmpfs, on an ext4 image and on the temporary directory's own, taken in
    turn among one run's files under way."""
    with tmpfs_in_temp_dir("mem", "4m", "the file systems' names") as mounted:
        if mounted is None:
            return
        drive, mem = mounted
        image = os.path.join(drive, "ext4.img")
        disk = os.path.join(drive, "img")
        os.mkdir(disk)
        with open(image, "wb") as out:
            out.truncate(16 << 20)
        if subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True).returncode != 0 or \
                subprocess.run(["mount", "-o", "loop", image, disk]).returncode != 0:
            print("an ext4 image could not be mounted: the file systems' names are not tried")
            return
        try:
            names = []
            for k in range(3):
                for where in (mem, disk, drive):
                    name = os.path.join(where, "f%d" % k)
                    write(name, 1000)
                    names.append(name)
            expected = {name: mounted_type(name) for name in names}
            checks.check(len(set(expected.values())) >= 2 and None not in expected.values(),
                         "file systems: the fixture's %s" % expected)
            report = os.path.join(drive, "report.jsonl")
            run = run_program(program, ["--report", report, "--report-names", *names], drive, "y\n" * len(names))
            lines = read_report(report)
            named = {line.get("path"): line.get("file_system") for line in lines[1:-1]}
            checks.check(run.returncode == 0 and named == expected,
                         "file systems: %d %s, expected %s" % (run.returncode, named, expected))
        finally:
            subprocess.run(["umount", disk])


def check_full_drive(program, checks):
    """The report on a full tmpfs: its error named, the wipe's status its own."""
    with tmpfs_in_temp_dir("full", "64k", "the full drive") as mounted:
        if mounted is None:
            return
        drive, full = mounted
        try:
            with open(os.path.join(full, "filler"), "wb") as filler:
                while True:
                    filler.write(b"f" * 4096)
                    filler.flush()
        except OSError:
            pass
        disk = os.path.join(drive, "c")
        os.mkdir(disk)
        write(os.path.join(disk, "a"), 1000)
        report = os.path.join(full, "report.jsonl")
        run = run_program(program, ["--report", report, "a"], disk, "y\n")
        checks.check(run.returncode == 0, "full drive: exit status %d" % run.returncode)
        checks.check(("Kestrane Wipe: The report %s could not be written: No space left on device" % report)
                     in run.stderr, "full drive: said %r" % run.stderr)
        with open(os.path.join(disk, "a"), "rb") as wiped:
            checks.check(b"s" * 100 not in wiped.read(), "full drive: the file was not wiped")


def check_free_space(program, checks):
    """--free-space with a report: the first line, the drive's line (its name
    as the salted digest of its root), and the last line with the status."""
    with tmpfs_in_temp_dir("small", "2m", "the free-space report") as mounted:
        if mounted is None:
            return
        drive, small = mounted
        report = os.path.join(drive, "free.jsonl")
        run = run_program(program, ["--report", report, "--free-space", "C:"], small, "")
        checks.check(run.returncode == 0, "free space: exit status %d %r" % (run.returncode, run.stderr))
        lines = read_report(report)
        checks.check(len(lines) == 3 and [line.get("record") for line in lines] == ["start", "drive", "end"],
                     "free space: records %s" % [line.get("record") for line in lines])
        if len(lines) == 3:
            salt = bytes.fromhex(lines[0]["salt"])
            line = lines[1]
            checks.check(line.get("drive_sha256") == hashlib.sha256(salt + small.encode()).hexdigest(),
                         "free space: drive digest %s" % line)
            checks.check(line["outcome"] == "done" and line["file_system"] == "tmpfs" and
                         line["bytes_written"] >= line["free_bytes"] > 0 and line["reserved_mib_left"] == 0,
                         "free space: drive line %s" % line)
            checks.check(lines[2]["exit_status"] == 0 and lines[2]["drives"] == 1 and lines[2]["files"] == 0,
                         "free space: last line %s" % lines[2])
        checks.check(os.listdir(small) == [], "free space: left %s" % os.listdir(small))


def check_free_space_beside_roots_file(program, checks):
    """An ordinary account's --free-space on a drive where root's file stands
    at the first filler's name (root's filler, whose record the account
    cannot read): the wipe writes beside it and ends "done.", status 0, and
    root's file is left as it was; nothing of the account's stays."""
    if os.geteuid() != 0:
        print("not root: the ordinary account's free-space wipe beside root's file is not tried")
        return
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        print("no account nobody: the ordinary account's free-space wipe is not tried")
        return
    with tmpfs_in_temp_dir("shared", "2m", "the free-space wipe beside root's file") as mounted:
        if mounted is None:
            return
        drive, shared = mounted
        os.chmod(drive, 0o755)
        os.chmod(shared, 0o1777)
        roots = os.path.join(shared, "unused1.tmp")
        with open(roots, "wb") as made:
            made.write(os.urandom(1000))
        os.chmod(roots, 0o600)
        with open(roots, "rb") as kept:
            before = kept.read()
        state = os.path.join(drive, "state")
        os.mkdir(state, 0o755)
        os.chown(state, nobody.pw_uid, nobody.pw_gid)
        try:
            run = run_program(program, ["--free-space", "C:"], shared, "", home=state, user=nobody.pw_uid,
                              group=nobody.pw_gid, extra_groups=[])
        except PermissionError:
            print("nobody may not run %s: the ordinary account's free-space wipe is not tried" % program)
            return
        checks.check(run.returncode == 0 and run.stderr.endswith("Kestrane Wipe: done.\n"),
                     "beside root's file: exit status %d %r" % (run.returncode, run.stderr))
        with open(roots, "rb") as kept:
            checks.check(kept.read() == before, "beside root's file: root's file was changed")
        checks.check(os.listdir(shared) == ["unused1.tmp"], "beside root's file: left %s" % os.listdir(shared))


def check_unwritable_for_an_ordinary_user(program, checks):
    """An ordinary account whose report would go in a directory only root may
    write: the report is refused before anything is wiped (status 1, the
    reason named). Root's run with the same report writes it."""
    if os.geteuid() != 0:
        print("not root: the ordinary account's report is not tried")
        return
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        print("no account nobody: the ordinary account's report is not tried")
        return
    drive = tempfile.mkdtemp(prefix="kw-report-")
    try:
        os.chmod(drive, 0o755)
        disk = os.path.join(drive, "c")
        state = os.path.join(drive, "state")
        closed = os.path.join(drive, "closed")  # root's, 0755
        for directory in (disk, state, closed):
            os.mkdir(directory, 0o755)
        write(os.path.join(disk, "a"), 1000)
        for mine in (disk, state, os.path.join(disk, "a")):
            os.chown(mine, nobody.pw_uid, nobody.pw_gid)
        report = os.path.join(closed, "r.jsonl")
        try:
            run = run_program(program, ["--report", report, "a"], disk, "y\n", home=state, user=nobody.pw_uid,
                              group=nobody.pw_gid, extra_groups=[])
        except PermissionError:
            print("nobody may not run %s: the ordinary account's report is not tried" % program)
            return
        checks.check(run.returncode == 1, "ordinary account: exit status %d %r" % (run.returncode, run.stderr))
        checks.check(("Kestrane Wipe: The report %s cannot be written: Permission denied" % report) in run.stderr,
                     "ordinary account: said %r" % run.stderr)
        checks.check(not os.path.exists(report), "ordinary account: the report was made")
        with open(os.path.join(disk, "a"), "rb") as kept:
            checks.check(kept.read() == b"s" * 1000, "ordinary account: the file was written")
        run = run_program(program, ["--report", report, "a"], disk, "y\n")
        checks.check(run.returncode == 0 and len(read_report(report)) == 3,
                     "root: exit status %d %r" % (run.returncode, run.stderr))
    finally:
        shutil.rmtree(drive, ignore_errors=True)


def check_stop(program, checks):
    """SIGTERM while a write of the run is held by the medium: the report's
    last line says the run was stopped, and by which signal, and the file
    under way has its line."""
    with LyingMedium(["hold:b:3:0"]) as medium:
        medium.file("a", 1000)
        medium.file("b", 100000)
        report = os.path.join(medium.base, "report.jsonl")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["KESTRANE_DRIVES"] = "C=" + medium.path
        env["XDG_STATE_HOME"] = os.path.join(medium.base, "state")
        child = subprocess.Popen([program, "--report", report, "--report-names", "a", "b"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                 cwd=medium.path)
        child.stdin.write("y\ny\n")
        child.stdin.flush()
        def held(k):
            return os.path.exists(os.path.join(medium.control, "held-b-%d" % k))

        while not held(1) and child.poll() is None:
            time.sleep(0.01)
        checks.check(child.poll() is None and held(1), "stop: the run ended before its write was held")
        child.send_signal(signal.SIGTERM)
        # The writes go on one at a time until the program has taken the
        # signal and stops at its next block, however long that takes.
        k = 1
        while child.poll() is None:
            open(os.path.join(medium.control, "release-%d" % k), "w").close()
            while not held(k + 1) and child.poll() is None:
                time.sleep(0.01)
            k += 1
        child.communicate(timeout=120)
        checks.check(child.returncode == 128 + signal.SIGTERM, "stop: exit status %d" % child.returncode)
        lines = read_report(report)
        last = lines[-1]
        checks.check(last["record"] == "end" and last["stopped"] is True and
                     last["stopped_by_signal"] == signal.SIGTERM and last["exit_status"] == child.returncode,
                     "stop: last line %s" % last)
        b = [line for line in lines if line.get("path") == os.path.join(medium.path, "b")]
        checks.check(len(b) == 1 and b[0]["outcome"] == "stopped" and 2 <= b[0]["passes_done"] < 9,
                     "stop: b's line %s" % b)


def main():
    program = os.path.abspath(sys.argv[1])
    checks = Failures()
    check_run_of_files(program, checks)
    check_refused(program, checks)
    check_file_systems_named(program, checks)
    check_full_drive(program, checks)
    check_free_space(program, checks)
    check_unwritable_for_an_ordinary_user(program, checks)
    check_free_space_beside_roots_file(program, checks)
    skip_without_fuse()
    check_stop(program, checks)
    checks.exit()


if __name__ == "__main__":
    main()
