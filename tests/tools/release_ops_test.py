"""Release operations through the real service: channels, staged rollouts by
bucket, outcome reports recorded in SQLite and in a PostgreSQL server started
here, the dashboard in headless Chromium, and the key's password asked once per
release on a real terminal."""
import base64
import json
import os
import pty
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

from postgres_server import CannotStart, PostgresServer
from service_process import PUBLISH, Service, publish, request, write_tree

# Seconds a test waits at most for a program or a page.
PATIENCE = 120
TOKEN = "a-token-for-the-dashboard-0123456789"


def check(port, version, channel=None, bucket=None):
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if channel is not None:
        headers["X-Updater-Channel"] = channel
    if bucket is not None:
        headers["X-Updater-Bucket"] = bucket
    status, _, body = request(port, "POST", "/norvane/api/check/", f"ver={version}".encode(), headers)
    return status, json.loads(body)


def report(port, body, content_type="application/x-www-form-urlencoded", channel=None):
    headers = {"Content-Type": content_type}
    if channel is not None:
        headers["X-Updater-Channel"] = channel
    status, _, reply = request(port, "POST", "/norvane/api/report/", body.encode(), headers)
    return status, reply


def dashboard(port, token=TOKEN):
    headers = {"Authorization": "Basic " + base64.b64encode(f"status:{token}".encode()).decode()} if token else {}
    return request(port, "GET", "/norvane/status", headers=headers)


def make_keys(folder, password=None):
    os.makedirs(folder)
    key = os.path.join(folder, "minisign.key")
    argv = ["minisign", "-G", "-p", os.path.join(folder, "minisign.pub"), "-s", key]
    subprocess.run(argv + (["-W"] if password is None else []), check=True, capture_output=True, text=True,
                   input=None if password is None else f"{password}\n{password}\n")
    return key


class Folder(unittest.TestCase):
    """A temporary folder with a key, trees of 1.0 and 1.1 and a releases folder."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="release-ops-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.key = make_keys(os.path.join(self.dir, "keys"))
        self.trees = {}
        shared = os.urandom(100_000)  # so that a delta is smaller than the full package
        for version in ("1.0", "1.1", "2.0-beta"):
            self.trees[version] = os.path.join(self.dir, f"tree-{version}")
            write_tree(self.trees[version], {"Norvane.exe": os.urandom(20_000), "data.bin": shared,
                                             "version.txt": version.encode()})
        self.releases = os.path.join(self.dir, "releases")

    def release(self, version, *extra):
        return publish("release", "--folder", self.trees[version], "--version", version, "--releases", self.releases,
                       "--key", self.key, *extra)

    def start(self, *extra):
        service = Service(self.releases, os.path.join(self.dir, f"service-{time.monotonic_ns()}.log"),
                          "--prefix", "/norvane", *extra)
        self.addCleanup(service.close)
        return service


class RolloutTest(Folder):
    def offered(self, port, buckets):
        return {b: check(port, "1.0", bucket=b)[1]["isupdate"] for b in buckets}

    def test_a_staged_release_goes_to_the_buckets_below_its_percentage(self):
        self.release("1.0")
        service = self.start()
        self.release("1.1", "--rollout", "10")
        buckets = ("0", "9", "10", "49", "50", "99", "100", "-1", "5x", "")
        self.assertEqual(self.offered(service.port, buckets),
                         {"0": True, "9": True, "10": False, "49": False, "50": False, "99": False, "100": False,
                          "-1": False, "5x": False, "": False})
        # No header: the last bucket. A client held back gets the answer of one
        # already on the release; one on it still gets that answer.
        status, held = check(service.port, "1.0")
        self.assertEqual((status, held["result"], held["isupdate"], held["new_ver"]), (200, True, False, "1.1"))
        self.assertEqual(held, check(service.port, "1.1", bucket="0")[1])

        for command, expected in (
                (["--percent", "50"], {"0": True, "10": True, "49": True, "50": False, None: False}),
                (["--halt"], {"0": False, "10": False, "49": False, "50": False, None: False}),
                (["--percent", "100"], {"0": False, "10": False, "49": False, "50": False, None: False}),
                (["--resume"], {"0": True, "10": True, "49": True, "50": True, None: True})):
            with self.subTest(command=command):
                publish("rollout", "--releases", self.releases, *command)
                self.assertEqual(self.offered(service.port, expected), expected)
                with open(os.path.join(self.releases, "rollout.json")) as f:
                    self.assertEqual(json.load(f)["version"], "1.1")

        # The next release without --rollout goes to everyone, and can be halted too.
        self.release("2.0-beta")
        self.assertEqual(self.offered(service.port, ("0", None)), {"0": True, None: True})
        self.assertFalse(os.path.exists(os.path.join(self.releases, "rollout.json")))
        publish("rollout", "--releases", self.releases, "--halt")
        self.assertEqual(self.offered(service.port, ("0", None)), {"0": False, None: False})

    def test_a_channel_has_its_own_release_and_packages(self):
        self.release("1.1")
        self.release("2.0-beta", "--channel", "beta", "--rollout", "50")
        service = self.start()
        _, stable = check(service.port, "1.0")
        _, beta = check(service.port, "1.0", channel="beta", bucket="7")
        self.assertEqual((stable["new_ver"], beta["new_ver"]), ("1.1", "2.0-beta"))
        self.assertTrue(beta["url"].endswith("/norvane/packages/beta/norvane-2.0-beta.zip"), beta["url"])
        status, _, body = request(service.port, "GET", urllib.parse.urlsplit(beta["url"]).path)
        with open(os.path.join(self.releases, "beta", "norvane-2.0-beta.zip"), "rb") as f:
            self.assertEqual((status, body), (200, f.read()))
        self.assertFalse(check(service.port, "1.0", channel="beta", bucket="50")[1]["isupdate"])
        self.assertEqual(check(service.port, "1.0", channel="stable")[1], stable)
        for channel, error in (("nightly", "no release is published"), ("Beta", "unknown channel"),
                               ("../beta", "unknown channel"), ("b" * 33, "unknown channel")):
            with self.subTest(channel=channel):
                self.assertEqual(check(service.port, "1.0", channel=channel),
                                 (200, {"result": False, "error": error}))
        for path in ("beta/release.json", "beta/rollout.json", "nightly/x.zip", "stable/norvane-1.1.zip"):
            self.assertEqual(request(service.port, "GET", "/norvane/packages/" + path)[0], 404, path)


class RecordingCases:
    """Checks and reports through the real service, counted in the database; `database()` gives its URL or path."""

    def query(self, database, sql):
        if database.startswith("postgresql://"):
            import psycopg2
            with psycopg2.connect(database) as conn, conn.cursor() as cur:
                cur.execute(sql)
                return [tuple(int(v) if hasattr(v, "as_integer_ratio") else v for v in row) for row in cur.fetchall()]
        with sqlite3.connect(database) as conn:
            return conn.execute(sql).fetchall()

    def test_checks_and_reports_are_counted(self):
        database = self.database()
        token_file = os.path.join(self.dir, "token")
        with open(token_file, "w") as f:
            f.write(TOKEN + "\n")
        self.release("1.1", "--rollout", "20")
        service = self.start("--database", database, "--status-token-file", token_file)
        for version, bucket, times in (("1.0", "3", 4), ("1.0", None, 2), ("1.1", "3", 5)):
            for _ in range(times):
                check(service.port, version, bucket=bucket)
        good = [("code=2&step=ok&version=1.0&new=1.1", "application/x-www-form-urlencoded"),
                ("code=2&step=ok&version=1.0&new=1.1", "application/x-www-form-urlencoded"),
                (json.dumps({"code": 2, "step": "download", "detail": "连接超时 (12002)", "version": "1.0"}),
                 "application/json"),
                ("code=2&step=download&detail=%E8%BF%9E%E6%8E%A5%E8%B6%85%E6%97%B6+%2812002%29&version=1.0",
                 "application/x-www-form-urlencoded; charset=utf-8"),
                ("code=3&step=verify&detail=bad+signature&version=1.0", "application/x-www-form-urlencoded")]
        for body, content_type in good:
            self.assertEqual(report(service.port, body, content_type), (200, b'{"result": true}'), body)
        hostile = "<script>alert(1)</script>"
        for body, content_type in (("step=ok&version=1.0", "application/x-www-form-urlencoded"),
                                   ("code=x&step=ok&version=1.0", "application/x-www-form-urlencoded"),
                                   (f"code=1&step={hostile}&version=1.0", "application/x-www-form-urlencoded"),
                                   (f"code=1&step=ok&version={'9' * 16}", "application/x-www-form-urlencoded"),
                                   (f"code=1&step=ok&version=1.0&detail={'x' * 201}", "application/x-www-form-urlencoded"),
                                   (f"code=1&step=ok&version=1.0&detail={'x' * 3000}", "application/x-www-form-urlencoded"),
                                   ("code=1&step=ok&version=1.0&detail=%FF%FE", "application/x-www-form-urlencoded"),
                                   ('{"code": 1, "step": ["ok"], "version": "1.0"}', "application/json"),
                                   ("[1]", "application/json")):
            with self.subTest(body=body[:60]):
                status, reply = report(service.port, body, content_type)
                self.assertIn(status, (400, 413))
                self.assertNotIn(b"script", reply)
        self.assertEqual(report(service.port, "code=2&step=ok&version=1.0", channel="nightly")[0], 400)

        status, _, page = dashboard(service.port)  # also waits for this service's records to be written
        self.assertEqual(status, 200)
        self.assertEqual(sorted(self.query(database, "SELECT installed, bucket, offered, n FROM checks")),
                         [("1.0", 3, "1.1", 4), ("1.0", 99, "", 2), ("1.1", 3, "", 5)])
        self.assertEqual(sorted(self.query(database, "SELECT step, code, detail, new, SUM(n) FROM reports "
                                                     "GROUP BY step, code, detail, new")),
                         [("download", 2, "连接超时 (12002)", "", 2), ("ok", 2, "", "1.1", 2),
                          ("verify", 3, "bad signature", "", 1)])
        self.assertIn("连接超时 (12002)".encode(), page)


class SqliteRecordingTest(Folder, RecordingCases):
    def database(self):
        return os.path.join(self.dir, "records.sqlite")

    def test_by_default_the_records_lie_in_the_releases_folder_and_are_not_served(self):
        self.release("1.1")
        service = self.start()
        check(service.port, "1.0")
        self.assertEqual(report(service.port, "code=2&step=ok&version=1.0&new=1.1")[0], 200)
        # No token configured: the dashboard is closed, whatever is sent.
        self.assertEqual(dashboard(service.port)[0], 401)
        path = os.path.join(self.releases, ".records.sqlite")
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline and not self.query_quietly(path):
            time.sleep(0.1)
        self.assertEqual(self.query(path, "SELECT installed, n FROM checks"), [("1.0", 1)])
        self.assertEqual(request(service.port, "GET", "/norvane/packages/.records.sqlite")[0], 404)

    def query_quietly(self, path):
        try:
            return self.query(path, "SELECT n FROM checks")
        except sqlite3.Error:
            return []


class PostgresRecordingTest(Folder, RecordingCases):
    def database(self):
        try:
            import psycopg2  # noqa: F401
        except ImportError:
            self.skipTest("psycopg2 is not installed (Debian package python3-psycopg2)")
        try:
            server = PostgresServer(self.dir)
        except CannotStart as e:
            self.skipTest(str(e))
        self.addCleanup(server.stop)
        return server.url


class DashboardTest(Folder):
    def test_the_dashboard_shows_the_numbers_on_a_phone_and_only_with_the_token(self):
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service as DriverService
            from selenium.webdriver.common.by import By
        except ImportError:
            self.skipTest("selenium is not installed (Debian package python3-selenium)")
        if not (shutil.which("chromium") and shutil.which("chromedriver")):
            self.skipTest("chromium or its driver is not installed (Debian packages chromium, chromium-driver)")
        token_file = os.path.join(self.dir, "token")
        with open(token_file, "w") as f:
            f.write(TOKEN)
        self.release("1.1")
        self.release("2.0-beta", "--channel", "beta", "--rollout", "25")
        service = self.start("--status-token-file", token_file)
        for version, times in (("1.0", 7), ("0.9", 3), ("1.1", 2)):
            for _ in range(times):
                check(service.port, version)
        for body in ["code=2&step=ok&version=1.0&new=1.1"] * 4 + ["code=2&step=unpack&detail=disk+full&version=1.0"] * 6:
            self.assertEqual(report(service.port, body)[0], 200)
        publish("rollout", "--releases", self.releases, "--channel", "beta", "--halt")

        for token in (None, "wrong-token-wrong-token", TOKEN[:-1]):
            status, head, body = dashboard(service.port, token)
            self.assertEqual(status, 401, token)
            self.assertIn("basic", head["www-authenticate"].lower())
        self.assertEqual(request(service.port, "GET", "/norvane/status",
                                 headers={"Authorization": f"Bearer {TOKEN}"})[0], 200)

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium")
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=390,844", f"--user-data-dir={os.path.join(self.dir, 'chromium')}"):
            options.add_argument(argument)
        browser = webdriver.Chrome(service=DriverService(shutil.which("chromedriver")), options=options)
        self.addCleanup(browser.quit)
        browser.set_page_load_timeout(PATIENCE)
        url = f"http://127.0.0.1:{service.port}/norvane/status"
        browser.get(url)
        self.assertNotIn("2.0-beta", browser.find_element(By.TAG_NAME, "body").text)  # refused: no numbers
        browser.execute_cdp_cmd("Network.enable", {})
        browser.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {
            "Authorization": "Basic " + base64.b64encode(f"status:{TOKEN}".encode()).decode()}})
        browser.get(url)
        tables = [[[cell.text for cell in row.find_elements(By.CSS_SELECTOR, "th,td")]
                   for row in table.find_elements(By.TAG_NAME, "tr")] for table in browser.find_elements(By.TAG_NAME, "table")]
        releases, per_day, failures = tables
        self.assertEqual(releases[1:], [["stable", "1.1", "全部用户"], ["beta", "2.0-beta", "已暂停（25%）"]])
        self.assertEqual(per_day[1][1:], ["12", "10", "4"])  # checks, offers, reported installs today
        self.assertEqual(failures[1:], [["unpack", "2", "disk full", "6"]])
        legend = browser.find_element(By.CLASS_NAME, "legend").text
        for version, times in (("1.0", 7), ("0.9", 3), ("1.1", 2)):
            self.assertIn(f"{version}（{times}）", legend)
        self.assertEqual(len(browser.find_elements(By.CSS_SELECTOR, "svg polyline")), 3)
        self.assertEqual(browser.find_elements(By.TAG_NAME, "script"), [])
        # Readable on a phone: nothing wider than the screen.
        self.assertLessEqual(browser.execute_script("return document.documentElement.scrollWidth"),
                             browser.execute_script("return window.innerWidth"))
        if os.environ.get("UPDATER_DASHBOARD_SCREENSHOT"):
            browser.save_screenshot(os.environ["UPDATER_DASHBOARD_SCREENSHOT"])


class PasswordTest(Folder):
    def published(self, version):
        for package in (f"norvane-{version}.zip", f"norvane-{version}-from-1.0.zip", f"norvane-{version}-from-1.1.zip"):
            subprocess.run(["minisign", "-V", "-q", "-p", os.path.join(self.dir, "pw-keys", "minisign.pub"), "-m",
                            os.path.join(self.releases, package)], check=True)

    def test_the_password_is_asked_once_per_release_on_the_terminal_or_read_from_a_file(self):
        key = make_keys(os.path.join(self.dir, "pw-keys"), password="p4ss wörd")
        argv = [sys.executable, PUBLISH, "release", "--folder", self.trees["2.0-beta"], "--version", "2.0-beta",
                "--releases", self.releases, "--key", key, "--previous", f"{self.trees['1.0']}:1.0",
                "--previous", f"{self.trees['1.1']}:1.1"]
        pid, terminal = pty.fork()
        if pid == 0:
            try:
                os.execv(sys.executable, argv)
            finally:
                os._exit(127)
        seen, answered = b"", False
        deadline = time.monotonic() + PATIENCE
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([terminal], [], [], 1)
                if not ready:
                    continue
                try:
                    data = os.read(terminal, 4096)
                except OSError:  # the terminal's other end closed: the publish ended
                    break
                if not data:
                    break
                seen += data
                if not answered and "密码".encode() in seen:
                    os.write(terminal, "p4ss wörd\n".encode())
                    answered = True
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(terminal)
        text = seen.decode(errors="replace")
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, text)
        self.assertEqual(text.count("签名密钥的密码："), 1, text)  # one visible prompt for three signatures
        self.assertNotIn("p4ss", text)  # not echoed
        self.published("2.0-beta")

        password_file = os.path.join(self.dir, "password")
        for password, code in (("wrong", 1), ("p4ss wörd", 0)):
            with open(password_file, "w", encoding="utf-8") as f:
                f.write(password + "\n")
            done = subprocess.run(argv[:6] + ["1.2"] + argv[7:] + ["--password-file", password_file],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, start_new_session=True)
            self.assertEqual(done.returncode, code, done.stderr)
        self.assertIn("norvane-1.2.zip", os.listdir(self.releases))
        self.published("1.2")
        # Without a terminal and without the password given: told so, nothing published.
        done = subprocess.run(argv[:6] + ["1.3"] + argv[7:], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              start_new_session=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--password-file", done.stderr)


if __name__ == "__main__":
    unittest.main()
