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

MAIN = os.urandom(100_000)
OLD = {
    "Norvane.exe": (MAIN, 0o755),
    "readme.txt": b"Norvane 1.0\n",
    "data/assets.bin": os.urandom(200_000),
    "data/kept.txt": b"unchanged\n",
    "tools/helper.sh": (b"#!/bin/sh\n", 0o755),
}
NEW = {
    "Norvane.exe": (MAIN[:5000] + b"new main program" + MAIN[5000:], 0o755),
    "readme.txt": b"Norvane 1.1\n",
    "data/assets.bin": OLD["data/assets.bin"],
    "data/kept.txt": b"unchanged\n",
    "tools/helper.sh": (b"#!/bin/sh\n", 0o700),  # only the mode changed
    "plugins/extra/new.dll": b"new in 1.1",
    ".hidden-file": b"copied by the installation",
    ".git/config": b"left out: the installation skips dot-folders",
}


def contents(files):
    return {k: v[0] if isinstance(v, tuple) else v for k, v in files.items() if v is not None}


def blake(data):
    return hashlib.blake2b(data, digest_size=32).hexdigest()


def zstd(*args):
    done = subprocess.run(["zstd", *args], capture_output=True)
    if done.returncode != 0:
        raise AssertionError(f"zstd {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")


def patch_size(old, new, folder):
    """The size of the zstd tool's patch that makes the bytes `new` of the bytes `old`, as a delta's is made."""
    window = min(31, max(10, max(len(old), len(new)).bit_length()))
    write_tree(folder, {"old": old, "new": new})
    patch = os.path.join(folder, "patch")
    zstd("-q", "-f", "-19", f"--long={window}", f"--patch-from={folder}/old", f"{folder}/new", "-o", patch)
    return os.path.getsize(patch)


def lay_over(old_files, package, folder):
    """The files (name -> bytes) of a program folder of `old_files` once the delta `package` is laid over
    it, its patches applied by the zstd tool; and the delta's manifest."""
    files = dict(old_files)
    manifest = {"patched": [], "removed": []}
    with zipfile.ZipFile(package) as z:
        if ".delta/manifest.json" in z.namelist():
            manifest = json.loads(z.read(".delta/manifest.json").decode("utf-8"))
        for info in z.infolist():
            if not info.is_dir() and not info.filename.startswith(".delta/"):
                files[info.filename] = z.read(info)
        for patched in manifest["patched"]:
            write_tree(folder, {"base": old_files[patched["path"]], "patch": z.read(patched["patch"])})
            zstd("-d", "-q", "-f", f"--patch-from={folder}/base", f"{folder}/patch", "-o", f"{folder}/result")
            with open(os.path.join(folder, "result"), "rb") as f:
                files[patched["path"]] = f.read()
    for removed in manifest["removed"]:
        del files[removed["path"]]
    return files, manifest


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

    def verify(self, releases, package, base=None):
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
        # A delta names the only version it may be laid over; a full package none.
        self.assertEqual([t for t in tokens if t.startswith("from:")], [f"from:{base}"] if base else [])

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
                               "signature": delta + ".minisig", "patches": True}}})
        self.assertEqual(sorted(os.listdir(releases)),
                         sorted([".publish.lock", "release.json", full, full + ".minisig", delta, delta + ".minisig"]))

        expected = contents(NEW)
        del expected[".git/config"]
        files, folders, modes = unpacked(os.path.join(releases, full))
        self.assertEqual(files, expected)
        self.assertEqual(folders, {"data/", "plugins/", "plugins/extra/", "tools/"})
        self.assertEqual(stat.S_IMODE(modes["Norvane.exe"]), 0o755)
        self.assertEqual(stat.S_IMODE(modes["tools/helper.sh"]), 0o700)

        # The new and changed files, the one changed a little as a patch.
        files, folders, modes = unpacked(os.path.join(releases, delta))
        over_old, manifest = lay_over(contents(OLD), os.path.join(releases, delta), os.path.join(self.dir, "lay"))
        self.assertEqual([p["path"] for p in manifest["patched"]], ["Norvane.exe"])
        self.assertEqual(set(files) - {".delta/manifest.json", ".delta/patches/0.zst"},
                         {"readme.txt", "tools/helper.sh", "plugins/extra/new.dll", ".hidden-file"})
        self.assertEqual(folders, {"plugins/", "plugins/extra/"})
        self.assertEqual(stat.S_IMODE(modes["tools/helper.sh"]), 0o700)

        # The delta laid over 1.0 gives what the full package laid over 1.0 gives.
        full_over_old = contents(OLD)
        full_over_old.update(unpacked(os.path.join(releases, full))[0])
        self.assertEqual(over_old, full_over_old)

        self.verify(releases, full)
        self.verify(releases, delta, base="1.0")

    def test_a_delta_patches_what_changed_a_little_ships_the_rest_whole_and_lists_what_went(self):
        base = os.urandom(300_000)
        edited = base[:1000] + b"changed in 1.1" + base[1000:150_000] + base[150_100:]
        cases = {
            # name: (bytes in 1.0, bytes in 1.1, how the delta holds it); None: not there
            "bin/app.exe": (base, edited, "patched"),
            "bin/helper.dll": (base[::-1], edited[::-1], "patched"),
            "config.ini": (os.urandom(64), os.urandom(64), "whole"),  # changed completely: a patch is larger
            "bin/tool.exe": ((base, 0o644), (edited, 0o755), "whole"),  # a patch would lose the new mode
            "emptied.txt": (b"something", b"", "whole"),
            "plugins/new.dll": (None, b"new in 1.1" * 100, "whole"),
            "old.dll": (b"gone in 1.1", None, "removed"),
            "old/folder/notes.txt": (b"gone with its folder", None, "removed"),
            "lib": (b"a file in 1.0", None, "removed"),
            "lib/x.dll": (None, b"below a folder of the same name in 1.1", "whole"),
            # Renamed in letter case only: on Windows the new file itself.
            "Readme.TXT": (b"read me", None, None),
            "readme.txt": (None, b"read me", "whole"),
            "kept.bin": (base, base, None),
            ".cache/x.bin": (b"in a dot-folder", None, None),
        }
        old, new = (os.path.join(self.dir, f"table-{v}") for v in ("1.0", "1.1"))
        write_tree(old, {name: before for name, (before, _, _) in cases.items() if before is not None})
        write_tree(new, {name: after for name, (_, after, _) in cases.items() if after is not None})
        releases = os.path.join(self.dir, "releases-table")
        done = publish("release", "--folder", new, "--version", "1.1", "--releases", releases, "--key", self.key,
                       "--previous", f"{old}:1.0")
        full, delta = (os.path.join(releases, p) for p in ("norvane-1.1.zip", "norvane-1.1-from-1.0.zip"))
        before, after = contents({n: v[0] for n, v in cases.items()}), contents({n: v[1] for n, v in cases.items()})
        del before[".cache/x.bin"]

        files, manifest = lay_over(before, delta, os.path.join(self.dir, "lay-table"))
        self.assertEqual(files, dict(after, **{"Readme.TXT": b"read me"}))  # where letter case makes two files
        how = {name: want for name, (_, _, want) in cases.items()}
        with zipfile.ZipFile(delta) as z, zipfile.ZipFile(full) as f:
            entries = {i.filename: i for i in z.infolist()}
            deflated = {i.filename: i.compress_size for i in f.infolist()}
        self.assertEqual({k: v for k, v in manifest.items() if k not in ("patched", "removed")},
                         {"format": 1, "from": "1.0", "to": "1.1"})
        self.assertEqual(entries[".delta/manifest.json"].compress_type, zipfile.ZIP_DEFLATED)
        self.assertEqual([p["path"] for p in manifest["patched"]], sorted(n for n in how if how[n] == "patched"))
        for n, patched in enumerate(manifest["patched"]):
            name = patched["path"]
            self.assertEqual(patched, {"path": name, "patch": f".delta/patches/{n}.zst",
                                       "base": blake(before[name]), "base_size": len(before[name]),
                                       "result": blake(after[name]), "size": len(after[name])})
            self.assertEqual(entries[patched["patch"]].compress_type, zipfile.ZIP_STORED)
            self.assertLess(entries[patched["patch"]].file_size, deflated[name])
        self.assertEqual({n for n, i in entries.items() if not n.startswith(".delta/") and not i.is_dir()},
                         {n for n in how if how[n] == "whole"})
        self.assertEqual(manifest["removed"], [{"path": n, "hash": blake(before[n]), "size": len(before[n])}
                                               for n in sorted(how) if how[n] == "removed"])
        # Whole where the patch would not have been smaller.
        self.assertGreaterEqual(patch_size(before["config.ini"], after["config.ini"], os.path.join(self.dir, "sizes")),
                                deflated["config.ini"])

        with open(os.path.join(releases, "release.json"), encoding="utf-8") as f:
            self.assertTrue(json.load(f)["deltas"]["1.0"]["patches"])
        self.verify(releases, "norvane-1.1-from-1.0.zip", base="1.0")

        # The publisher sees how each file went in, with its bytes, and the total.
        report = done.stdout[done.stdout.index("delta from 1.0, file by file:"):].splitlines()[1:]
        shipped = {}
        for line in report[:-1]:
            kind, rest = line.split(None, 1)
            if kind == "removed":
                shipped[rest.strip()] = ("removed", None)
                continue
            size, rest = rest.split(" bytes  ", 1)
            shipped[rest.split("  (")[0]] = (kind, int(size))
        patches = {p["path"]: entries[p["patch"]].file_size for p in manifest["patched"]}
        self.assertEqual(shipped, {n: (want, patches.get(n, deflated.get(n)) if want != "removed" else None)
                                   for n, want in how.items() if want})
        self.assertTrue(report[-1].split()[:3] == ["total", str(sum(s for _, s in shipped.values() if s)),
                                                    "bytes"], report[-1])
        self.assertIn(f"the package is {os.path.getsize(delta)} bytes", report[-1])

    def test_deltas_without_patches_are_marked_so_and_carry_a_manifest_only_to_remove_files(self):
        base = {"Norvane.exe": os.urandom(50_000), "data.bin": os.urandom(50_000)}
        trees = {"1.1": dict(base, **{"added.txt": os.urandom(1000)}),
                 "1.0": base,                                     # only a file added since
                 "0.9": dict(base, **{"dropped.txt": b"x"})}      # and one removed
        paths = {}
        for version, files in trees.items():
            paths[version] = os.path.join(self.dir, f"plain-{version}")
            write_tree(paths[version], files)
        releases = os.path.join(self.dir, "releases-plain")
        publish("release", "--folder", paths["1.1"], "--version", "1.1", "--releases", releases, "--key", self.key,
                "--previous", f"{paths['1.0']}:1.0", "--previous", f"{paths['0.9']}:0.9")
        with open(os.path.join(releases, "release.json"), encoding="utf-8") as f:
            deltas = json.load(f)["deltas"]
        self.assertEqual({old: d["patches"] for old, d in deltas.items()}, {"1.0": False, "0.9": False})
        for old, names in (("1.0", ["added.txt"]), ("0.9", [".delta/manifest.json", "added.txt"])):
            with self.subTest(old):
                package = os.path.join(releases, f"norvane-1.1-from-{old}.zip")
                with zipfile.ZipFile(package) as z:
                    self.assertEqual(z.namelist(), names)
                files, manifest = lay_over(trees[old], package, os.path.join(self.dir, "lay-plain"))
                self.assertEqual(files, trees["1.1"])
                self.assertEqual(manifest["patched"], [])
                self.verify(releases, f"norvane-1.1-from-{old}.zip", base=old)

    def test_without_the_zstd_tool_nothing_is_written(self):
        releases = os.path.join(self.dir, "releases-no-zstd")
        self.release(releases)
        before = snapshot(releases)
        tools = os.path.join(self.dir, "only-minisign")
        os.makedirs(tools, exist_ok=True)
        os.symlink(shutil.which("minisign"), os.path.join(tools, "minisign"))
        done = subprocess.run([sys.executable, PUBLISH, "release", "--folder", self.new, "--version", "1.1",
                               "--releases", releases, "--key", self.key, "--previous", f"{self.old}:1.0"],
                              capture_output=True, text=True, env=dict(os.environ, PATH=tools))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("cannot run zstd", done.stderr)
        self.assertIn("install the zstd package", done.stderr)
        self.assertEqual(snapshot(releases), before)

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
            ".DELTA": (".DELTA", "takes the name of the folder .delta/ that deltas hold"),
        }
        accepted = ["数据/说明.txt", "console.txt", "com10.txt", "lpt.txt", "auxiliary/x",
                    "nulls.txt", "m" * 160, "ß.txt", "ss.txt", "ı.txt", "i.txt"]
        tree = os.path.join(self.dir, "tree-refused")
        write_tree(tree, {name: b"x" for name in list(refused) + accepted})
        older = os.path.join(self.dir, "tree-0.9")
        # The delta's manifest names the files it removes by the same rules.
        write_tree(older, {"norvane-1.2-from-0.9.zip/x": b"before", "old/con.txt": b"removed in 1.2"})
        refused["old/con.txt"] = ("old/con.txt",
                                  "is a Windows device name (a file of version 0.9 that its delta would remove)")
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

    def start_release(self, tree, version, releases, key, *extra, **pipes):
        return subprocess.Popen([sys.executable, PUBLISH, "release", "--folder", tree, "--version", version,
                                 "--releases", releases, "--key", key, *extra], text=True, **pipes)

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
        first = self.start_release(self.old, "1.0", releases, key, "--password-fd", "0", stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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
        self.verify(releases, "norvane-1.1-from-1.0.zip", base="1.0")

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
