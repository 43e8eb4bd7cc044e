# "Add to Kestrane Wipe" in Caja (caja-python): hands the selected local
# files and folders to "kestrane-wipe --add".

import subprocess

import gi

try:
    gi.require_version("Caja", "2.0")
except ValueError:
    pass

from gi.repository import Caja, GObject  # noqa: E402


def local_paths(files):
    """The host paths of the selection; none when any item is not a local
    file or folder."""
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


class KestraneWipeMenu(GObject.GObject, Caja.MenuProvider):
    def get_file_items(self, window, files):
        paths = local_paths(files)
        if not paths:
            return []
        item = Caja.MenuItem(
            name="KestraneWipe::Add",
            label="Add to Kestrane Wipe",
            tip="Put the selected files and folders in Kestrane Wipe's pick list",
            icon="kestrane-wipe",
        )
        item.connect("activate", self._activate, paths)
        return [item]

    def get_background_items(self, window, folder):
        return []

    @staticmethod
    def _activate(_item, paths):
        subprocess.Popen(add_command(paths), stdin=subprocess.DEVNULL, close_fds=True, start_new_session=True)
