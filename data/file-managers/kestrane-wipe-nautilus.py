# "Add to Kestrane Wipe" in GNOME Files (nautilus-python): hands the
# selected local files and folders to "kestrane-wipe --add".
#
# Written for the extension API of nautilus-python 4.0 (GNOME 43, Debian 12)
# and of 4.1 (later GNOME): both load a MenuProvider from this directory;
# get_file_items is called with the files alone in 4.0 and later, with the
# window before them in older releases, so it takes the files as its last
# argument.

import subprocess

import gi

for _version in ("4.1", "4.0"):
    try:
        gi.require_version("Nautilus", _version)
        break
    except ValueError:
        continue

from gi.repository import GObject, Nautilus  # noqa: E402


def local_paths(files):
    """The host paths of the selection; none when any item is not a local
    file or folder (a network location, the trash, a search result)."""
    paths = []
    for item in files:
        if item.get_uri_scheme() != "file":
            return []
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []
        paths.append(path)
    return paths


def add_command(paths):
    """The argument vector handed to the program: no shell, and "--" before
    the paths, so that a name beginning with "-" stays a name."""
    return ["kestrane-wipe", "--add", "--"] + list(paths)


class KestraneWipeMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *arguments):
        files = arguments[-1] if arguments else []
        paths = local_paths(files)
        if not paths:
            return []
        item = Nautilus.MenuItem(
            name="KestraneWipe::Add",
            label="Add to Kestrane Wipe",
            tip="Put the selected files and folders in Kestrane Wipe's pick list",
            icon="kestrane-wipe",
        )
        item.connect("activate", self._activate, paths)
        return [item]

    def get_background_items(self, *arguments):
        return []

    @staticmethod
    def _activate(_item, paths):
        subprocess.Popen(add_command(paths), stdin=subprocess.DEVNULL, close_fds=True, start_new_session=True)
