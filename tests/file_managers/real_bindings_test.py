#!/usr/bin/python3
"""The GNOME Files and Caja extensions under the file managers' own bindings.

Each extension is loaded by its file manager's real Python loader
(libnautilus-python, libcaja-python: the modules the file managers load),
which finds it in the user's extension directory, imports it and registers
its class as a GObject type implementing the real MenuProvider interface.
The test then does what the file manager does with that type: makes an
instance, asks it for the menu items of a selection through the C interface
(with files that implement the real FileInfo interface, local or not) and
activates the item it offers. A stand-in kestrane-wipe on PATH records the
argument vector it was started with and the program that started it.

The loaders are meant to start Python themselves inside the file manager;
here the interpreter runs already, so the loader skips its start-up, and the
test sets the few pointers that start-up would have set (the PyGObject API,
the binding's Python classes) to the very same objects before it loads.

    real_bindings_test.py DATA_DIR          (the source's data/)
    real_bindings_test.py --host FM DIR     (one file manager, run by the above)

The 4.1 API of nautilus-python is not on Debian 12; extensions_test.py covers
it with stand-ins.
"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
import unittest

SKIP = 77
MULTIARCH = sysconfig.get_config_var("MULTIARCH") or "x86_64-linux-gnu"

# What each file manager's loader is, where it looks for extensions, and the
# binding classes its start-up takes from gi.repository.
MANAGERS = {
    "nautilus": {
        "loader": f"/usr/lib/{MULTIARCH}/nautilus/extensions-4/libnautilus-python.so",
        "prefix": "nautilus",
        "namespace": ("Nautilus", "4.0"),
        "extension": "kestrane-wipe-nautilus.py",
        "directory": "nautilus-python/extensions",
        "classes": ["Column", "ColumnProvider", "InfoProvider", "Menu", "MenuItem", "MenuProvider", "PropertiesItem",
                    "PropertiesModel", "PropertiesModelProvider", "OperationHandle"],
        "display": False,
    },
    "caja": {
        "loader": f"/usr/lib/{MULTIARCH}/caja/extensions-2.0/libcaja-python.so",
        "prefix": "caja",
        "namespace": ("Caja", "2.0"),
        "extension": "kestrane-wipe-caja.py",
        "directory": "caja-python/extensions",
        "classes": ["Column", "ColumnProvider", "InfoProvider", "LocationWidgetProvider", "Menu", "MenuItem",
                    "MenuProvider", "OperationHandle", "PropertyPage", "PropertyPageProvider"],
        # Caja hands its window (a GtkWidget) to the extension: GTK needs a
        # display for any widget.
        "display": True,
    },
}

# The stand-in program: its arguments, NUL-terminated, put in place whole.
STAND_IN = """#!/bin/sh
printf '%s\\0' "$@" >"$KW_SPAWN_RECORD.part"
mv "$KW_SPAWN_RECORD.part" "$KW_SPAWN_RECORD"
"""

# The local files and folders of the selections: names a shell would split,
# expand or take as options.
LOCAL_NAMES = ["plain.txt", "with blank.txt", "-n", "$(touch pwned)", "café.txt", "semi;colon", "Photos"]


# ----------------------------------------------------------------- the host


def host(manager, work):
    """Loads the extension through the real loader and prints what each
    selection of the table came to, as JSON lines."""
    fm = MANAGERS[manager]
    import gi
    gi.require_version(*fm["namespace"])
    if manager == "caja":
        gi.require_version("Gtk", "3.0")
    import gi._gobject
    from gi.repository import Gio, GObject
    binding = getattr(__import__("gi.repository", fromlist=[fm["namespace"][0]]), fm["namespace"][0])

    loader = ctypes.PyDLL(fm["loader"])  # keeps the interpreter's lock during its calls
    capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    capsule_pointer.restype = ctypes.c_void_p
    capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    # What the loader's own start-up sets when it starts the interpreter.
    ctypes.c_void_p.in_dll(loader, "_PyGObject_API").value = capsule_pointer(gi._gobject._PyGObject_API,
                                                                           b"gobject._PyGObject_API")
    kept = []
    for name in fm["classes"]:
        cls = getattr(binding, name)
        kept.append(cls)
        ctypes.c_void_p.in_dll(loader, f"_Py{fm['namespace'][0]}{name}_Type").value = id(cls)
    window = None
    if manager == "caja":
        from gi.repository import Gtk
        kept.append(Gtk.Widget)
        ctypes.c_void_p.in_dll(loader, "_PyGtkWidget_Type").value = id(Gtk.Widget)
        window = Gtk.Window(title="file manager")

    class Module(GObject.TypeModule):
        def do_load(self):
            return True

        def do_unload(self):
            pass

    module = Module()
    module.use()
    initialize = getattr(loader, f"{fm['prefix']}_module_initialize")
    initialize.argtypes = [ctypes.c_void_p]
    initialize(capsule_pointer(module.__gpointer__, None))
    listed = ctypes.POINTER(ctypes.c_size_t)()
    count = ctypes.c_int()
    list_types = getattr(loader, f"{fm['prefix']}_module_list_types")
    list_types(ctypes.byref(listed), ctypes.byref(count))
    gobject = ctypes.CDLL("libgobject-2.0.so.0")
    gobject.g_type_name.restype = ctypes.c_char_p
    gobject.g_type_name.argtypes = [ctypes.c_size_t]
    types = [GObject.GType.from_name(gobject.g_type_name(listed[i]).decode()) for i in range(count.value)]
    providers = [GObject.new(t) for t in types if binding.MenuProvider.__gtype__ in t.interfaces]
    print(json.dumps({"types": [t.name for t in types], "providers": len(providers)}), flush=True)
    if len(providers) != 1:
        return

    class SelectedFile(GObject.Object, binding.FileInfo):
        """A file of the selection as the file manager hands it over."""

        def __init__(self, uri, directory=False):
            super().__init__()
            self.location = Gio.File.new_for_uri(uri)
            self.directory = directory

        def do_get_uri_scheme(self):
            return self.location.get_uri_scheme()

        def do_get_location(self):
            return self.location

        def do_get_uri(self):
            return self.location.get_uri()

        def do_get_name(self):
            return self.location.get_basename()

        def do_is_directory(self):
            return self.directory

    def files_of(uris):
        return [SelectedFile(uri, uri.endswith("/Photos")) for uri in uris]

    def file_items(provider, uris):
        files = files_of(uris)
        if window is not None:
            return binding.MenuProvider.get_file_items(provider, window, files)
        return binding.MenuProvider.get_file_items(provider, files)

    def background_items(provider, uri):
        folder = files_of([uri])[0]
        if window is not None:
            return binding.MenuProvider.get_background_items(provider, window, folder)
        return binding.MenuProvider.get_background_items(provider, folder)

    record = os.environ["KW_SPAWN_RECORD"]
    provider = providers[0]
    for line in sys.stdin:
        case = json.loads(line)
        if case.get("background"):
            items = background_items(provider, case["background"])
        else:
            items = file_items(provider, case["uris"])
        answer = {"items": [[item.props.name, item.props.label] for item in items]}
        for item in items:
            if os.path.exists(record):
                os.unlink(record)
            item.activate()
            # The program is started and not waited for, as the file manager
            # does not wait: its record appears once it has run.
            deadline = time.monotonic() + 60
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.05)
            if os.path.exists(record):
                with open(record, "rb") as f:
                    answer["argv"] = [a.decode() for a in f.read().split(b"\0")[:-1]]
        print(json.dumps(answer), flush=True)


# ----------------------------------------------------------------- the test

DATA = None


def missing(manager):
    """Why the real bindings of manager cannot be used here, or None."""
    fm = MANAGERS[manager]
    if not os.path.exists(fm["loader"]):
        return f"{fm['loader']} is not installed (scripts/deps.sh installs python3-{manager})"
    probe = f"import gi; gi.require_version{fm['namespace']!r}; from gi.repository import {fm['namespace'][0]}"
    if subprocess.run(["/usr/bin/python3", "-c", probe], capture_output=True).returncode != 0:
        return f"gi.repository.{fm['namespace'][0]} {fm['namespace'][1]} does not load"
    if fm["display"] and shutil.which("Xvfb") is None:
        return "Xvfb is not installed"
    return None


class PrivateDisplay:
    """An X server of the test's own, for the widget Caja hands over."""

    def __init__(self, work):
        read, write = os.pipe()
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "640x480x24", "-nolisten",
                                        "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.display = ":" + f.readline().strip()

    def close(self):
        self.server.terminate()
        self.server.wait()


class RealBindingsTest(unittest.TestCase):
    manager = None

    def setUp(self):
        if self.manager is None:
            self.skipTest("the base class")
        why = missing(self.manager)
        if why:
            self.skipTest(why)
        fm = MANAGERS[self.manager]
        self.work = tempfile.mkdtemp(prefix=f"kw-{self.manager}-")
        self.addCleanup(shutil.rmtree, self.work)
        data_home = os.path.join(self.work, "data")
        extensions = os.path.join(data_home, fm["directory"])
        os.makedirs(extensions)
        shutil.copy(os.path.join(DATA, "file-managers", fm["extension"]), extensions)
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "kestrane-wipe"), "w") as f:
            f.write(STAND_IN)
        os.chmod(os.path.join(bin_dir, "kestrane-wipe"), 0o755)
        self.files = os.path.join(self.work, "files")
        os.makedirs(os.path.join(self.files, "Photos"))
        for name in LOCAL_NAMES[:-1]:
            with open(os.path.join(self.files, name), "w") as f:
                f.write(name)
        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": data_home,
            # No system directory: an extension installed on this machine
            # is not loaded beside the one under test.
            "XDG_DATA_DIRS": os.path.join(self.work, "no-system-data"),
            "PATH": bin_dir + os.pathsep + env.get("PATH", "/usr/bin:/bin"),
            "KW_SPAWN_RECORD": os.path.join(self.work, "spawned"),
        })
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if fm["display"]:
            display = PrivateDisplay(self.work)
            self.addCleanup(display.close)
            env["DISPLAY"] = display.display
        with open(os.path.join(self.work, "host.log"), "w") as log:
            self.host = subprocess.Popen(["/usr/bin/python3", os.path.abspath(__file__), "--host", self.manager,
                                          self.work], cwd=self.files, env=env, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=log, text=True)
        self.addCleanup(self.end_host)
        loaded = self.answer()
        self.assertEqual(loaded["providers"], 1, f"the loader registered {loaded['types']}")

    def end_host(self):
        self.host.stdin.close()
        self.host.wait(timeout=60)
        self.host.stdout.close()

    def answer(self, case=None):
        if case is not None:
            self.host.stdin.write(json.dumps(case) + "\n")
            self.host.stdin.flush()
        line = self.host.stdout.readline()
        if not line:
            with open(os.path.join(self.work, "host.log")) as f:
                self.fail(f"the {self.manager} host ended: {f.read()[-2000:]}")
        return json.loads(line)

    def uri(self, name):
        # As the file manager makes them: percent-encoded bytes of the path.
        from urllib.parse import quote
        return "file://" + quote(os.path.join(self.files, name))

    def test_local_files_and_folders_go_to_add_as_separate_arguments(self):
        selections = [
            ["plain.txt"],
            ["Photos"],
            LOCAL_NAMES,
        ]
        for names in selections:
            with self.subTest(names=names):
                got = self.answer({"uris": [self.uri(n) for n in names]})
                self.assertEqual(got["items"], [["KestraneWipe::Add", "Add to Kestrane Wipe"]])
                # Each path one argument as it stands: a shell would have split
                # "with blank.txt", run "$(touch pwned)" and ended at ";".
                self.assertEqual(got.get("argv"), ["--add", "--"] + [os.path.join(self.files, n) for n in names])
        self.assertFalse(os.path.exists(os.path.join(self.files, "pwned")), "a name was run by a shell")

    def test_not_offered_when_any_item_is_not_a_local_file(self):
        for uris in (["sftp://host.example/home/x/report.pdf"], ["trash:///old.txt"],
                     [self.uri("plain.txt"), "smb://server/share/y.txt"], ["recent:///"]):
            with self.subTest(uris=uris):
                got = self.answer({"uris": uris})
                self.assertEqual(got["items"], [])
                self.assertNotIn("argv", got)

    def test_nothing_offered_on_the_folder_background(self):
        got = self.answer({"background": self.uri("Photos")})
        self.assertEqual(got["items"], [])


class NautilusTest(RealBindingsTest):
    manager = "nautilus"


class CajaTest(RealBindingsTest):
    manager = "caja"


def main():
    global DATA
    if len(sys.argv) >= 2 and sys.argv[1] == "--host":
        host(sys.argv[2], sys.argv[3])
        return 0
    DATA = os.path.abspath(sys.argv[1])
    reasons = [why for why in (missing(m) for m in MANAGERS) if why]
    if len(reasons) == len(MANAGERS):
        print("SKIP: " + "; ".join(reasons))
        return SKIP
    result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
