#!/usr/bin/python3
"""Waits, as a screen reader sees it, until the control named NAME of the
program of process PID is enabled (up to TIMEOUT seconds); prints "enabled"
and exits 0, or exits 1 when the time ran out or the process ended first.
A command of the window ends by enabling its buttons again: what it shows
before that (a message box) has been shown by then.

    wait_enabled.py PID NAME [TIMEOUT]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'common'))
import atspi_bus  # noqa: E402
from atspi_bus import ACCESSIBLE  # noqa: E402
from gi.repository import GLib  # noqa: E402

# AT-SPI's state bits: ATSPI_STATE_ENABLED.
ENABLED = 8

pid = int(sys.argv[1])
wanted = sys.argv[2]
timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
bus = atspi_bus.connect()
call = atspi_bus.caller(bus)

deadline = time.monotonic() + timeout
found = None
while time.monotonic() < deadline:
    try:
        os.kill(pid, 0)
    except OSError:
        print('the process ended')
        sys.exit(1)
    try:
        if found is None:
            found = atspi_bus.control_of(bus, pid, wanted)
        if found is not None:
            words = call(found[0], found[1], ACCESSIBLE, 'GetState', None, '(au)')[0]
            if words and words[0] & (1 << ENABLED):
                print('enabled')
                sys.exit(0)
    except GLib.Error:
        found = None
    time.sleep(0.1)
print('%r was not enabled' % wanted)
sys.exit(1)
