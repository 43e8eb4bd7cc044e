#!/usr/bin/env python3
"""The file managers' "Add to Kestrane Wipe" entries.

The nautilus-python and caja-python extensions are loaded as the file
managers load them, with stand-in gi.repository modules that record what the
extension builds: which menu items it offers for a selection, and the
argument vector each item runs: also for the 4.1 API and the older signature
with a window, which the bindings of Debian 12 do not have
(real_bindings_test.py loads them under the real 4.0 and Caja bindings). The
Thunar, Dolphin and Nemo entries are read as key files.
"""

import configparser
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "data")
EXTENSIONS = os.path.join(DATA, "file-managers")


class StandInFile:
    """A file of the selection, as the bindings hand it over."""

    def __init__(self, uri):
        self.uri = uri

    def get_uri_scheme(self):
        return self.uri.split(":", 1)[0]

    def get_location(self):
        uri = self.uri

        class Location:
            def get_path(self):
                return uri[len("file://"):] if uri.startswith("file://") else None

        return Location()


class StandInMenuItem:
    def __init__(self, **properties):
        self.properties = properties
        self.handlers = []

    def connect(self, signal, handler, *arguments):
        self.handlers.append((signal, handler, arguments))

    def activate(self):
        for signal, handler, arguments in self.handlers:
            if signal == "activate":
                handler(self, *arguments)


def install_stand_in_gi(versions):
    """gi and gi.repository with GObject, Nautilus and Caja; require_version
    accepts the versions given for each namespace."""
    gi = types.ModuleType("gi")
    gi.required = {}

    def require_version(namespace, version):
        if version not in versions.get(namespace, ()):
            raise ValueError("Namespace %s not available for version %s" % (namespace, version))
        gi.required[namespace] = version

    gi.require_version = require_version
    repository = types.ModuleType("gi.repository")
    gobject = types.ModuleType("gi.repository.GObject")

    class GObjectBase:
        pass

    gobject.GObject = GObjectBase
    repository.GObject = gobject
    for namespace in ("Nautilus", "Caja"):
        module = types.ModuleType("gi.repository." + namespace)
        module.MenuProvider = type("MenuProvider", (), {})
        module.MenuItem = StandInMenuItem
        setattr(repository, namespace, module)
        sys.modules["gi.repository." + namespace] = module
    gi.repository = repository
    sys.modules["gi"] = gi
    sys.modules["gi.repository"] = repository
    sys.modules["gi.repository.GObject"] = gobject
    return gi


def load(name, versions):
    gi = install_stand_in_gi(versions)
    spec = importlib.util.spec_from_file_location("kw_" + name.replace("-", "_"), os.path.join(EXTENSIONS, name))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module, gi


class Recorder:
    """subprocess.Popen, recorded instead of run."""

    def __init__(self):
        self.calls = []

    def __call__(self, argv, **options):
        self.calls.append((argv, options))
        return None


SELECTION = ["file:///home/anna/Photos", "file:///home/anna/tax 2026.pdf", "file:///home/anna/-n",
             "file:///home/anna/$(rm -rf ~);x"]
PATHS = ["/home/anna/Photos", "/home/anna/tax 2026.pdf", "/home/anna/-n", "/home/anna/$(rm -rf ~);x"]


class MenuExtensionTest(unittest.TestCase):
    def run_item(self, module, items):
        self.assertEqual(len(items), 1)
        item = items[0]
        self.assertEqual(item.properties["label"], "Add to Kestrane Wipe")
        recorder = Recorder()
        original = module.subprocess.Popen
        module.subprocess.Popen = recorder
        try:
            item.activate()
        finally:
            module.subprocess.Popen = original
        self.assertEqual(len(recorder.calls), 1)
        argv, options = recorder.calls[0]
        self.assertFalse(options.get("shell", False), "never through a shell")
        return argv

    def check(self, name, namespace, versions, call):
        module, gi = load(name, {namespace: versions})
        menu = module.KestraneWipeMenu()
        files = [StandInFile(uri) for uri in SELECTION]
        argv = self.run_item(module, call(menu, files))
        self.assertEqual(argv, ["kestrane-wipe", "--add", "--"] + PATHS)
        # Offered only where every item is a local file or folder.
        for remote in ("sftp://host/home/anna/x", "trash:///x", "recent:///y", "smb://server/share/z"):
            self.assertEqual(call(menu, [StandInFile(SELECTION[0]), StandInFile(remote)]), [], remote)
        self.assertEqual(call(menu, []), [])
        return gi

    def test_nautilus_with_the_4_0_api(self):
        gi = self.check("kestrane-wipe-nautilus.py", "Nautilus", ("4.0",), lambda menu, files: menu.get_file_items(files))
        self.assertEqual(gi.required["Nautilus"], "4.0")

    def test_nautilus_with_the_4_1_api(self):
        gi = self.check("kestrane-wipe-nautilus.py", "Nautilus", ("4.0", "4.1"),
                        lambda menu, files: menu.get_file_items(files))
        self.assertEqual(gi.required["Nautilus"], "4.1")

    def test_nautilus_with_a_window_before_the_files(self):
        self.check("kestrane-wipe-nautilus.py", "Nautilus", ("4.0",),
                   lambda menu, files: menu.get_file_items(object(), files))

    def test_caja(self):
        self.check("kestrane-wipe-caja.py", "Caja", ("2.0",), lambda menu, files: menu.get_file_items(object(), files))

    def test_the_command_runs_the_program_with_its_arguments_as_given(self):
        # The real Popen, on a stand-in program that prints its arguments.
        module, _ = load("kestrane-wipe-nautilus.py", {"Nautilus": ("4.0",)})
        directory = tempfile.mkdtemp()
        try:
            program = os.path.join(directory, "kestrane-wipe")
            out = os.path.join(directory, "out")
            with open(program, "w") as script:
                script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + out + "\n")
            os.chmod(program, 0o755)
            env = dict(os.environ, PATH=directory + os.pathsep + os.environ.get("PATH", ""))
            argv = module.add_command(PATHS)
            subprocess.run(argv, env=env, check=True)
            with open(out) as printed:
                self.assertEqual(printed.read().splitlines(), ["--add", "--"] + PATHS)
        finally:
            shutil.rmtree(directory)


def read_key_file(path):
    parser = configparser.RawConfigParser(interpolation=None, strict=False)
    parser.optionxform = str
    parser.read(path, encoding="utf-8")
    return parser


class KeyFileEntriesTest(unittest.TestCase):
    def test_thunar_send_to(self):
        entry = read_key_file(os.path.join(EXTENSIONS, "kestrane-wipe-add-thunar.desktop"))["Desktop Entry"]
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Name"], "Add to Kestrane Wipe")
        self.assertEqual(entry["Exec"], "kestrane-wipe --add %F")
        self.assertIn("inode/directory", entry["MimeType"].split(";"))
        if shutil.which("desktop-file-validate"):
            result = subprocess.run(["desktop-file-validate", os.path.join(EXTENSIONS, "kestrane-wipe-add-thunar.desktop")],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout + result.stderr, "")

    def test_dolphin_and_nemo_offer_themselves_for_folders_too(self):
        menu = read_key_file(os.path.join(DATA, "kestrane-wipe-add.desktop"))
        self.assertIn("inode/directory", menu["Desktop Entry"]["MimeType"].split(";"))
        self.assertEqual(menu["Desktop Entry"]["X-KDE-Protocols"], "file")
        self.assertEqual(menu["Desktop Action addToKestraneWipe"]["Exec"], "kestrane-wipe --add %F")
        nemo = read_key_file(os.path.join(DATA, "kestrane-wipe-add.nemo_action"))["Nemo Action"]
        self.assertEqual(nemo["Exec"], "kestrane-wipe --add %F")
        self.assertEqual(nemo["Extensions"], "any;")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
