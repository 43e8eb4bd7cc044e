"""What the tests of the built program share: the lying medium mounted for
the time of a test, a run of the program without a display, its report
read back with a JSON parser."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The Debian interpreter, which has the Debian python3-fusepy.
SYSTEM_PYTHON = "/usr/bin/python3"


def skip_without_fuse():
    """Ends the test as skipped (77) where no FUSE file system can be mounted."""
    try:
        import fusepy  # noqa: F401  (the Debian interpreter runs the tests)
    except ImportError:
        print("python3-fusepy is not installed")
        sys.exit(77)
    if not os.path.exists("/dev/fuse") or shutil.which("fusermount") is None:
        print("FUSE is not available")
        sys.exit(77)


class LyingMedium:
    """The file system of lying_medium.py mounted on a fresh directory."""

    def __init__(self, rules=()):
        self.base = tempfile.mkdtemp(prefix="kw-medium-")
        self.path = os.path.join(self.base, "mnt")
        self.control = os.path.join(self.base, "control")
        os.mkdir(self.path)
        os.mkdir(self.control)
        self.log = open(os.path.join(self.base, "log"), "w")
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, os.path.join(HERE, "lying_medium.py"), self.path, self.control, *rules],
            stdout=self.log, stderr=subprocess.STDOUT)
        # Mounted once the kernel lists it; a daemon that ended has failed.
        while not os.path.ismount(self.path):
            if self.process.poll() is not None:
                raise RuntimeError("the lying medium did not mount: " + open(self.log.name).read())
            time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        subprocess.run(["fusermount", "-u", self.path], check=False)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def file(self, name, size):
        with open(os.path.join(self.path, name), "wb") as out:
            out.write(b"o" * size)
        return os.path.join(self.path, name)


def run_program(program, args, drive, answers, cwd=None, home=None, **popen):
    """The command-line wipe without a display, drive C the directory given
    (home: the account's home directory, when it runs as another)."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    if home is not None:
        env["HOME"] = home
    env["KESTRANE_DRIVES"] = "C=" + drive
    # The state file beside the drive, not in it.
    env["XDG_STATE_HOME"] = os.path.join(os.path.dirname(os.path.abspath(drive)), "state")
    return subprocess.run([program, *args], input=answers, capture_output=True, text=True, env=env,
                          cwd=cwd or drive, timeout=240, **popen)


def read_report(path):
    """Every line of the report, each parsed on its own."""
    with open(path) as report:
        return [json.loads(line) for line in report.read().splitlines()]


class Failures:
    """Checks that go on after a failure, with the case they belong to."""

    def __init__(self):
        self.failed = 0

    def check(self, ok, what):
        if not ok:
            self.failed += 1
            print("FAIL:", what, flush=True)
        return ok

    def exit(self):
        print("failures:", self.failed)
        sys.exit(1 if self.failed else 0)
