"""Real proxies and certificates on loopback for the network scenarios.

Tinyproxy and squid (Debian's) run in the foreground from a private
configuration on a free port, each logging the requests it carried to a file
the test reads; certificates come from the openssl tool, made for the test.
"""
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from gui_session import wait_for
from test_updater import publish

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PACKAGE = "/packages/norvane-1.1.zip"
FILES = {"readme.txt": b"Norvane 1.1\n", "data/assets.bin": os.urandom(64 * 1024)}
PROXY_VARIABLES = ("http_proxy", "https_proxy", "no_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                   "NO_PROXY", "ALL_PROXY")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def _openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


class Authority:
    """A certificate authority of the test's own: a key and a self-signed certificate."""

    def __init__(self, folder, name):
        os.makedirs(folder, exist_ok=True)
        self.folder, self.name = folder, name
        self.key, self.cert = os.path.join(folder, f"{name}-ca.key"), os.path.join(folder, f"{name}-ca.pem")
        _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-days", "2", "-subj", f"/CN={name} test authority", "-keyout", self.key, "-out", self.cert)

    def issue(self, name, alt):
        """(certificate, key) of a server, issued by this authority for `alt` ("IP:127.0.0.1", "DNS:x")."""
        base = os.path.join(self.folder, f"{self.name}-{name}")
        _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-subj", f"/CN={name}", "-keyout", base + ".key", "-out", base + ".csr")
        with open(base + ".ext", "w") as f:
            f.write(f"subjectAltName={alt}\nextendedKeyUsage=serverAuth\n")
        _openssl("x509", "-req", "-in", base + ".csr", "-CA", self.cert, "-CAkey", self.key, "-set_serial",
                 str(int(time.time() * 1000)), "-days", "2", "-extfile", base + ".ext", "-out", base + ".pem")
        return base + ".pem", base + ".key"

    def bundle_with_system(self, path):
        """The system's CA bundle with this authority added: the private copy a test mounts over it."""
        with open(path, "wb") as out:
            with open(SYSTEM_BUNDLE, "rb") as f:
                shutil.copyfileobj(f, out)
            with open(self.cert, "rb") as f:
                out.write(b"\n" + f.read())
        return path


class _Proxy:
    def __init__(self):
        # Both drop to an unprivileged user when started as root; what they
        # write lies in a folder of their own that this user can reach.
        self.folder = tempfile.mkdtemp(prefix="updater-proxy-")
        os.chmod(self.folder, 0o777)
        self.port = free_port()
        self.process = None

    def _start(self, argv):
        self.out = open(os.path.join(self.folder, "stdout.log"), "wb")
        self.process = subprocess.Popen(argv, stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        def up():
            if self.process.poll() is not None:
                raise AssertionError(f"{argv[0]} ended at its start:\n" + self.read("stdout.log"))
            return listening(self.port)
        wait_for(f"{argv[0]} on port {self.port}", up, limit=60)

    def read(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return ""
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.out.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class Tinyproxy(_Proxy):
    """tinyproxy; its log names every request it carried ("Request ...: POST http://... HTTP/1.1")."""

    def __init__(self):
        super().__init__()
        folder = self.folder
        config = os.path.join(folder, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write(f'Port {self.port}\nListen 127.0.0.1\nLogFile "{folder}/tinyproxy.log"\nLogLevel Connect\n'
                    "Allow 127.0.0.1\nMaxClients 20\nTimeout 60\n")
        self._start(["tinyproxy", "-d", "-c", config])

    def requests(self):
        """The request lines it carried, in order."""
        return [line.split("): ", 1)[1] for line in self.read("tinyproxy.log").splitlines()
                if "Request (file descriptor" in line]


class Squid(_Proxy):
    """squid asking for a user name and password (basic), or with `ntlm` for the user's Windows
    logon (NTLM, any logon accepted); its access log notes who was let through."""

    USER, PASSWORD = "norvane", "s3cret"

    def __init__(self, ntlm=False):
        super().__init__()
        folder = self.folder
        digest = subprocess.run(["openssl", "passwd", "-apr1", self.PASSWORD], check=True, capture_output=True,
                                text=True).stdout.strip()
        with open(os.path.join(folder, "passwd"), "w") as f:
            f.write(f"{self.USER}:{digest}\n")
        os.chmod(os.path.join(folder, "passwd"), 0o644)
        config = os.path.join(folder, "squid.conf")
        with open(config, "w") as f:
            f.write(f"http_port 127.0.0.1:{self.port}\n"
                    f"pid_filename {folder}/squid.pid\n"
                    f"cache_log {folder}/cache.log\n"
                    f"access_log stdio:{folder}/access.log squid\n"
                    "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n"
                    + ("auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n" if ntlm else
                       f"auth_param basic program /usr/lib/squid/basic_ncsa_auth {folder}/passwd\n"
                       "auth_param basic realm updater test\n") +
                    "acl known proxy_auth REQUIRED\n"
                    "http_access allow localhost known\nhttp_access deny all\n")
        os.chmod(config, 0o644)
        self._start(["squid", "-N", "-f", config])

    @property
    def url_with_credentials(self):
        return f"http://{self.USER}:{self.PASSWORD}@127.0.0.1:{self.port}"

    def access(self):
        """(result code, method, URL, user) of every request in its access log."""
        entries = []
        for line in self.read("access.log").splitlines():
            f = line.split()
            if len(f) >= 8:
                entries.append((f[3], f[5], f[6], f[7]))
        return entries


class ProxyTestCase(unittest.TestCase):
    """A test with release 1.1 of FILES published and the proxies and services it starts ended with
    it. A subclass names its session (make_session) and the reference service's script (SERVICE)."""

    SERVICE = ""

    def make_session(self):
        raise NotImplementedError

    def setUp(self):
        self.s = self.make_session()
        self.proxies = []
        self.releases = os.path.join(self.s.dir, "releases")
        publish(self.releases, "1.1", FILES)

    def tearDown(self):
        for proxy in self.proxies:
            proxy.close()
        self.s.close()

    def proxy(self, kind):
        p = kind()
        self.proxies.append(p)
        return p

    def service(self, *extra, log=None, bind="127.0.0.1"):
        """The reference service on a free port of `bind`, logging its requests to `log` when given."""
        argv = ["python3", self.SERVICE, "--releases", self.releases, "--bind", bind, *extra]
        if log is None:
            argv.append("--quiet")
        err = open(log, "wb") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=err, text=True)
        if log:
            err.close()  # the service holds its own
        self.s.processes.append(p)
        return int(p.stdout.readline())
