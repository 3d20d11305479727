#!/usr/bin/env python3
"""Publishes releases of Norvane for the update service (tools/update_service.py).

  publish.py keygen --dir KEYS [--no-password]
      makes a minisign key pair, KEYS/minisign.key (secret: keep it offline)
      and KEYS/minisign.pub, and prints the lines that pin it in update.cfg

  publish.py release --folder TREE --version V --releases DIR --key KEYS/minisign.key
                     [--previous OLD_TREE:OLD_VERSION ...] [--name norvane]
                     [--time TEXT] [--content TEXT]
      packs TREE (the program folder of version V as it should be installed)
      into DIR/norvane-V.zip, and for each --previous a delta package
      DIR/norvane-V-from-OLD_VERSION.zip of what changed since that version;
      signs each with minisign (trusted comment "timestamp:<now>
      file:<package> version:V", a delta's with " from:OLD_VERSION" added)
      and writes DIR/release.json last, in one atomic step, so the service
      never sees half a release.
      --channel NAME publishes into DIR/NAME/ instead (the service answers
      checks that carry "X-Updater-Channel: NAME" from there; "stable" is
      DIR itself). --rollout P offers the release only to clients whose
      bucket is below P (0-100): rollout.json is written before release.json.
      A key with a password: the password is asked once on the terminal (or
      read from --password-file PATH or --password-fd N) and handed to
      minisign for each package.

  publish.py rollout --releases DIR [--channel NAME] (--percent P | --halt | --resume)
      widens or narrows the rollout of the release out there, stops offering
      it at once, or goes on; rollout.json is replaced in one atomic step,
      under the same lock as a publish.

A delta holds each file that is new or changed since its version either
whole or as a patch against the old file, whichever is smaller: a patch is
the zstd tool's (level 19, a window as large as the larger file), compared
with the file's deflated size in the full package; a file whose mode changed
goes whole, since a patch carries no mode. .delta/manifest.json names the
patches (stored entries .delta/patches/<n>.zst) with the BLAKE2b-256 hashes
and sizes of the old and the new file, and the files of the old version that
the new one no longer has. release.json tells for each delta whether it holds
patches, so the service gives such a delta only to updaters that apply them.

Packing and signing happen in a work folder of the run's own inside DIR
(DIR/.publish-*); the results are then linked in under a lock on
DIR/.publish.lock, so two publishes into one folder never mix their files. A
package that is out already is never replaced: the same bytes again are kept
as they are (its signature is renewed), other bytes are refused. A failed
publish removes its work folder and changes nothing that is published.

A name in TREE that the updater would refuse to unpack (a Windows device name,
a character Windows does not allow, two names differing only in letter case,
a name longer than 160 characters, ...) is reported, every one of them, and
nothing is written.

Packages are deterministic: entries sorted, deflated, Unix modes and
modification times kept (also as an extended timestamp, in UTC); folders whose
name begins with "." are left out, as the updater's installation skips them.
Nothing is written when an input is unusable.
"""
import argparse
import base64
import contextlib
import fcntl
import filecmp
import getpass
import hashlib
import json
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

MANIFEST = "release.json"
LOCK_FILE = ".publish.lock"
ROLLOUT = "rollout.json"
DEFAULT_CHANNEL = "stable"
CHANNEL_PATTERN = re.compile(r"[a-z0-9][a-z0-9-]{0,31}")
PASSWORD_PROMPT = "签名密钥的密码："
MAX_PASSWORD = 1024
SIGNATURE_SUFFIX = ".minisig"
SECRET_KEY = "minisign.key"
PUBLIC_KEY = "minisign.pub"
# The version names a folder, a file and a token of the signed comment, and
# the updater keeps at most 15 bytes of it.
MAX_VERSION_BYTES = 15
VERSION_PATTERN = re.compile(r"[0-9A-Za-z_+-][0-9A-Za-z._+-]*")
NAME_PATTERN = re.compile(r"[0-9A-Za-z_+-][0-9A-Za-z._+-]*")
MAX_PACKAGE_BYTES = 2**31 - 1
EXTENDED_TIMESTAMP = 0x5455
DOS_EPOCH = (1980, 1, 1, 0, 0, 0)
# What a delta adds to the files: its manifest and the patches, in a folder the
# installation skips (as every folder whose name begins with a dot).
DELTA_FOLDER = ".delta"
DELTA_MANIFEST = DELTA_FOLDER + "/manifest.json"
DELTA_FORMAT = 1
PATCH_LEVEL = 19
# The updater takes windows up to 2 GiB; a package never holds a larger file.
MAX_WINDOW_LOG = 31
MIN_WINDOW_LOG = 10


class PublishError(Exception):
    pass


# --- the trees ------------------------------------------------------------------------


class Entry:
    __slots__ = ("name", "path", "mode", "mtime", "size")

    def __init__(self, name, path, st):
        self.name, self.path = name, path
        self.mode, self.mtime, self.size = st.st_mode, int(st.st_mtime), st.st_size

    @property
    def is_dir(self):
        return stat.S_ISDIR(self.mode)


def scan(tree):
    """The entries of `tree` by archive name ("a/b.txt", folders "a/"), sorted."""
    if not os.path.isdir(tree):
        raise PublishError(f"the folder {tree!r} does not exist or is not a folder")
    entries = {}

    def walk(folder, base):
        try:
            names = sorted(os.listdir(folder))
        except OSError as e:
            raise PublishError(f"cannot read the folder {folder!r}: {e.strerror}")
        for name in names:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                if name.startswith("."):
                    continue  # the installation skips such folders with their content
                entries[base + name + "/"] = Entry(base + name + "/", path, st)
                walk(path, base + name + "/")
            elif stat.S_ISREG(st.st_mode):
                if not os.access(path, os.R_OK):
                    raise PublishError(f"cannot read the file {path!r}")
                entries[base + name] = Entry(base + name, path, st)
            else:
                raise PublishError(f"{path!r} is neither a file nor a folder (packages hold only those)")

    walk(tree, "")
    files = [e for e in entries.values() if not e.is_dir]
    if not files:
        raise PublishError(f"the folder {tree!r} holds no files to publish")
    if sum(e.size for e in files) > MAX_PACKAGE_BYTES:
        raise PublishError(f"the folder {tree!r} holds more than {MAX_PACKAGE_BYTES} bytes")
    return dict(sorted(entries.items()))


def changed_since(new, old):
    """The entries of `new` that a program folder of `old` lacks or holds otherwise."""
    picked = {}
    for name, entry in new.items():
        before = old.get(name)
        if before is None or before.is_dir != entry.is_dir:
            picked[name] = entry
        elif not entry.is_dir and (stat.S_IMODE(before.mode) != stat.S_IMODE(entry.mode)
                                   or before.size != entry.size
                                   or not filecmp.cmp(before.path, entry.path, shallow=False)):
            picked[name] = entry
    return picked


def removed_since(new, old):
    """The files of `old` that a program folder of `new` no longer has."""
    # A file renamed only in letter case is the new file itself on Windows:
    # removing the old name there would remove the new file.
    kept = {fold_case(name) for name, entry in new.items() if not entry.is_dir}
    return {name: entry for name, entry in old.items()
            if not entry.is_dir and name not in new and fold_case(name) not in kept}


# --- the names the updater accepts ----------------------------------------------------
# The updater refuses a whole package when one entry name would unpack
# differently on Windows than elsewhere (install/entry_names.cpp); these rules
# are the same, so that such a tree is refused here and not on every client.

DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
DEVICE_DIGITS = set("0123456789\u00b9\u00b2\u00b3")
RESERVED_CHARACTERS = set('<>:"|?*') | {chr(c) for c in range(0x20)}
# The updater refuses an entry when the path of its version folder, a
# separator and the entry name pass 259 characters (UTF-16 units on Windows),
# and a file that replaces one when its path in the backup folder beside the
# version folder ("<version>.backup-<n>", 12 more) would pass them. The version
# folder is <program folder>\download\<version>, and only the program folder is
# unknown here: with the longest version (15) an entry name of 160 leaves 61
# characters for it, room for C:\Users\<user name>\AppData\Local\Programs\<program>.
MAX_ENTRY_NAME = 160


def fold_char(c):
    """The capital the updater compares `c` as (Latin, Greek, Cyrillic, full-width Latin letters)."""
    o = ord(c)
    if o < 0x80:
        return chr(o - 0x20) if 0x61 <= o <= 0x7A else c
    if 0xE0 <= o <= 0xFE and o != 0xF7:
        return chr(o - 0x20)
    if o == 0xFF:
        return "\u0178"
    # Latin Extended-A: the capital on the even code in most runs, on the odd one in two.
    if 0x100 <= o <= 0x12F or 0x132 <= o <= 0x137 or 0x14A <= o <= 0x177:
        return chr(o - 1) if o & 1 else c
    if 0x139 <= o <= 0x148 or 0x179 <= o <= 0x17E:
        return c if o & 1 else chr(o - 1)
    if o == 0x3C2:
        return "\u03a3"  # final sigma
    if 0x3B1 <= o <= 0x3CB or 0x430 <= o <= 0x44F or 0xFF41 <= o <= 0xFF5A:
        return chr(o - 0x20)
    if 0x450 <= o <= 0x45F:
        return chr(o - 0x50)
    return c


def fold_case(text):
    return "".join(map(fold_char, text))


def is_device_name(component):
    # Windows reads what comes before the first dot, less trailing spaces.
    base = fold_case(component.partition(".")[0].rstrip(" "))
    return base in DEVICE_NAMES or (len(base) == 4 and base[:3] in ("COM", "LPT") and base[3] in DEVICE_DIGITS)


def shown(name):
    """`name` printable on one line: control characters and undecodable bytes as \\xNN."""
    out = []
    for c in name:
        o = ord(c)
        if 0xDC80 <= o <= 0xDCFF:
            out.append(f"\\x{o - 0xDC00:02x}")  # a byte os.listdir could not decode
        elif o < 0x20 or o == 0x7F or 0xD800 <= o <= 0xDFFF:
            out.append(f"\\x{o:02x}" if o < 0x100 else f"\\u{o:04x}")
        else:
            out.append(c)
    return "".join(out)


def name_faults(name):
    """Why the updater would refuse the entry `name` ("a/b.txt", folders "a/") on its own."""
    component = name.rstrip("/").rpartition("/")[2]
    faults = []
    try:
        name.encode("utf-8")
    except UnicodeEncodeError:
        faults.append("not valid UTF-8, as names are stored")
    if "\\" in component:
        faults.append("holds a backslash, which the updater takes for a folder separator")
    if any(c in RESERVED_CHARACTERS for c in component):
        faults.append('holds one of < > : " | ? * or a control character')
    if component.endswith((".", " ")):
        faults.append("ends in a dot or a space")
    if is_device_name(component):
        faults.append("is a Windows device name")
    if len(name.encode("utf-16-le", "surrogatepass")) // 2 > MAX_ENTRY_NAME:
        faults.append(f"is longer than {MAX_ENTRY_NAME} characters")
    return faults


def refused_names(entries, package):
    """Lines "name: why" for every entry the updater would refuse in `package`, which holds `entries`."""
    faults = {name: name_faults(name) for name in entries}
    # Two spellings of one path in letter case: Windows makes one file or
    # folder of them. A clash is told where the spellings first differ; what
    # lies below two clashing folders is not told again.
    seen = {}
    for name, entry in entries.items():
        parent, _, component = name.rstrip("/").rpartition("/")
        other = seen.setdefault((parent, fold_case(component)), name)
        if other != name:
            how = "as a file and as a folder" if entries[other].is_dir != entry.is_dir else "in two letter cases"
            faults[name].append(f"clashes with {shown(other)!r}: one path {how}")
    # The updater keeps the package file beside the top level of the entries.
    reserved = fold_case(package)
    for name in entries:
        top = name.split("/", 1)[0]
        if fold_case(top) == reserved and name in (top, top + "/"):
            faults[name].append(f"takes the name of the package file {package}")
        elif fold_case(top) == reserved and top + "/" not in entries:
            faults[name].append(f"lies in a folder named as the package file {package}")
    return [f"{shown(name)}: {'; '.join(why)}" for name, why in faults.items() if why]


def refused_in_delta(changed, removed, old):
    """Lines "name: why" for the names a delta from `old` would hold or list that the updater refuses."""
    lines = []
    for name in changed:
        if fold_case(name.split("/", 1)[0]) == fold_case(DELTA_FOLDER):
            lines.append(f"{shown(name)}: takes the name of the folder {DELTA_FOLDER}/ that deltas hold")
    # The manifest names the files to remove by the same rules as entries.
    for name in removed:
        why = name_faults(name)
        if why:
            lines.append(f"{shown(name)}: {'; '.join(why)} (a file of version {old} that its delta would remove)")
    return lines


# --- the packages ----------------------------------------------------------------------


def zip_info(entry):
    seconds = min(max(entry.mtime, 315532800), 4354819199)  # what a DOS time can hold
    info = zipfile.ZipInfo(entry.name, date_time=time.gmtime(seconds)[:6])
    info.create_system = 3  # Unix: the high half of the attributes is a mode
    info.external_attr = (entry.mode & 0xFFFF) << 16
    if entry.is_dir:
        info.external_attr |= 0x10
        info.compress_type = zipfile.ZIP_STORED
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
        info.file_size = entry.size
    if 0 <= entry.mtime < 2**32:
        info.extra = struct.pack("<HHBI", EXTENDED_TIMESTAMP, 5, 1, entry.mtime)
    return info


def added_info(name, compress_type, size):
    """An entry the publisher makes (a delta's manifest or patch): fixed time and mode, so packages stay the same."""
    info = zipfile.ZipInfo(name, date_time=DOS_EPOCH)
    info.create_system = 3
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    info.compress_type = compress_type
    info.file_size = size
    return info


def write_package(path, entries, added=()):
    """A package of `added` ((ZipInfo, bytes or a file's path) each), then the tree's `entries`."""
    with zipfile.ZipFile(path, "w") as z:
        for info, source in added:
            if isinstance(source, bytes):
                z.writestr(info, source)
                continue
            with open(source, "rb") as src, z.open(info, "w") as dst:
                shutil.copyfileobj(src, dst, 1024 * 1024)
        for entry in entries.values():
            info = zip_info(entry)
            if entry.is_dir:
                z.writestr(info, b"")
                continue
            with open(entry.path, "rb") as src, z.open(info, "w") as dst:
                shutil.copyfileobj(src, dst, 1024 * 1024)
    size = os.path.getsize(path)
    if size > MAX_PACKAGE_BYTES:
        raise PublishError(f"the package {os.path.basename(path)} passes {MAX_PACKAGE_BYTES} bytes")
    return size


def sign(key, path, version, timestamp, base=None, password=None):
    package = os.path.basename(path)
    comment = f"timestamp:{timestamp} file:{package} version:{version}"
    if base is not None:
        comment += f" from:{base}"  # the only installed version a delta may be laid over
    try:
        # minisign reads the password as a line of its standard input when
        # that is no terminal; a key without one reads nothing.
        done = subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + SIGNATURE_SUFFIX, "-t", comment],
                              input="" if password is None else password + "\n",
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    except OSError as e:
        raise PublishError(f"cannot run minisign: {e.strerror} (install the minisign package)")
    if done.returncode != 0:
        why = done.stderr.strip().splitlines()
        raise PublishError(f"minisign could not sign {package}: {why[-1] if why else 'no reason given'}")
    return package + SIGNATURE_SUFFIX


def same_file(a, b):
    """Whether `b` is a regular file (not a link) with the bytes of `a`."""
    try:
        if not stat.S_ISREG(os.lstat(b).st_mode):
            return False
        return filecmp.cmp(a, b, shallow=False)
    except OSError as e:
        raise PublishError(f"cannot read {b!r}: {e.strerror}")


# --- deltas ------------------------------------------------------------------------------


def digest(path):
    """The size and the BLAKE2b-256 hash (lowercase hex) of the file `path`."""
    h = hashlib.blake2b(digest_size=32)
    size = 0
    try:
        with open(path, "rb") as f:
            while block := f.read(1024 * 1024):
                h.update(block)
                size += len(block)
    except OSError as e:
        raise PublishError(f"cannot read {path!r}: {e.strerror}")
    return size, h.hexdigest()


def zstd_environment():
    # The tool also takes its level and threads from the environment; the
    # command line alone decides what it makes, so that the same trees give
    # the same patches.
    return {k: v for k, v in os.environ.items() if k not in ("ZSTD_CLEVEL", "ZSTD_NBTHREADS")}


def run_zstd(argv, **how):
    try:
        return subprocess.run(["zstd", *argv], env=zstd_environment(), **how)
    except OSError as e:
        raise PublishError(f"cannot run zstd: {e.strerror} (install the zstd package)")


def window_log(*sizes):
    """The window (log 2) that reaches over the whole of the larger file."""
    return min(MAX_WINDOW_LOG, max(MIN_WINDOW_LOG, max(sizes).bit_length()))


def make_patch(base, entry, patch):
    """The size of the patch that makes `entry` of the old file `base`, written to `patch`."""
    # Absolute paths: a relative one may begin with "-" and be taken for an option.
    done = run_zstd(["-q", f"-{PATCH_LEVEL}", f"--long={window_log(base.size, entry.size)}",
                     f"--patch-from={os.path.abspath(base.path)}", os.path.abspath(entry.path), "-o", patch],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        reason = done.stderr.strip().splitlines()[-1:] or [f"exit code {done.returncode}"]
        raise PublishError(f"zstd could not make a patch for {shown(entry.name)}: {reason[0]}")
    return os.path.getsize(patch)


def check_patch(base, patch, entry, size, result):
    """Refuses a patch that does not give back the file of `size` bytes and hash `result`: every client
    would refuse what it makes."""
    h = hashlib.blake2b(digest_size=32)
    got = 0
    argv = ["-d", "-q", "-c", f"--long={MAX_WINDOW_LOG}", f"--patch-from={os.path.abspath(base.path)}", patch]
    try:
        with subprocess.Popen(["zstd", *argv], env=zstd_environment(), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL) as p:
            while block := p.stdout.read(1024 * 1024):
                h.update(block)
                got += len(block)
    except OSError as e:
        raise PublishError(f"cannot run zstd: {e.strerror} (install the zstd package)")
    if p.returncode != 0 or got != size or h.hexdigest() != result:
        raise PublishError(f"the zstd tool's patch for {shown(entry.name)} does not give the file back")


class Delta:
    """A delta package for clients on `old`: what changed since, and how each file goes in."""

    def __init__(self, old, package, before, changed, removed):
        self.old, self.package = old, package
        self.before, self.changed, self.removed = before, changed, removed
        self.patched = []  # manifest records
        self.lines = []    # (how, bytes, name, note) for the publisher

    def write(self, path, patches, version, deflated):
        """Writes the package to `path` (its patches made in the folder `patches`); its size."""
        os.makedirs(patches)
        whole, added = {}, []
        for name, entry in self.changed.items():
            if entry.is_dir:
                whole[name] = entry
                continue
            base = self.before.get(name)
            if base is None or base.is_dir:
                note = "new"
            elif stat.S_IMODE(base.mode) != stat.S_IMODE(entry.mode):
                note = "mode changed"  # the manifest carries no mode: the entry does
            elif entry.size == 0:
                note = "empty"  # no patch is that small (and the tool cannot make one of nothing)
            else:
                patch = os.path.join(patches, f"{len(added)}.zst")
                patch_size = make_patch(base, entry, patch)
                if patch_size < deflated[name]:
                    stored = f"{DELTA_FOLDER}/patches/{len(added)}.zst"
                    base_size, base_hash = digest(base.path)
                    size, result = digest(entry.path)
                    check_patch(base, patch, entry, size, result)
                    self.patched.append({"path": name, "patch": stored, "base": base_hash, "base_size": base_size,
                                         "result": result, "size": size})
                    added.append((added_info(stored, zipfile.ZIP_STORED, patch_size), patch))
                    self.lines.append(("patched", patch_size, name, f"whole {deflated[name]}"))
                    continue
                os.unlink(patch)
                note = f"patch {patch_size}"
            whole[name] = entry
            self.lines.append(("whole", deflated[name], name, note))
        removed = []
        for name, entry in self.removed.items():
            size, file_hash = digest(entry.path)
            removed.append({"path": name, "hash": file_hash, "size": size})
            self.lines.append(("removed", None, name, None))
        if self.patched or removed:
            data = json.dumps({"format": DELTA_FORMAT, "from": self.old, "to": version, "patched": self.patched,
                               "removed": removed}, ensure_ascii=False, indent=2).encode("utf-8") + b"\n"
            added.insert(0, (added_info(DELTA_MANIFEST, zipfile.ZIP_DEFLATED, len(data)), data))
        return write_package(path, whole, added)

    def report(self, package_size):
        """What the publisher sees of the delta: each file, patched or whole, with its bytes, and the total."""
        out = [f"delta from {self.old}, file by file:"]
        for how, size, name, note in self.lines:
            bytes_text = f"{size:>12} bytes" if size is not None else " " * 18
            out.append(f"  {how:8} {bytes_text}  {shown(name)}" + (f"  ({note})" if note else ""))
        patched = [size for how, size, _, _ in self.lines if how == "patched"]
        whole = [size for how, size, _, _ in self.lines if how == "whole"]
        removed = sum(how == "removed" for how, _, _, _ in self.lines)
        out.append(f"  {'total':8} {sum(patched) + sum(whole):>12} bytes  {len(patched)} patched ({sum(patched)} "
                   f"bytes), {len(whole)} whole ({sum(whole)} bytes), {removed} removed; the package is "
                   f"{package_size} bytes")
        return "\n".join(out)


# --- checks of the input ----------------------------------------------------------------


def check_version(version, what="version"):
    if len(version.encode("utf-8")) > MAX_VERSION_BYTES:
        raise PublishError(f"{what} {version!r} is longer than {MAX_VERSION_BYTES} bytes")
    if not VERSION_PATTERN.fullmatch(version):
        raise PublishError(f"{what} {version!r} cannot name a folder, a file and a token of the signature: "
                           "use letters, digits and . _ + - only, not starting with a dot")


def check_key(path):
    """A minisign secret key file; the tool itself asks for its password."""
    try:
        with open(path, "rb") as f:
            lines = f.read(4096).decode("ascii").splitlines()
        raw = base64.b64decode(lines[1].strip(), validate=True)
    except OSError as e:
        raise PublishError(f"cannot read the key {path!r}: {e.strerror}")
    except (UnicodeDecodeError, IndexError, ValueError):
        raise PublishError(f"the key {path!r} is no minisign secret key")
    if len(raw) != 158 or raw[:2] != b"Ed":
        raise PublishError(f"the key {path!r} is no minisign secret key")
    return raw[2:4] != b"\0\0"  # a key derivation names a password


def read_password(args):
    """The key's password, once for the whole release: from --password-file, --password-fd or the terminal."""
    if args.password_file is not None:
        try:
            with open(args.password_file, "rb") as f:
                data = f.read(MAX_PASSWORD + 1)
        except OSError as e:
            raise PublishError(f"cannot read --password-file {args.password_file!r}: {e.strerror}")
        return password_line(data, "--password-file")
    if args.password_fd is not None:
        try:
            with os.fdopen(args.password_fd, "rb", closefd=True) as f:
                data = f.read(MAX_PASSWORD + 1)
        except OSError as e:
            raise PublishError(f"cannot read --password-fd {args.password_fd}: {e.strerror}")
        return password_line(data, "--password-fd")
    try:
        with open("/dev/tty", "rb"):
            pass
    except OSError:
        raise PublishError("the key has a password and there is no terminal to ask it on: give it with "
                           "--password-file PATH or --password-fd N")
    # getpass asks on the terminal itself, with the echo off, whatever
    # became of the standard streams.
    return getpass.getpass(PASSWORD_PROMPT)


def password_line(data, where):
    if len(data) > MAX_PASSWORD:
        raise PublishError(f"{where}: the password is longer than {MAX_PASSWORD} bytes")
    line = data.split(b"\n", 1)[0].rstrip(b"\r")
    if not line:
        raise PublishError(f"{where}: no password in its first line")
    try:
        return line.decode("utf-8")
    except UnicodeDecodeError:
        raise PublishError(f"{where}: the password is not UTF-8")


def check_channel(channel):
    if not CHANNEL_PATTERN.fullmatch(channel):
        raise PublishError(f"--channel {channel!r}: use lower-case letters, digits and - only, at most 32")


def channel_folder(releases, channel):
    check_channel(channel)
    return releases if channel == DEFAULT_CHANNEL else os.path.join(releases, channel)


def parse_previous(text, version):
    tree, sep, old = text.rpartition(":")
    if not sep or not tree:
        raise PublishError(f"--previous {text!r} must be OLD_TREE:OLD_VERSION")
    check_version(old, "previous version")
    if old == version:
        raise PublishError(f"--previous {text!r} names the version being published")
    return tree, old


# --- commands ----------------------------------------------------------------------------


def keygen(args):
    os.makedirs(args.dir, exist_ok=True)
    secret, public = os.path.join(args.dir, SECRET_KEY), os.path.join(args.dir, PUBLIC_KEY)
    for path in (secret, public):
        if os.path.exists(path):
            raise PublishError(f"{path} exists already; a new key would lock out every installation that pins "
                               "the old one")
    argv = ["minisign", "-G", "-p", public, "-s", secret] + (["-W"] if args.no_password else [])
    try:
        done = subprocess.run(argv, stdout=subprocess.DEVNULL)
    except OSError as e:
        raise PublishError(f"cannot run minisign: {e.strerror} (install the minisign package)")
    if done.returncode != 0:
        raise PublishError("minisign could not make the key pair")
    with open(public) as f:
        key = f.read().splitlines()[1].strip()
    print(f"secret key: {secret} (keep it offline: it signs releases)")
    print(f"public key: {public}")
    print("pin it in the update.cfg you ship:")
    print("[SECURITY]")
    print(f"PUBLIC_KEY={key}")
    return 0


def release(args):
    version, name = args.version, args.name
    check_version(version)
    if not NAME_PATTERN.fullmatch(name):
        raise PublishError(f"--name {name!r}: use letters, digits and . _ + - only")
    previous = [parse_previous(p, version) for p in args.previous]
    if len({old for _, old in previous}) != len(previous):
        raise PublishError("--previous names a version twice")
    encrypted = check_key(args.key)
    folder = channel_folder(args.releases, args.channel)
    if args.rollout is not None and not 0 <= args.rollout <= 100:
        raise PublishError("--rollout must be a percentage, 0 to 100")
    for path in (args.releases, folder):
        if os.path.exists(path) and not os.path.isdir(path):
            raise PublishError(f"the releases folder {path!r} is not a folder")
    new = scan(args.folder)
    full = f"{name}-{version}.zip"
    deltas = []
    for tree, old in previous:
        before = scan(tree)
        deltas.append(Delta(old, f"{name}-{version}-from-{old}.zip", before, changed_since(new, before),
                            removed_since(new, before)))
    refused = refused_names(new, full)
    for delta in deltas:
        refused += [line for line in refused_names(delta.changed, delta.package) + refused_in_delta(
            delta.changed, delta.removed, delta.old) if line not in refused]
    if refused:
        raise PublishError(f"the updater would refuse these names of {args.folder!r}, so nothing was written:\n  "
                           + "\n  ".join(refused))

    created = not os.path.exists(folder)
    timestamp = int(time.time())
    work = make_work_folder(folder)
    done = False
    try:
        password = read_password(args) if encrypted else None
        manifest, made = pack_and_sign(args, work, full, new, deltas, timestamp, password)
        if args.rollout is not None:
            write_json(os.path.join(work, ROLLOUT), {"version": version, "percent": args.rollout, "halted": False})
        # Packing and signing (which may wait for a password) keep no other
        # publish waiting; from the look at what is out to the new manifest,
        # one publish at a time.
        with releases_lock(folder):
            put_in_place(folder, work, manifest, made, staged=args.rollout is not None)
        done = True
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if created and not done:
            try:
                os.rmdir(folder)  # only while empty: another publish may have begun in it
            except OSError:
                pass
    print(f"published {version} in {folder}" + (f" (channel {args.channel})" if args.channel != DEFAULT_CHANNEL
                                                 else "") + ":")
    if args.rollout is not None:
        print(f"  offered to {args.rollout}% of the installations (buckets 0-{args.rollout - 1})" if args.rollout
              else "  offered to no installation yet (rollout at 0%)")
    print(f"  {full:40} {manifest['size']:>12} bytes  (full package)")
    for old, delta in manifest["deltas"].items():
        print(f"  {delta['package']:40} {delta['size']:>12} bytes  (for clients on {old}"
              f"{', with patches' if delta['patches'] else ''})")
    for delta in deltas:
        if delta.old in manifest["deltas"]:
            print(delta.report(manifest["deltas"][delta.old]["size"]))
    return 0


def make_work_folder(releases):
    """A folder of this run's own inside the releases folder, so its files can be linked in."""
    for _ in range(10):
        try:
            os.makedirs(releases, exist_ok=True)
            return tempfile.mkdtemp(prefix=".publish-", dir=releases)
        except FileNotFoundError:
            continue  # a failed publish took the folder away while it was empty
        except OSError as e:
            raise PublishError(f"cannot make a work folder in {releases!r}: {e.strerror}")
    raise PublishError(f"cannot make a work folder in {releases!r}: it keeps disappearing")


def pack_and_sign(args, work, full, new, deltas, timestamp, password):
    """The packages and signatures in `work`, the manifest that names them, and the packages' names."""
    version = args.version
    size = write_package(os.path.join(work, full), new)
    manifest = {"version": version, "package": full, "size": size,
                "signature": sign(args.key, os.path.join(work, full), version, timestamp, password=password),
                "time": args.time if args.time is not None else time.strftime("%Y-%m-%d", time.gmtime()),
                "content": args.content, "deltas": {}}
    made = [full]
    with zipfile.ZipFile(os.path.join(work, full)) as z:
        deflated = {info.filename: info.compress_size for info in z.infolist()}
    for index, delta in enumerate(deltas):
        old = delta.old
        if not delta.changed and not delta.removed:
            print(f"no delta from {old}: nothing changed since it; its clients get the full package")
            continue
        delta_size = delta.write(os.path.join(work, delta.package), os.path.join(work, f"patches-{index}"),
                                 version, deflated)
        if delta_size >= size:
            print(f"no delta from {old}: it would not be smaller than the full package, which its clients get")
            continue
        manifest["deltas"][old] = {"package": delta.package, "size": delta_size, "signature": sign(
            args.key, os.path.join(work, delta.package), version, timestamp, base=old, password=password),
            "patches": bool(delta.patched)}
        made.append(delta.package)
    with open(os.path.join(work, MANIFEST), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False, indent=2)
        f.write("\n")
    for file in made + [p + SIGNATURE_SUFFIX for p in made] + [MANIFEST]:
        with open(os.path.join(work, file), "rb") as f:
            os.fsync(f.fileno())
    return manifest, made


@contextlib.contextmanager
def releases_lock(releases):
    # The kernel drops the lock with its last descriptor, so a killed publish
    # leaves a lock file behind but never a held lock. The file stays: a
    # publish waiting on it would otherwise lock a file nobody else uses.
    try:
        fd = os.open(os.path.join(releases, LOCK_FILE), os.O_RDONLY | os.O_CREAT | os.O_CLOEXEC, 0o644)
    except OSError as e:
        raise PublishError(f"cannot open {LOCK_FILE} in {releases!r}: {e.strerror}")
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"waiting for another publish into {releases} to end", flush=True)
            fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def put_in_place(releases, work, manifest, made, staged=False):
    """Links the packages of `work` into `releases`, then their signatures, then the rollout state when
    `staged`, then the manifest."""
    # A package that is out already never changes: caches keep it for a year,
    # and downloads of it may be under way. The same bytes again stay as they
    # are (their ETag and Last-Modified too, so resumed downloads go on).
    for package in made:
        target = os.path.join(releases, package)
        if os.path.lexists(target) and not same_file(os.path.join(work, package), target):
            raise PublishError(f"{target} exists with other content; a published version never changes: "
                               "publish a new version")
    linked = []
    try:
        for package in made:
            try:
                os.link(os.path.join(work, package), os.path.join(releases, package))
                linked.append(package)
            except FileExistsError:
                pass  # the same bytes, as seen above under the lock
            except OSError as e:
                raise PublishError(f"cannot link {package} into {releases!r}: {e.strerror} (the releases folder "
                                   "must be on a file system with hard links)")
        # Each package in the folder now holds this run's bytes, so this run's
        # signature is valid for it and replaces one made before: signing a
        # version again (with a new key, say) renews its signatures, and a
        # client holding the old one still verifies the same bytes with it.
        for package in made:
            os.replace(os.path.join(work, package + SIGNATURE_SUFFIX),
                       os.path.join(releases, package + SIGNATURE_SUFFIX))
        # The rollout state names its version, so it holds this release back
        # before the manifest offers it, and one left from an earlier release
        # holds nothing back.
        if staged:
            os.replace(os.path.join(work, ROLLOUT), os.path.join(releases, ROLLOUT))
        os.replace(os.path.join(work, MANIFEST), os.path.join(releases, MANIFEST))
    except BaseException:
        for file in linked + [p + SIGNATURE_SUFFIX for p in linked]:
            try:
                os.unlink(os.path.join(releases, file))  # nobody was told of it
            except OSError:
                pass
        raise
    if not staged:
        try:
            os.unlink(os.path.join(releases, ROLLOUT))
        except FileNotFoundError:
            pass
    sync_folder(releases)


def write_json(path, obj):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(obj, f, ensure_ascii=False, indent=2)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())


def rollout(args):
    """Changes the rollout of the release out in the channel: one atomic replacement of rollout.json."""
    folder = channel_folder(args.releases, args.channel)
    if args.percent is not None and not 0 <= args.percent <= 100:
        raise PublishError("--percent must be a percentage, 0 to 100")
    if not os.path.isfile(os.path.join(folder, MANIFEST)):
        raise PublishError(f"no release is published in {folder!r}")
    with releases_lock(folder):
        try:
            with open(os.path.join(folder, MANIFEST), "rb") as f:
                version = json.loads(f.read().decode("utf-8"))["version"]
        except (OSError, ValueError, KeyError, TypeError) as e:
            raise PublishError(f"cannot read {MANIFEST} in {folder!r}: {e}")
        state = {"version": version, "percent": 100, "halted": False}  # a release without rollout goes to all
        try:
            with open(os.path.join(folder, ROLLOUT), "rb") as f:
                before = json.loads(f.read().decode("utf-8"))
            if isinstance(before, dict) and before.get("version") == version:
                state.update(percent=before.get("percent", 100), halted=before.get("halted", False))
        except FileNotFoundError:
            pass
        except (OSError, ValueError) as e:
            print(f"{ROLLOUT} could not be read ({e}); it is written anew", file=sys.stderr)
        if args.percent is not None:
            state["percent"] = args.percent
        if args.halt:
            state["halted"] = True
        if args.resume:
            state["halted"] = False
        fd, temporary = tempfile.mkstemp(prefix=".rollout-", dir=folder)
        os.close(fd)
        try:
            write_json(temporary, state)
            os.chmod(temporary, 0o644)
            os.replace(temporary, os.path.join(folder, ROLLOUT))
        except BaseException:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            raise
        sync_folder(folder)
    how = "halted: offered to no installation" if state["halted"] else (
        f"offered to {state['percent']}% of the installations")
    print(f"{version} in {folder}: {how} (rollout at {state['percent']}%)")
    return 0


def sync_folder(path):
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(fd)
    except OSError:
        pass
    finally:
        os.close(fd)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    k = commands.add_parser("keygen", help="make a key pair for signing releases")
    k.add_argument("--dir", required=True, help="folder for minisign.key and minisign.pub")
    k.add_argument("--no-password", action="store_true", help="leave the secret key unencrypted (for tests)")
    r = commands.add_parser("release", help="pack, sign and publish a release")
    r.add_argument("--folder", required=True, help="the program folder of the new version")
    r.add_argument("--version", required=True, help="the new version (at most 15 bytes)")
    r.add_argument("--releases", required=True, help="the update service's releases folder")
    r.add_argument("--key", required=True, help="the minisign secret key")
    r.add_argument("--previous", action="append", default=[], metavar="OLD_TREE:OLD_VERSION",
                   help="make a delta package for clients on OLD_VERSION, whose program folder is OLD_TREE")
    r.add_argument("--name", default="norvane", help="the packages' name before the version (default: norvane)")
    r.add_argument("--time", help="the release date passed on to the updater (default: today)")
    r.add_argument("--content", default="", help="what is new, passed on to the updater")
    r.add_argument("--channel", default=DEFAULT_CHANNEL, help=f"the channel (default: {DEFAULT_CHANNEL}, the "
                   "releases folder itself)")
    r.add_argument("--rollout", type=int, metavar="PERCENT",
                   help="offer the release only to this percentage of the installations (their buckets below it)")
    password = r.add_mutually_exclusive_group()
    password.add_argument("--password-file", metavar="PATH", help="read the key's password from the first line of "
                          "this file (for pipelines; never give it on the command line)")
    password.add_argument("--password-fd", type=int, metavar="N", help="read the key's password from the inherited "
                          "descriptor N, up to its first newline or its end")
    o = commands.add_parser("rollout", help="widen, halt or resume the staged rollout of the published release")
    o.add_argument("--releases", required=True, help="the update service's releases folder")
    o.add_argument("--channel", default=DEFAULT_CHANNEL, help=f"the channel (default: {DEFAULT_CHANNEL})")
    change = o.add_mutually_exclusive_group(required=True)
    change.add_argument("--percent", type=int, help="offer it to this percentage of the installations")
    change.add_argument("--halt", action="store_true", help="stop offering it, at once")
    change.add_argument("--resume", action="store_true", help="offer it again, to the percentage it had")
    args = parser.parse_args(argv)
    try:
        return {"keygen": keygen, "release": release, "rollout": rollout}[args.command](args)
    except PublishError as e:
        print(f"publish.py: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
