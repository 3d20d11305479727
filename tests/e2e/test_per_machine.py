"""Per-machine installations on Linux: a program folder the user cannot
write. The updater refuses it before downloading; the install-only command
that an elevated updater runs on Windows is run here directly, by the owner
of the folder, from a package staged in another folder.

Run by ctest, one test per entry; the paths come from the environment that
tests/e2e/CMakeLists.txt sets. Tests run as root; the user who cannot write
the folder is `nobody`.
"""
import os
import pwd
import shutil
import subprocess
import unittest
import zipfile

from gui_session import Session, wait_for
from test_updater import flip_one_byte, publish, sign_and_trust, sign_release

UPDATER = os.environ.get("UPDATER_BIN", "")
SERVICE = os.environ.get("UPDATE_SERVICE", "")
LSAN = os.environ.get("LSAN_SUPPRESSIONS", "")

NEW_FILES = {"readme.txt": b"Norvane 1.1\n", "data/assets.bin": b"\x00\x01" * 4096}
UNPRIVILEGED = "nobody"


def serve_signed(session, version, files):
    """A signed release on the reference service, with update.cfg of the
    session's folder pointing at it and trusting its key; the releases folder."""
    releases = os.path.join(session.dir, "releases")
    publish(releases, version, files)
    port = session.start_service(SERVICE, releases)
    session.write_config(f"127.0.0.1:{port}", version="1.0")
    sign_and_trust(session, releases, version, 1714560000)
    return releases


def stage(releases, version, staging, package_bytes=None):
    """The release's package copied into `staging`/<version>/ as the user's
    updater leaves it (or other bytes under its name): the arguments of the
    install-only command after --install-staged."""
    name = f"norvane-{version}.zip"
    folder = os.path.join(staging, version)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    shutil.copy(os.path.join(releases, name), path)
    size = os.path.getsize(path)
    if package_bytes is not None:
        with open(path, "wb") as f:
            f.write(package_bytes)
    with open(os.path.join(releases, name + ".minisig"), "rb") as f:
        signature = f.read().hex()
    return path, ["--version", version, "--size", str(size), "--signature", signature]


def tree(folder):
    """Every file below `folder` with its bytes, and every folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder) + "/"] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as h:
                found[os.path.relpath(os.path.join(root, f), folder)] = h.read()
    return found


class InstallOnlyTest(unittest.TestCase):
    """The install-only command, run directly in the program folder's own
    copy of the updater, from another folder."""

    def setUp(self):
        self.s = Session(lsan_suppressions=LSAN, private_display=False)
        self.s.env.pop("DISPLAY", None)
        self.s.env["XDG_STATE_HOME"] = os.path.join(self.s.dir, "state")
        self.s.write("readme.txt", b"Norvane 1.0\n")
        shutil.copy(UPDATER, os.path.join(self.s.folder, "Updater"))
        self.releases = serve_signed(self.s, "1.1", NEW_FILES)
        self.staging = os.path.join(self.s.dir, "user-cache", "staging")

    def tearDown(self):
        self.s.close()

    def install_staged(self, path, arguments):
        # Started elsewhere: the command works in its own executable's folder.
        r = subprocess.run([os.path.join(self.s.folder, "Updater"), "--install-staged", path, *arguments],
                           cwd=self.s.dir, env=self.s.env, capture_output=True, timeout=300,
                           stdin=subprocess.DEVNULL)
        out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
        self.assertNotRegex(out, r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:", out)
        return r.returncode

    def test_a_staged_package_is_copied_checked_and_installed(self):
        path, arguments = stage(self.releases, "1.1", self.staging)
        self.assertEqual(self.install_staged(path, arguments), 0)
        for name, data in NEW_FILES.items():
            self.assertEqual(self.s.read(name), data, name)
        config = self.s.read("update.cfg").decode()
        self.assertIn("LOCAL_VERSION=1.1", config)
        self.assertIn("RELEASE_TIME=1714560000", config)
        # Installed from the program folder's own copy.
        with open(path, "rb") as f:
            self.assertEqual(self.s.read("download/1.1/norvane-1.1.zip"), f.read())
        log = self.s.read("download/updater.log").decode()
        self.assertRegex(log, r"mode=install-staged step=lock outcome=taken")
        self.assertRegex(log, r"mode=install-staged step=verify outcome=accepted file=norvane-1\.1\.zip")
        self.assertRegex(log, r"mode=install-staged step=end outcome=installed code=0")

    def test_a_staged_package_that_is_not_the_signed_one_changes_nothing(self):
        other = os.path.join(self.s.dir, "other.zip")
        with zipfile.ZipFile(other, "w") as z:
            z.writestr("readme.txt", b"not the release\n")
        with open(other, "rb") as f:
            other_bytes = f.read()
        for name, spoil, code in [
                ("one byte changed", lambda path: flip_one_byte(path), 7),
                ("another package", lambda path: open(path, "wb").write(other_bytes), 7),
                ("no key in update.cfg", None, 6)]:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                path, arguments = stage(self.releases, "1.1", self.staging)
                if spoil is not None:
                    spoil(path)
                else:
                    self.s.write("update.cfg", self.s.read("update.cfg").decode().split("[SECURITY]")[0])
                before = {k: v for k, v in tree(self.s.folder).items() if not k.startswith("download")}
                self.assertEqual(self.install_staged(path, arguments), code)
                after = {k: v for k, v in tree(self.s.folder).items() if not k.startswith("download")}
                self.assertEqual(after, before)
                self.assertIsNone(self.s.read("download/1.1/norvane-1.1.zip"))

    def test_a_killed_install_only_run_is_taken_back_by_the_recover_command(self):
        # Stored, not deflated, and large: the installation is cut in the middle.
        files = {"readme.txt": b"Norvane 1.1\n"}
        files.update({"data/%02d/file%04d.bin" % (i % 30, i): os.urandom(16 * 1024) for i in range(3000)})
        publish(self.releases, "1.1", files)
        with zipfile.ZipFile(os.path.join(self.releases, "norvane-1.1.zip"), "w", zipfile.ZIP_STORED) as z:
            for name, data in files.items():
                z.writestr(name, data)
        sign_release(self.releases, "1.1", os.path.join(self.s.dir, "keys", "key.sec"), 1714560000)
        for i in range(0, 3000, 2):  # half of the files replace old ones
            self.s.write("data/%02d/file%04d.bin" % (i % 30, i), b"old %d" % i)
        before = {k: v for k, v in tree(self.s.folder).items() if not k.startswith("download")}
        path, arguments = stage(self.releases, "1.1", self.staging)
        run = subprocess.Popen([os.path.join(self.s.folder, "Updater"), "--install-staged", path, *arguments],
                               cwd=self.s.dir, env=self.s.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
        self.s.processes.append(run)
        journal = os.path.join(self.s.folder, "download", "1.1.backup-1.journal")
        backup = os.path.join(self.s.folder, "download", "1.1.backup-1", "data")

        def moved_aside():
            return sum(len(os.listdir(os.path.join(backup, d))) for d in os.listdir(backup)) \
                if os.path.isdir(backup) else 0
        wait_for("the installation under way", lambda: os.path.exists(journal) and moved_aside() >= 100,
                 interval=0.005)
        run.kill()  # SIGKILL: no destructor, no rollback
        run.wait()
        after_kill = {k: v for k, v in tree(self.s.folder).items() if not k.startswith("download")}
        self.assertNotEqual(after_kill, before, "the kill came before anything was installed")

        r = subprocess.run([os.path.join(self.s.folder, "Updater"), "--recover-install"], cwd=self.s.dir,
                           env=self.s.env, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
        self.assertEqual({k: v for k, v in tree(self.s.folder).items() if not k.startswith("download")}, before)
        self.assertTrue(os.path.exists(journal + ".rolled-back"))
        self.assertRegex(self.s.read("download/updater.log").decode(), r"mode=recover step=end outcome=recovered")


class UnwritableFolderTest(unittest.TestCase):
    """The updater run by a user who cannot write the program folder."""

    def setUp(self):
        self.s = Session(lsan_suppressions=LSAN)
        # The user must reach the folder and its own home, not write either
        # but the home.
        os.chmod(self.s.dir, 0o755)
        self.home = os.path.join(self.s.dir, "home")
        os.mkdir(self.home)
        user = pwd.getpwnam(UNPRIVILEGED)
        os.chown(self.home, user.pw_uid, user.pw_gid)
        self.s.env.update(HOME=self.home, USER=UNPRIVILEGED, LOGNAME=UNPRIVILEGED)
        for name in ("XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"):
            self.s.env.pop(name, None)

    def tearDown(self):
        self.s.close()

    def test_refuses_before_downloading_and_writes_nothing(self):
        self.s.write("readme.txt", b"Norvane 1.0\n")
        serve_signed(self.s, "1.1", NEW_FILES)
        before = tree(self.s.folder)
        self.s.updater = subprocess.Popen(
            ["setpriv", f"--reuid={UNPRIVILEGED}", f"--regid={pwd.getpwnam(UNPRIVILEGED).pw_gid}", "--clear-groups",
             UPDATER], cwd=self.s.folder, env=self.s.env, stdout=open(os.path.join(self.s.dir, "updater.log"), "wb"),
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        box = self.s.wait_window("^错误$")
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 2)
        self.assertEqual(tree(self.s.folder), before)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".cache", "Norvane", "staging")))
        with open(os.path.join(self.home, ".local", "state", "Norvane", "updater.log")) as f:
            log = f.read()
        self.assertRegex(log, r"step=lock outcome=unavailable")
        self.assertRegex(log, r"step=outcome outcome=install-failed at=folder-not-writable reason=no-elevation")
        self.assertNotRegex(log, r"step=(fetch|verify|download|elevate) ")
        self.assertNotRegex(self.s.log(), r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:")


if __name__ == "__main__":
    unittest.main()
