"""Helpers shared by the tests of the publishing tools: trees, keys, and the
reference update service started on a free loopback port."""
import http.client
import json
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVICE = os.path.join(ROOT, "tools", "update_service.py")
PUBLISH = os.path.join(ROOT, "tools", "publish.py")


def write_tree(folder, files):
    """Lays out `files` (name -> bytes, or (bytes, mode)) under `folder`."""
    for name, data in files.items():
        mode = None
        if isinstance(data, tuple):
            data, mode = data
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if mode is not None:
            os.chmod(path, mode)


def read_tree(folder, skip=()):
    """name -> bytes of every file under `folder`, names relative with "/"."""
    found = {}
    for base, dirs, files in os.walk(folder):
        rel = os.path.relpath(base, folder)
        dirs[:] = [d for d in dirs if os.path.normpath(os.path.join(rel, d)) not in skip]
        for name in files:
            key = os.path.normpath(os.path.join(rel, name)).replace(os.sep, "/")
            if key in skip:
                continue
            with open(os.path.join(base, name), "rb") as f:
                found[key] = f.read()
    return found


def publish(*args, check=True):
    done = subprocess.run([sys.executable, PUBLISH, *args], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"publish.py {' '.join(args)} failed:\n{done.stdout}{done.stderr}")
    return done


def keygen(folder):
    publish("keygen", "--dir", folder, "--no-password")
    with open(os.path.join(folder, "minisign.pub")) as f:
        return os.path.join(folder, "minisign.key"), os.path.join(folder, "minisign.pub"), f.read().split()[-1]


def sample_release(folder, content="Norvane 1.1"):
    """A signed release 1.1 with a delta from 1.0 that patches the main program, published into folder/releases."""
    key, _, _ = keygen(os.path.join(folder, "keys"))
    old, new, releases = (os.path.join(folder, n) for n in ("tree-1.0", "tree-1.1", "releases"))
    main = os.urandom(30_000)
    write_tree(old, {"Norvane.exe": main, "data.bin": os.urandom(200_000)})
    write_tree(new, {"Norvane.exe": main[:100] + b"1.1" + main[100:]})
    shutil.copy2(os.path.join(old, "data.bin"), os.path.join(new, "data.bin"))
    publish("release", "--folder", new, "--version", "1.1", "--releases", releases, "--key", key,
            "--previous", f"{old}:1.0", "--content", content)
    return releases


class Service:
    """tools/update_service.py on the standard library's server, its log in a file."""

    def __init__(self, releases, log_path, *extra):
        self.log_path = log_path
        self.log_file = open(log_path, "wb")
        env = dict(os.environ, no_proxy="127.0.0.1,localhost")
        self.process = subprocess.Popen([sys.executable, SERVICE, "--releases", releases, *extra],
                                        stdout=subprocess.PIPE, stderr=self.log_file, text=True, env=env)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.close()
            raise AssertionError(f"the service did not start: {self.log()}")
        self.port = int(line)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=30)
        self.process.stdout.close()
        self.log_file.close()


def request(port, method, path, body=None, headers=None):
    """(status, headers as a dict with lower-case names, body) of one exchange."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        c.request(method, path, body=body, headers=headers or {})
        r = c.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        c.close()


def check(port, version, prefix="/norvane", patches=None):
    """The status and the reply of a check from `version`; `patches` is sent as X-Updater-Patches."""
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if patches is not None:
        headers["X-Updater-Patches"] = patches
    status, _, body = request(port, "POST", prefix + "/api/check/", f"ver={version}".encode(), headers)
    return status, json.loads(body)
