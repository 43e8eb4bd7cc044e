#!/usr/bin/python3
"""Moves the keyboard focus of the program of process PID to its control
named NAME, as a screen reader's user does, over the accessibility bus; then
prints the control's text where it has one ("text T").

    focus_control.py PID NAME [TIMEOUT]
"""
import sys
import time

import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

ACCESSIBLE = 'org.a11y.atspi.Accessible'
ROOT_PATH = '/org/a11y/atspi/accessible/root'
NULL_PATH = '/org/a11y/atspi/null'

pid = int(sys.argv[1])
wanted = sys.argv[2]
timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                            GLib.VariantType('(s)'), 0, 5000, None).unpack()[0]
bus = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)


def call(name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                         0, 10000, None).unpack()


def prop(name, path, interface, key):
    return call(name, path, 'org.freedesktop.DBus.Properties', 'Get', GLib.Variant('(ss)', (interface, key)),
                '(v)')[0]


def find_application():
    for name, path in call('org.a11y.atspi.Registry', ROOT_PATH, ACCESSIBLE, 'GetChildren', None, '(a(so))')[0]:
        try:
            owner = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                                  'GetConnectionUnixProcessID', GLib.Variant('(s)', (name,)),
                                  GLib.VariantType('(u)'), 0, 5000, None).unpack()[0]
        except GLib.Error:
            continue
        if owner == pid:
            return name, path
    return None


def find_control(name, path, depth=0):
    if depth > 30 or path == NULL_PATH:
        return None
    if prop(name, path, ACCESSIBLE, 'Name') == wanted:
        return path
    for child_name, child_path in call(name, path, ACCESSIBLE, 'GetChildren', None, '(a(so))')[0]:
        found = find_control(child_name, child_path, depth + 1)
        if found:
            return found
    return None


deadline = time.monotonic() + timeout
found = None
while found is None and time.monotonic() < deadline:
    try:
        application = find_application()
        found = (application[0], find_control(*application)) if application else None
        if found and found[1] is None:
            found = None
    except GLib.Error:
        found = None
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
