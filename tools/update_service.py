#!/usr/bin/env python3
"""The update service for Norvane's updater.

Serves one folder of releases, as tools/publish.py writes it:

  RELEASES/release.json
      {"version": "1.2.0", "package": "norvane-1.2.0.zip", "size": 4194304,
       "signature": "norvane-1.2.0.zip.minisig",
       "time": "2024-05-01", "content": "What is new",
       "deltas": {"1.1.0": {"package": "norvane-1.2.0-from-1.1.0.zip",
                            "size": 52311,
                            "signature": "norvane-1.2.0-from-1.1.0.zip.minisig",
                            "patches": true}}}
  RELEASES/norvane-1.2.0.zip (+ .minisig), RELEASES/norvane-1.2.0-from-1.1.0.zip (+ .minisig)

"version" and "package" are required; "size" may be given and must then match
the package file; "time" and "content" are passed on to the updater as they
are. "signature" names the package's minisign signature file (default: the
package's name + ".minisig", when that file exists); its text is passed on as
the reply's "signature". "deltas" maps an installed version to a smaller
package that holds only what changed since it, with the same members and
"patches": true when it holds patches, which only updaters that send
"X-Updater-Patches: zstd" with the check can apply (others get the full
package; a delta without "patches" holds whole files only). The manifest is
read anew for every request, so a release is published by copying its
packages in and then replacing release.json.

  POST PREFIX/api/check/          body "ver=<installed version>"; answers
                                  {"result", "isupdate", "new_ver", "size",
                                   "url", "time", "content"[, "signature"]};
                                  "isupdate" is true when the posted version
                                  differs from the latest; a client whose
                                  version has a delta it can apply gets the
                                  delta package, and with it the full one's
                                  "full_url", "full_size" and
                                  "full_signature" while the reply stays
                                  within the updater's 5120 bytes
  GET  PREFIX/packages/<name>     a package (any *.zip directly inside the
                                  releases folder, so downloads of a release
                                  just replaced still complete, and the
                                  packages the manifest names), with
                                  Content-Length, ETag, Last-Modified, HEAD,
                                  single byte ranges (206, If-Range) and
                                  long-lived caching headers

Channels: a check with "X-Updater-Channel: NAME" (lower-case letters,
digits and "-", at most 32) is answered from RELEASES/NAME/, laid out as the
releases folder itself; without the header (or with "stable") from the
releases folder. A malformed name is refused ({"result": false}), a channel
that has no folder answers as when nothing is published. Its packages are
PREFIX/packages/NAME/<name>.

Staged rollouts: rollout.json beside release.json, {"version": V,
"percent": P, "halted": false}, holds release V back from every client but
those whose "X-Updater-Bucket" (0-99; missing or malformed: 99) is below P,
and from all while halted. A client held back gets the answer of one already
on the release: "isupdate" false. A rollout.json of another version is left
aside (the release goes to all); one that cannot be read holds the release
back from all.

  POST PREFIX/api/report/         a run's outcome, form-encoded or JSON
                                  (see REPORT_FIELDS), recorded
  GET  PREFIX/status              the release dashboard, behind a token

Checks and reports are recorded (see records.py): in RELEASES/.records.sqlite
by default, in PostgreSQL with --database postgresql://..., not at all with
--database off.

The service is a WSGI application (make_app). Run as a program it serves on
the standard library's HTTP server, on 127.0.0.1 (or --bind) on --port or a
free port, and prints the port as its first line of output; a connection that
stays silent for --timeout seconds is dropped. Under gunicorn:

  gunicorn -w 2 -b 127.0.0.1:8001 --chdir tools \\
      'update_service:make_app(releases="/srv/norvane/releases", prefix="/norvane")'

with the packages served by the web server in front (see the README).
"""
import argparse
import base64
import binascii
import email.utils
import hmac
import http.server
import json
import os
import re
import socketserver
import ssl
import stat
import sys
import time
import urllib.parse

import dashboard
import records

MANIFEST = "release.json"
ROLLOUT = "rollout.json"
DEFAULT_CHANNEL = "stable"
CHANNEL_PATTERN = re.compile(r"[a-z0-9][a-z0-9-]{0,31}")
LAST_BUCKET = 99
# A report is a few short fields; anything longer is no report of ours.
MAX_REPORT_BODY = 2048
MAX_DETAIL = 200
STEP_PATTERN = re.compile(r"[a-z0-9_-]{1,32}")
MAX_RECORDED_VERSION = 32
SIGNATURE_SUFFIX = ".minisig"
# The updater keeps the version in 15 bytes and the URL in 511, names a folder
# after the version, and reads at most 5120 bytes of reply.
MAX_VERSION_BYTES = 15
MAX_URL_BYTES = 511
MAX_REPLY_BYTES = 5119
MAX_SIGNATURE_BYTES = 4096
MAX_CHECK_BODY = 64 * 1024
MAX_PACKAGE_BYTES = 2**31 - 1
# Numbers in request headers are ASCII digits only (int() and str.isdigit()
# take other scripts' digits, signs and "_" too). One of more than 18 digits
# is read as 10**18, past any package or body, so no long number is converted.
MAX_HEADER_DIGITS = 18
# Dates in request headers: the longest form is 29 characters.
MAX_HEADER_DATE = 64
# Seconds a connection of the standard library's server may stay silent, in a
# request or between requests, before it is dropped: slow clients must not
# keep a thread each for ever.
DEFAULT_TIMEOUT = 30
FORBIDDEN_IN_VERSION = set('/\\:') | {chr(c) for c in range(32)} | {"\x7f"}
# Package names never change their content (each names its version), so any
# cache may keep them for a year.
PACKAGE_CACHE_CONTROL = "public, max-age=31536000, immutable"
# Characters left as they are in package URLs: the updater names the stored
# file after the URL's last segment without decoding it, and that name must
# equal the one the signature's trusted comment carries.
URL_SAFE = "+-._~!$&'()*,;=@"


class ReleaseError(Exception):
    pass


def is_text(value):
    """A string that UTF-8 can carry (JSON lets through lone surrogates, which it cannot)."""
    if not isinstance(value, str):
        return False
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        return False
    return True


def is_package_name(name):
    return (is_text(name) and name != "" and os.path.basename(name) == name and name not in (".", "..")
            and "\\" not in name and "\x00" not in name)


def header_number(text):
    """The number `text` holds as ASCII digits (at most 10**18), or None."""
    if not text or not all("0" <= c <= "9" for c in text):
        return None
    digits = text.lstrip("0")
    return int(digits or "0") if len(digits) <= MAX_HEADER_DIGITS else 10**MAX_HEADER_DIGITS


def read_package(folder, entry, where):
    """The package, its size and its signature text as `entry` names them."""
    package = entry.get("package")
    if not is_package_name(package):
        raise ReleaseError(f"{where}: package {package!r} must be a file name inside the releases folder")
    path = os.path.join(folder, package)
    try:
        size = os.path.getsize(path)
    except OSError as e:
        raise ReleaseError(f"{where}: cannot read package {package!r}: {e}")
    if "size" in entry and entry["size"] != size:
        raise ReleaseError(f"{where}: size {entry['size']!r} differs from the package's {size} bytes")
    if size > MAX_PACKAGE_BYTES:
        raise ReleaseError(f"{where}: packages are limited to {MAX_PACKAGE_BYTES} bytes")
    signature = entry.get("signature")
    if signature is None:
        signature = package + SIGNATURE_SUFFIX
        required = False
    else:
        required = True
        if not is_package_name(signature):
            raise ReleaseError(f"{where}: signature {signature!r} must be a file name inside the releases folder")
    text = None
    try:
        with open(os.path.join(folder, signature), "rb") as f:
            raw = f.read(MAX_SIGNATURE_BYTES + 1)
        if len(raw) > MAX_SIGNATURE_BYTES:
            raise ReleaseError(f"{where}: signature {signature!r} is longer than {MAX_SIGNATURE_BYTES} bytes")
        text = raw.decode("utf-8")
    except FileNotFoundError:
        if required:
            raise ReleaseError(f"{where}: signature file {signature!r} is missing")
    except (OSError, UnicodeDecodeError) as e:
        raise ReleaseError(f"{where}: cannot read signature {signature!r}: {e}")
    return {"package": package, "size": size, "signature": text}


def read_manifest(folder):
    """The object release.json holds."""
    try:
        with open(os.path.join(folder, MANIFEST), "rb") as f:
            manifest = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError, RecursionError) as e:
        raise ReleaseError(f"cannot read {MANIFEST}: {e}")
    if not isinstance(manifest, dict):
        raise ReleaseError(f"{MANIFEST} must hold one object")
    return manifest


def passed_on(manifest, name):
    """The text of "time" or "content": a string or a number, "" when left out."""
    value = manifest.get(name)
    if value is None:
        return ""
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return str(value)
    if not is_text(value):
        raise ReleaseError(f'"{name}" in {MANIFEST} must be text')
    return value


def load_release(folder):
    manifest = read_manifest(folder)
    version = manifest.get("version")
    if not is_text(version) or not is_text(manifest.get("package")):
        raise ReleaseError(f'{MANIFEST} must name "version" and "package" as strings that UTF-8 can carry')
    if (version == "" or len(version.encode("utf-8")) > MAX_VERSION_BYTES or version in (".", "..")
            or any(c in FORBIDDEN_IN_VERSION for c in version)):
        raise ReleaseError(f"version {version!r} cannot name a folder of at most {MAX_VERSION_BYTES} bytes")
    release = read_package(folder, manifest, MANIFEST)
    release.update(version=version, time=passed_on(manifest, "time"), content=passed_on(manifest, "content"))
    deltas = manifest.get("deltas", {})
    if not isinstance(deltas, dict):
        raise ReleaseError(f'"deltas" in {MANIFEST} must be an object of installed version -> package')
    # A delta is checked only when a client asks for it: one broken delta must
    # not take the release down for everybody.
    release["deltas"] = deltas
    return release


def takes_patches(environ):
    """Whether the client said it applies zstd patches (X-Updater-Patches: zstd, among other tokens)."""
    value = environ.get("HTTP_X_UPDATER_PATCHES", "")
    return "zstd" in (token.strip().lower() for token in value.split(","))


def channel_of(environ):
    """The channel the check names (the default one without the header), or None for a malformed name."""
    value = environ.get("HTTP_X_UPDATER_CHANNEL")
    if value is None or value.strip() == "":
        return DEFAULT_CHANNEL
    value = value.strip()
    return value if CHANNEL_PATTERN.fullmatch(value) else None


def bucket_of(environ):
    """The client's rollout bucket, 0-99; the last one when it sends none or nonsense."""
    number = header_number(environ.get("HTTP_X_UPDATER_BUCKET", "").strip())
    return number if number is not None and number <= LAST_BUCKET else LAST_BUCKET


def channel_folder(releases, channel):
    return releases if channel == DEFAULT_CHANNEL else os.path.join(releases, channel)


def read_rollout(folder, version):
    """(percent, halted) of a staged rollout of `version`, or None when it goes to everyone."""
    try:
        with open(os.path.join(folder, ROLLOUT), "rb") as f:
            state = json.loads(f.read(4096).decode("utf-8"))
    except FileNotFoundError:
        return None
    except (OSError, ValueError, RecursionError) as e:
        raise ReleaseError(f"cannot read {ROLLOUT}: {e}")
    if not isinstance(state, dict):
        raise ReleaseError(f"{ROLLOUT} must hold one object")
    if state.get("version") != version:
        return None  # left from an earlier release
    percent, halted = state.get("percent"), state.get("halted", False)
    if (not isinstance(percent, int) or isinstance(percent, bool) or not 0 <= percent <= 100
            or not isinstance(halted, bool)):
        raise ReleaseError(f'{ROLLOUT}: "percent" must be 0-100 and "halted" true or false')
    return percent, halted


def recorded_text(value, limit):
    """`value` cut to `limit` characters, control characters replaced, for the records."""
    return "".join("\ufffd" if ord(c) < 32 or ord(c) == 127 else c for c in value[:limit])


# The report's fields (form-encoded "code=2&step=download&detail=...&version=1.0"
# or a JSON object of the same names): "code" the run's exit code (ASCII
# digits, an optional "-"), "step" the step that failed or "ok" ([a-z0-9_-],
# at most 32), "detail" the error's text (optional, at most 200 characters,
# control characters replaced), "version" the version installed before the
# run and "new" the one the run installed (optional), both at most 15 bytes.
REPORT_FIELDS = ("code", "step", "detail", "version", "new")


def read_report(body, content_type):
    """The report's fields, or the reason it is refused (a fixed text: nothing of the body is repeated)."""
    if content_type.split(";")[0].strip().lower() == "application/json":
        try:
            fields = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError, RecursionError):
            return "the body is not JSON"
        if not isinstance(fields, dict):
            return "the body is not a JSON object"
        fields = {k: str(v) if isinstance(v, int) and not isinstance(v, bool) else v for k, v in fields.items()}
    else:
        try:
            text = body.decode("ascii")
        except UnicodeDecodeError:
            return "the form is not ASCII (encode the values)"
        fields = {}
        try:
            for pair in text.split("&"):
                name, _, value = pair.partition("=")
                if name:
                    fields.setdefault(urllib.parse.unquote_plus(name, errors="strict"),
                                      urllib.parse.unquote_plus(value, errors="strict"))
        except UnicodeDecodeError:
            return "the form's values are not UTF-8"
    if any(not isinstance(fields.get(k, ""), str) or not is_text(fields.get(k, "")) for k in REPORT_FIELDS):
        return "every field must be text"
    code = fields.get("code", "")
    digits = code[1:] if code.startswith("-") else code
    if not digits or len(digits) > 10 or not all("0" <= c <= "9" for c in digits) or abs(int(code)) >= 2**31:
        return 'the field "code" must be a whole number'
    step = fields.get("step", "")
    if not STEP_PATTERN.fullmatch(step):
        return 'the field "step" must be a word of a-z, 0-9, "_" and "-"'
    versions = []
    for name in ("version", "new"):
        value = fields.get(name, "")
        if len(value.encode("utf-8")) > MAX_VERSION_BYTES or any(c in FORBIDDEN_IN_VERSION for c in value):
            return f'the field "{name}" is no version'
        versions.append(value)
    if not versions[0]:
        return 'the field "version" is missing'
    detail = fields.get("detail", "")
    if len(detail) > MAX_DETAIL:
        return f'the field "detail" is longer than {MAX_DETAIL} characters'
    return {"code": int(code), "step": step, "detail": recorded_text(detail, MAX_DETAIL), "version": versions[0],
            "new": versions[1]}


def pick_package(folder, release, installed, patches, log):
    """The package for a client on `installed`: its delta when it has a sound one that it can apply
    (one with patches only when `patches`)."""
    entry = release["deltas"].get(installed)
    if installed == release["version"] or entry is None:
        return release
    if not isinstance(entry, dict):
        log(f"delta from {installed!r} is not an object; the full package is offered instead")
        return release
    # A delta of before this member holds whole files only.
    with_patches = entry.get("patches", False)
    if not isinstance(with_patches, bool):
        log(f'delta from {installed!r}: "patches" must be true or false; the full package is offered instead')
        return release
    if with_patches and not patches:
        return release  # an updater that cannot apply the patches would fail to install it
    try:
        return read_package(folder, entry, f"delta from {installed!r}")
    except ReleaseError as e:
        log(f"{e}; the full package is offered instead")
    return release


def reply_size(answer):
    """The bytes of the check's reply that holds `answer`, as reply() writes it."""
    return len(json.dumps(answer, ensure_ascii=False).encode("utf-8"))


def parse_form(body):
    # The updater sends its version as it is, without form encoding; a "+" in
    # a version is a plus, not a space. Percent escapes are still decoded for
    # clients that encode.
    form = {}
    for pair in body.decode("utf-8", "replace").split("&"):
        name, _, value = pair.partition("=")
        form.setdefault(urllib.parse.unquote(name), urllib.parse.unquote(value))
    return form


# --- package validators ----------------------------------------------------------


def entity_tag(st):
    return '"%x-%x"' % (st.st_mtime_ns, st.st_size)


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def parse_http_date(text):
    if len(text) > MAX_HEADER_DATE or not text.isascii():
        return None
    try:
        parsed = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError, OverflowError):
        return None  # a date out of any calendar's range too
    if parsed is None or parsed.tzinfo is None:
        return None
    return int(parsed.timestamp())


def tag_matches(header, etag, weak):
    """Whether the list of entity tags in `header` holds `etag`."""
    for candidate in header.split(","):
        candidate = candidate.strip()
        if candidate == "*":
            return True
        if candidate.startswith("W/"):
            if not weak:
                continue
            candidate = candidate[2:]
        if candidate == etag:
            return True
    return False


def byte_range(header, size):
    """(first, last) of a single "bytes=" range, "unsatisfiable", or None to send it all."""
    unit, _, ranges = header.partition("=")
    if unit.strip().lower() != "bytes" or "," in ranges:
        return None  # other units and several ranges: the whole package, as allowed
    first, dash, last = ranges.strip().partition("-")
    if not dash:
        return None
    if first == "":
        suffix = header_number(last)
        if suffix is None:
            return None
        if suffix == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - suffix), size - 1
    start = header_number(first)
    end = header_number(last) if last else None
    if start is None or (last and end is None):
        return None
    if end is not None and end < start:
        return None
    if start >= size:
        return "unsatisfiable"
    end = size - 1 if end is None else end
    return start, min(end, size - 1)


# --- the application ----------------------------------------------------------------


class UpdateService:
    """The WSGI application: the check and the packages of one releases folder."""

    def __init__(self, releases, prefix="", public_url="", rate=0, quiet=False, database=None, status_token=None):
        if prefix and (not prefix.startswith("/") or prefix.endswith("/")):
            raise ValueError('the prefix must start with "/" and not end with one')
        if not os.path.isdir(releases):
            raise ValueError(f"the releases folder {releases!r} does not exist")
        self.releases = releases
        self.prefix = prefix
        self.public_url = public_url.rstrip("/")
        self.rate = max(0, rate)
        self.quiet = quiet
        if database is None:
            database = os.path.join(releases, records.DEFAULT_FILE)
        self.recorder = None if database == "off" else records.Recorder(database, self.log_line)
        self.database = database
        self.status_token = status_token or None
        self.published_cache = {}  # folder -> (identity of its files, release and rollout, or the error)

    def published(self, folder):
        """The release published in `folder` and its rollout state, as load_release and read_rollout give them.

        Read again only when one of the files they come from changed (release.json, rollout.json,
        the package, its signature): publishing replaces each file whole, so a new release is seen by
        the next check, while the checks in between cost a few stats instead of reading and parsing."""
        def identity(name):
            try:
                st = os.stat(os.path.join(folder, name))
                return st.st_ino, st.st_mtime_ns, st.st_size, st.st_dev
            except OSError:
                return None
        cached = self.published_cache.get(folder)
        if cached is not None:
            names, key, value = cached
            if key == tuple(identity(name) for name in names):
                if isinstance(value, ReleaseError):
                    raise value
                return value
        # Each file's identity is taken before it is read: a file replaced meanwhile is read again
        # at the next check.
        names = [MANIFEST, ROLLOUT]
        try:
            manifest = read_manifest(folder)
            package, named = manifest.get("package"), manifest.get("signature")
            if is_package_name(package):
                names += [package, named if is_package_name(named) else package + SIGNATURE_SUFFIX]
        except ReleaseError:
            pass
        key = tuple(identity(name) for name in names)
        try:
            release = load_release(folder)
            value = release, read_rollout(folder, release["version"])
        except ReleaseError as e:
            value = e
        self.published_cache[folder] = (names, key, value)
        if isinstance(value, ReleaseError):
            raise value
        return value

    def __call__(self, environ, start_response):
        path = environ.get("PATH_INFO", "").encode("latin-1").decode("utf-8", "replace")
        method = environ["REQUEST_METHOD"]
        route = path[len(self.prefix):] if path.startswith(self.prefix + "/") else None
        if route == "/api/check/":
            if method != "POST":
                return self.reply(start_response, "405 Method Not Allowed", {"result": False, "error": "use POST"},
                                  [("Allow", "POST")])
            return self.check(environ, start_response)
        if route == "/api/report/":
            if method != "POST":
                return self.reply(start_response, "405 Method Not Allowed", {"result": False, "error": "use POST"},
                                  [("Allow", "POST")])
            return self.report(environ, start_response)
        if route == "/status" and method in ("GET", "HEAD"):
            return self.status(environ, start_response)
        if route is not None and route.startswith("/packages/") and method in ("GET", "HEAD"):
            return self.package(environ, start_response, route[len("/packages/"):])
        return self.reply(start_response, "404 Not Found", {"result": False, "error": "not found"})

    def log_line(self, message):
        if not self.quiet:
            sys.stderr.write(f"update service: {message}\n")
            sys.stderr.flush()

    def log(self, environ, message):
        if not self.quiet:
            environ["wsgi.errors"].write(f"update service: {message}\n")
            environ["wsgi.errors"].flush()

    @staticmethod
    def reply(start_response, status, obj, extra=()):
        body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        start_response(status, [("Content-Type", "application/json; charset=utf-8"),
                                ("Content-Length", str(len(body))), ("Cache-Control", "no-store"), *extra])
        return [body]

    def read_body(self, environ, limit):
        """The request body, or the status and error of its refusal."""
        length = header_number(environ.get("CONTENT_LENGTH") or "0")
        if length is None:
            return None, ("400 Bad Request", "bad Content-Length")
        if length > limit:
            return None, ("413 Content Too Large", "body too large")
        return environ["wsgi.input"].read(length) if length else b"", None

    def check(self, environ, start_response):
        body, refused = self.read_body(environ, MAX_CHECK_BODY)
        if refused:
            return self.reply(start_response, refused[0], {"result": False, "error": refused[1]})
        form = parse_form(body)
        if "ver" not in form:
            return self.reply(start_response, "200 OK", {"result": False, "error": 'the form field "ver" is missing'})
        channel = channel_of(environ)
        if channel is None:
            return self.reply(start_response, "200 OK", {"result": False, "error": "unknown channel"})
        folder = channel_folder(self.releases, channel)
        try:
            release, staged = self.published(folder)
        except ReleaseError as e:
            if channel == DEFAULT_CHANNEL or os.path.isdir(folder):
                self.log(environ, f"channel {channel}: {e}" if channel != DEFAULT_CHANNEL else str(e))
            return self.reply(start_response, "200 OK", {"result": False, "error": "no release is published"})
        bucket = bucket_of(environ)
        installed = form["ver"]
        wanted = installed != release["version"]
        # Held back by the rollout: the answer of a client already on the release.
        held_back = wanted and staged is not None and (staged[1] or bucket >= staged[0])
        if held_back:
            offered = release
        else:
            offered = pick_package(folder, release, installed, takes_patches(environ), lambda m: self.log(environ, m))
        url = self.package_url(environ, channel, offered["package"])
        if len(url.encode("utf-8")) > MAX_URL_BYTES:
            self.log(environ, f"package URL longer than {MAX_URL_BYTES} bytes: {url}")
            return self.reply(start_response, "200 OK", {"result": False, "error": "package URL too long"})
        answer = {
            "result": True,
            "isupdate": wanted and not held_back,
            "new_ver": release["version"],
            "size": offered["size"],
            "url": url,
            "time": release["time"],
            "content": release["content"],
        }
        if offered["signature"] is not None:
            answer["signature"] = offered["signature"]
        if offered is not release:
            # A delta that cannot be applied (the installed files differ from
            # the release it was made for) leaves the updater the full package.
            full = dict(answer, full_url=self.package_url(environ, channel, release["package"]),
                        full_size=release["size"])
            if release["signature"] is not None:
                full["full_signature"] = release["signature"]
            if (len(full["full_url"].encode("utf-8")) <= MAX_URL_BYTES
                    and reply_size(full) <= MAX_REPLY_BYTES):
                answer = full
        if reply_size(answer) > MAX_REPLY_BYTES:
            # The updater would read a cut reply as no update at all.
            self.log(environ, f"the reply would pass the updater's {MAX_REPLY_BYTES + 1} bytes; shorten \"content\"")
            return self.reply(start_response, "200 OK", {"result": False, "error": "reply too long"})
        if self.recorder is not None:
            self.recorder.add("checks", (records.today(), channel, recorded_text(installed, MAX_RECORDED_VERSION),
                                         bucket, release["version"] if answer["isupdate"] else ""))
        return self.reply(start_response, "200 OK", answer, [("Vary", "X-Updater-Patches")])

    def report(self, environ, start_response):
        """A run's outcome (REPORT_FIELDS), recorded once it holds up; nothing of it is sent back."""
        body, refused = self.read_body(environ, MAX_REPORT_BODY)
        if refused:
            return self.reply(start_response, refused[0], {"result": False, "error": refused[1]})
        channel = channel_of(environ)
        if channel is None or not os.path.isdir(channel_folder(self.releases, channel)):
            return self.reply(start_response, "400 Bad Request", {"result": False, "error": "unknown channel"})
        fields = read_report(body, environ.get("CONTENT_TYPE", ""))
        if isinstance(fields, str):
            return self.reply(start_response, "400 Bad Request", {"result": False, "error": fields})
        if self.recorder is not None:
            self.recorder.add("reports", (records.today(), channel, fields["version"], fields["new"], fields["code"],
                                          fields["step"], fields["detail"]))
        return self.reply(start_response, "200 OK", {"result": True})

    def authorised(self, environ):
        """Whether the request carries the dashboard's token (as "Bearer" or as the password of basic authentication)."""
        if self.status_token is None:
            return False
        scheme, _, value = environ.get("HTTP_AUTHORIZATION", "").strip().partition(" ")
        value = value.strip()
        if scheme.lower() == "basic":
            try:
                value = base64.b64decode(value, validate=True).decode("utf-8").partition(":")[2]
            except (binascii.Error, ValueError):
                return False
        elif scheme.lower() != "bearer":
            return False
        return hmac.compare_digest(value.encode("utf-8", "replace"), self.status_token.encode("utf-8"))

    def channels(self):
        """[(name, version or None, rollout state or None)] of every channel that has a folder."""
        names = [DEFAULT_CHANNEL]
        try:
            names += sorted(n for n in os.listdir(self.releases) if n != DEFAULT_CHANNEL and CHANNEL_PATTERN.fullmatch(n)
                            and os.path.isdir(os.path.join(self.releases, n)))
        except OSError:
            pass
        found = []
        for name in names:
            folder = channel_folder(self.releases, name)
            try:
                version = load_release(folder)["version"]
            except ReleaseError:
                found.append((name, None, None))
                continue
            try:
                state = read_rollout(folder, version)
            except ReleaseError:
                state = (0, True)  # as the check reads it: held back from all
            found.append((name, version, state))
        return found

    def status(self, environ, start_response):
        if not self.authorised(environ):
            body = "需要登录。\n".encode("utf-8")
            start_response("401 Unauthorized", [("Content-Type", "text/plain; charset=utf-8"),
                                                ("Content-Length", str(len(body))), ("Cache-Control", "no-store"),
                                                ("WWW-Authenticate", 'Basic realm="status", charset="UTF-8"')])
            return [body]
        summary = None
        if self.recorder is not None:
            self.recorder.flush(5)  # this process's latest checks are on the page
            try:
                store = records.open_store(self.database)
                try:
                    summary = records.summary(store)
                finally:
                    store.close()
            except Exception as e:
                self.log(environ, f"records cannot be read: {e}")
        body = dashboard.page(self.channels(), summary).encode("utf-8")
        start_response("200 OK", [("Content-Type", "text/html; charset=utf-8"), ("Content-Length", str(len(body))),
                                  ("Cache-Control", "no-store"), ("Content-Security-Policy", dashboard.CSP),
                                  ("X-Content-Type-Options", "nosniff"), ("Referrer-Policy", "no-referrer")])
        return [body] if environ["REQUEST_METHOD"] != "HEAD" else []

    def package_url(self, environ, channel, package):
        base = self.public_url
        if not base:
            host = environ.get("HTTP_HOST") or f"{environ['SERVER_NAME']}:{environ['SERVER_PORT']}"
            base = f"{environ.get('wsgi.url_scheme', 'http')}://{host}{self.prefix}"
        where = "" if channel == DEFAULT_CHANNEL else channel + "/"
        return f"{base}/packages/{where}{urllib.parse.quote(package, safe=URL_SAFE)}"

    def open_package(self, name):
        """The open package file `name` ("<package>" or "<channel>/<package>"), or None when refused or not there."""
        channel, slash, name = name.rpartition("/")
        if slash and (not CHANNEL_PATTERN.fullmatch(channel) or channel == DEFAULT_CHANNEL
                      or not os.path.isfile(os.path.join(self.releases, channel, MANIFEST))):
            return None  # only the folders of channels are served, never any other folder
        folder = channel_folder(self.releases, channel) if slash else self.releases
        if not is_package_name(name) or name.startswith(".") or name in (MANIFEST, ROLLOUT):
            return None
        if not name.endswith(".zip") and not self.named_in_manifest(folder, name):
            return None
        folder = os.path.realpath(folder)
        path = os.path.realpath(os.path.join(folder, name))
        if os.path.dirname(path) != folder:
            return None  # a link that leads out of the releases folder
        try:
            f = open(path, "rb")
        except OSError:
            return None
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            f.close()
            return None
        return f

    @staticmethod
    def named_in_manifest(folder, name):
        """Whether the current manifest names `name` as a package (of any file name)."""
        try:
            manifest = read_manifest(folder)
        except ReleaseError:
            return False
        deltas = manifest.get("deltas")
        return name == manifest.get("package") or (isinstance(deltas, dict) and any(
            isinstance(d, dict) and d.get("package") == name for d in deltas.values()))

    def package(self, environ, start_response, name):
        f = self.open_package(name)
        if f is None:
            body = b"no such package\n"
            start_response("404 Not Found", [("Content-Type", "text/plain"), ("Content-Length", str(len(body)))])
            return [body]
        try:
            st = os.fstat(f.fileno())
            size, etag, modified = st.st_size, entity_tag(st), int(st.st_mtime)
            headers = [("ETag", etag), ("Last-Modified", http_date(modified)), ("Cache-Control", PACKAGE_CACHE_CONTROL),
                       ("Accept-Ranges", "bytes")]
            if self.not_modified(environ, etag, modified):
                f.close()
                start_response("304 Not Modified", headers)
                return []
            span = None
            if "HTTP_RANGE" in environ and self.range_applies(environ.get("HTTP_IF_RANGE"), etag, modified):
                span = byte_range(environ["HTTP_RANGE"], size)
            if span == "unsatisfiable":
                f.close()
                start_response("416 Range Not Satisfiable", [("Content-Range", f"bytes */{size}"),
                                                             ("Content-Length", "0"), *headers])
                return []
            if span is None:
                status, first, count = "200 OK", 0, size
            else:
                status, first, count = "206 Partial Content", span[0], span[1] - span[0] + 1
                headers.append(("Content-Range", f"bytes {span[0]}-{span[1]}/{size}"))
            start_response(status, [("Content-Type", "application/zip"), ("Content-Length", str(count)), *headers])
            if environ["REQUEST_METHOD"] == "HEAD" or count == 0:
                f.close()
                return []
            f.seek(first)
            if self.rate:
                return throttled(f, count, self.rate)
            wrapper = environ.get("wsgi.file_wrapper")
            return wrapper(f, 64 * 1024) if wrapper else blocks(f, count)
        except BaseException:
            f.close()
            raise

    @staticmethod
    def not_modified(environ, etag, modified):
        if "HTTP_IF_NONE_MATCH" in environ:
            return tag_matches(environ["HTTP_IF_NONE_MATCH"], etag, weak=True)
        since = parse_http_date(environ.get("HTTP_IF_MODIFIED_SINCE", ""))
        return since is not None and modified <= since

    @staticmethod
    def range_applies(if_range, etag, modified):
        # A resumed download asks for the rest only if the file is still the
        # one it has the beginning of; otherwise it gets the whole new file.
        if if_range is None:
            return True
        if_range = if_range.strip()
        if if_range.startswith('"') or if_range.startswith("W/"):
            return tag_matches(if_range, etag, weak=False)
        return parse_http_date(if_range) == modified


def blocks(f, count):
    try:
        while count > 0:
            data = f.read(min(count, 64 * 1024))
            if not data:
                break
            count -= len(data)
            yield data
    finally:
        f.close()


def throttled(f, count, rate):
    # Blocks of a tenth of a second's worth, each sent on schedule.
    block = max(1, min(rate // 10, 64 * 1024))
    start = time.monotonic()
    sent = 0
    try:
        while sent < count:
            data = f.read(min(block, count - sent))
            if not data:
                break
            yield data
            sent += len(data)
            delay = start + sent / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
    finally:
        f.close()


def read_token(path):
    """The dashboard's token: the first line of the file `path`."""
    with open(path, encoding="utf-8") as f:
        token = f.readline().rstrip("\r\n")
    if len(token) < 16:
        raise ValueError(f"the token in {path!r} must have at least 16 characters")
    return token


def make_app(releases, prefix="", public_url="", database=None, status_token_file=None):
    """The application for a WSGI server (gunicorn and the like)."""
    token = read_token(status_token_file) if status_token_file else None
    return UpdateService(releases, prefix=prefix, public_url=public_url, database=database, status_token=token)


# --- the standard library's server --------------------------------------------------


class FileWrapper:
    """wsgi.file_wrapper: lets the server send the rest of the file with sendfile."""

    def __init__(self, filelike, blksize=64 * 1024):
        self.filelike = filelike
        self.blksize = blksize

    def __iter__(self):
        while True:
            data = self.filelike.read(self.blksize)
            if not data:
                return
            yield data

    def close(self):
        self.filelike.close()


class LimitedInput:
    """The request body, never read past its Content-Length."""

    def __init__(self, rfile, length):
        self.rfile, self.left = rfile, length
        self.broken = False  # the client stalled or went away in the body

    def read(self, size=-1):
        if size is None or size < 0 or size > self.left:
            size = self.left
        try:
            data = self.rfile.read(size) if size else b""
        except OSError:
            self.broken = True
            raise
        self.left -= len(data)
        return data


class Handler(http.server.BaseHTTPRequestHandler):
    """A small WSGI gateway: HTTP/1.1 with keep-alive, one thread a connection."""

    protocol_version = "HTTP/1.1"
    server_version = "UpdateService/2.0"

    def log_message(self, format, *args):
        if not self.server.quiet:
            super().log_message(format, *args)

    def log_request(self, code="-", size="-"):
        pass  # logged once the body is out, with the bytes really sent

    def setup(self):
        self.timeout = self.server.connection_timeout  # for each read and write of the connection
        if self.server.tls is not None:
            # The handshake runs at the first read, on the connection's own
            # thread and within its time-out.
            self.request.settimeout(self.timeout)
            self.request = self.server.tls.wrap_socket(self.request, server_side=True,
                                                       do_handshake_on_connect=False)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ssl.SSLError, OSError):
            pass  # a client that refused the certificate, or went

    def body_length(self):
        """The Content-Length, 0 without one, None when the body cannot be told apart from what follows."""
        if "Transfer-Encoding" in self.headers:
            return None  # chunked bodies are not read here
        values = {v.strip() for v in self.headers.get_all("Content-Length", [])}
        if not values:
            return 0
        return header_number(values.pop()) if len(values) == 1 else None

    def environ(self, length):
        url = urllib.parse.urlsplit(self.path)
        env = {
            "REQUEST_METHOD": self.command,
            "SCRIPT_NAME": "",
            "PATH_INFO": urllib.parse.unquote_to_bytes(url.path).decode("latin-1"),
            "QUERY_STRING": url.query,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(length),
            "SERVER_NAME": self.server.server_address[0],
            "SERVER_PORT": str(self.server.server_address[1]),
            "SERVER_PROTOCOL": self.request_version,
            "REMOTE_ADDR": self.client_address[0],
            "wsgi.version": (1, 0),
            "wsgi.url_scheme": "https" if self.server.tls is not None else "http",
            "wsgi.input": LimitedInput(self.rfile, length),
            "wsgi.errors": sys.stderr,
            "wsgi.multithread": True,
            "wsgi.multiprocess": False,
            "wsgi.run_once": False,
            "wsgi.file_wrapper": FileWrapper,
        }
        for name, value in self.headers.items():
            key = "HTTP_" + name.upper().replace("-", "_")
            if key not in ("HTTP_CONTENT_TYPE", "HTTP_CONTENT_LENGTH"):
                env[key] = env[key] + "," + value if key in env else value
        return env

    def handle_request(self):
        length = self.body_length()
        if length is None:
            self.send_error(400, explain="The length of the request body is unclear.")  # and closes the connection
            return
        try:
            env = self.environ(length)
        except ValueError:
            self.send_error(400, explain="The request target cannot be read.")
            return
        response = {}

        def start_response(status, headers, exc_info=None):
            response["status"], response["headers"] = status, headers
            return lambda data: None  # the old write() callable; this application does not use it

        try:
            body = self.server.app(env, start_response)
        except Exception as e:
            if env["wsgi.input"].broken:
                self.log_error("the client sent its request body too slowly or went away: %r", e)
                self.close_connection = True
                return
            self.log_error("the application failed: %r", e)
            body = [b"internal error\n"]
            start_response("500 Internal Server Error", [("Content-Type", "text/plain"), ("Content-Length", "15")])
        # A body the application left unread would be taken for the next request.
        if env["wsgi.input"].left > MAX_CHECK_BODY:
            self.close_connection = True
        else:
            try:
                env["wsgi.input"].read()
            except OSError:
                self.close_connection = True  # the reply still goes out, if the client takes it
        sent = 0
        length = None
        code = int(response["status"].split()[0])
        try:
            self.send_response_only(code, response["status"].partition(" ")[2])
            self.send_header("Server", self.version_string())
            self.send_header("Date", self.date_time_string())
            for name, value in response["headers"]:
                self.send_header(name, value)
                if name.lower() == "content-length":
                    length = int(value)
            if length is None and code not in (204, 304):
                self.close_connection = True
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                if isinstance(body, FileWrapper) and length:
                    self.wfile.flush()
                    f = body.filelike
                    sent = self.connection.sendfile(f, offset=f.tell(), count=length)
                else:
                    for data in body:
                        self.wfile.write(data)
                        self.wfile.flush()
                        sent += len(data)
        except OSError:
            self.close_connection = True  # the client went away; what it got is logged
        finally:
            if hasattr(body, "close"):
                body.close()
            self.log_message('"%s" %d %d', self.requestline, code, sent)
        if length is not None and sent != length and self.command != "HEAD":
            self.close_connection = True

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_OPTIONS = do_PATCH = handle_request


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Many clients connect at once when a release goes out.
    request_queue_size = 1024

    def __init__(self, address, handler, connection_timeout=DEFAULT_TIMEOUT, tls=None):
        super().__init__(address, handler)
        self.connection_timeout = connection_timeout
        self.tls = tls  # an ssl.SSLContext: the service speaks https


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--releases", required=True, help="folder with release.json and the packages")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (default: a free one)")
    parser.add_argument("--bind", default="127.0.0.1", help="address to listen on (default: 127.0.0.1)")
    parser.add_argument("--prefix", default="", help='path before /api/check/, as in MSG_SERVER_SUFFIX, e.g. "/norvane"')
    parser.add_argument("--rate", type=int, default=0, help="send packages at most this many bytes per second")
    parser.add_argument("--public-url", default="",
                        help="base of the package URLs (default: http:// + the Host the updater asked + prefix)")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                        help=f"seconds a connection may stay silent before it is dropped (default: {DEFAULT_TIMEOUT})")
    parser.add_argument("--quiet", action="store_true", help="log nothing")
    parser.add_argument("--database", help=f"where checks and reports are recorded: a postgresql:// URL, the path "
                        f"of an SQLite file, or off (default: {records.DEFAULT_FILE} in the releases folder)")
    parser.add_argument("--status-token-file", help="file whose first line is the dashboard's token (at least 16 "
                        "characters); without it the dashboard is closed")
    parser.add_argument("--tls-cert", default="", help="speak https with this PEM certificate chain")
    parser.add_argument("--tls-key", default="", help="the PEM private key of --tls-cert")
    args = parser.parse_args()
    if args.prefix and (not args.prefix.startswith("/") or args.prefix.endswith("/")):
        parser.error('--prefix must start with "/" and not end with one')
    if not 0 < args.timeout <= 86400:
        parser.error("--timeout must be above 0 and at most a day")
    try:
        load_release(args.releases)
    except ReleaseError as e:
        parser.error(str(e))

    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key or None)
    server = Server((args.bind, args.port), Handler, args.timeout, tls)
    try:
        token = read_token(args.status_token_file) if args.status_token_file else None
    except (OSError, ValueError) as e:
        parser.error(f"--status-token-file: {e}")
    server.app = UpdateService(args.releases, args.prefix, args.public_url, args.rate, args.quiet, args.database, token)
    server.quiet = args.quiet
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
