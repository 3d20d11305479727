#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into seeds/<target>/.

Each seed is a small input that reaches one path: for the unzip target,
stored and deflated files, plain and read-only folders, timestamps, data
descriptors and the packages that must be refused whole; for the others,
replies, files and URLs laid out as their targets read their input. Run it
again only to change the seeds; the files are kept in the tree.
"""
import base64
import io
import os
import struct
import warnings
import zipfile

SEEDS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
HERE = os.path.join(SEEDS, "unzip")
DATE = (2024, 5, 1, 12, 30, 0)


def entry(name, mode=None, dos=0, method=zipfile.ZIP_STORED, extra=b""):
    info = zipfile.ZipInfo(name, DATE)
    info.compress_type = method
    info.create_system = 3 if mode is not None else 0
    info.external_attr = ((mode or 0) << 16) | dos
    info.extra = extra
    return info


def package(name, entries, stream=False):
    buffer = io.BytesIO()
    target = Unseekable(buffer) if stream else buffer
    with zipfile.ZipFile(target, "w") as z:
        for info, data in entries:
            z.writestr(info, data)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(buffer.getvalue())


class Unseekable(io.RawIOBase):
    """Makes the zip writer use data descriptors (flag bit 3)."""

    def __init__(self, inner):
        self.inner = inner

    def writable(self):
        return True

    def write(self, b):
        return self.inner.write(b)

    def flush(self):
        pass


def zip_seeds():
    os.makedirs(HERE, exist_ok=True)
    timestamp = b"UT" + struct.pack("<HBIII", 13, 7, 1714566600, 1714566601, 1714566602)
    package("stored.zip", [(entry("a.txt", 0o100644), b"hello\n")])
    package("deflated-tree.zip", [
        (entry("dir/", 0o40755, 0x10), b""),
        (entry("dir/sub/b.txt", 0o100644, method=zipfile.ZIP_DEFLATED), b"norvane " * 20),
        (entry("c.txt", 0o100444, 0x01, zipfile.ZIP_DEFLATED), b"read only"),
    ])
    package("dos-folders.zip", [(entry("ro/", dos=0x10), b""), (entry("ro/f.txt", dos=0x20), b"x")])
    package("timestamp.zip", [(entry("t.txt", 0o100644, extra=timestamp), b"times")])
    package("descriptor.zip", [(entry("d.txt", 0o100644, method=zipfile.ZIP_DEFLATED), b"streamed" * 8)],
            stream=True)
    package("bzip2.zip", [(entry("b.txt", 0o100644, method=zipfile.ZIP_BZIP2), b"other method")])
    package("symlink.zip", [(entry("link", 0o120777), b"/etc/passwd")])
    package("parent.zip", [(entry("ok.txt", 0o100644), b"1"), (entry("../escape.txt", 0o100644), b"2")])
    package("absolute.zip", [(entry("/abs.txt", 0o100644), b"3")])
    package("backslash.zip", [(entry("a\\..\\..\\b.txt", 0o100644), b"4"), (entry("x\\y.txt", 0o100644), b"5")])
    package("twice.zip", [(entry("same.txt", 0o100644), b"first"), (entry("same.txt", 0o100644), b"second")])
    package("empty.zip", [])


def write_seeds(target, seeds):
    folder = os.path.join(SEEDS, target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode())


REPLY = ('{"result": true, "isupdate": true, "new_ver": "1.2.0", "size": 300000, '
         '"url": "http://127.0.0.1:8080/norvane/packages/norvane-1.2.0.zip", '
         '"time": "2024-05-01", "content": "What is new"}')


def json_seeds():
    write_seeds("json_reader", {
        "reply.json": REPLY,
        "nested.json": '{"a": [1, -2.5e3, true, false, null, {"b": {}}], "c": []}',
        "escapes.json": '{"s": "tab\\t quote\\" slash\\/ back\\\\ \\b\\f\\n\\r"}',
        "numbers.json": '{"n": [0, -0, 0012, 1., 1e2, 1E+2, 1e-2, 1048576.9, -5.7, 1.5.5]}',
        "utf8.json": '{"u": "中文", "e": "\\u0041"}',
        "positions.json": '{\n  "a":\r\n 1\n}',
    })


def update_check_seeds():
    # mode, host, suffix and version choices, status, piece count and sizes, break; then the body.
    def check(body, status=1, pieces=(), cut=0, texts=(0, 0, 0)):
        return bytes([0, *texts, status, len(pieces), *pieces, cut]) + body.encode()

    def download(body, status=1, pieces=(), cut=0, url=0):
        return bytes([1, url, status, len(pieces), *pieces, cut]) + body.encode()

    write_seeds("update_check", {
        "update": check(REPLY),
        "update-in-pieces": check(REPLY, pieces=(3, 40, 1)),
        "no-update": check('{"result": true, "isupdate": false, "new_ver": "1.0", "size": 0, "url": ""}'),
        "refused": check('{"result": false, "error": "unknown"}', status=3),
        "error-page": check("<html>404</html>", status=2),
        "broken-off": check(REPLY, pieces=(10,), cut=5),
        "no-response": check("", status=0),
        "long-url": check('{"result":true,"isupdate":true,"new_ver":"..","url":"' + "u" * 600 + '"}'),
        "port-suffix": check(REPLY, texts=(1, 2, 1)),
        "download": download("PK\x05\x06" + "\0" * 18, pieces=(4, 100)),
        "download-404": download("not found", status=2),
        "download-broken": download("x" * 300, cut=3, pieces=(60,)),
        "split": b"\x02http://user:pw@[::1]:8080/a/b?c=d#e",
        "split-https": b"\x02HTTPS://h/p",
    })


def profile_seeds():
    # The file, then (read from the end) the slack of the size limit, the
    # obstacle and the table choices of value, key and section.
    def case(content, section=0, key=1, value=0, obstacle=0, slack=0):
        return content.encode() + bytes([slack, obstacle, value, key, section])

    write_seeds("profile", {
        "config": case("[SERVER]\r\nMSG_SERVER_HOST=h:1\r\nMSG_SERVER_SUFFIX=/n\r\n[VERSION]\r\nLOCAL_VERSION=1.0\r\n"),
        "bare-cr": case("[VERSION]\r\nA=1\r"),
        "header-cr": case("[VERSION]\r"),
        "new-section": case("; comment\n[SERVER]\nA = 'b'\n", section=0),
        "bom-twice": case("\ufeff[version]\nlocal_version=1\n[VERSION]\nLOCAL_VERSION=2\n"),
        "quoted-value": case("[VERSION]\nLOCAL_VERSION=1\n", value=3),
        "folder": case("", obstacle=1),
        "name-taken": case("[VERSION]\nLOCAL_VERSION=1\n", obstacle=2),
        "size-limit": case("[VERSION]\nLOCAL_VERSION=1\n", obstacle=3),
        "no-file": case("", obstacle=4),
    })


def minisign_seeds():
    # The first byte picks the parser: 0 base64, 1 key, 2 key list, 3 signature file,
    # 4 trusted comment claims, 5 unix time.
    key = base64.b64encode(b"Ed" + bytes(range(1, 9)) + bytes(range(100, 132))).decode()
    key2 = base64.b64encode(b"Ed" + bytes(range(11, 19)) + bytes(range(200, 232))).decode()
    sig = base64.b64encode(b"ED" + bytes(range(1, 9)) + bytes(range(64))).decode()
    legacy = base64.b64encode(b"Ed" + bytes(range(1, 9)) + bytes(range(64, 128))).decode()
    glob = base64.b64encode(bytes(range(128, 192))).decode()
    comment = "timestamp:1714566600\tfile:norvane-1.2.0.zip\thashed version:1.2.0"
    write_seeds("minisign", {
        "base64": "\x00" + base64.b64encode(b"norvane").decode(),
        "key": "\x01" + key,
        "key-list": "\x02" + key + ", " + key2,
        "signature": "\x03untrusted comment: signature from minisign secret key\n" + sig +
                     "\ntrusted comment: " + comment + "\n" + glob + "\n",
        "signature-legacy-crlf": "\x03untrusted comment: x\r\n" + legacy + "\r\ntrusted comment: t\r\n" + glob,
        # Found in CI: a comment line ending in two CRs read back as another comment.
        "signature-comment-cr": "\x03untrusted comment: x\r\n" + sig + "\r\ntrusted comment: #\r\r\n" + glob,
        "claims": "\x04" + comment,
        "time": "\x05" + "9223372036854775807",
    })


def main():
    warnings.simplefilter("ignore")  # the twice-named entry is meant
    zip_seeds()
    json_seeds()
    update_check_seeds()
    profile_seeds()
    minisign_seeds()


if __name__ == "__main__":
    main()
