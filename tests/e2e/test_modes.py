"""The updater's unattended modes end to end: the real program without any
display, the reference service on loopback, real files, and a stand-in main
program (a copy of sleep(1) named Norvane.exe) for the runs that must see it.

Run by ctest, one test per entry; the paths come from the environment that
tests/e2e/CMakeLists.txt sets.
"""
import fcntl
import http.server
import os
import shutil
import sqlite3
import subprocess
import threading
import unittest

from gui_session import Session, wait_for
from test_updater import minisign_key, publish, sign_and_trust

UPDATER = os.environ.get("UPDATER_BIN", "")
SERVICE = os.environ.get("UPDATE_SERVICE", "")
LSAN = os.environ.get("LSAN_SUPPRESSIONS", "")

NEW_FILES = {"readme.txt": b"Norvane 1.1\n", "data/assets.bin": b"\x00\x01" * 4096}


class ModesTest(unittest.TestCase):
    def setUp(self):
        self.held = None
        self.s = Session(lsan_suppressions=LSAN, private_display=False)
        # Nothing to draw on: the modes never need a display.
        self.s.env.pop("DISPLAY", None)
        self.s.env.pop("WAYLAND_DISPLAY", None)
        self.s.env["XDG_STATE_HOME"] = os.path.join(self.s.dir, "state")
        self.s.write("readme.txt", b"Norvane 1.0\n")

    def tearDown(self):
        if self.held is not None:
            self.held.close()
        self.s.close()

    def fresh(self):
        """A new program folder and service, for the next case of a table."""
        self.tearDown()
        self.setUp()

    def run_updater(self, *args):
        r = subprocess.run([UPDATER, *args], cwd=self.s.folder, env=self.s.env, capture_output=True, timeout=300,
                           stdin=subprocess.DEVNULL)
        out = r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")
        self.assertNotRegex(out, r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:", out)
        return r.returncode, r.stderr.decode(errors="replace")

    def serve(self, version, files=None, signed=False, tamper=False, package=None):
        releases = os.path.join(self.s.dir, "releases")
        publish(releases, version, files or NEW_FILES)
        if package is not None:
            with open(os.path.join(releases, f"norvane-{version}.zip"), "wb") as f:
                f.write(package)
        port = self.s.start_service(SERVICE, releases)
        self.s.write_config(f"127.0.0.1:{port}", version="1.0")
        if signed:
            sign_and_trust(self.s, releases, version, 1714560000, tamper)

    def start_main(self):
        """A process of this folder's main program, that ends on SIGTERM."""
        shutil.copy("/bin/sleep", os.path.join(self.s.folder, "Norvane.exe"))
        main = subprocess.Popen(["./Norvane.exe", "600"], cwd=self.s.folder, start_new_session=True)
        self.s.processes.append(main)
        return main

    def run_log(self):
        return (self.s.read("download/updater.log") or b"").decode()

    def version(self):
        return self.s.read("update.cfg").decode()

    def downloaded_versions(self):
        folder = os.path.join(self.s.folder, "download")
        return [n for n in os.listdir(folder) if os.path.isdir(os.path.join(folder, n))] \
            if os.path.isdir(folder) else []

    # --- --check --------------------------------------------------------------

    def test_check_tells_by_its_exit_code_and_fetches_nothing(self):
        cases = [("1.1", 0, "update-available"), ("1.0", 3, "no-update")]
        for version, code, word in cases:
            with self.subTest(version=version):
                self.fresh()
                self.serve(version)
                self.assertEqual(self.run_updater("--check")[0], code)
                self.assertEqual(self.downloaded_versions(), [])
                self.assertIn("LOCAL_VERSION=1.0", self.version())
                log = self.run_log()
                self.assertRegex(log, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z pid=\d+ mode=check step=start")
                self.assertIn(f"step=end outcome={word} code={code}", log)
                self.assertIn("step=check outcome=answered status=200", log)

    def test_failures_before_the_download_have_codes_of_their_own(self):
        def dead_service():
            self.s.write_config("127.0.0.1:9", version="1.0")

        def bad_config():
            self.s.write("update.cfg", "[SERVER]\nMSG_SERVER_HOST=127.0.0.1:9\n")

        def no_such_service():
            self.serve("1.1")
            # An error page where the reply should be.
            self.s.write_config(self.s.read("update.cfg").decode().split("MSG_SERVER_HOST=")[1].split("\n")[0],
                                suffix="/nothing", version="1.0")

        def held_folder():
            self.serve("1.1")
            os.makedirs(os.path.join(self.s.folder, "download"), exist_ok=True)
            self.held = open(os.path.join(self.s.folder, "download", "updater.lock"), "a")
            fcntl.flock(self.held, fcntl.LOCK_EX | fcntl.LOCK_NB)

        for name, arrange, code in [("dead service", dead_service, 6), ("configuration", bad_config, 5),
                                    ("error page", no_such_service, 6), ("another updater", held_folder, 9)]:
            for mode in ("--check", "--silent"):
                with self.subTest(name, mode=mode):
                    self.fresh()
                    arrange()
                    self.assertEqual(self.run_updater(mode)[0], code)
                    self.assertEqual(self.downloaded_versions(), [])
                    self.assertIn(f"code={code}", self.run_log())
    
    def test_other_arguments_get_the_usage_text(self):
        for args in (["--help"], ["--close"], ["--check", "--silent"], ["--silent", "--silent"], ["x"]):
            with self.subTest(args=args):
                code, err = self.run_updater(*args)
                self.assertEqual(code, 64)
                self.assertIn("用法：Updater [--check | --silent [--close]]", err)

    # --- --silent -------------------------------------------------------------

    def test_silent_installs_records_and_never_starts_the_main_program(self):
        self.serve("1.1", signed=True)
        self.assertEqual(self.run_updater("--silent")[0], 0)
        for name, data in NEW_FILES.items():
            self.assertEqual(self.s.read(name), data, name)
        self.assertIn("LOCAL_VERSION=1.1", self.version())
        self.assertIn("RELEASE_TIME=1714560000", self.version())
        self.assertIsNone(self.s.read("Norvane.exe"), "nothing was started or laid down in its name")
        log = self.run_log()
        for line in ("step=verify outcome=accepted", "step=fetch outcome=stored status=200",
                     "step=install outcome=begun journal=", "step=outcome outcome=installed at=install version=1.1",
                     "step=end outcome=installed code=0"):
            self.assertIn(line, log)
        self.assertNotIn("step=restart outcome=yes", log)

    def test_silent_waits_for_a_running_main_program_unless_told_to_close_it(self):
        self.serve("1.1")
        main = self.start_main()
        self.assertEqual(self.run_updater("--silent")[0], 4)
        self.assertIsNone(main.poll(), "the main program was touched")
        self.assertEqual(self.downloaded_versions(), [])
        self.assertIn("LOCAL_VERSION=1.0", self.version())

        self.assertEqual(self.run_updater("--silent", "--close")[0], 0)
        self.assertIsNotNone(main.poll(), "the main program still runs")
        self.assertIn("LOCAL_VERSION=1.1", self.version())
        self.assertEqual(self.s.read("readme.txt"), NEW_FILES["readme.txt"])

    def test_refused_and_broken_packages_change_nothing(self):
        for name, kw, code in [("tampered", {"signed": True, "tamper": True}, 7),
                               ("no archive", {"package": b"this is no zip archive" * 100}, 8)]:
            with self.subTest(name):
                self.fresh()
                self.serve("1.1", **kw)
                self.assertEqual(self.run_updater("--silent")[0], code)
                self.assertIn("LOCAL_VERSION=1.0", self.version())
                self.assertEqual(self.s.read("readme.txt"), b"Norvane 1.0\n")
                self.assertIn(f"code={code}", self.run_log())

    # --- reports -------------------------------------------------------------

    def reports(self):
        """The reports the service recorded: (channel, version, new, code, step, detail, n) rows."""
        path = os.path.join(self.s.dir, "releases", ".records.sqlite")
        try:
            with sqlite3.connect(path) as conn:
                return conn.execute("SELECT channel, version, new, code, step, detail, n FROM reports "
                                    "ORDER BY code").fetchall()
        except sqlite3.Error:
            return []

    def checks(self):
        path = os.path.join(self.s.dir, "releases", ".records.sqlite")
        try:
            with sqlite3.connect(path) as conn:
                return conn.execute("SELECT channel, installed, bucket FROM checks").fetchall()
        except sqlite3.Error:
            return []

    def test_reports_of_success_and_failure_reach_the_service(self):
        self.serve("1.1", signed=True)
        trusted = self.s.read("update.cfg") + b"[UPDATE]\nREPORT=1\n"
        # First pinned to a key that signed nothing: the package is refused.
        other, _ = minisign_key(os.path.join(self.s.dir, "other-key"))
        self.s.write("update.cfg", trusted.replace(trusted.split(b"PUBLIC_KEY=")[1].split(b"\n")[0],
                                                   other.encode()))
        self.assertEqual(self.run_updater("--silent")[0], 7)
        bucket = int(self.version().split("BUCKET=")[1].split()[0])
        self.s.write("update.cfg", trusted + f"[ROLLOUT]\nBUCKET={bucket}\n".encode())
        self.assertEqual(self.run_updater("--silent")[0], 0)
        self.assertIn("step=report outcome=sent", self.run_log())
        expected = [("stable", "1.0", "1.1", 0, "ok", "installed", 1),
                    ("stable", "1.0", "", 7, "download", "download-failed verdict=unknown-key", 1)]
        wait_for("the recorded reports", lambda: len(self.reports()) == 2)
        self.assertEqual(self.reports(), expected)
        self.assertEqual(self.checks(), [("stable", "1.0", bucket)])

    def test_a_report_nobody_answers_changes_nothing(self):
        class CheckOnly(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path.endswith("/api/report/"):
                    threading.Event().wait(60)  # never answers
                    return
                body = b'{"result": true, "isupdate": false}'
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CheckOnly)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.s.write_config(f"127.0.0.1:{server.server_address[1]}", version="1.0")
        self.s.write("update.cfg", self.s.read("update.cfg") + b"[UPDATE]\nREPORT=1\n")
        self.assertEqual(self.run_updater("--check")[0], 3)
        self.assertIn("step=report outcome=failed", self.run_log())

    # --- the log --------------------------------------------------------------

    def test_the_log_is_rotated_and_moves_to_the_user_folder_when_it_must(self):
        self.serve("1.0")
        old = b"x" * (1024 * 1024 - 10) + b"\n"
        self.s.write("download/updater.log", old)
        self.assertEqual(self.run_updater("--check")[0], 3)
        self.assertEqual(self.s.read("download/updater.log.1"), old)
        self.assertLess(len(self.s.read("download/updater.log")), 4096)
        self.assertIn("mode=check step=start", self.run_log())

        # A program folder whose "download" cannot be made: the run still
        # works, and its log goes to the user's own folder.
        shutil.rmtree(os.path.join(self.s.folder, "download"))
        self.s.write("download", b"in the way")
        self.assertEqual(self.run_updater("--check")[0], 3)
        with open(os.path.join(self.s.env["XDG_STATE_HOME"], "Norvane", "updater.log")) as f:
            self.assertIn("step=end outcome=no-update code=3", f.read())

    def test_a_planted_link_is_never_written_through(self):
        self.serve("1.0")
        target = os.path.join(self.s.dir, "elsewhere.txt")
        with open(target, "w") as f:
            f.write("keep\n")
        os.makedirs(os.path.join(self.s.folder, "download"))
        os.symlink(target, os.path.join(self.s.folder, "download", "updater.log"))
        self.assertEqual(self.run_updater("--check")[0], 3)
        with open(target) as f:
            self.assertEqual(f.read(), "keep\n")


if __name__ == "__main__":
    unittest.main()
