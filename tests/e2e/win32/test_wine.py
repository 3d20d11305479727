"""The Windows updater end to end: the real Updater.exe under wine, on a
private X server with a window manager, against the reference update service
on loopback, with a stand-in "Norvane.exe" (a window that ends on WM_CLOSE).

Run by ctest, one test per entry; the paths come from the environment that
tests/e2e/win32/CMakeLists.txt sets.
"""
import os
import pwd
import shutil
import signal
import sqlite3
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import delta_scenarios  # noqa: E402
from gui_session import Session, wait_for  # noqa: E402
from test_per_machine import NEW_FILES, stage, tree  # noqa: E402
from test_updater import BAR_LEFT_END, flip_one_byte, publish, sign_and_trust  # noqa: E402

WINE_RUN = os.environ.get("WINE_RUN", "")
UPDATER = os.environ.get("UPDATER_EXE", "")
NORVANE = os.environ.get("NORVANE_EXE", "")
SERVICE = os.environ.get("UPDATE_SERVICE", "")
SCREENSHOT = os.environ.get("SCREENSHOT", "")
WINE_PREFIX_SCRIPT = os.environ.get("WINE_PREFIX_SCRIPT", "")


class WineSession(Session):
    """A session whose programs are Windows programs, run by the build's wine."""

    def start_updater(self, binary=UPDATER, minimised=False):
        self.out = open(os.path.join(self.dir, "updater.log"), "wb")
        # "start /min /wait" hands the program a minimised show command and
        # ends with its exit code.
        argv = [WINE_RUN, "start", "/wait", "/min", "Z:" + binary.replace("/", "\\")] if minimised \
            else [WINE_RUN, binary]
        self.updater = subprocess.Popen(argv, cwd=self.folder, env=self.env, stdout=self.out,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return self.updater

    def minimised(self, window):
        r = subprocess.run(["xprop", "-id", str(window), "WM_STATE"], env=self.env, capture_output=True, text=True)
        return "Iconic" in r.stdout

    def start_main_program(self, folder=None):
        """The installed main program, started from the program folder (or
        from another installation's `folder`)."""
        folder = folder or self.folder
        os.makedirs(folder, exist_ok=True)
        shutil.copy(NORVANE, os.path.join(folder, "Norvane.exe"))
        seen = set(self.windows("^Norvane$"))
        p = subprocess.Popen([WINE_RUN, "Norvane.exe"], cwd=folder, env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.processes.append(p)
        return p, wait_for("the main program's window",
                           lambda: next((w for w in self.windows("^Norvane$") if w not in seen), None))

    def window_pid(self, window):
        r = subprocess.run(["xdotool", "getwindowpid", str(window)], env=self.env, capture_output=True, text=True)
        return int(r.stdout) if r.stdout.strip() else None


class WineUpdaterTest(unittest.TestCase):
    def setUp(self):
        self.s = WineSession()

    def tearDown(self):
        self.s.close()

    def serve(self, version, files, rate=0):
        releases = os.path.join(self.s.dir, "releases")
        publish(releases, version, files)
        return self.s.start_service(SERVICE, releases, rate)

    def test_no_update_says_so_and_ends_with_2(self):
        port = self.serve("1.0", {"readme.txt": b"release 1.0"})
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")
        self.s.start_updater()
        main = self.s.wait_window("^Updater$")
        box = self.s.wait_window("^提示$")
        self.assertEqual(self.s.colours(main, *BAR_LEFT_END), 1, "the progress bar is drawn")
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 2)
        # Only the run's lock file and its log.
        self.assertEqual(sorted(os.listdir(os.path.join(self.s.folder, "download"))), ["updater.lock", "updater.log"])

    def test_minimised_start_still_checks_and_ends_with_2(self):
        port = self.serve("1.0", {"readme.txt": b"release 1.0"})
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")
        self.s.start_updater(minimised=True)
        box = self.s.wait_window("^提示$")
        main = wait_for("the main window", lambda: next(iter(
            subprocess.run(["xdotool", "search", "--name", "^Updater$"], env=self.s.env, capture_output=True,
                           text=True).stdout.split()), None))
        self.assertTrue(self.s.minimised(main), "the main window should start minimised")
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 2)

    def test_configuration_error_ends_with_0_before_any_window(self):
        # The keys in another letter case are no keys.
        self.s.write("update.cfg", "[SERVER]\nmsg_server_host=127.0.0.1:9\nmsg_server_suffix=\n"
                                   "[VERSION]\nLOCAL_VERSION=1.0\n")
        self.s.start_updater()
        box = self.s.wait_window("^错误$")
        self.assertEqual(self.s.windows("^Updater$"), [], "the main window was shown")
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 0)

    def test_full_update_installs_records_and_restarts_the_main_program(self):
        with open(NORVANE, "rb") as f:
            new_main = f.read()
        files = {"Norvane.exe": new_main, "data/assets.bin": os.urandom(256 * 1024),
                 "readme.txt": b"Norvane 1.2.0\n"}
        # Slow enough that the download is seen under way.
        port = self.serve("1.2.0", files, rate=128 * 1024)
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")
        self.s.write("readme.txt", b"Norvane 1.0\n")
        # The same program of another installation runs too, started first.
        other, other_window = self.s.start_main_program(os.path.join(self.s.dir, "other-installation"))
        old, _ = self.s.start_main_program()

        self.s.start_updater()
        main = self.s.wait_window("^Updater$")
        wait_for("the progress bar", lambda: self.s.colours(main, *BAR_LEFT_END) > 1)
        if SCREENSHOT:
            subprocess.run(["import", "-frame", "-window", str(main), SCREENSHOT], env=self.s.env,
                           capture_output=True, timeout=120)
        hint = self.s.wait_window("^Dialog$")
        self.s.key(hint, "Return")

        question = self.s.wait_window("^提示$")
        # Before the question: the running main program was asked to close
        # (and ended by itself, with its own exit code), the files are in
        # place and the new version is recorded.
        self.assertEqual(old.wait(timeout=120), 7)
        for name, data in files.items():
            self.assertEqual(self.s.read(name), data, name)
        self.assertEqual(self.s.read("download/1.2.0/norvane-1.2.0.zip"),
                         self.s.read("norvane-1.2.0.zip"), "the package is installed beside the files")
        self.assertIn("LOCAL_VERSION=1.2.0", self.s.read("update.cfg").decode())
        self.assertIsNone(other.poll(), "the other installation's main program was closed")
        self.assertIn(other_window, self.s.windows("^Norvane$"))

        self.s.key(question, "Return")  # 是, the default
        self.assertEqual(self.s.wait_exit(), 2)
        # The main program was opened again through the shell.
        restarted = wait_for("the restarted main program",
                             lambda: next((w for w in self.s.windows("^Norvane$") if w != other_window), None))
        pid = self.s.window_pid(restarted)
        self.assertNotEqual(pid, old.pid)
        if pid:
            os.kill(pid, signal.SIGKILL)

    def test_a_second_run_in_the_folder_says_so_and_ends_with_2(self):
        files = {"readme.txt": b"Norvane 1.2.0\n"}
        port = self.serve("1.2.0", files)
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")
        self.s.start_updater()
        # The first run waits in its confirmation dialog, holding the folder;
        # the only notice box is the second run's.
        hint = self.s.wait_window("^Dialog$")
        second = subprocess.Popen([WINE_RUN, UPDATER], cwd=self.s.folder, env=self.s.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.s.processes.append(second)
        notice = self.s.wait_window("^提示$")
        self.s.key(notice, "Return")
        self.assertEqual(second.wait(timeout=120), 2)
        self.assertTrue(self.s.running(), "the first run goes on")
        self.s.key(hint, "Return")
        question = self.s.wait_window("^提示$")
        self.assertEqual(self.s.read("readme.txt"), files["readme.txt"])
        self.assertIn("LOCAL_VERSION=1.2.0", self.s.read("update.cfg").decode())
        self.s.key(question, "Tab Return")  # 否
        self.assertEqual(self.s.wait_exit(), 2)

    def serve_signed(self, files, tamper=False):
        """Release 1.2.0 signed with a key the configuration trusts."""
        port = self.serve("1.2.0", files)
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")
        sign_and_trust(self.s, os.path.join(self.s.dir, "releases"), "1.2.0", 1714560000, tamper)

    def test_signed_update_installs_and_records_its_release_time(self):
        files = {"readme.txt": b"Norvane 1.2.0\n", "data/assets.bin": os.urandom(64 * 1024)}
        self.serve_signed(files)
        self.s.start_updater()
        hint = self.s.wait_window("^Dialog$")
        self.s.key(hint, "Return")
        question = self.s.wait_window("^提示$")
        for name, data in files.items():
            self.assertEqual(self.s.read(name), data, name)
        config = self.s.read("update.cfg").decode()
        self.assertIn("LOCAL_VERSION=1.2.0", config)
        self.assertIn("RELEASE_TIME=1714560000", config)
        self.s.key(question, "Tab Return")  # 否
        self.assertEqual(self.s.wait_exit(), 2)

    def test_tampered_package_is_refused_and_nothing_changes(self):
        self.serve_signed({"readme.txt": b"Norvane 1.2.0\n"}, tamper=True)
        self.s.write("readme.txt", b"Norvane 1.0\n")
        self.s.start_updater()
        box = self.s.wait_window("^错误$")
        self.assertEqual(self.s.windows("^Dialog$"), [], "no confirmation after a refused download")
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 2)
        config = self.s.read("update.cfg").decode()
        self.assertIn("LOCAL_VERSION=1.0", config)
        self.assertNotIn("RELEASE_TIME", config)
        self.assertEqual(self.s.read("readme.txt"), b"Norvane 1.0\n")
        # The refused package is not kept, nor the folders made for it: only
        # the run's lock file is left.
        self.assertEqual(sorted(os.listdir(os.path.join(self.s.folder, "download"))), ["updater.lock", "updater.log"])


class WineModesTest(unittest.TestCase):
    """The unattended modes of Updater.exe: no window, exit codes, the log."""

    def setUp(self):
        self.s = WineSession()

    def tearDown(self):
        self.s.close()

    def run_updater(self, *args):
        r = subprocess.run([WINE_RUN, UPDATER, *args], cwd=self.s.folder, env=self.s.env, capture_output=True,
                           timeout=300, stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")

    def serve_signed(self, version, files):
        releases = os.path.join(self.s.dir, "releases")
        publish(releases, version, files)
        port = self.s.start_service(SERVICE, releases)
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")
        sign_and_trust(self.s, releases, version, 1714560000)

    def run_log(self):
        return (self.s.read("download/updater.log") or b"").decode()

    def test_check_and_arguments_end_with_their_codes_and_show_nothing(self):
        self.serve_signed("1.2.0", {"readme.txt": b"Norvane 1.2.0\n"})
        self.assertEqual(self.run_updater("--check")[0], 0)
        self.assertEqual([n for n in os.listdir(os.path.join(self.s.folder, "download")) if n[0].isdigit()], [])
        code, out = self.run_updater("--silent", "--bogus")
        self.assertEqual(code, 64)
        self.assertIn("用法：Updater [--check | --silent [--close]]", out)
        self.s.write_config("127.0.0.1:9", suffix="", version="1.0")
        self.assertEqual(self.run_updater("--check")[0], 6)
        self.s.write("update.cfg", "[VERSION]\nLOCAL_VERSION=1.0\n")
        self.assertEqual(self.run_updater("--silent")[0], 5)
        self.assertEqual(self.s.windows("^(Updater|提示|错误)$"), [], "a window was shown")
        log = self.run_log()
        self.assertRegex(log, r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z pid=\d+ mode=check step=start")
        for line in ("step=end outcome=update-available code=0", "step=end outcome=check-failed code=6",
                     "mode=usage", "step=end outcome=config-error code=5"):
            self.assertIn(line, log)

    def test_silent_defers_to_the_running_main_program_or_closes_it(self):
        files = {"readme.txt": b"Norvane 1.2.0\n", "data/assets.bin": os.urandom(64 * 1024)}
        self.serve_signed("1.2.0", files)
        self.s.write("update.cfg", self.s.read("update.cfg") + b"[UPDATE]\nCHANNEL=stable\nREPORT=1\n")
        self.s.write("readme.txt", b"Norvane 1.0\n")
        old, _ = self.s.start_main_program()
        self.assertEqual(self.run_updater("--silent")[0], 4)
        self.assertIsNone(old.poll(), "the main program was touched")
        self.assertIn("LOCAL_VERSION=1.0", self.s.read("update.cfg").decode())

        self.assertEqual(self.run_updater("--silent", "--close")[0], 0)
        # Asked to close, it ended by itself with its own code.
        self.assertEqual(old.wait(timeout=120), 7)
        for name, data in files.items():
            self.assertEqual(self.s.read(name), data, name)
        config = self.s.read("update.cfg").decode()
        self.assertIn("LOCAL_VERSION=1.2.0", config)
        self.assertIn("RELEASE_TIME=1714560000", config)
        self.assertEqual(self.s.windows("^Norvane$"), [], "the main program was started again")
        log = self.run_log()
        for line in ("step=end outcome=deferred code=4", "step=verify outcome=accepted",
                     "step=install outcome=begun journal=", "step=end outcome=installed code=0"):
            self.assertIn(line, log)
        # Both runs reported, with the bucket the first one drew and kept.
        bucket = int(self.s.read("update.cfg").decode().split("BUCKET=")[1].split()[0])

        def recorded(table, columns):
            try:
                with sqlite3.connect(os.path.join(self.s.dir, "releases", ".records.sqlite")) as conn:
                    return conn.execute(f"SELECT {columns} FROM {table} ORDER BY code").fetchall() \
                        if table == "reports" else conn.execute(f"SELECT {columns} FROM {table}").fetchall()
            except sqlite3.Error:
                return []
        wait_for("the recorded reports", lambda: len(recorded("reports", "code")) == 2)
        self.assertEqual(recorded("reports", "version, new, code, step"),
                         [("1.0", "1.2.0", 0, "ok"), ("1.0", "", 4, "ok")])
        self.assertEqual(recorded("checks", "channel, installed, bucket, n"), [("stable", "1.0", bucket, 2)])


class WineDeltaTest(unittest.TestCase):
    """Deltas under wine: patched, refused for another version, or given way
    to the full package."""

    def setUp(self):
        self.s = WineSession()
        self.release = delta_scenarios.DeltaRelease(self.s, SERVICE, self.s.start_updater)

    def tearDown(self):
        self.s.close()

    def test_an_honest_client_ends_on_exactly_the_new_tree(self):
        delta_scenarios.honest_client(self, self.release)

    def test_a_delta_replayed_to_another_version_is_refused(self):
        delta_scenarios.replayed_to_another_version(self, self.release)

    def test_a_changed_base_gives_way_to_the_full_package(self):
        delta_scenarios.changed_base(self, self.release)


class WinePerMachineTest(unittest.TestCase):
    """A program folder the user cannot write. Wine has no consent prompt:
    "runas" starts the program as the same user. So the unelevated half is
    run as an unprivileged user with a prefix of its own over a root-owned
    folder (wine maps the refusal to ERROR_ACCESS_DENIED), up to the real
    elevation request and the install-only run it starts, which fails there as
    that user; the elevated half's installation is run directly, by root,
    who can write the folder as an administrator could."""

    def setUp(self):
        self.s = WineSession()
        self.s.write("readme.txt", b"Norvane 1.0\n")
        shutil.copy(UPDATER, os.path.join(self.s.folder, "Updater.exe"))
        self.releases = os.path.join(self.s.dir, "releases")
        publish(self.releases, "1.1", NEW_FILES)
        port = self.s.start_service(SERVICE, self.releases)
        self.s.write_config(f"127.0.0.1:{port}", suffix="", version="1.0")

    def tearDown(self):
        self.s.close()

    def unprivileged_wine(self):
        """The environment and command prefix of `nobody`'s own wine."""
        os.chmod(self.s.dir, 0o755)
        home = os.path.join(self.s.dir, "home")
        os.makedirs(home, exist_ok=True)
        user = pwd.getpwnam("nobody")
        os.chown(home, user.pw_uid, user.pw_gid)
        env = dict(self.s.env, HOME=home, USER="nobody", LOGNAME="nobody", WINEPREFIX=os.path.join(home, "wine"),
                   WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="zh_CN.UTF-8")
        as_user = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]
        subprocess.run(as_user + [WINE_PREFIX_SCRIPT, env["WINEPREFIX"]], env=env, check=True, timeout=600,
                       stdin=subprocess.DEVNULL, capture_output=True)
        return env, as_user, os.path.join(env["WINEPREFIX"], "drive_c", "users", "nobody", "AppData", "Local", "Norvane")

    def test_an_unwritable_folder_stages_confirms_and_asks_for_elevation(self):
        env, as_user, local = self.unprivileged_wine()
        for keyed in (True, False):
            with self.subTest("with a key" if keyed else "without a key"):
                if keyed:
                    sign_and_trust(self.s, self.releases, "1.1", 1714560000)
                else:
                    self.s.write("update.cfg", self.s.read("update.cfg").decode().split("[SECURITY]")[0])
                    shutil.rmtree(local, ignore_errors=True)
                before = tree(self.s.folder)
                self.s.out = open(os.path.join(self.s.dir, "updater.log"), "wb")
                self.s.updater = subprocess.Popen(as_user + ["wine", "Z:" + self.s.folder.replace("/", "\\") +
                                                             "\\Updater.exe"],
                                                  cwd=self.s.folder, env=env, stdout=self.s.out,
                                                  stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                if keyed:
                    self.s.key(self.s.wait_window("^Dialog$"), "Return")
                self.s.key(self.s.wait_window("^错误$"), "Return")
                self.assertEqual(self.s.wait_exit(), 2)
                self.assertEqual(tree(self.s.folder), before, "the program folder changed")
                with open(os.path.join(local, "updater.log"), encoding="utf-8", errors="replace") as f:
                    log = f.read()
                staged = os.path.join(local, "staging", "1.1", "norvane-1.1.zip")
                if not keyed:
                    self.assertIn("step=outcome outcome=install-failed at=folder-not-writable reason=no-key", log)
                    self.assertNotIn("step=elevate", log)
                    self.assertFalse(os.path.exists(staged))
                    continue
                with open(os.path.join(self.releases, "norvane-1.1.zip"), "rb") as f:
                    package = f.read()
                # Fetched and checked in the user's folder, and taken away
                # once the elevated step had ended.
                self.assertIn("mode=dialog step=stage outcome=begun folder=C:\\users\\nobody\\AppData\\Local\\Norvane",
                              log)
                self.assertIn(f"mode=dialog step=verify outcome=accepted file=norvane-1.1.zip bytes={len(package)}", log)
                self.assertFalse(os.path.exists(staged))
                self.assertTrue(os.path.isdir(os.path.join(local, "staging")))
                self.assertIn("mode=dialog step=elevate outcome=requested command=--install-staged "
                              "C:\\users\\nobody\\AppData\\Local\\Norvane\\staging\\1.1\\norvane-1.1.zip "
                              f"--version 1.1 --size {len(package)} --signature <", log)
                # The command the shell started arrived whole: the install-only
                # run adopted the release, then found the folder closed to it.
                self.assertIn("mode=install-staged step=staged outcome=adopted file=norvane-1.1.zip new=1.1", log)
                self.assertIn("mode=install-staged step=outcome outcome=install-failed at=folder-not-writable", log)
                self.assertIn("mode=dialog step=outcome outcome=install-failed at=elevated code=8", log)

    def test_the_install_only_command_installs_and_refuses_a_swapped_package(self):
        sign_and_trust(self.s, self.releases, "1.1", 1714560000)
        staging = os.path.join(self.s.dir, "staging")
        for swapped in (True, False):
            with self.subTest("swapped" if swapped else "as staged"):
                path, arguments = stage(self.releases, "1.1", staging)
                if swapped:
                    flip_one_byte(path)
                r = subprocess.run([WINE_RUN, os.path.join(self.s.folder, "Updater.exe"), "--install-staged",
                                    "Z:" + path.replace("/", "\\"), *arguments], cwd=self.s.dir, env=self.s.env,
                                   capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
                if swapped:
                    self.assertEqual(r.returncode, 7)
                    self.assertEqual(self.s.read("readme.txt"), b"Norvane 1.0\n")
                    self.assertIn("LOCAL_VERSION=1.0", self.s.read("update.cfg").decode())
                    self.assertIsNone(self.s.read("download/1.1/norvane-1.1.zip"))
                    continue
                self.assertEqual(r.returncode, 0)
                for name, data in NEW_FILES.items():
                    self.assertEqual(self.s.read(name), data, name)
                self.assertIn("LOCAL_VERSION=1.1", self.s.read("update.cfg").decode())
                self.assertIn("RELEASE_TIME=1714560000", self.s.read("update.cfg").decode())


if __name__ == "__main__":
    unittest.main()
