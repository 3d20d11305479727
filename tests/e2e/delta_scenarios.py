"""Deltas end to end, for the Linux program and for the Windows one under
wine alike: a release 1.1 published by tools/publish.py with a delta from 1.0
that patches a file, ships one whole and removes one, served by the reference
service to the real updater, which the test drives by keystrokes.

Each scenario lays out a program folder of 1.0 (changed as the scenario
says), runs the updater to its end and looks at what it left.
"""
import json
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
from service_process import keygen, read_tree, write_tree  # noqa: E402

PUBLISH = os.path.join(ROOT, "tools", "publish.py")
FULL, DELTA = "norvane-1.1.zip", "norvane-1.1-from-1.0.zip"


class DeltaRelease:
    """Release 1.1 with its delta from 1.0, published and served; `session`
    is the test's GUI session, `start_updater` starts the updater in the
    session's folder."""

    def __init__(self, session, service, start_updater):
        self.s, self.service, self.start_updater = session, service, start_updater
        assets = os.urandom(1024 * 1024)
        changed = bytearray(assets)
        changed[1000:1010] = b"1.1 change"
        self.old = {"readme.txt": b"Norvane 1.0\n", "data/assets.bin": assets, "data/kept.txt": b"the same\n",
                    "plugins/old.dll": b"a library 1.1 no longer ships\n"}
        self.new = {"readme.txt": b"Norvane 1.1\n", "data/assets.bin": bytes(changed), "data/kept.txt": b"the same\n",
                    "data/added/new.txt": b"new in 1.1\n"}
        self.trees = {}
        for version, files in (("1.0", self.old), ("1.1", self.new)):
            self.trees[version] = os.path.join(self.s.dir, f"tree-{version}")
            write_tree(self.trees[version], files)
        shutil.copy2(os.path.join(self.trees["1.0"], "data", "kept.txt"),
                     os.path.join(self.trees["1.1"], "data", "kept.txt"))
        key, _, self.public_key = keygen(os.path.join(self.s.dir, "keys"))
        self.releases = os.path.join(self.s.dir, "releases")
        subprocess.run([sys.executable, PUBLISH, "release", "--folder", self.trees["1.1"], "--version", "1.1",
                        "--releases", self.releases, "--key", key, "--previous", f"{self.trees['1.0']}:1.0"],
                       check=True, capture_output=True)
        with open(os.path.join(self.releases, "release.json")) as f:
            manifest = json.load(f)
        assert manifest["deltas"]["1.0"]["patches"], "the delta should patch data/assets.bin"
        self.log = os.path.join(self.s.dir, "service.log")
        self.port = self.serve(self.releases)

    def serve(self, releases):
        with open(self.log, "ab") as log:
            p = subprocess.Popen([sys.executable, self.service, "--releases", releases], stdout=subprocess.PIPE,
                                 stderr=log, text=True)
        self.s.processes.append(p)
        return int(p.stdout.readline())

    def replayed_to(self, installed):
        """A service that answers `installed` with the delta made for 1.0, as
        anyone on the network path could; its port."""
        releases = os.path.join(self.s.dir, f"releases-replayed-to-{installed}")
        shutil.copytree(self.releases, releases, ignore=shutil.ignore_patterns(".publish*"))
        path = os.path.join(releases, "release.json")
        with open(path) as f:
            manifest = json.load(f)
        manifest["deltas"] = {installed: manifest["deltas"]["1.0"]}
        with open(path, "w") as f:
            json.dump(manifest, f)
        return self.serve(releases)

    def sent(self, package):
        """How many times `package` was sent whole."""
        with open(self.log) as f:
            return len(re.findall(rf'"GET /packages/{re.escape(package)} HTTP/1.1" 200', f.read()))

    def program_folder(self, name, installed="1.0", port=None, change=None):
        """A program folder of 1.0 recording `installed`, changed by `change`
        (name -> bytes), and the session pointed at it."""
        folder = os.path.join(self.s.dir, name)
        write_tree(folder, dict(self.old, **(change or {})))
        self.s.folder = folder
        self.s.write_config(f"127.0.0.1:{port or self.port}", "", installed)
        with open(os.path.join(folder, "update.cfg"), "a") as f:
            # The rollout bucket an earlier run drew: a refused run then
            # leaves update.cfg exactly as it was.
            f.write(f"[SECURITY]\nPUBLIC_KEY={self.public_key}\n[ROLLOUT]\nBUCKET=50\n")
        return folder

    def run_to_end(self):
        """Confirms the installation, declines the restart: the exit code."""
        self.start_updater()
        self.s.key(self.s.wait_window("^Dialog$"), "Return")
        self.s.key(self.s.wait_window("^提示$"), "Tab Return")  # 否
        return self.s.wait_exit()

    def run_to_refusal(self):
        """Answers the failed-download box: the exit code."""
        self.start_updater()
        self.s.key(self.s.wait_window("^错误$"), "Return")
        return self.s.wait_exit()

    def tree(self, folder):
        """What the user sees: every file but the download folder and the packages."""
        return read_tree(folder, skip={"download", FULL, DELTA})

    def version(self, folder):
        with open(os.path.join(folder, "update.cfg"), encoding="utf-8") as f:
            return re.search(r"LOCAL_VERSION=(\S*)", f.read()).group(1)


def honest_client(test, release):
    """A 1.0 installation gets the delta and ends on exactly the 1.1 tree,
    the removed file gone; a removed file the user replaced stays."""
    folder = release.program_folder("program-honest")
    test.assertEqual(release.run_to_end(), 2)
    test.assertEqual(release.tree(folder), dict(release.new, **{"update.cfg": release.tree(folder)["update.cfg"]}))
    test.assertEqual(release.version(folder), "1.1")
    test.assertEqual(release.sent(DELTA), 1)
    test.assertEqual(release.sent(FULL), 0)

    folder = release.program_folder("program-own-dll", change={"plugins/old.dll": b"the user's own build\n"})
    test.assertEqual(release.run_to_end(), 2)
    test.assertEqual(release.tree(folder)["plugins/old.dll"], b"the user's own build\n")
    test.assertEqual(release.tree(folder)["data/assets.bin"], release.new["data/assets.bin"])


def replayed_to_another_version(test, release):
    """A 0.9 installation answered with the delta made for 1.0: refused, the
    old tree and the old version stay."""
    folder = release.program_folder("program-0.9", installed="0.9", port=release.replayed_to("0.9"))
    before = release.tree(folder)
    test.assertEqual(release.run_to_refusal(), 2)
    test.assertEqual(release.tree(folder), before)
    test.assertEqual(release.version(folder), "0.9")


def changed_base(test, release):
    """A 1.0 installation whose patched file was changed here: the full
    package takes the delta's place in the same run, and it ends on exactly
    1.1 (the delta's removals still apply)."""
    folder = release.program_folder("program-changed",
                                    change={"data/assets.bin": release.old["data/assets.bin"] + b"local"})
    test.assertEqual(release.run_to_end(), 2)
    tree = release.tree(folder)
    test.assertEqual(tree, dict(release.new, **{"update.cfg": tree["update.cfg"]}))
    test.assertEqual(release.version(folder), "1.1")
    test.assertEqual(release.sent(DELTA), 1)
    test.assertEqual(release.sent(FULL), 1)
