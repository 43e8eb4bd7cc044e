#!/usr/bin/python3
"""Checks what the program did to the files of one drive, from the system
calls strace recorded while it overwrote them.

    check_wipe_trace.py LOG ROOT --passes N --order last-to-first|first-to-last
                        --picks NAME... [--refused NAME...] [--sizes NAME=BYTES...]
                        [--each-after-began] [--asked]

LOG was written by `strace -f -y -o LOG` with at least openat, pwrite64,
write, fdatasync, fsync, close, ftruncate, truncate, unlink, unlinkat and the
renames traced (and read, with a string size that shows the questions, where
--asked is given). ROOT is the
drive's directory; NAME a file in it, each as often as it was picked, in the
order of the pick list (or of the command line). --refused names the files
that cannot be opened: they must never be written.

For every pick that is not refused, in the order the overwrite walks them:
  - one open for writing of the file (never truncating, never creating it),
    in walk order, and nothing removed, renamed or truncated in ROOT;
  - N passes, each writing the whole file from offset 0 in 32 KiB blocks,
    each followed by an fdatasync before the next pass's first write, the
    last one before the file is closed;
  - files begin (their first write) in walk order; with
    --each-after-began, each only once the first write of the one before it
    has returned; a file picked twice is begun again only after the first
    overwrite closed it;
  - with --asked, the command line's question for the file (the
    "Confirm: " text on standard error, naming it) comes after the file
    was opened, and its first write after the answer was read.
Nothing else in ROOT is opened for writing or written.

Prints a line per overwrite and how many overlapped another one; exits 1 and
prints "FAIL: ..." for each fault.
"""
import argparse
import os
import re
import sys

BLOCK = 32768

LINE = re.compile(r'^(\d+) +(.*)$')
UNFINISHED = re.compile(r'^(\w+)\((.*) <unfinished \.\.\.>$')
RESUMED = re.compile(r'^<\.\.\. (\w+) resumed>(.*)$')
CALL = re.compile(r'^(\w+)\((.*)\) += (.*)$')
# A descriptor as strace -y prints it: the number and the path behind it.
FD = re.compile(r'^(-?\d+|AT_FDCWD)(?:<(.*?)>)?$')
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
# The command line's question, written to standard error.
QUESTION = re.compile(r'^Confirm: Vorlent (.*) \[OK/Cancel\] $')


class Call:
    def __init__(self, name, args, result, start, end, pid):
        self.name, self.args, self.result = name, args, result
        self.start, self.end, self.pid = start, end, pid


def unescape(text):
    return text.encode('latin-1', 'backslashreplace').decode('unicode_escape').encode('latin-1').decode(
        'utf-8', 'replace')


def read_calls(log):
    """The calls of the log, each whole, numbered by where they began and ended."""
    calls, pending = [], {}
    with open(log, encoding='utf-8', errors='replace') as lines:
        for index, line in enumerate(lines):
            line = line.rstrip('\n')
            match = LINE.match(line)
            if not match:
                continue
            pid, rest = match.groups()
            unfinished = UNFINISHED.match(rest)
            if unfinished:
                pending[pid] = (unfinished.group(1), unfinished.group(2), index)
                continue
            resumed = RESUMED.match(rest)
            if resumed:
                if pid not in pending:
                    continue
                name, head, start = pending.pop(pid)
                whole = CALL.match('%s(%s%s' % (name, head, resumed.group(2)))
                if whole:
                    calls.append(Call(whole.group(1), whole.group(2), whole.group(3), start, index, pid))
                continue
            whole = CALL.match(rest)
            if whole:
                calls.append(Call(whole.group(1), whole.group(2), whole.group(3), index, index, pid))
    return calls


def split_args(args):
    """The arguments of a call, split at the commas outside quotes and brackets."""
    parts, depth, quoted, escaped, current = [], 0, False, False, ''
    angle = 0
    for ch in args:
        if quoted:
            current += ch
            if escaped:
                escaped = False
            elif ch == '\\':
                escaped = True
            elif ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
        elif ch == '<':
            angle += 1
        elif ch == '>':
            angle = max(0, angle - 1)
        elif ch == ',' and depth == 0 and angle == 0:
            parts.append(current.strip())
            current = ''
            continue
        current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def fd_of(text):
    match = FD.match(text.strip())
    if not match:
        return None, None
    return match.group(1), match.group(2)


def result_value(result):
    """The number a call returned (None for an error) and the path -y shows with it."""
    match = re.match(r'^(-?\d+)(?:<(.*?)>)?', result)
    if not match or int(match.group(1)) < 0:
        return None, None
    return int(match.group(1)), match.group(2)


def joined(directory, name):
    if name.startswith('/') or directory is None:
        return name
    return os.path.join(directory, name)


class Overwrite:
    """One open of a picked file for writing, until its close."""

    def __init__(self, path, fd, opened):
        self.path, self.fd, self.opened = path, fd, opened
        self.writes = []  # (offset, length, call)
        self.syncs = []  # calls
        self.closed = None
        self.walk = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('log')
    parser.add_argument('root')
    parser.add_argument('--passes', type=int, required=True)
    parser.add_argument('--order', choices=('last-to-first', 'first-to-last'), required=True)
    parser.add_argument('--picks', nargs='+', required=True)
    parser.add_argument('--refused', nargs='*', default=[])
    parser.add_argument('--asked', action='store_true')
    parser.add_argument('--each-after-began', action='store_true')
    parser.add_argument('--sizes', nargs='*', default=[],
                        help='NAME=BYTES: the size of a file before its overwrite')
    options = parser.parse_args()

    root = os.path.realpath(options.root)
    failures = []

    def fail(text):
        failures.append(text)

    def under_root(path):
        return path is not None and (path == root or path.startswith(root + '/'))

    picked = {os.path.join(root, name) for name in options.picks}
    refused = {os.path.join(root, name) for name in options.refused}
    sizes = {os.path.join(root, name): int(size) for name, size in (s.split('=', 1) for s in options.sizes)}
    walk = list(reversed(options.picks)) if options.order == 'last-to-first' else list(options.picks)
    walk = [os.path.join(root, name) for name in walk]
    expected_runs = [path for path in walk if path not in refused]

    calls = read_calls(options.log)
    if not calls:
        fail('the log holds no system call')
    overwrites = []
    open_fds = {}  # descriptor -> Overwrite
    questions = []  # (call, text) of the command line's questions
    answers = []  # calls that read standard input
    for call in calls:
        args = split_args(call.args)
        if call.name in ('openat', 'open'):
            dir_path = None
            if call.name == 'openat':
                _, dir_path = fd_of(args[0])
                args = args[1:]
            names = QUOTED.match(args[0]) if args else None
            flags = args[1] if len(args) > 1 else ''
            fd, shown = result_value(call.result)
            if fd is None:
                continue
            target = shown or (joined(dir_path, unescape(names.group(1))) if names else None)
            writing = 'O_RDWR' in flags or 'O_WRONLY' in flags
            if not under_root(target):
                continue
            if 'O_CREAT' in flags:
                fail('%s was opened with O_CREAT (%s)' % (target, flags))
            if 'O_TRUNC' in flags:
                fail('%s was opened with O_TRUNC (%s)' % (target, flags))
            if not writing:
                continue
            if target not in picked:
                fail('%s, never picked, was opened for writing' % target)
                continue
            if target in refused:
                fail('%s, which cannot be opened, was opened for writing' % target)
            if str(fd) in open_fds:
                fail('descriptor %s of %s was handed out again before its close was seen' % (
                    fd, os.path.basename(open_fds[str(fd)].path)))
            overwrite = Overwrite(target, str(fd), call)
            overwrites.append(overwrite)
            open_fds[str(fd)] = overwrite
        elif call.name in ('pwrite64', 'write'):
            fd, shown = fd_of(args[0])
            if call.name == 'write' and fd == '2' and options.asked:
                text = QUOTED.match(args[1]) if len(args) > 1 else None
                asked = QUESTION.match(unescape(text.group(1))) if text else None
                if asked:
                    questions.append((call, asked.group(1)))
            if fd in open_fds:
                overwrite = open_fds[fd]
                length, _ = result_value(call.result)
                offset = int(args[3]) if call.name == 'pwrite64' else None
                overwrite.writes.append((offset, length, call))
            elif under_root(shown):
                fail('%s, not an open pick, was written (%s)' % (shown, call.name))
        elif call.name == 'read':
            fd, _ = fd_of(args[0])
            if fd == '0':
                answers.append(call)
        elif call.name in ('fdatasync', 'fsync'):
            fd, _ = fd_of(args[0])
            if fd in open_fds and result_value(call.result)[0] == 0:
                open_fds[fd].syncs.append(call)
        elif call.name == 'close':
            fd, _ = fd_of(args[0])
            if fd in open_fds:
                open_fds.pop(fd).closed = call
        elif call.name in ('ftruncate', 'truncate', 'unlink', 'unlinkat', 'rename', 'renameat', 'renameat2'):
            touched = []
            if call.name == 'ftruncate':
                touched.append(fd_of(args[0])[1])
            elif call.name in ('truncate', 'unlink', 'rename'):
                touched += [unescape(m.group(1)) for m in QUOTED.finditer(call.args)]
            else:  # the *at calls: (dirfd, name) pairs
                for i in range(0, len(args) - 1):
                    directory = fd_of(args[i])[1]
                    name = QUOTED.match(args[i + 1])
                    if name:
                        touched.append(joined(directory, unescape(name.group(1))))
            for path in touched:
                if under_root(path):
                    fail('%s: %s(%s) = %s' % (path, call.name, call.args, call.result))

    # Which pick each overwrite stands for: they are opened in walk order.
    opened_order = [o.path for o in overwrites]
    if opened_order != expected_runs:
        fail('files opened for writing in the order %s, not %s' % (
            [os.path.basename(p) for p in opened_order], [os.path.basename(p) for p in expected_runs]))
    for path in refused:
        if any(o.path == path for o in overwrites):
            fail('%s, which cannot be opened, was opened for writing' % path)

    for overwrite in overwrites:
        name = os.path.basename(overwrite.path)
        if overwrite.closed is None:
            fail('%s was never closed' % name)
        # The passes: each begins at offset 0 and writes its blocks in order.
        passes = []
        for offset, length, call in overwrite.writes:
            if offset is None:
                fail('%s was written with write(), not at an offset' % name)
                continue
            if offset == 0:
                passes.append([])
            elif not passes:
                fail('%s: its first write is at offset %d, not 0' % (name, offset))
                passes.append([])
            passes[-1].append((offset, length, call))
        if len(passes) != options.passes:
            fail('%s was overwritten in %d passes, not %d' % (name, len(passes), options.passes))
        size = sizes.get(overwrite.path)
        pass_bytes = None if size is None else max(1, -(-size // BLOCK)) * BLOCK
        for number, writes in enumerate(passes, 1):
            expected_offset = 0
            for offset, length, call in writes:
                if offset != expected_offset:
                    fail('%s pass %d: a write at %d where %d was next' % (name, number, offset, expected_offset))
                if length != BLOCK:
                    fail('%s pass %d: a write of %s bytes at %d, not a block' % (name, number, length, offset))
                expected_offset = offset + (length or 0)
            if pass_bytes is not None and expected_offset != pass_bytes:
                fail('%s pass %d wrote %d bytes, not %d' % (name, number, expected_offset, pass_bytes))
            # Synced after its last write and before the next pass (or the close).
            last = writes[-1][2]
            following = passes[number][0][2].start if number < len(passes) else (
                overwrite.closed.start if overwrite.closed else float('inf'))
            if not any(last.end < sync.start and sync.end < following for sync in overwrite.syncs):
                fail('%s pass %d was not synced before %s' % (
                    name, number, 'the next pass' if number < len(passes) else 'the close'))
        if overwrite.closed and overwrite.writes and overwrite.writes[-1][2].end > overwrite.closed.start:
            fail('%s was written after its close' % name)

    # The start order: each file's first write after the first write of the
    # file before it in walk order (after its end, with --each-after-began);
    # the second overwrite of a file only once the first one closed it.
    started = [o for o in overwrites if o.writes]
    for before, after in zip(started, started[1:]):
        began = before.writes[0][2].end if options.each_after_began else before.writes[0][2].start
        if not began < after.writes[0][2].start:
            fail('%s began before %s had begun' % (os.path.basename(after.path), os.path.basename(before.path)))
    for i, later in enumerate(overwrites):
        for earlier in overwrites[:i]:
            if earlier.path == later.path and later.writes and earlier.closed and \
                    not earlier.closed.end < later.writes[0][2].start:
                fail('%s was overwritten again before its first overwrite closed it' % os.path.basename(later.path))

    # The command line: each file opened before its question (the next
    # question naming it), its first write after the answer to it was read
    # (the next read of standard input).
    if options.asked:
        used = set()
        for overwrite in overwrites:
            name = os.path.basename(overwrite.path)
            asked = [q for q in questions if q[1] == name and q[0].start > overwrite.opened.end and
                     id(q[0]) not in used]
            if not asked:
                fail('%s was opened, then never asked about' % name)
                continue
            question = asked[0][0]
            used.add(id(question))
            answer = [a for a in answers if a.start > question.end]
            if not answer:
                fail('the question about %s was never answered' % name)
            elif overwrite.writes and not answer[0].end < overwrite.writes[0][2].start:
                fail('%s was written before its question was answered' % name)
        asked_names = [q[1] for q in questions]
        expected_names = [os.path.basename(p) for p in walk]
        if asked_names != expected_names:
            fail('the questions named %s, not %s' % (asked_names, expected_names))

    # Informative: how many overwrites had writes while another one did.
    spans = [(o.writes[0][2].start, o.writes[-1][2].end) for o in overwrites if o.writes]
    overlapped = sum(1 for i, (a, b) in enumerate(spans)
                     if any(j != i and c < b and a < d for j, (c, d) in enumerate(spans)))
    for overwrite in overwrites:
        print('%s: opened with fd %s, %d writes, %d syncs, %s' % (
            os.path.basename(overwrite.path), overwrite.fd, len(overwrite.writes), len(overwrite.syncs),
            'closed' if overwrite.closed else 'never closed'))
    print('overwrites %d, %d of them overlapped another one' % (len(overwrites), overlapped))
    for text in failures:
        print('FAIL: ' + text)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
