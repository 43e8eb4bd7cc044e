#!/usr/bin/python3
"""Moves the keyboard focus of the program of process PID to its control
named NAME, as a screen reader's user does, over the accessibility bus; then
prints the control's text where it has one ("text T") and its value where it
has one ("value V", a whole number as a screen reader reads it).

    focus_control.py PID NAME [TIMEOUT]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'common'))
import atspi_bus  # noqa: E402
from gi.repository import GLib  # noqa: E402


pid = int(sys.argv[1])
wanted = sys.argv[2]
timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
bus = atspi_bus.connect()
call = atspi_bus.caller(bus)


deadline = time.monotonic() + timeout
found = None
while found is None and time.monotonic() < deadline:
    found = atspi_bus.control_of(bus, pid, wanted)
    if found is None:
        time.sleep(0.2)
if found is None:
    print('no control named %r' % wanted)
    sys.exit(2)
if not call(found[0], found[1], 'org.a11y.atspi.Component', 'GrabFocus', None, '(b)')[0]:
    print('the control %r took no focus' % wanted)
    sys.exit(1)
try:
    print('text %s' % call(found[0], found[1], 'org.a11y.atspi.Text', 'GetText', GLib.Variant('(ii)', (0, -1)),
                           '(s)')[0])
except GLib.Error:
    pass
try:
    print('value %g' % atspi_bus.prop(bus, found[0], found[1], 'org.a11y.atspi.Value', 'CurrentValue'))
except GLib.Error:
    pass
