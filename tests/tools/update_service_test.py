"""tools/update_service.py on the standard library's server: which package a
client is offered, and how packages are served (validators, ranges, refusals)."""
import email.utils
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from service_process import SERVICE, Service, check, keygen, publish, request, write_tree

# Seconds a test waits at most for an answer or for the service to end.
PATIENCE = 120
# The connection time-out of a service that is to drop a silent client.
SHORT_TIMEOUT = 1


def exchange(port, data):
    """Everything the service sends back on a connection that carries `data`, until it closes it."""
    with socket.create_connection(("127.0.0.1", port), timeout=PATIENCE) as s:
        s.sendall(data)
        received = b""
        while chunk := s.recv(65536):
            received += chunk
    return received


def status_of(response):
    return int(response.split(b" ", 2)[1]) if response.startswith(b"HTTP/1.1 ") else None


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="service-test-")
        cls.key, cls.pub, _ = keygen(os.path.join(cls.dir, "keys"))
        cls.old, cls.new = os.path.join(cls.dir, "tree-1.0"), os.path.join(cls.dir, "tree-1.1")
        cls.older = os.path.join(cls.dir, "tree-0.9")
        main = os.urandom(100_000)
        write_tree(cls.old, {"Norvane.exe": main, "data.bin": os.urandom(100_000)})
        write_tree(cls.new, {"Norvane.exe": main[:500] + b"1.1" + main[500:]})
        for tree in (cls.new, cls.older):
            os.makedirs(tree, exist_ok=True)
            shutil.copy2(os.path.join(cls.old, "data.bin"), os.path.join(tree, "data.bin"))
        # From 1.0 the main program changed a little: a delta with a patch.
        # From 0.9, which lacks it, it is new: a delta of whole files.

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        self.releases = tempfile.mkdtemp(prefix="releases-", dir=self.dir)
        publish("release", "--folder", self.new, "--version", "1.1", "--releases", self.releases, "--key", self.key,
                "--previous", f"{self.old}:1.0", "--previous", f"{self.older}:0.9", "--time", "2024-05-01",
                "--content", "修复")
        self.service = None

    def tearDown(self):
        if self.service:
            self.service.close()

    def start(self, *extra):
        self.service = Service(self.releases, os.path.join(self.releases, "..", "service.log"), "--prefix",
                               "/norvane", *extra)
        return self.service.port

    def file(self, name):
        with open(os.path.join(self.releases, name), "rb") as f:
            return f.read()

    def manifest(self, change):
        path = os.path.join(self.releases, "release.json")
        with open(path, encoding="utf-8") as f:
            manifest = json.load(f)
        change(manifest)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(manifest, f)

    # --- the check ----------------------------------------------------------------

    def test_each_client_gets_the_package_it_can_install(self):
        port = self.start()
        base = f"http://127.0.0.1:{port}/norvane/packages/"
        full, patched, plain = "norvane-1.1.zip", "norvane-1.1-from-1.0.zip", "norvane-1.1-from-0.9.zip"
        with open(os.path.join(self.releases, "release.json"), encoding="utf-8") as f:
            deltas = json.load(f)["deltas"]
        self.assertEqual({old: d["patches"] for old, d in deltas.items()}, {"1.0": True, "0.9": False})
        cases = [
            # (installed version, X-Updater-Patches, the package offered)
            ("1.0", "zstd", patched),
            ("1.0", "other, ZSTD", patched),
            ("1.0", None, full),  # the patches need an updater that applies them
            ("1.0", "other", full),
            ("0.9", None, plain),  # whole files: any updater installs them
            ("0.9", "zstd", plain),
            ("0.8", "zstd", full),
            ("", None, full),
            ("1.1", "zstd", full),
        ]
        for version, patches, package in cases:
            with self.subTest(version=version, patches=patches):
                status, reply = check(port, version, patches=patches)
                self.assertEqual(status, 200)
                expected = {"result": True, "isupdate": version != "1.1", "new_ver": "1.1",
                            "size": len(self.file(package)), "url": base + package, "time": "2024-05-01",
                            "content": "修复", "signature": self.file(package + ".minisig").decode()}
                if package != full:  # for an installation the delta does not fit
                    expected.update(full_url=base + full, full_size=len(self.file(full)),
                                    full_signature=self.file(full + ".minisig").decode())
                self.assertEqual(reply, expected)
                status, _, body = request(port, "GET", f"/norvane/packages/{package}")
                self.assertEqual((status, body), (200, self.file(package)))
        self.assertLess(len(self.file(patched)), len(self.file(full)) // 10)

    def test_the_full_package_is_left_out_of_a_reply_it_would_make_too_long(self):
        port = self.start()

        def reply_with(content):
            self.manifest(lambda m: m.update(content=content))
            status, _, body = request(port, "POST", "/norvane/api/check/", b"ver=1.0", {"X-Updater-Patches": "zstd"})
            return body, json.loads(body)

        body, _ = reply_with("")
        room = 5119 - len(body)  # the updater reads 5119 bytes and ends them with a zero
        body, reply = reply_with("x" * room)
        self.assertEqual(len(body), 5119)
        self.assertEqual(reply["full_url"].rsplit("/", 1)[1], "norvane-1.1.zip")
        self.assertEqual(reply["full_signature"], self.file("norvane-1.1.zip.minisig").decode())
        body, reply = reply_with("x" * (room + 1))
        self.assertTrue(reply["result"])
        self.assertEqual(reply["url"].rsplit("/", 1)[1], "norvane-1.1-from-1.0.zip")
        self.assertEqual(set(reply) & {"full_url", "full_size", "full_signature"}, set())
        self.assertLess(len(body), 5119)

    def test_manifests_written_by_hand_still_work(self):
        # The manifest of before: no signature member, no deltas, no size,
        # a package of any name.
        os.rename(os.path.join(self.releases, "norvane-1.1.zip"), os.path.join(self.releases, "norvane-1.1.pkg"))
        with open(os.path.join(self.releases, "release.json"), "w") as f:
            f.write('{"version": "1.1", "package": "norvane-1.1.pkg", "time": "t", "content": "c"}')
        port = self.start()
        status, reply = check(port, "1.0")
        self.assertEqual(reply, {"result": True, "isupdate": True, "new_ver": "1.1",
                                 "size": len(self.file("norvane-1.1.pkg")),
                                 "url": f"http://127.0.0.1:{port}/norvane/packages/norvane-1.1.pkg",
                                 "time": "t", "content": "c"})
        status, _, body = request(port, "GET", "/norvane/packages/norvane-1.1.pkg")
        self.assertEqual((status, body), (200, self.file("norvane-1.1.pkg")))
        # A delta of before "patches" was written holds whole files: any updater gets it.
        with open(os.path.join(self.releases, "release.json"), "w") as f:
            f.write('{"version": "1.1", "package": "norvane-1.1.pkg", '
                    '"deltas": {"0.9": {"package": "norvane-1.1-from-0.9.zip"}}}')
        reply = check(port, "0.9")[1]
        self.assertEqual(reply["url"].rsplit("/", 1)[1], "norvane-1.1-from-0.9.zip")
        self.assertEqual(reply["full_url"].rsplit("/", 1)[1], "norvane-1.1.pkg")

    def test_the_public_url_is_the_base_of_package_urls(self):
        port = self.start("--public-url", "http://cdn.example/n/")
        reply = check(port, "1.0", patches="zstd")[1]
        self.assertEqual(reply["url"], "http://cdn.example/n/packages/norvane-1.1-from-1.0.zip")
        self.assertEqual(reply["full_url"], "http://cdn.example/n/packages/norvane-1.1.zip")

    def test_a_broken_delta_falls_back_to_the_full_package(self):
        port = self.start()
        breakages = {
            "missing package": lambda m: m["deltas"]["1.0"].update(package="absent.zip"),
            "wrong size": lambda m: m["deltas"]["1.0"].update(size=1),
            "missing signature": lambda m: m["deltas"]["1.0"].update(signature="absent.minisig"),
            "not an object": lambda m: m["deltas"].update({"1.0": "norvane-1.1-from-1.0.zip"}),
            "package outside": lambda m: m["deltas"]["1.0"].update(package="../norvane-1.1.zip"),
            "package name not UTF-8": lambda m: m["deltas"]["1.0"].update(package="\ud800.zip"),
            "patches neither true nor false": lambda m: m["deltas"]["1.0"].update(patches="yes"),
        }
        for what, change in breakages.items():
            with self.subTest(what):
                publish("release", "--folder", self.new, "--version", "1.1", "--releases", self.releases,
                        "--key", self.key, "--previous", f"{self.old}:1.0")
                self.manifest(change)
                status, reply = check(port, "1.0", patches="zstd")
                self.assertEqual(reply["url"].rsplit("/", 1)[1], "norvane-1.1.zip")
                self.assertEqual(reply["signature"], self.file("norvane-1.1.zip.minisig").decode())
                self.assertNotIn("full_url", reply)
                self.assertIn("the full package is offered instead", self.service.log())

    def test_a_broken_release_or_reply_answers_no_update(self):
        port = self.start()
        breakages = {
            "missing signature": (lambda m: m.update(signature="absent.minisig"), "no release is published"),
            "wrong size": (lambda m: m.update(size=5), "no release is published"),
            "content too long for the updater": (lambda m: m.update(content="x" * 5000), "reply too long"),
        }
        for what, (change, error) in breakages.items():
            with self.subTest(what):
                publish("release", "--folder", self.new, "--version", "1.1", "--releases", self.releases,
                        "--key", self.key)
                self.manifest(change)
                status, reply = check(port, "1.0")
                self.assertEqual(reply, {"result": False, "error": error})

    def test_a_malformed_release_json_stops_the_start_and_answers_no_release(self):
        port = self.start()
        with open(os.path.join(self.releases, "release.json"), "rb") as f:
            good = f.read()
        package = '"package": "norvane-1.1.zip"'
        cases = {
            "a lone surrogate in the version": ('{"version": "\\ud800", %s}' % package, "must name"),
            "a lone surrogate in the content": ('{"version": "1.1", %s, "content": "\\udc80"}' % package,
                                                '"content" in release.json must be text'),
            "a lone surrogate in the package": ('{"version": "1.1", "package": "\\ud800.zip"}', "must name"),
            "a version as a number": ('{"version": 1.1, %s}' % package, "must name"),
            "a time as a list": ('{"version": "1.1", %s, "time": ["2024"]}' % package,
                                 '"time" in release.json must be text'),
            "deltas as a list": ('{"version": "1.1", %s, "deltas": []}' % package, '"deltas"'),
            "no object": ('"1.1"', "must hold one object"),
            "nested past any limit": ("[" * 100_000 + "]" * 100_000, "cannot read release.json"),
            "not UTF-8": (b'{"version": "1.1\xff", %s}' % package.encode(), "cannot read release.json"),
        }
        for what, (text, message) in cases.items():
            with self.subTest(what):
                with open(os.path.join(self.releases, "release.json"), "wb") as f:
                    f.write(text if isinstance(text, bytes) else text.encode())
                self.assertEqual(check(port, "1.0"), (200, {"result": False, "error": "no release is published"}))
                status, _, _ = request(port, "GET", "/norvane/packages/norvane-1.1.zip")
                self.assertEqual(status, 200)
                started = subprocess.run([sys.executable, SERVICE, "--releases", self.releases], capture_output=True,
                                         text=True, timeout=PATIENCE)
                self.assertEqual((started.returncode, started.stdout), (2, ""))
                self.assertIn(message, started.stderr)
        with open(os.path.join(self.releases, "release.json"), "wb") as f:
            f.write(good)
        self.assertTrue(check(port, "1.0")[1]["result"])
        self.assertNotIn("the application failed", self.service.log())

    # --- odd requests and slow clients -----------------------------------------------

    def test_odd_headers_get_a_refusal_or_a_normal_answer(self):
        port = self.start()
        package = "/norvane/packages/norvane-1.1.zip"
        check_path = "/norvane/api/check/"
        overflowing = "1 Jan 99999999999 00:00 GMT"
        cases = [
            # (method, target, header lines, body, status)
            ("GET", package, ["Range: bytes=\u00b2-"], "", 200),
            ("GET", package, ["Range: bytes=-\u00b2"], "", 200),
            ("GET", package, ["Range: bytes=1\u00b2-5"], "", 200),
            ("GET", package, ["Range: bytes=0-99999999999999999999999"], "", 206),
            ("GET", package, ["Range: bytes=" + "9" * 5000 + "-"], "", 416),
            ("GET", package, ["Range: bytes=-" + "9" * 5000], "", 206),
            ("GET", package, ["Range: bytes=000000000000000000000000000010-19"], "", 206),
            ("GET", package, ["Range: bytes=1_0-20"], "", 200),
            ("GET", package, ["If-Modified-Since: " + overflowing], "", 200),
            ("GET", package, ["If-Modified-Since: Mon, 1 Jan 2024 00:00 +99999999999999"], "", 200),
            ("GET", package, ["If-Modified-Since: 1 Jan \u00b2\u00b2\u00b2\u00b2 00:00 GMT"], "", 200),
            ("GET", package, ["Range: bytes=5-", "If-Range: " + overflowing], "", 200),
            ("GET", package, ["Range: bytes=5-", "If-Range: 32 Jan 2024 00:00 GMT"], "", 200),
            ("POST", check_path, ["Content-Length: \u00b2"], "", 400),
            ("POST", check_path, ["Content-Length: 1_0"], "ver=1.0xxx", 400),
            ("POST", check_path, ["Content-Length: +7"], "ver=1.0", 400),
            ("POST", check_path, ["Content-Length: -7"], "ver=1.0", 400),
            ("POST", check_path, ["Content-Length: 7", "Content-Length: 8"], "ver=1.0", 400),
            ("POST", check_path, ["Content-Length: 99999999999999999999999"], "", 413),
            ("POST", check_path, ["Transfer-Encoding: chunked"], "7\r\nver=1.0\r\n0\r\n\r\n", 400),
            ("POST", check_path, ["Content-Length: 100000"], "", 413),
            ("POST", check_path, ["Content-Length: 7", "Content-Length: 7"], "ver=1.0", 200),
            ("GET", "http://[x" + package, [], "", 400),
        ]
        for method, target, lines, body, expected in cases:
            with self.subTest(target=target[:30], headers=lines):
                head = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1", "Connection: close", *lines]
                response = exchange(port, ("\r\n".join(head) + "\r\n\r\n" + body).encode("latin-1"))
                self.assertEqual(status_of(response), expected, response[:300])
        self.assertTrue(check(port, "1.0")[1]["result"])
        self.assertNotIn("the application failed", self.service.log())
        self.assertNotIn("Traceback", self.service.log())

    def test_slow_clients_hold_up_nobody(self):
        port = self.start("--timeout", str(PATIENCE))
        slow_body = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        slow_head = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.addCleanup(slow_body.close)
        self.addCleanup(slow_head.close)
        host = f"Host: 127.0.0.1:{port}\r\n".encode()
        slow_body.sendall(b"POST /norvane/api/check/ HTTP/1.1\r\n" + host + b"Connection: close\r\n"
                          b"Content-Length: 7\r\n\r\nver")
        slow_head.sendall(b"POST /norvane/api/check/ HTTP/1.1\r\n" + host + b"Conn")
        # Others are answered while both wait in the middle of their requests,
        status, reply = check(port, "1.0")
        self.assertEqual((status, reply["result"]), (200, True))
        # and both are answered once they go on.
        slow_body.sendall(b"=1.0")
        slow_head.sendall(b"ection: close\r\nContent-Length: 7\r\n\r\nver=1.0")
        for connection in (slow_body, slow_head):
            received = b""
            while chunk := connection.recv(65536):
                received += chunk
            self.assertEqual(status_of(received), 200, received[:300])
            self.assertEqual(json.loads(received.partition(b"\r\n\r\n")[2]), reply)

    def test_a_silent_client_is_dropped_after_the_time_out(self):
        port = self.start("--timeout", str(SHORT_TIMEOUT))
        for what, data in [("in the body", b"POST /norvane/api/check/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            b"Content-Length: 7\r\n\r\nver"),
                           ("in the head", b"GET /norvane/packages/norvane-1.1.zip HTTP/1.1\r\nHo"),
                           ("between requests", b"")]:
            with self.subTest(what):
                # The service closes the connection without an answer (not an error reply).
                self.assertEqual(exchange(port, data), b"")
        self.assertIn("too slowly", self.service.log())
        self.assertNotIn("the application failed", self.service.log())
        self.assertEqual(check(port, "1.0")[0], 200)

    # --- the packages ----------------------------------------------------------------

    def test_packages_carry_validators_and_answer_ranges_and_conditions(self):
        port = self.start()
        path = "/norvane/packages/norvane-1.1.zip"
        package = self.file("norvane-1.1.zip")
        size = len(package)
        status, head, body = request(port, "HEAD", path)
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(head["content-length"], str(size))
        self.assertEqual(head["content-type"], "application/zip")
        self.assertEqual(head["accept-ranges"], "bytes")
        self.assertIn("max-age=31536000", head["cache-control"])
        etag, modified = head["etag"], head["last-modified"]
        self.assertTrue(etag.startswith('"'), etag)
        other_date = email.utils.formatdate(email.utils.parsedate_to_datetime(modified).timestamp() - 60, usegmt=True)

        cases = [
            # (request headers, status, first byte, last byte)
            ({}, 200, 0, size - 1),
            ({"Range": "bytes=10-19"}, 206, 10, 19),
            ({"Range": "bytes=1000-"}, 206, 1000, size - 1),
            ({"Range": "bytes=-100"}, 206, size - 100, size - 1),
            ({"Range": f"bytes=100-{size + 50}"}, 206, 100, size - 1),
            ({"Range": f"bytes=-{size + 50}"}, 206, 0, size - 1),
            ({"Range": "bytes=0-0,5-9"}, 200, 0, size - 1),  # several ranges: all of it
            ({"Range": "bytes=9-5"}, 200, 0, size - 1),      # not a range
            ({"Range": "items=0-5"}, 200, 0, size - 1),
            ({"Range": f"bytes={size}-"}, 416, None, None),
            ({"Range": "bytes=-0"}, 416, None, None),
            # A resumed download: the rest only while the package is the same.
            ({"Range": "bytes=500-", "If-Range": etag}, 206, 500, size - 1),
            ({"Range": "bytes=500-", "If-Range": modified}, 206, 500, size - 1),
            ({"Range": "bytes=500-", "If-Range": '"another"'}, 200, 0, size - 1),
            ({"Range": "bytes=500-", "If-Range": "W/" + etag}, 200, 0, size - 1),
            ({"Range": "bytes=500-", "If-Range": other_date}, 200, 0, size - 1),
            ({"If-None-Match": etag}, 304, None, None),
            ({"If-None-Match": '"another"'}, 200, 0, size - 1),
            ({"If-Modified-Since": modified}, 304, None, None),
            ({"If-Modified-Since": other_date}, 200, 0, size - 1),
        ]
        for headers, expected, first, last in cases:
            with self.subTest(headers=headers):
                status, got, body = request(port, "GET", path, headers=headers)
                self.assertEqual(status, expected)
                self.assertEqual(got["etag"], etag)
                if first is None:
                    self.assertEqual(body, b"")
                    if status == 416:
                        self.assertEqual(got["content-range"], f"bytes */{size}")
                    continue
                self.assertEqual(body, package[first:last + 1])
                self.assertEqual(got["content-length"], str(last - first + 1))
                if status == 206:
                    self.assertEqual(got["content-range"], f"bytes {first}-{last}/{size}")
                else:
                    self.assertNotIn("content-range", got)

    def test_the_same_ranges_when_throttled(self):
        port = self.start("--rate", "10000000")
        package = self.file("norvane-1.1-from-1.0.zip")
        status, _, body = request(port, "GET", "/norvane/packages/norvane-1.1-from-1.0.zip",
                                  headers={"Range": "bytes=7-"})
        self.assertEqual((status, body), (206, package[7:]))

    def test_names_outside_the_packages_are_refused(self):
        os.symlink(os.path.join(self.dir, "tree-1.0", "data.bin"), os.path.join(self.releases, "outside.zip"))
        os.makedirs(os.path.join(self.releases, "sub"))
        shutil.copy(os.path.join(self.releases, "norvane-1.1.zip"), os.path.join(self.releases, "sub", "in.zip"))
        shutil.copy(os.path.join(self.releases, "norvane-1.1.zip"), os.path.join(self.releases, ".hidden.zip"))
        port = self.start()
        for name in ["release.json", "norvane-1.1.zip.minisig", "..%2Frelease.json", "%2e%2e/%2e%2e/etc/passwd",
                     "outside.zip", "sub/in.zip", "sub%2Fin.zip", ".hidden.zip", "..", "", "%00.zip",
                     "norvane-1.1.zip%00", "..\\norvane-1.1.zip"]:
            with self.subTest(name=name):
                status, _, body = request(port, "GET", "/norvane/packages/" + name)
                self.assertEqual(status, 404, body[:100])
        status, _, _ = request(port, "GET", "/packages/norvane-1.1.zip")  # without the prefix
        self.assertEqual(status, 404)
        status, _, _ = request(port, "GET", "/norvane/api/check/")
        self.assertEqual(status, 405)

    def test_a_package_of_the_release_before_is_still_served(self):
        # A client that was offered 1.1 a moment before 1.2 went out still
        # gets, and can resume, the package it was told about.
        port = self.start()
        newer = os.path.join(self.dir, "tree-1.2")
        write_tree(newer, {"Norvane.exe": b"newer" * 1000})
        shutil.copy2(os.path.join(self.new, "data.bin"), os.path.join(newer, "data.bin"))
        publish("release", "--folder", newer, "--version", "1.2", "--releases", self.releases, "--key", self.key,
                "--previous", f"{self.new}:1.1")
        self.assertEqual(check(port, "1.1", patches="zstd")[1]["url"].rsplit("/", 1)[1], "norvane-1.2-from-1.1.zip")
        status, _, body = request(port, "GET", "/norvane/packages/norvane-1.1.zip", headers={"Range": "bytes=3-"})
        self.assertEqual((status, body), (206, self.file("norvane-1.1.zip")[3:]))

    def test_keep_alive_carries_several_exchanges(self):
        import http.client
        port = self.start()
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            for method, path, body in [("POST", "/norvane/api/check/", b"ver=1.0"),
                                       ("GET", "/norvane/packages/norvane-1.1-from-1.0.zip", None),
                                       ("POST", "/nowhere", b"ver=1.0"),  # a body the service never reads
                                       ("HEAD", "/norvane/packages/norvane-1.1.zip", None),
                                       ("POST", "/norvane/api/check/", b"ver=0.9")]:
                c.request(method, path, body=body)
                r = c.getresponse()
                r.read()
                self.assertIn(r.status, (200, 404), path)
        finally:
            c.close()
        self.assertEqual(self.service.log().count('"POST /norvane/api/check/ HTTP/1.1" 200'), 2)


if __name__ == "__main__":
    unittest.main()
