#!/usr/bin/python3
"""The pick list of the program of process PID, as a screen reader reads it.

Finds the application on the accessibility bus (waiting up to TIMEOUT
seconds), then the list named "Files to wipe", and prints its extents on the
screen as "extents X Y W H", then each item's name, one a line.

    read_pick_list.py PID [TIMEOUT]
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'common'))
import atspi_bus  # noqa: E402
from atspi_bus import ACCESSIBLE  # noqa: E402
from gi.repository import GLib  # noqa: E402

COMPONENT = 'org.a11y.atspi.Component'
LIST_NAME = 'Files to wipe'
SCREEN = 0

pid = int(sys.argv[1])
timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
bus = atspi_bus.connect()
call = atspi_bus.caller(bus)


def find_application():
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        application = atspi_bus.application_of(bus, pid)
        if application:
            return application
        time.sleep(0.2)
    return None


def find_list(name, path):
    return atspi_bus.find_named(bus, name, path, LIST_NAME)


application = find_application()
if application is None:
    print('the application of process %d did not appear on the accessibility bus' % pid)
    sys.exit(2)
name = application[0]
deadline = time.monotonic() + timeout
found = None
while found is None and time.monotonic() < deadline:
    try:
        found = find_list(name, application[1])
    except GLib.Error:
        found = None
    if found is None:
        time.sleep(0.2)
if found is None:
    print('no list named %r' % LIST_NAME)
    sys.exit(2)
x, y, w, h = call(name, found, COMPONENT, 'GetExtents', GLib.Variant('(u)', (SCREEN,)), '((iiii))')[0]
print('extents %d %d %d %d' % (x, y, w, h))
for child_name, child_path in call(name, found, ACCESSIBLE, 'GetChildren', None, '(a(so))')[0]:
    role = call(child_name, child_path, ACCESSIBLE, 'GetRoleName', None, '(s)')[0]
    # The list's items; a header or a scroll bar is no item.
    if role in ('list item', 'table cell'):
        print(atspi_bus.prop(bus, child_name, child_path, ACCESSIBLE, 'Name'))
