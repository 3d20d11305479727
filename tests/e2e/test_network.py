"""The updater on the networks of the field, end to end on Linux: through a
real proxy found in the environment, through a proxy that asks for
credentials, and with the encrypted check against a loopback TLS server.

Run by ctest, one test per entry (tests/e2e/CMakeLists.txt).
"""
import os
import subprocess
import unittest

from gui_session import Session
from network_rig import FILES, PACKAGE, PROXY_VARIABLES, Authority, ProxyTestCase, Squid, Tinyproxy, free_port
from test_updater import LSAN, SERVICE, UPDATER


class NetworkSession(Session):
    """A session whose updater sees only the proxy variables a test sets and,
    with `bundle`, trusts that CA bundle in place of the system's: a private
    copy mounted over the system's file in a mount namespace of the updater's
    own (libcurl reads the file its build names and no variable)."""

    def __init__(self):
        super().__init__(lsan_suppressions=LSAN)
        for name in PROXY_VARIABLES:
            self.env.pop(name, None)
        self.bundle = None

    def start_updater(self, binary):
        if self.bundle is None:
            return super().start_updater(binary)
        self.out = open(os.path.join(self.dir, "updater.log"), "wb")
        script = 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && exec "$2"'
        self.updater = subprocess.Popen(["unshare", "--mount", "sh", "-c", script, "sh", self.bundle, binary],
                                        cwd=self.folder, env=self.env, stdout=self.out, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        return self.updater


class NetworkTest(ProxyTestCase):
    SERVICE = SERVICE

    def make_session(self):
        return NetworkSession()

    def configure(self, port, https=False):
        self.s.write_config(f"127.0.0.1:{port}", version="1.0")
        if https:
            self.s.write("update.cfg", self.s.read("update.cfg") + b"[NETWORK]\nHTTPS=1\n")

    def assertUpdated(self):
        """The run goes the whole road: confirmation, files installed, version recorded, exit 2."""
        hint = self.s.wait_window("^Dialog$")
        self.s.key(hint, "Return")
        question = self.s.wait_window("^提示$")
        for name, data in FILES.items():
            self.assertEqual(self.s.read(name), data, name)
        self.assertIn("LOCAL_VERSION=1.1", self.s.read("update.cfg").decode())
        self.s.key(question, "Tab Return")  # 否
        self.assertEqual(self.s.wait_exit(), 2)
        self.assertNotRegex(self.s.log(), r"ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:")

    def assertEndsWithBox(self, title, text_hint):
        """The run ends in its box (within the waits, never hanging), then with 2, nothing installed."""
        box = self.s.wait_window(f"^{title}$")
        self.assertEqual(self.s.windows("^Dialog$"), [], text_hint)
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 2)
        self.assertIn("LOCAL_VERSION=1.0", self.s.read("update.cfg").decode())
        self.assertIsNone(self.s.read("readme.txt"))

    # --- a proxy from the environment -------------------------------------------

    def test_http_proxy_carries_the_check_and_the_download(self):
        port = self.service()
        tinyproxy = self.proxy(Tinyproxy)
        self.s.env["http_proxy"] = tinyproxy.url
        self.configure(port)
        self.s.start_updater(UPDATER)
        self.assertUpdated()
        base = f"http://127.0.0.1:{port}"
        self.assertEqual(tinyproxy.requests(),
                         [f"POST {base}/api/check/ HTTP/1.1", f"GET {base}{PACKAGE} HTTP/1.1"])

    # --- a proxy that asks for credentials ---------------------------------------

    def test_a_proxy_asking_for_credentials(self):
        # The check goes to 127.0.0.1 and the package to "localhost": no_proxy
        # can let the check past the proxy so that the download alone meets it.
        cases = [
            # what, credentials in the proxy URL, no_proxy, the box that ends the run (None: updated)
            ("credentials in the URL", True, "", None),
            ("no credentials: the check fails", False, "", "提示"),
            ("no credentials: the download fails", False, "127.0.0.1", "错误"),
        ]
        for what, credentials, no_proxy, box in cases:
            with self.subTest(what):
                for name in ("update.cfg", "readme.txt", "data/assets.bin"):
                    if self.s.read(name) is not None:
                        os.remove(os.path.join(self.s.folder, name))
                squid = self.proxy(Squid)
                port = free_port()
                self.service("--port", str(port), "--public-url", f"http://localhost:{port}")
                self.s.env["http_proxy"] = squid.url_with_credentials if credentials else squid.url
                self.s.env["no_proxy"] = no_proxy
                self.configure(port)
                self.s.start_updater(UPDATER)
                if box is None:
                    self.assertUpdated()
                else:
                    self.assertEndsWithBox(box, "no confirmation after a refused proxy")
                seen = [(method, url.replace(f":{port}", ":PORT"), user) for _, method, url, user in squid.access()
                        if method in ("POST", "GET")]
                answered = [code.split("/")[1] for code, method, _, _ in squid.access() if method in ("POST", "GET")]
                check, package = "http://127.0.0.1:PORT/api/check/", "http://localhost:PORT" + PACKAGE
                if credentials:
                    self.assertIn(("POST", check, Squid.USER), seen)
                    self.assertIn(("GET", package, Squid.USER), seen)
                    self.assertIn("200", answered)
                elif no_proxy:
                    self.assertEqual(seen, [("GET", package, "-")])
                    self.assertEqual(answered, ["407"])
                else:
                    self.assertEqual(seen, [("POST", check, "-")])
                    self.assertEqual(answered, ["407"])

    # --- the encrypted check -------------------------------------------------------

    def test_https_check_against_a_test_authority(self):
        if os.geteuid() != 0:
            self.skipTest("mounting the private CA bundle needs root")
        trusted = Authority(os.path.join(self.s.dir, "pki"), "trusted")
        unknown = Authority(os.path.join(self.s.dir, "pki"), "unknown")
        self.s.bundle = trusted.bundle_with_system(os.path.join(self.s.dir, "pki", "bundle.pem"))
        plain_log = os.path.join(self.s.dir, "plain-service.log")
        plain = self.service(log=plain_log)
        tinyproxy = self.proxy(Tinyproxy)
        cases = [
            # what, issuer, name in the certificate, package URL base (None: the service's own), the end,
            # through https_proxy
            ("trusted", trusted, "IP:127.0.0.1", None, None, False),
            ("trusted, through a proxy", trusted, "IP:127.0.0.1", None, None, True),
            ("unknown authority", unknown, "IP:127.0.0.1", None, "提示", False),
            ("wrong host name", trusted, "DNS:updates.example.com", None, "提示", False),
            ("http package URL", trusted, "IP:127.0.0.1", f"http://127.0.0.1:{plain}", "错误", False),
        ]
        for what, issuer, alt, package_base, box, proxied in cases:
            with self.subTest(what):
                self.s.env.pop("https_proxy", None)
                if proxied:
                    self.s.env["https_proxy"] = tinyproxy.url
                for name in ("update.cfg", "readme.txt", "data/assets.bin"):
                    if self.s.read(name) is not None:
                        os.remove(os.path.join(self.s.folder, name))
                cert, key = issuer.issue(what.replace(" ", "-"), alt)
                extra = ["--tls-cert", cert, "--tls-key", key]
                if package_base:
                    extra += ["--public-url", package_base]
                log = os.path.join(self.s.dir, what.replace(" ", "-") + ".log")
                port = self.service(*extra, log=log)
                self.configure(port, https=True)
                self.s.start_updater(UPDATER)
                if box is None:
                    self.assertUpdated()
                    # Both exchanges went to the TLS service.
                    with open(log) as f:
                        text = f.read()
                    self.assertIn('"POST /api/check/ HTTP/1.1" 200', text)
                    self.assertIn(f'"GET {PACKAGE} HTTP/1.1" 200', text)
                    # Through the proxy, as tunnels it cannot look into.
                    tunnels = [r for r in tinyproxy.requests() if f"127.0.0.1:{port}" in r]
                    self.assertEqual(tunnels, [f"CONNECT 127.0.0.1:{port} HTTP/1.1"] * 2 if proxied else [])
                else:
                    self.assertEndsWithBox(box, "no confirmation")
        # The http package URL was refused before anything went out.
        with open(plain_log) as f:
            self.assertNotIn("GET", f.read())


if __name__ == "__main__":
    unittest.main()
