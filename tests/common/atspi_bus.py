"""The session's accessibility bus as a screen reader reaches it, for the
scripts that read the program from outside its process: the connection, one
call on it, and the application of a process among those the registry holds.
"""
import gi
gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

ACCESSIBLE = 'org.a11y.atspi.Accessible'
ROOT_PATH = '/org/a11y/atspi/accessible/root'
NULL_PATH = '/org/a11y/atspi/null'


def connect():
    """The accessibility bus of this session (its address from the session bus)."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync('org.a11y.Bus', '/org/a11y/bus', 'org.a11y.Bus', 'GetAddress', None,
                                GLib.VariantType('(s)'), 0, 5000, None).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)


def caller(bus):
    """call(name, path, interface, method, args=None, reply=None) on bus, unpacked."""
    def call(name, path, interface, method, args=None, reply=None):
        return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                             0, 10000, None).unpack()
    return call


def prop(bus, name, path, interface, key):
    """The property key of interface on the object (name, path), unpacked."""
    return caller(bus)(name, path, 'org.freedesktop.DBus.Properties', 'Get', GLib.Variant('(ss)', (interface, key)),
                       '(v)')[0]


def application_of(bus, pid):
    """(name, path) of the application of process pid now, or None."""
    call = caller(bus)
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


def find_named(bus, name, path, wanted, depth=0):
    """The path of the first object at or below (name, path) whose accessible
    name is wanted, or None."""
    if depth > 30 or path == NULL_PATH:
        return None
    call = caller(bus)
    if prop(bus, name, path, ACCESSIBLE, 'Name') == wanted:
        return path
    for child_name, child_path in call(name, path, ACCESSIBLE, 'GetChildren', None, '(a(so))')[0]:
        found = find_named(bus, child_name, child_path, wanted, depth + 1)
        if found:
            return found
    return None


def control_of(bus, pid, wanted):
    """(name, path) of the control named wanted of the program of process pid
    now, or None (also while its application is not on the bus yet)."""
    try:
        application = application_of(bus, pid)
        path = find_named(bus, *application, wanted) if application else None
    except GLib.Error:
        return None
    return (application[0], path) if path else None
