#!/usr/bin/env python3
"""A file system of the tests' own, kept in memory, that acknowledges every
write and keeps the ones it is told to keep: the writes of chosen passes and
blocks are dropped, stored with one byte changed, or held until the test lets
them go. A pass is counted per offset: the n-th write at an offset of a file
since it was last opened for reading and writing is its pass n.

    lying_medium.py MOUNTPOINT CONTROL_DIR [RULE...]

RULE is KIND:NAME:PASS:BLOCK, KIND one of drop, flip, hold; BLOCK counts
blocks of 32768 bytes from 0, or is * for every offset (a file holding an
image of a file system, whose files lie where that file system put them). drop and flip act on that one write; hold acts
on it and on every later write of the file: the k-th write held (counted
from 1) creates CONTROL_DIR/held-NAME-k and waits until CONTROL_DIR/release-k
exists, so that a test lets the writes go one at a time. Runs in the
foreground until the mount point is unmounted.
"""
import errno
import os
import stat
import sys
import threading
import time

from fusepy import FUSE, FuseOSError, Operations

BLOCK = 32768


class LyingMedium(Operations):
    def __init__(self, control, rules):
        self.control = control
        self.rules = rules
        self.mutex = threading.Lock()
        self.data = {}  # name -> bytearray
        self.modes = {}
        self.passes = {}  # name -> {offset: writes so far}
        self.held = 0
        self.now = time.time()

    def _name(self, path):
        return path.lstrip("/")

    def getattr(self, path, fh=None):
        if path == "/":
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_uid=0, st_gid=0,
                        st_atime=self.now, st_mtime=self.now, st_ctime=self.now)
        name = self._name(path)
        with self.mutex:
            if name not in self.data:
                raise FuseOSError(errno.ENOENT)
            size = len(self.data[name])
            mode = self.modes[name]
        return dict(st_mode=stat.S_IFREG | mode, st_nlink=1, st_size=size, st_blocks=(size + 511) // 512,
                    st_uid=0, st_gid=0, st_atime=self.now, st_mtime=self.now, st_ctime=self.now)

    def readdir(self, path, fh):
        with self.mutex:
            return [".", ".."] + sorted(self.data)

    def create(self, path, mode, fi=None):
        name = self._name(path)
        with self.mutex:
            self.data[name] = bytearray()
            self.modes[name] = mode & 0o7777
            self.passes[name] = {}
        return 0

    def open(self, path, flags):
        name = self._name(path)
        with self.mutex:
            if name not in self.data:
                raise FuseOSError(errno.ENOENT)
            # Opened for reading and writing, as an overwrite opens it: its
            # passes are counted from here, not the writes that made it.
            if flags & os.O_ACCMODE == os.O_RDWR:
                self.passes[name] = {}
        return 0

    def read(self, path, size, offset, fh):
        with self.mutex:
            return bytes(self.data[self._name(path)][offset:offset + size])

    def _rule(self, name, written, offset):
        block = offset // BLOCK
        for kind, rule_name, rule_pass, rule_block in self.rules:
            if rule_name != name:
                continue
            if kind == "hold" and (written, block) >= (rule_pass, rule_block or 0):
                return kind
            if rule_pass == written and rule_block in (block, None):
                return kind
        return None

    def write(self, path, data, offset, fh):
        name = self._name(path)
        with self.mutex:
            seen = self.passes[name]
            written = seen.get(offset, 0) + 1
            seen[offset] = written
            kind = self._rule(name, written, offset)
        if kind == "drop":
            return len(data)  # acknowledged, not kept
        if kind == "hold":
            with self.mutex:
                self.held += 1
                held = self.held
            open(os.path.join(self.control, "held-%s-%d" % (name, held)), "w").close()
            while not os.path.exists(os.path.join(self.control, "release-%d" % held)):
                time.sleep(0.01)
        stored = bytearray(data)
        if kind == "flip" and offset % BLOCK == 0:
            stored[len(stored) // 2] ^= 0x5A
        with self.mutex:
            buffer = self.data[name]
            end = offset + len(stored)
            if len(buffer) < end:
                buffer.extend(b"\0" * (end - len(buffer)))
            buffer[offset:end] = stored
        return len(data)

    def truncate(self, path, length, fh=None):
        name = self._name(path)
        with self.mutex:
            buffer = self.data[name]
            if length < len(buffer):
                del buffer[length:]
            else:
                buffer.extend(b"\0" * (length - len(buffer)))

    def unlink(self, path):
        name = self._name(path)
        with self.mutex:
            if name not in self.data:
                raise FuseOSError(errno.ENOENT)
            del self.data[name], self.modes[name], self.passes[name]

    def chmod(self, path, mode):
        with self.mutex:
            self.modes[self._name(path)] = mode & 0o7777
        return 0

    def chown(self, path, uid, gid):
        return 0

    def utimens(self, path, times=None):
        return 0

    def fsync(self, path, datasync, fh):
        return 0

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return 0

    def statfs(self, path):
        return dict(f_bsize=4096, f_frsize=4096, f_blocks=262144, f_bfree=200000, f_bavail=200000,
                    f_files=1000, f_ffree=900, f_namemax=255)


def main():
    mountpoint, control = sys.argv[1], sys.argv[2]
    rules = []
    for text in sys.argv[3:]:
        kind, name, written, block = text.split(":")
        rules.append((kind, name, int(written), None if block == "*" else int(block)))
    FUSE(LyingMedium(control, rules), mountpoint, foreground=True, nothreads=False, big_writes=True,
         max_write=131072, fsname="lying", subtype="lying")


if __name__ == "__main__":
    main()
