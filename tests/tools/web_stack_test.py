"""The deployment: the same application under gunicorn behind nginx answers the
check as the standard library's server does, and nginx serves the packages."""
import base64
import json
import os
import shutil
import tempfile
import time
import unittest

from service_process import Service, check, publish, request, sample_release
from web_stack import CannotStart, WebStack


class WebStackTest(unittest.TestCase):
    def test_gunicorn_behind_nginx_answers_as_the_standard_server(self):
        folder = tempfile.mkdtemp(prefix="web-stack-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        releases = sample_release(folder, content="修复")

        standard = Service(releases, os.path.join(folder, "service.log"), "--prefix", "/norvane")
        self.addCleanup(standard.close)
        try:
            stack = WebStack(releases, "/norvane")
        except CannotStart as e:
            self.skipTest(f"gunicorn behind nginx cannot start here: {e}")
        self.addCleanup(stack.close)

        # nginx passes on the header that asks for patches.
        for version, patches in (("1.0", None), ("1.0", "zstd"), ("0.9", "zstd"), ("1.1", None)):
            with self.subTest(version=version, patches=patches):
                status, expected = check(standard.port, version, patches=patches)
                status_behind, reply = check(stack.port, version, patches=patches)
                self.assertEqual(status_behind, status)
                for url in ("url", "full_url"):
                    if url in expected:
                        expected[url] = expected[url].replace(f":{standard.port}/", f":{stack.port}/")
                self.assertEqual(reply, expected)
                self.assertIn("signature", reply)
        self.assertIn("full_url", check(stack.port, "1.0", patches="zstd")[1])

        # The package the reply names comes from nginx, with what a resumed
        # download needs.
        _, reply = check(stack.port, "1.0", patches="zstd")
        path = reply["url"].split(f":{stack.port}", 1)[1]
        with open(os.path.join(releases, "norvane-1.1-from-1.0.zip"), "rb") as f:
            package = f.read()
        status, head, body = request(stack.port, "GET", path)
        self.assertEqual((status, body), (200, package))
        self.assertNotIn("gunicorn", head.get("server", ""))
        self.assertEqual(int(head["content-length"]), reply["size"])
        self.assertIn("max-age=31536000", head["cache-control"])
        status, _, body = request(stack.port, "HEAD", path)
        self.assertEqual((status, body), (200, b""))
        for if_range, expected_status, start in ((head["etag"], 206, 100), (head["last-modified"], 206, 100),
                                                 ('"changed"', 200, 0)):
            status, _, body = request(stack.port, "GET", path, headers={"Range": "bytes=100-", "If-Range": if_range})
            self.assertEqual((status, body), (expected_status, package[start:]), if_range)
        for name in ("release.json", "norvane-1.1.zip.minisig", "..%2Frelease.json", "%2e%2e/keys/minisign.key"):
            status, _, _ = request(stack.port, "GET", "/norvane/packages/" + name)
            self.assertEqual(status, 404, name)

    def test_reports_the_dashboard_and_a_channel_pass_through_nginx(self):
        folder = tempfile.mkdtemp(prefix="web-stack-test-")
        self.addCleanup(shutil.rmtree, folder, True)
        releases = sample_release(folder)
        publish("release", "--folder", os.path.join(folder, "tree-1.0"), "--version", "1.0-beta", "--releases",
                releases, "--key", os.path.join(folder, "keys", "minisign.key"), "--channel", "beta")
        token = os.path.join(folder, "token")
        with open(token, "w") as f:
            f.write("the-token-of-the-dashboard\n")
        try:
            stack = WebStack(releases, "/norvane", status_token_file=token)
        except CannotStart as e:
            self.skipTest(f"gunicorn behind nginx cannot start here: {e}")
        self.addCleanup(stack.close)
        status, _, body = request(stack.port, "POST", "/norvane/api/check/", b"ver=0.9",
                                  {"X-Updater-Channel": "beta", "X-Updater-Bucket": "4"})
        reply = json.loads(body)
        self.assertEqual((status, reply["new_ver"]), (200, "1.0-beta"))
        status, head, body = request(stack.port, "GET", reply["url"].split(f":{stack.port}", 1)[1])
        with open(os.path.join(releases, "beta", "norvane-1.0-beta.zip"), "rb") as f:
            self.assertEqual((status, body), (200, f.read()))
        self.assertNotIn("gunicorn", head.get("server", ""))
        for _ in range(3):
            status, _, body = request(stack.port, "POST", "/norvane/api/report/",
                                      b"code=2&step=download&detail=timed+out&version=1.0",
                                      {"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual((status, body), (200, b'{"result": true}'))
        self.assertEqual(request(stack.port, "GET", "/norvane/status")[0], 401)
        auth = {"Authorization": "Basic " + base64.b64encode(b"status:the-token-of-the-dashboard").decode()}
        # Two workers, each writing its own records: the page shows them once both are written.
        for _ in range(100):
            status, _, page = request(stack.port, "GET", "/norvane/status", headers=auth)
            if b"<td class=n>3</td>" in page:
                break
            time.sleep(0.1)
        self.assertEqual(status, 200)
        self.assertIn(b"timed out</td><td class=n>3</td>", page)


if __name__ == "__main__":
    unittest.main()
