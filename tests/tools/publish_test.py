"""tools/publish.py: real trees, real zip files, real minisign signatures."""
import base64
import hashlib
import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from service_process import PUBLISH, keygen, publish, read_tree, write_tree

OLD = {
    "Norvane.exe": (b"\x7fELF old main program" * 500, 0o755),
    "readme.txt": b"Norvane 1.0\n",
    "data/assets.bin": os.urandom(200_000),
    "data/kept.txt": b"unchanged\n",
    "tools/helper.sh": (b"#!/bin/sh\n", 0o755),
}
NEW = {
    "Norvane.exe": (b"\x7fELF new main program" * 500, 0o755),
    "readme.txt": b"Norvane 1.1\n",
    "data/assets.bin": OLD["data/assets.bin"],
    "data/kept.txt": b"unchanged\n",
    "tools/helper.sh": (b"#!/bin/sh\n", 0o700),  # only the mode changed
    "plugins/extra/new.dll": b"new in 1.1",
    ".hidden-file": b"copied by the installation",
    ".git/config": b"left out: the installation skips dot-folders",
}


def contents(files):
    return {k: v[0] if isinstance(v, tuple) else v for k, v in files.items()}


def unpacked(package):
    """name -> bytes of the files of `package`, and the set of its folder entries."""
    with zipfile.ZipFile(package) as z:
        files = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
        folders = {i.filename for i in z.infolist() if i.is_dir()}
        modes = {i.filename: i.external_attr >> 16 for i in z.infolist()}
    return files, folders, modes


def snapshot(folder):
    """Every file of `folder` with its bytes and modification time."""
    if not os.path.exists(folder):
        return None
    state = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            data = b""
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    data = f.read()
            state[os.path.relpath(path, folder)] = (st.st_mtime_ns, data)
    return state


def raw_names(package):
    """(general-purpose flag bits, stored name bytes) of each local header and each central record."""
    with open(package, "rb") as f:
        data = f.read()
    end = data.rindex(b"PK\x05\x06")
    count, _, offset = struct.unpack_from("<HII", data, end + 10)
    local, central = [], []
    for _ in range(count):
        flags, name_length, extra_length, comment_length, header = struct.unpack_from("<8xH18xHHH8xI", data, offset)
        central.append((flags, data[offset + 46:offset + 46 + name_length]))
        offset += 46 + name_length + extra_length + comment_length
        flags, name_length = struct.unpack_from("<6xH18xH", data, header)
        local.append((flags, data[header + 30:header + 30 + name_length]))
    return local, central


# Seconds a test waits at most for a child process to reach a point; it moves
# on as soon as it is there.
PATIENCE = 120


class PublishTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="publish-test-")
        cls.key, cls.pub, cls.public_key = keygen(os.path.join(cls.dir, "keys"))
        cls.old = os.path.join(cls.dir, "tree-1.0")
        cls.new = os.path.join(cls.dir, "tree-1.1")
        write_tree(cls.old, OLD)
        write_tree(cls.new, NEW)
        # A folder of its own (not copied from 1.0) still counts as unchanged.
        os.utime(os.path.join(cls.new, "data", "assets.bin"), (1_700_000_000, 1_700_000_000))
        # Readable as a key file, but with a checksum function minisign does not know.
        with open(cls.key) as f:
            lines = f.read().splitlines()
        raw = bytearray(base64.b64decode(lines[1]))
        raw[4] ^= 0xFF
        cls.broken_key = os.path.join(cls.dir, "broken.key")
        with open(cls.broken_key, "w") as f:
            f.write(lines[0] + "\n" + base64.b64encode(bytes(raw)).decode() + "\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def release(self, releases, *extra, check=True):
        return publish("release", "--folder", self.new, "--version", "1.1", "--releases", releases, "--key",
                       self.key, "--previous", f"{self.old}:1.0", "--time", "2024-05-01", "--content", "修复",
                       *extra, check=check)

    def verify(self, releases, package):
        done = subprocess.run(["minisign", "-V", "-p", self.pub, "-m", os.path.join(releases, package)],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(releases, package + ".minisig")) as f:
            lines = f.read().splitlines()
        self.assertEqual(base64.b64decode(lines[1])[:2], b"ED", "a prehashed signature")
        tokens = lines[2].removeprefix("trusted comment: ").split()
        self.assertIn("version:1.1", tokens)
        self.assertIn(f"file:{package}", tokens)
        self.assertTrue(any(t.startswith("timestamp:") and t[10:].isdigit() for t in tokens), tokens)

    def test_release_with_a_delta(self):
        releases = os.path.join(self.dir, "releases")
        self.release(releases)
        with open(os.path.join(releases, "release.json"), encoding="utf-8") as f:
            manifest = json.load(f)
        full, delta = "norvane-1.1.zip", "norvane-1.1-from-1.0.zip"
        self.assertEqual(manifest, {
            "version": "1.1", "package": full, "size": os.path.getsize(os.path.join(releases, full)),
            "signature": full + ".minisig", "time": "2024-05-01", "content": "修复",
            "deltas": {"1.0": {"package": delta, "size": os.path.getsize(os.path.join(releases, delta)),
                               "signature": delta + ".minisig"}}})
        self.assertEqual(sorted(os.listdir(releases)),
                         sorted([".publish.lock", "release.json", full, full + ".minisig", delta, delta + ".minisig"]))

        expected = contents(NEW)
        del expected[".git/config"]
        files, folders, modes = unpacked(os.path.join(releases, full))
        self.assertEqual(files, expected)
        self.assertEqual(folders, {"data/", "plugins/", "plugins/extra/", "tools/"})
        self.assertEqual(stat.S_IMODE(modes["Norvane.exe"]), 0o755)
        self.assertEqual(stat.S_IMODE(modes["tools/helper.sh"]), 0o700)

        files, folders, modes = unpacked(os.path.join(releases, delta))
        self.assertEqual(files, {k: expected[k] for k in
                                 ("Norvane.exe", "readme.txt", "tools/helper.sh", "plugins/extra/new.dll",
                                  ".hidden-file")})
        self.assertEqual(folders, {"plugins/", "plugins/extra/"})
        self.assertEqual(stat.S_IMODE(modes["tools/helper.sh"]), 0o700)

        # The delta laid over 1.0 gives what the full package laid over 1.0 gives.
        over_old = contents(OLD)
        over_old.update(files)
        full_over_old = contents(OLD)
        full_over_old.update(unpacked(os.path.join(releases, full))[0])
        self.assertEqual(over_old, full_over_old)

        for package in (full, delta):
            self.verify(releases, package)

    def test_entries_keep_the_modification_time_in_utc(self):
        releases = os.path.join(self.dir, "releases-times")
        self.release(releases)
        with zipfile.ZipFile(os.path.join(releases, "norvane-1.1.zip")) as z:
            info = z.getinfo("data/assets.bin")
        self.assertEqual(info.date_time, (2023, 11, 14, 22, 13, 20))
        self.assertEqual(info.extra, b"UT\x05\x00\x01" + (1_700_000_000).to_bytes(4, "little"))

    def test_the_same_input_gives_the_same_packages(self):
        first, second = os.path.join(self.dir, "first"), os.path.join(self.dir, "second")
        self.release(first)
        self.release(second)
        for package in ("norvane-1.1.zip", "norvane-1.1-from-1.0.zip"):
            with open(os.path.join(first, package), "rb") as a, open(os.path.join(second, package), "rb") as b:
                self.assertEqual(hashlib.sha256(a.read()).digest(), hashlib.sha256(b.read()).digest(), package)
        # Published again into the same folder: the same packages, kept as
        # they were (their validators stay), signed anew.
        kept = os.stat(os.path.join(first, "norvane-1.1.zip"))
        self.release(first)
        again = os.stat(os.path.join(first, "norvane-1.1.zip"))
        self.assertEqual((again.st_ino, again.st_mtime_ns), (kept.st_ino, kept.st_mtime_ns))
        self.verify(first, "norvane-1.1.zip")

    def test_bad_input_says_why_and_writes_nothing(self):
        releases = os.path.join(self.dir, "releases-untouched")
        self.release(releases)
        before = snapshot(releases)
        not_a_key = os.path.join(self.dir, "not-a-key")
        with open(not_a_key, "w") as f:
            f.write("untrusted comment: hello\nnot base64 at all\n")
        other = os.path.join(self.dir, "other-tree")
        write_tree(other, {"readme.txt": b"other content under the same version"})
        empty = os.path.join(self.dir, "empty-tree")
        os.makedirs(os.path.join(empty, "only-a-folder"), exist_ok=True)
        nowhere = os.path.join(self.dir, "nowhere")
        linked = os.path.join(self.dir, "linked-tree")
        write_tree(linked, {"readme.txt": b"a tree with a link"})
        os.symlink("/etc/passwd", os.path.join(linked, "passwd"))
        device = os.path.join(self.dir, "device-tree")
        write_tree(device, {"readme.txt": b"fine", "sub/aux.txt": b"a device on Windows"})
        cases = [
            ("missing folder", {"folder": nowhere}, "does not exist"),
            ("tree without files", {"folder": empty}, "holds no files"),
            ("tree with a symbolic link", {"folder": linked}, "neither a file nor a folder"),
            ("version over 15 bytes", {"version": "1.2.3.4.5.6.7.8.9"}, "longer than 15 bytes"),
            ("version with a separator", {"version": "1/1"}, "cannot name a folder"),
            ("version with a space", {"version": "1.1 beta"}, "cannot name a folder"),
            ("version ..", {"version": ".."}, "cannot name a folder"),
            ("empty version", {"version": ""}, "cannot name a folder"),
            ("unreadable key", {"key": os.path.join(self.dir, "keys", "absent.key")}, "cannot read the key"),
            ("no key", {"key": not_a_key}, "no minisign secret key"),
            ("previous without version", {"previous": [self.old]}, "OLD_TREE:OLD_VERSION"),
            ("previous missing folder", {"previous": [nowhere + ":0.9"]}, "does not exist"),
            ("previous version unusable", {"previous": [f"{self.old}:a b"]}, "cannot name a folder"),
            ("previous version twice", {"previous": [f"{self.old}:1.0"] * 2}, "names a version twice"),
            ("previous is the new version", {"previous": [f"{self.old}:1.1"]}, "the version being published"),
            ("a published version changed", {"folder": other, "previous": []}, "exists with other content"),
            ("a name the updater refuses", {"folder": device}, "sub/aux.txt: is a Windows device name"),
            ("a key minisign refuses", {"key": self.broken_key}, "minisign could not sign norvane-1.1.zip"),
        ]
        for what, change, message in cases:
            with self.subTest(what):
                args = {"folder": self.new, "version": "1.1", "releases": releases, "key": self.key,
                        "previous": [f"{self.old}:1.0"]}
                args.update(change)
                argv = ["release"]
                for name, value in args.items():
                    for v in value if isinstance(value, list) else [value]:
                        argv += ["--" + name, v]
                done = publish(*argv, check=False)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(message, done.stderr)
                self.assertTrue(done.stderr.startswith("publish.py: "), done.stderr)
                self.assertEqual(snapshot(releases), before, "the releases folder changed")

    def test_a_key_minisign_refuses_leaves_no_releases_folder(self):
        releases = os.path.join(self.dir, "never-made")
        done = publish("release", "--folder", self.new, "--version", "1.1", "--releases", releases,
                       "--key", self.broken_key, check=False)
        self.assertEqual(done.returncode, 1)
        self.assertIn("minisign could not sign norvane-1.1.zip", done.stderr)
        self.assertFalse(os.path.exists(releases))

    def test_every_name_the_updater_refuses_is_listed_and_nothing_is_written(self):
        releases = os.path.join(self.dir, "releases-names")
        self.release(releases)
        before = snapshot(releases)
        refused = {
            # name in the tree: (name as listed, why)
            "aux.txt": ("aux.txt", "device name"),
            "sub/Com1.tar.gz": ("sub/Com1.tar.gz", "device name"),
            "LPT\u00b2 .log": ("LPT\u00b2 .log", "device name"),
            "conout$": ("conout$", "device name"),
            "NUL/inside.txt": ("NUL/", "device name"),
            "trail.": ("trail.", "ends in a dot or a space"),
            "sub/space ": ("sub/space ", "ends in a dot or a space"),
            "a\\b": ("a\\b", "backslash"),
            "what?.txt": ("what?.txt", 'one of < > : " | ? * or a control character'),
            "tab\there": ("tab\\x09here", "control character"),
            "Readme.txt": ("Readme.txt", "clashes with 'README.TXT': one path in two letter cases"),
            "README.TXT": None,
            "Docs/a.txt": None,
            "docs/b.txt": ("docs/", "clashes with 'Docs/': one path in two letter cases"),
            "ok.txt": ("ok.txt", "clashes with 'OK.TXT/': one path as a file and as a folder"),
            "OK.TXT/x": None,
            "ёлка": ("ёлка", "clashes with 'Ёлка'"),
            "Ёлка": None,
            "Łódź": None,
            "łÓDŹ": ("łÓDŹ", "clashes with 'Łódź'"),
            "Ａ.txt": None,
            "ａ.txt": ("ａ.txt", "clashes with 'Ａ.txt'"),
            "n" * 161: ("n" * 161, "longer than 160 characters"),
            "\udcff.bin": ("\\xff.bin", "not valid UTF-8"),
            "NORVANE-1.2.zip": ("NORVANE-1.2.zip", "the name of the package file norvane-1.2.zip"),
            "norvane-1.2-from-1.0.zip/x": ("norvane-1.2-from-1.0.zip/", "package file norvane-1.2-from-1.0.zip"),
            # In the delta from 0.9 only the file is new, not its folder.
            "norvane-1.2-from-0.9.zip/x": ("norvane-1.2-from-0.9.zip/x", "package file norvane-1.2-from-0.9.zip"),
        }
        accepted = ["数据/说明.txt", "console.txt", "com10.txt", "lpt.txt", "auxiliary/x",
                    "nulls.txt", "m" * 160, "ß.txt", "ss.txt", "ı.txt", "i.txt"]
        tree = os.path.join(self.dir, "tree-refused")
        write_tree(tree, {name: b"x" for name in list(refused) + accepted})
        older = os.path.join(self.dir, "tree-0.9")
        write_tree(older, {"norvane-1.2-from-0.9.zip/x": b"before"})
        done = publish("release", "--folder", tree, "--version", "1.2", "--releases", releases, "--key", self.key,
                       "--previous", f"{self.old}:1.0", "--previous", f"{older}:0.9", check=False)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertTrue(done.stderr.startswith("publish.py: "), done.stderr)
        listed = {}
        for line in done.stderr.splitlines()[1:]:
            self.assertTrue(line.startswith("  "), line)
            name, _, why = line[2:].partition(": ")
            listed[name] = why
        self.assertEqual(set(listed), {shown for shown, _ in filter(None, refused.values())})
        for shown, why in filter(None, refused.values()):
            self.assertIn(why, listed[shown], shown)
        self.assertEqual(snapshot(releases), before, "the releases folder changed")

    def test_non_ascii_names_are_stored_in_utf8_and_flagged_so(self):
        tree = os.path.join(self.dir, "tree-utf8")
        write_tree(tree, {"数据/说明.txt": b"Chinese", "readme.txt": b"ASCII"})
        releases = os.path.join(self.dir, "releases-utf8")
        publish("release", "--folder", tree, "--version", "1.1", "--releases", releases, "--key", self.key)
        local, central = raw_names(os.path.join(releases, "norvane-1.1.zip"))
        expected = [(0, b"readme.txt"), (0x800, "数据/".encode()),
                    (0x800, "数据/说明.txt".encode())]
        for records in (local, central):
            self.assertEqual([(flags & 0x800, name) for flags, name in records], expected)

    def start_release(self, tree, version, releases, key, **pipes):
        return subprocess.Popen([sys.executable, PUBLISH, "release", "--folder", tree, "--version", version,
                                 "--releases", releases, "--key", key], text=True, **pipes)

    def test_two_publishes_of_one_version_at_once_one_wins_whole(self):
        trees = {}
        for side in ("a", "b"):
            trees[side] = os.path.join(self.dir, f"tree-race-{side}")
            write_tree(trees[side], {"Norvane.exe": os.urandom(300_000), f"{side}.txt": side.encode()})
        for round in range(3):
            with self.subTest(round=round):
                releases = os.path.join(self.dir, f"releases-race-{round}")
                runs = {side: self.start_release(tree, "1.1", releases, self.key, stdout=subprocess.PIPE,
                                                 stderr=subprocess.PIPE) for side, tree in trees.items()}
                outputs = {side: run.communicate() for side, run in runs.items()}
                codes = {side: run.returncode for side, run in runs.items()}
                self.assertEqual(sorted(codes.values()), [0, 1], outputs)
                winner = min(codes, key=codes.get)
                loser = max(codes, key=codes.get)
                self.assertIn("exists with other content", outputs[loser][1])
                self.assertEqual(sorted(os.listdir(releases)), [".publish.lock", "norvane-1.1.zip",
                                                                "norvane-1.1.zip.minisig", "release.json"])
                with open(os.path.join(releases, "release.json"), encoding="utf-8") as f:
                    manifest = json.load(f)
                self.assertEqual(manifest["size"], os.path.getsize(os.path.join(releases, "norvane-1.1.zip")))
                self.assertEqual(unpacked(os.path.join(releases, "norvane-1.1.zip"))[0], read_tree(trees[winner]))
                self.verify(releases, "norvane-1.1.zip")

    def test_a_publish_failing_late_keeps_what_another_published_meanwhile(self):
        keys = os.path.join(self.dir, "keys-password")
        os.makedirs(keys)
        key = os.path.join(keys, "minisign.key")
        subprocess.run(["minisign", "-G", "-p", os.path.join(keys, "minisign.pub"), "-s", key],
                       input="right\nright\n", capture_output=True, text=True, check=True)
        releases = os.path.join(self.dir, "releases-meanwhile")
        # The first publish makes the releases folder, then waits for the key's password.
        first = self.start_release(self.old, "1.0", releases, key, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(first.kill)
        deadline = time.monotonic() + PATIENCE
        while not os.path.isdir(releases) and first.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(os.path.isdir(releases), first.poll())
        self.release(releases)
        published = {name: state for name, state in snapshot(releases).items()
                     if not name.startswith(".publish-")}  # but the first one's work folder
        _, errors = first.communicate("wrong\n")
        self.assertEqual(first.returncode, 1, errors)
        self.assertIn("minisign could not sign norvane-1.0.zip", errors)
        self.assertEqual(snapshot(releases), published)
        self.verify(releases, "norvane-1.1.zip")
        self.verify(releases, "norvane-1.1-from-1.0.zip")

    def test_a_publish_waits_while_another_holds_the_folder_and_goes_on_once_it_is_killed(self):
        releases = os.path.join(self.dir, "releases-locked")
        os.makedirs(releases)
        holder = subprocess.Popen([sys.executable, "-c", (
            "import fcntl, os, sys\n"
            "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_CREAT)\n"
            "fcntl.flock(fd, fcntl.LOCK_EX)\n"
            "print('locked', flush=True)\n"
            "sys.stdin.read()\n"), os.path.join(releases, ".publish.lock")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "locked\n")
        waiting = self.start_release(self.new, "1.1", releases, self.key, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.addCleanup(waiting.kill)
        line = waiting.stdout.readline()
        self.assertTrue(line.startswith("waiting for another publish"), line)
        self.assertFalse(os.path.exists(os.path.join(releases, "release.json")))
        holder.kill()  # as a publish killed while it held the lock
        holder.communicate()
        out, errors = waiting.communicate()
        self.assertEqual(waiting.returncode, 0, errors)
        self.verify(releases, "norvane-1.1.zip")

    def test_keygen_prints_the_line_to_pin_and_keeps_an_existing_key(self):
        keys = os.path.join(self.dir, "keys-2")
        done = publish("keygen", "--dir", keys, "--no-password")
        with open(os.path.join(keys, "minisign.pub")) as f:
            public = f.read().splitlines()[1]
        self.assertIn(f"[SECURITY]\nPUBLIC_KEY={public}\n", done.stdout)
        before = snapshot(keys)
        again = publish("keygen", "--dir", keys, "--no-password", check=False)
        self.assertEqual(again.returncode, 1)
        self.assertIn("exists already", again.stderr)
        self.assertEqual(snapshot(keys), before)


if __name__ == "__main__":
    unittest.main()
