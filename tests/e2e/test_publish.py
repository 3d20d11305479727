"""A release made by tools/publish.py, end to end: the real updater on 1.0 gets
the signed delta package, a client on a version without a delta the full one,
and both program folders end up the same.

Run by ctest; the paths come from the environment that tests/e2e/CMakeLists.txt
sets.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

import delta_scenarios  # noqa: E402
from gui_session import Session

UPDATER = os.environ.get("UPDATER_BIN", "")
SERVICE = os.environ.get("UPDATE_SERVICE", "")
SAMPLE_OLD = os.environ.get("SAMPLE_MAIN_OLD", "")
SAMPLE_NEW = os.environ.get("SAMPLE_MAIN_NEW", "")
LSAN = os.environ.get("LSAN_SUPPRESSIONS", "")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
from service_process import keygen, read_tree, write_tree  # noqa: E402

PUBLISH = os.path.join(ROOT, "tools", "publish.py")
FULL, DELTA = "norvane-1.1.zip", "norvane-1.1-from-1.0.zip"


class PublishedReleaseTest(unittest.TestCase):
    def setUp(self):
        self.s = Session(lsan_suppressions=LSAN)

    def tearDown(self):
        self.s.close()

    def trees(self):
        with open(SAMPLE_OLD, "rb") as f:
            old_main = f.read()
        with open(SAMPLE_NEW, "rb") as f:
            new_main = f.read()
        assets = os.urandom(1024 * 1024)
        old = {"Norvane.exe": (old_main, 0o755), "readme.txt": b"Norvane 1.0\n", "data/assets.bin": assets,
               "data/kept.txt": b"the same in both\n"}
        new = dict(old, **{"Norvane.exe": (new_main, 0o755), "readme.txt": b"Norvane 1.1\n",
                           "data/added/new.txt": b"new in 1.1\n"})
        paths = {}
        for version, files in (("1.0", old), ("1.1", new)):
            paths[version] = os.path.join(self.s.dir, f"tree-{version}")
            write_tree(paths[version], files)
        # An unchanged file keeps its time, as it would in a real build tree.
        shutil.copy2(os.path.join(paths["1.0"], "data", "assets.bin"),
                     os.path.join(paths["1.1"], "data", "assets.bin"))
        return paths

    def start_service(self, releases):
        self.service_log = os.path.join(self.s.dir, "service.log")
        with open(self.service_log, "wb") as log:
            p = subprocess.Popen(["python3", SERVICE, "--releases", releases, "--prefix", "/norvane"],
                                 stdout=subprocess.PIPE, stderr=log, text=True)
        self.s.processes.append(p)
        return int(p.stdout.readline())

    def bytes_sent(self, package):
        """Body bytes of each GET of `package`, from the service's log."""
        with open(self.service_log) as f:
            return [int(m.group(1)) for m in re.finditer(
                rf'"GET /norvane/packages/{re.escape(package)} HTTP/1.1" 20[06] (\d+)', f.read())]

    def update(self, folder, installed, port, public_key):
        """The updater run to its end in `folder`, laid out as 1.0 but recording `installed`."""
        self.s.folder = folder
        self.s.write_config(f"127.0.0.1:{port}", "/norvane", installed)
        with open(os.path.join(folder, "update.cfg"), "a") as f:
            # One rollout bucket for every folder, so that their update.cfg
            # compare whole.
            f.write(f"[SECURITY]\nPUBLIC_KEY={public_key}\n[ROLLOUT]\nBUCKET=50\n")
        self.s.start_updater(UPDATER)
        self.s.key(self.s.wait_window("^Dialog$"), "Return")   # confirm the installation
        self.s.key(self.s.wait_window("^提示$"), "Tab Return")  # 否: no restart
        self.assertEqual(self.s.wait_exit(), 2)
        self.assertNotRegex(self.s.log(), r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:")
        self.assertIn("LOCAL_VERSION=1.1", self.s.read("update.cfg").decode())

    def test_the_previous_version_gets_the_delta_and_ends_as_a_full_install(self):
        trees = self.trees()
        key, _, public_key = keygen(os.path.join(self.s.dir, "keys"))
        releases = os.path.join(self.s.dir, "releases")
        subprocess.run([sys.executable, PUBLISH, "release", "--folder", trees["1.1"], "--version", "1.1",
                        "--releases", releases, "--key", key, "--previous", f"{trees['1.0']}:1.0"],
                       check=True, capture_output=True)
        full_size = os.path.getsize(os.path.join(releases, FULL))
        delta_size = os.path.getsize(os.path.join(releases, DELTA))
        port = self.start_service(releases)

        folders = {}
        for installed in ("1.0", "0.9"):  # 0.9: a version without a delta
            folders[installed] = os.path.join(self.s.dir, f"program-{installed}")
            shutil.copytree(trees["1.0"], folders[installed])
            self.update(folders[installed], installed, port, public_key)

        # On the wire: the delta for 1.0, the full package for the other.
        self.assertEqual(self.bytes_sent(DELTA), [delta_size])
        self.assertEqual(self.bytes_sent(FULL), [full_size])
        self.assertLess(delta_size, full_size // 4)

        # The installation copies the whole version folder, the package in it
        # too: each program folder also holds the package it got. Apart from
        # that and the download folder, both are the same, byte for byte, and
        # hold every file of 1.1.
        self.assertTrue(os.path.isfile(os.path.join(folders["1.0"], DELTA)))
        self.assertTrue(os.path.isfile(os.path.join(folders["0.9"], FULL)))
        after_delta = read_tree(folders["1.0"], skip={"download", DELTA})
        after_full = read_tree(folders["0.9"], skip={"download", FULL})
        self.assertEqual(sorted(after_delta), sorted(after_full))
        for name in after_full:
            self.assertEqual(after_delta[name], after_full[name], name)
        for name, data in read_tree(trees["1.1"]).items():
            self.assertEqual(after_delta[name], data, name)
        self.assertTrue(os.access(os.path.join(folders["1.0"], "Norvane.exe"), os.X_OK))
        # The version folder holds the changed files whole, patched or not,
        # beside the delta's manifest and patches.
        self.assertEqual(read_tree(os.path.join(folders["1.0"], "download", "1.1"), skip={DELTA, ".delta"}),
                         {k: v for k, v in read_tree(trees["1.1"]).items()
                          if k in ("Norvane.exe", "readme.txt", "data/added/new.txt")})


class DeltaReleaseTest(unittest.TestCase):
    """Deltas that fit the installation, or give way to the full package."""

    def setUp(self):
        self.s = Session(lsan_suppressions=LSAN)
        self.release = delta_scenarios.DeltaRelease(self.s, SERVICE, lambda: self.s.start_updater(UPDATER))

    def tearDown(self):
        self.s.close()

    def test_an_honest_client_ends_on_exactly_the_new_tree(self):
        delta_scenarios.honest_client(self, self.release)
        self.assertNotRegex(self.s.log(), r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:")

    def test_a_delta_replayed_to_another_version_is_refused(self):
        delta_scenarios.replayed_to_another_version(self, self.release)

    def test_a_changed_base_gives_way_to_the_full_package(self):
        delta_scenarios.changed_base(self, self.release)
        self.assertNotRegex(self.s.log(), r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:")


if __name__ == "__main__":
    unittest.main()
