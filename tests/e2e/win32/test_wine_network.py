"""The Windows updater on the networks of the field, under wine: the user's
proxy settings (a named proxy, a PAC script, a bypass list), a proxy that asks
for credentials, and the encrypted check against a loopback TLS server.

Each test works in a copy of the build's wine prefix, so the Internet
Settings and certificates it writes there are seen by no other test; the
copy's wine server is ended with it. Run by ctest, one test per entry.
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from gui_session import Session, wait_for  # noqa: E402
from network_rig import (FILES, PACKAGE, PROXY_VARIABLES, Authority, ProxyTestCase, Squid,  # noqa: E402
                         Tinyproxy, free_port, listening)

UPDATER = os.environ.get("UPDATER_EXE", "")
SERVICE = os.environ.get("UPDATE_SERVICE", "")
PREFIX = os.environ.get("WINE_PREFIX_TEMPLATE", "")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"

# The flags of the Internet Options' connection settings.
DIRECT, NAMED_PROXY, PAC_SCRIPT, AUTO_DETECT = 1, 2, 4, 8


def connection_settings(flags, proxy="", bypass="", script=""):
    """The binary value DefaultConnectionSettings as the Internet Options write it: version 0x46, a
    counter, the flags, then the proxy, the bypass list and the PAC script's URL as counted strings."""
    value = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, script):
        value += struct.pack("<I", len(text)) + text.encode("ascii")
    return value + b"\0" * 32


class WinePrefixSession(Session):
    """A session whose Windows programs run in a private copy of the build's prefix."""

    def __init__(self):
        super().__init__()
        for name in PROXY_VARIABLES:
            self.env.pop(name, None)
        # The build's prefix, made ready as for every Windows program of the build.
        subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix"), PREFIX], check=True, timeout=600)
        self.prefix = os.path.join(tempfile.mkdtemp(prefix="updater-wineprefix-"), "prefix")
        shutil.copytree(PREFIX, self.prefix, symlinks=True)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                        LC_ALL="zh_CN.UTF-8")
        self.bundle = None

    def wine(self, *argv):
        r = subprocess.run(["wine", *argv], env=self.env, capture_output=True, encoding="gbk", errors="replace",
                           timeout=300)
        if r.returncode != 0:
            raise AssertionError(f"wine {' '.join(argv)} ended with {r.returncode}:\n{r.stdout}{r.stderr}")

    def set_connection_settings(self, value):
        self.wine("reg", "add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                  "/d", value.hex(), "/f")

    def start_updater(self, binary=UPDATER):
        self.out = open(os.path.join(self.dir, "updater.log"), "wb")
        argv = ["wine", binary]
        if self.bundle is not None:
            # The host's CA bundle that wine's certificate store reads, with
            # the test's authority in it, for this program alone.
            script = 'mount --bind "$1" /etc/ssl/certs/ca-certificates.crt && shift && exec "$@"'
            argv = ["unshare", "--mount", "sh", "-c", script, "sh", self.bundle, *argv]
        self.updater = subprocess.Popen(argv, cwd=self.folder, env=self.env, stdout=self.out,
                                        stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        return self.updater

    def close(self, keep=False):
        super().close(keep)
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True, timeout=120)
        shutil.rmtree(os.path.dirname(self.prefix), ignore_errors=True)


class WineNetworkTest(ProxyTestCase):
    SERVICE = SERVICE

    def make_session(self):
        return WinePrefixSession()

    def static_server(self, folder):
        """A plain file server for the PAC script."""
        port = free_port()
        p = subprocess.Popen(["python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder,
                              str(port)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.s.processes.append(p)
        wait_for("the file server", lambda: listening(port), limit=60)
        return port

    def silent_server(self):
        """A port that takes connections and never answers."""
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        self.addCleanup(listener.close)
        return listener.getsockname()[1]

    def fresh_folder(self, host, https=False):
        for name in ("update.cfg", "readme.txt", "data/assets.bin"):
            if self.s.read(name) is not None:
                os.remove(os.path.join(self.s.folder, name))
        self.s.write_config(host, version="1.0")
        if https:
            self.s.write("update.cfg", self.s.read("update.cfg") + b"[NETWORK]\nHTTPS=1\n")

    def end_run(self):
        """Whatever a failed case left running goes before the next case starts."""
        if self.s.updater is not None and self.s.updater.poll() is None:
            self.s.updater.kill()
            self.s.updater.wait()

    def assertUpdated(self):
        first = self.s.wait_window("^(Dialog|提示)$")
        self.assertEqual(self.s.windows("^提示$"), [], "the check failed")
        hint = first
        self.s.key(hint, "Return")
        question = self.s.wait_window("^提示$")
        for name, data in FILES.items():
            self.assertEqual(self.s.read(name), data, name)
        self.assertIn("LOCAL_VERSION=1.1", self.s.read("update.cfg").decode())
        self.s.key(question, "Tab Return")  # 否
        self.assertEqual(self.s.wait_exit(), 2)

    def assertEndsWithBox(self, title):
        box = self.s.wait_window(f"^{title}$")
        self.assertEqual(self.s.windows("^Dialog$"), [], "no confirmation")
        self.s.key(box, "Return")
        self.assertEqual(self.s.wait_exit(), 2)
        self.assertIn("LOCAL_VERSION=1.0", self.s.read("update.cfg").decode())
        self.assertIsNone(self.s.read("readme.txt"))

    # --- the user's proxy settings ------------------------------------------------

    def test_the_users_proxy_settings_decide_the_road(self):
        tinyproxy = self.proxy(Tinyproxy)
        scripts = os.path.join(self.s.dir, "pac")
        os.makedirs(scripts)
        with open(os.path.join(scripts, "proxy.pac"), "w") as f:
            f.write('function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }\n' % tinyproxy.port)
        with open(os.path.join(scripts, "broken.pac"), "w") as f:
            f.write("function FindProxyForURL(url, host) { return ; ; ( }\n")
        pac = self.static_server(scripts)
        closed = free_port()
        silent = self.silent_server()
        proxy = f"127.0.0.1:{tinyproxy.port}"
        # The service listens on 127.0.0.2: wine's WinHTTP takes a proxy with
        # the server's own host name for no proxy at all (it sends the bare
        # path), which a proxy of the field never is.
        cases = [
            # what, settings, host of the service, through the proxy
            ("named proxy", connection_settings(DIRECT | NAMED_PROXY, proxy), "127.0.0.2", True),
            ("PAC script", connection_settings(DIRECT | PAC_SCRIPT, script=f"http://127.0.0.1:{pac}/proxy.pac"),
             "127.0.0.2", True),
            ("bypass entry", connection_settings(DIRECT | NAMED_PROXY, proxy, "127.0.0.2"), "127.0.0.2", False),
            ("<local> in the bypass list", connection_settings(DIRECT | NAMED_PROXY, proxy, "<local>"), "localhost",
             False),
            ("PAC script that cannot be fetched",
             connection_settings(DIRECT | PAC_SCRIPT, script=f"http://127.0.0.1:{closed}/proxy.pac"), "127.0.0.2",
             False),
            ("PAC script's server that never answers",
             connection_settings(DIRECT | PAC_SCRIPT, script=f"http://127.0.0.1:{silent}/proxy.pac"), "127.0.0.2",
             False),
            ("PAC script that cannot run",
             connection_settings(DIRECT | PAC_SCRIPT, script=f"http://127.0.0.1:{pac}/broken.pac"), "127.0.0.2",
             False),
            ("nothing set", connection_settings(DIRECT), "127.0.0.2", False),
        ]
        for what, settings, host, proxied in cases:
            with self.subTest(what):
                self.end_run()
                self.s.set_connection_settings(settings)
                port = self.service(bind="127.0.0.1" if host == "localhost" else host)
                self.fresh_folder(f"{host}:{port}")
                carried = len(tinyproxy.requests())
                self.s.start_updater()
                self.assertUpdated()
                base = f"http://{host}:{port}"
                self.assertEqual(tinyproxy.requests()[carried:],
                                 [f"POST {base}/api/check/ HTTP/1.1", f"GET {base}{PACKAGE} HTTP/1.1"]
                                 if proxied else [])

    def test_a_proxy_asking_for_credentials_ends_the_run_in_its_box(self):
        # A proxy offering only basic gets nothing: there is no logged-on
        # password to give it. One offering NTLM is sent the check once more
        # with the logged-on user's credentials (wine has no NTLM of its own
        # without samba's helper, so nothing passes), and its second 407 ends
        # the check: never a third try, never a hang.
        cases = [
            # what, squid with NTLM, the proxy's bypass list, the box, squid's answers
            ("basic: the check", False, "", "提示", [("407", "POST")]),
            ("NTLM: the check", True, "", "提示", [("407", "POST"), ("407", "POST")]),
            # The check goes direct, the package (named "localhost") through squid.
            ("basic: the download", False, "127.0.0.2", "错误", [("407", "GET")]),
        ]
        for what, ntlm, bypass, box, answers in cases:
            with self.subTest(what):
                self.end_run()
                squid = self.proxy(lambda: Squid(ntlm=ntlm))
                self.s.set_connection_settings(
                    connection_settings(DIRECT | NAMED_PROXY, f"127.0.0.1:{squid.port}", bypass))
                port = free_port()
                self.service("--port", str(port), "--public-url", f"http://localhost:{port}", bind="127.0.0.2")
                self.fresh_folder(f"127.0.0.2:{port}")
                self.s.start_updater()
                self.assertEndsWithBox(box)
                # (Its log also notes the test's own probe of its port, with no method.)
                requests = [(code.split("/")[1], method) for code, method, _, _ in squid.access()
                            if method in ("POST", "GET")]
                self.assertEqual(requests, answers)

    # --- the encrypted check --------------------------------------------------------

    def test_https_check_against_a_test_authority(self):
        if os.geteuid() != 0:
            self.skipTest("mounting the private CA bundle needs root")
        trusted = Authority(os.path.join(self.s.dir, "pki"), "trusted")
        unknown = Authority(os.path.join(self.s.dir, "pki"), "unknown")
        self.s.bundle = trusted.bundle_with_system(os.path.join(self.s.dir, "pki", "bundle.pem"))
        plain_log = os.path.join(self.s.dir, "plain-service.log")
        plain = self.service(log=plain_log)
        tinyproxy = self.proxy(Tinyproxy)
        # Wine's check of the name compares the host with the certificate's
        # DNS names only, never with an IP address entry: the address is
        # written as both. The service listens on 127.0.0.2, apart from the
        # proxy's address (see above).
        loopback = "IP:127.0.0.2,DNS:127.0.0.2"
        cases = [
            # what, issuer, name in the certificate, package URL base, the end, through the named proxy
            ("trusted", trusted, loopback, None, None, False),
            ("trusted, through a proxy", trusted, loopback, None, None, True),
            ("unknown authority", unknown, loopback, None, "提示", False),
            ("wrong host name", trusted, "DNS:updates.example.com", None, "提示", False),
            ("http package URL", trusted, loopback, f"http://127.0.0.1:{plain}", "错误", False),
        ]
        for what, issuer, alt, package_base, box, proxied in cases:
            with self.subTest(what):
                self.end_run()
                self.s.set_connection_settings(connection_settings(DIRECT | NAMED_PROXY, f"127.0.0.1:{tinyproxy.port}")
                                               if proxied else connection_settings(DIRECT))
                cert, key = issuer.issue(what.replace(" ", "-").replace(",", ""), alt)
                extra = ["--tls-cert", cert, "--tls-key", key]
                if package_base:
                    extra += ["--public-url", package_base]
                log = os.path.join(self.s.dir, what.replace(" ", "-").replace(",", "") + ".log")
                port = self.service(*extra, log=log, bind="127.0.0.2")
                self.fresh_folder(f"127.0.0.2:{port}", https=True)
                self.s.start_updater()
                if box is None:
                    self.assertUpdated()
                    with open(log) as f:
                        text = f.read()
                    # Inside a proxy's tunnel wine names the whole URL in the
                    # request line (and the check's as HTTP/1.0).
                    target = f"(https://127.0.0.2:{port})?" if proxied else ""
                    self.assertRegex(text, f'"POST {target}/api/check/ HTTP/1.[01]" 200')
                    self.assertRegex(text, f'"GET {target}{PACKAGE} HTTP/1.1" 200')
                    # Through the proxy, as a tunnel it cannot look into
                    # (wine keeps one open for the download, across sessions).
                    tunnels = [r for r in tinyproxy.requests() if f"127.0.0.2:{port}" in r]
                    if proxied:
                        self.assertIn(len(tunnels), (1, 2))
                        self.assertEqual(set(tunnels), {f"CONNECT 127.0.0.2:{port} HTTP/1.1"})
                    else:
                        self.assertEqual(tunnels, [])
                else:
                    self.assertEndsWithBox(box)
        with open(plain_log) as f:
            self.assertNotIn("GET", f.read())


if __name__ == "__main__":
    unittest.main()
