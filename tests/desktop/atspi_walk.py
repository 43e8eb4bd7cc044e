#!/usr/bin/python3
"""A screen reader's reading of one program over the accessibility bus.

Finds the application whose process is PID among those the registry holds
(waiting up to TIMEOUT seconds for it), then walks its whole object tree:
for every object it calls every getter of the Accessible interface, asks
GetAll for each interface the object has and for all at once (""), and Get
for each property that introspection lists. Prints one line per object
("path role name") and a last line "objects N"; exits 1 when a call failed
for a reason other than a refusal or a list has no name, 2 when the
application did not appear. A status bar's line is followed by
"status-text TEXT", its text read through the Text interface.

With "status TEXT", reads no tree: finds the status bar, listens for its
text-changed events, prints "ready", and waits (up to TIMEOUT seconds) until
its text reads TEXT and that text was announced as inserted; prints
"status-text TEXT" and the texts announced meanwhile ("announced TEXT"), and
exits 0, or 1 when the time ran out first.

    atspi_walk.py PID [TIMEOUT [status TEXT]]
"""
import os
import sys
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), '..', 'common'))
import atspi_bus  # noqa: E402
from atspi_bus import ACCESSIBLE, NULL_PATH  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

PROPERTIES = 'org.freedesktop.DBus.Properties'
# Answers that mean "no" rather than "broken".
REFUSALS = ('org.freedesktop.DBus.Error.UnknownMethod', 'org.freedesktop.DBus.Error.UnknownInterface',
            'org.freedesktop.DBus.Error.UnknownProperty', 'org.freedesktop.DBus.Error.InvalidArgs',
            'org.freedesktop.DBus.Error.Failed', 'org.freedesktop.DBus.Error.NotSupported')

pid = int(sys.argv[1])
timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
bus = atspi_bus.connect()
call = atspi_bus.caller(bus)
failures = []


def tolerant(what, name, path, interface, method, args=None, reply=None):
    try:
        return call(name, path, interface, method, args, reply)
    except GLib.Error as error:
        remote = Gio.DBusError.get_remote_error(error) or ''
        if remote not in REFUSALS:
            failures.append('%s %s: %s' % (path, what, error.message))
        return None


# Tell the application that someone listens, as a screen reader does.
for event in ('object:', 'window:', 'focus:'):
    try:
        call('org.a11y.atspi.Registry', '/org/a11y/atspi/registry', 'org.a11y.atspi.Registry', 'RegisterEvent',
             GLib.Variant('(s)', (event,)))
    except GLib.Error:
        pass

application = None
deadline = time.monotonic() + timeout
while application is None and time.monotonic() < deadline:
    application = atspi_bus.application_of(bus, pid)
    if application is None:
        time.sleep(0.2)
if application is None:
    print('the application of process %d did not appear on the accessibility bus' % pid)
    sys.exit(2)

TEXT = 'org.a11y.atspi.Text'


def status_text(name, path):
    text = tolerant('GetText', name, path, TEXT, 'GetText', GLib.Variant('(ii)', (0, -1)), '(s)')
    return text[0] if text else None


if len(sys.argv) > 4 and sys.argv[3] == 'status':
    expected = sys.argv[4]
    status = None
    pending = [application]
    while pending and status is None:
        name, path = pending.pop()
        role = tolerant('GetRoleName', name, path, ACCESSIBLE, 'GetRoleName', None, '(s)')
        if role and role[0] == 'status bar':
            status = (name, path)
            break
        children = tolerant('GetChildren', name, path, ACCESSIBLE, 'GetChildren', None, '(a(so))')
        if children:
            pending.extend(c for c in children[0] if c[1] != NULL_PATH)
    if status is None:
        print('no status bar')
        sys.exit(1)
    announced = []

    def on_text_changed(connection, sender, path, interface, member, parameters, *user):
        detail, _start, _length, data, _properties = parameters.unpack()
        if path == status[1] and detail.startswith('insert'):
            announced.append(data)

    bus.signal_subscribe(status[0], 'org.a11y.atspi.Event.Object', 'TextChanged', None, None,
                         Gio.DBusSignalFlags.NONE, on_text_changed)
    print('ready', flush=True)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    text = None
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        text = status_text(*status)
        if text == expected and expected in announced:
            break
        time.sleep(0.05)
    print('status-text %r' % text)
    for item in announced:
        print('announced %r' % item)
    sys.exit(0 if text == expected and expected in announced and not failures else 1)

seen = set()
pending = [application]
while pending:
    name, path = pending.pop()
    if path == NULL_PATH or (name, path) in seen:
        continue
    seen.add((name, path))
    if len(seen) > 20000:
        failures.append('more than 20000 objects')
        break
    interfaces = tolerant('GetInterfaces', name, path, ACCESSIBLE, 'GetInterfaces', None, '(as)')
    interfaces = interfaces[0] if interfaces else []
    for getter, reply in (('GetRole', '(u)'), ('GetRoleName', '(s)'), ('GetLocalizedRoleName', '(s)'),
                          ('GetState', '(au)'), ('GetAttributes', '(a{ss})'), ('GetRelationSet', '(a(ua(so)))'),
                          ('GetIndexInParent', '(i)'), ('GetApplication', '((so))')):
        tolerant(getter, name, path, ACCESSIBLE, getter, None, reply)
    for interface in list(interfaces) + ['']:
        tolerant('GetAll(%s)' % interface, name, path, PROPERTIES, 'GetAll', GLib.Variant('(s)', (interface,)),
                 '(a{sv})')
    # A call that lacks its arguments is refused, not answered by a crash.
    tolerant('GetAll()', name, path, PROPERTIES, 'GetAll')
    tolerant('Get(Accessible)', name, path, PROPERTIES, 'Get', GLib.Variant('(s)', (ACCESSIBLE,)))
    xml = tolerant('Introspect', name, path, 'org.freedesktop.DBus.Introspectable', 'Introspect', None, '(s)')
    if xml:
        try:
            for node in ElementTree.fromstring(xml[0]).iter('interface'):
                for prop in node.iter('property'):
                    tolerant('Get(%s.%s)' % (node.get('name'), prop.get('name')), name, path, PROPERTIES, 'Get',
                             GLib.Variant('(ss)', (node.get('name'), prop.get('name'))), '(v)')
        except ElementTree.ParseError as error:
            failures.append('%s Introspect: %s' % (path, error))
    props = tolerant('Name', name, path, PROPERTIES, 'Get', GLib.Variant('(ss)', (ACCESSIBLE, 'Name')), '(v)')
    role = tolerant('GetRoleName', name, path, ACCESSIBLE, 'GetRoleName', None, '(s)')
    print('%s %s %r' % (path, role[0] if role else '?', props[0] if props else None))
    if role and role[0] == 'status bar':
        print('status-text %r' % status_text(name, path))
    if role and role[0] == 'list' and not (props and props[0]):
        failures.append('%s: a list without a name' % path)
    children = tolerant('GetChildren', name, path, ACCESSIBLE, 'GetChildren', None, '(a(so))')
    if children:
        pending.extend(reversed(children[0]))

for failure in failures:
    print('FAILED: ' + failure)
print('objects %d' % len(seen))
sys.exit(1 if failures else 0)
