#!/usr/bin/python3
"""The desktop's traces of files, made and read the way a desktop does.

  image FILE...                   writes a small PNG picture into each FILE
  thumbnails CACHE FILE...        thumbnails of each FILE in every size of the
                                  cache (gdk-pixbuf-thumbnailer), and a marker
                                  in fail/gnome-thumbnail-factory/, each named
                                  by the MD5 of GLib's URI of the file
  thumbnail-paths CACHE FILE...   prints the paths those would have
  recent-add XBEL APP FILE...     adds FILE to GTK's list through Gtk.RecentManager
  recent-list XBEL                prints GTK's entries of the list as JSON
"""
import hashlib
import json
import os
import subprocess
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

SIZES = {"normal": 128, "large": 256, "x-large": 512, "xx-large": 1024}
FAIL = "fail/gnome-thumbnail-factory"


def thumbnail_name(path):
    return hashlib.md5(GLib.filename_to_uri(os.path.abspath(path), None).encode()).hexdigest() + ".png"


def thumbnail_paths(cache, path):
    name = thumbnail_name(path)
    return [os.path.join(cache, "thumbnails", folder, name) for folder in list(SIZES) + [FAIL]]


def image(files):
    for index, path in enumerate(files):
        pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, 64, 48)
        pixbuf.fill(0x102030FF + 0x01000000 * (index * 37 % 200))
        data = pixbuf.save_to_bufferv("png", [], [])[1]
        with open(path, "wb") as out:
            out.write(data)


def thumbnails(cache, files):
    for path in files:
        uri = GLib.filename_to_uri(os.path.abspath(path), None)
        targets = thumbnail_paths(cache, path)
        for (folder, size), target in zip(SIZES.items(), targets):
            os.makedirs(os.path.dirname(target), mode=0o700, exist_ok=True)
            subprocess.run(["gdk-pixbuf-thumbnailer", "-s", str(size), path, target], check=True)
            if not os.path.isfile(target):
                sys.exit("the thumbnailer made no " + target)
        # A failed try leaves a marker PNG carrying the URI.
        marker = targets[-1]
        os.makedirs(os.path.dirname(marker), mode=0o700, exist_ok=True)
        pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 1, 1)
        pixbuf.savev(marker, "png", ["tEXt::Thumb::URI", "tEXt::Thumb::MTime"],
                     [uri, str(int(os.stat(path).st_mtime))])


def recent_manager(xbel):
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gtk
    return Gtk, Gtk.RecentManager(filename=xbel)


def recent_add(xbel, app, files):
    Gtk, manager = recent_manager(xbel)
    loop = GLib.MainLoop()
    # The manager writes the list when it tells of the change: the loop runs
    # until then, once a file.
    manager.connect_after("changed", lambda *_: loop.quit())
    for path in files:
        data = Gtk.RecentData()
        data.display_name = os.path.basename(path)
        data.mime_type = "image/png"
        data.app_name = app
        data.app_exec = app + " %u"
        data.is_private = False
        if not manager.add_full(GLib.filename_to_uri(os.path.abspath(path), None), data):
            sys.exit("GTK refused " + path)
        loop.run()


def recent_list(xbel):
    _, manager = recent_manager(xbel)
    entries = []
    for info in manager.get_items():
        apps = []
        for app in sorted(info.get_applications()):
            exec_, count, stamp = info.get_application_info(app)
            apps.append([app, exec_, count, stamp.to_unix() if hasattr(stamp, "to_unix") else int(stamp)])
        entries.append({"uri": info.get_uri(), "apps": apps, "groups": sorted(info.get_groups()),
                        "added": int(info.get_added()), "modified": int(info.get_modified()),
                        "visited": int(info.get_visited()), "mime": info.get_mime_type()})
    entries.sort(key=lambda e: e["uri"])
    print(json.dumps(entries))


def main(argv):
    command, rest = argv[1], argv[2:]
    if command == "image":
        image(rest)
    elif command == "thumbnails":
        thumbnails(rest[0], rest[1:])
    elif command == "thumbnail-paths":
        for path in rest[1:]:
            print("\n".join(thumbnail_paths(rest[0], path)))
    elif command == "recent-add" and len(rest) > 3:
        # One manager a process: a manager of a list given by its name writes
        # only its first change.
        for path in rest[2:]:
            subprocess.run([sys.executable, argv[0], command, rest[0], rest[1], path], check=True)
    elif command == "recent-add":
        recent_add(rest[0], rest[1], rest[2:])
    elif command == "recent-list":
        recent_list(rest[0])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
