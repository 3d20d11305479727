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
      DIR/norvane-V-from-OLD_VERSION.zip of the files that are new or changed
      since that version; signs each with minisign (trusted comment
      "timestamp:<now> file:<package> version:V") and writes DIR/release.json
      last, in one atomic step, so the service never sees half a release.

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


def write_package(path, entries):
    with zipfile.ZipFile(path, "w") as z:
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


def sign(key, path, version, timestamp):
    package = os.path.basename(path)
    comment = f"timestamp:{timestamp} file:{package} version:{version}"
    try:
        done = subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", path + SIGNATURE_SUFFIX, "-t", comment],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    except OSError as e:
        raise PublishError(f"cannot run minisign: {e.strerror} (install the minisign package)")
    if done.returncode != 0:
        raise PublishError(f"minisign could not sign {package}: {done.stderr.strip()}")
    return package + SIGNATURE_SUFFIX


def same_file(a, b):
    """Whether `b` is a regular file (not a link) with the bytes of `a`."""
    try:
        if not stat.S_ISREG(os.lstat(b).st_mode):
            return False
        return filecmp.cmp(a, b, shallow=False)
    except OSError as e:
        raise PublishError(f"cannot read {b!r}: {e.strerror}")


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
    check_key(args.key)
    if os.path.exists(args.releases) and not os.path.isdir(args.releases):
        raise PublishError(f"the releases folder {args.releases!r} is not a folder")
    new = scan(args.folder)
    full = f"{name}-{version}.zip"
    deltas = [(old, f"{name}-{version}-from-{old}.zip", changed_since(new, scan(tree))) for tree, old in previous]
    refused = refused_names(new, full)
    for _, delta, changed in deltas:
        refused += [line for line in refused_names(changed, delta) if line not in refused]
    if refused:
        raise PublishError(f"the updater would refuse these names of {args.folder!r}, so nothing was written:\n  "
                           + "\n  ".join(refused))

    created = not os.path.exists(args.releases)
    timestamp = int(time.time())
    work = make_work_folder(args.releases)
    done = False
    try:
        manifest, made = pack_and_sign(args, work, full, new, deltas, timestamp)
        # Packing and signing (which may wait for a password) keep no other
        # publish waiting; from the look at what is out to the new manifest,
        # one publish at a time.
        with releases_lock(args.releases):
            put_in_place(args.releases, work, manifest, made)
        done = True
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if created and not done:
            try:
                os.rmdir(args.releases)  # only while empty: another publish may have begun in it
            except OSError:
                pass
    print(f"published {version} in {args.releases}:")
    print(f"  {full:40} {manifest['size']:>12} bytes  (full package)")
    for old, delta in manifest["deltas"].items():
        print(f"  {delta['package']:40} {delta['size']:>12} bytes  (for clients on {old})")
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


def pack_and_sign(args, work, full, new, deltas, timestamp):
    """The packages and signatures in `work`, the manifest that names them, and the packages' names."""
    version = args.version
    size = write_package(os.path.join(work, full), new)
    manifest = {"version": version, "package": full, "size": size,
                "signature": sign(args.key, os.path.join(work, full), version, timestamp),
                "time": args.time if args.time is not None else time.strftime("%Y-%m-%d", time.gmtime()),
                "content": args.content, "deltas": {}}
    made = [full]
    for old, delta, changed in deltas:
        if not changed:
            print(f"no delta from {old}: nothing changed since it; its clients get the full package")
            continue
        delta_size = write_package(os.path.join(work, delta), changed)
        if delta_size >= size:
            print(f"no delta from {old}: it would not be smaller than the full package, which its clients get")
            continue
        manifest["deltas"][old] = {"package": delta, "size": delta_size, "signature": sign(
            args.key, os.path.join(work, delta), version, timestamp)}
        made.append(delta)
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


def put_in_place(releases, work, manifest, made):
    """Links the packages of `work` into `releases`, then their signatures, then the manifest."""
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
        os.replace(os.path.join(work, MANIFEST), os.path.join(releases, MANIFEST))
    except BaseException:
        for file in linked + [p + SIGNATURE_SUFFIX for p in linked]:
            try:
                os.unlink(os.path.join(releases, file))  # nobody was told of it
            except OSError:
                pass
        raise
    sync_folder(releases)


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
    args = parser.parse_args(argv)
    try:
        return keygen(args) if args.command == "keygen" else release(args)
    except PublishError as e:
        print(f"publish.py: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
