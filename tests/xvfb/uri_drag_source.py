#!/usr/bin/python3
"""Another program's drag source: a GTK 3 window titled "uri drag source"
whose one button, dragged, offers text/uri-list with the file: URIs of the
PATHs (copy only), as a file manager does. Prints "ready" once shown, and
"dragged" once the data was handed over.

    uri_drag_source.py PATH...
"""
import sys

import gi
gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gio, Gtk  # noqa: E402

uris = [Gio.File.new_for_path(path).get_uri() for path in sys.argv[1:]]

window = Gtk.Window(title='uri drag source')
window.set_default_size(200, 200)
window.move(0, 0)
button = Gtk.Button(label='drag me')
window.add(button)
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new('text/uri-list', 0, 0)],
                       Gdk.DragAction.COPY)


def on_data_get(widget, context, selection, info, time):
    selection.set_uris(uris)
    print('dragged', flush=True)


def on_end(widget, context):
    print('ended', flush=True)


button.connect('drag-data-get', on_data_get)
button.connect('drag-end', on_end)
window.connect('destroy', Gtk.main_quit)
window.show_all()
print('ready', flush=True)
Gtk.main()
