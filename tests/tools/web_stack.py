"""The update service as it runs on a real server: gunicorn with the WSGI
application behind nginx, which serves the package files itself.

Everything lives in one temporary folder (configuration, pid file, logs,
nginx's temporary paths) and listens on free loopback ports; nothing of the
machine's own nginx is read or touched. Used by the deployment test and by
bench/service_load.py.
"""
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")


class CannotStart(Exception):
    """nginx or gunicorn is missing or does not come up here."""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_config(folder, port, upstream, releases, prefix):
    """A complete nginx configuration; the part between the markers is the README's snippet."""
    releases = os.path.abspath(releases)
    return f"""\
daemon off;
master_process off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/nginx-error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log {folder}/nginx-access.log;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
    types {{ application/zip zip; }}
    default_type application/octet-stream;
    sendfile on;
    upstream update_service {{ server 127.0.0.1:{upstream}; keepalive 16; }}
    server {{
        listen 127.0.0.1:{port};
        # --- the update service ---
        # The packages: straight from the releases folder, with ETag,
        # Last-Modified, ranges and If-Range; only *.zip files are reachable.
        location {prefix}/packages/ {{
            alias {releases}/;
            location ~ ^{prefix}/packages/([a-z0-9][a-z0-9-]*/)?[^/.][^/]*\\.zip$ {{
                add_header Cache-Control "public, max-age=31536000, immutable";
            }}
            return 404;
        }}
        # The check, the reports and the dashboard: the WSGI application
        # under gunicorn (which checks the dashboard's token itself).
        location ~ ^{prefix}/(api/check/|api/report/|status)$ {{
            client_max_body_size 64k;
            proxy_pass http://update_service;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $http_host;
        }}
        # --- end ---
    }}
}}
"""


class WebStack:
    """gunicorn (`workers` sync workers) behind nginx, serving `releases`."""

    def __init__(self, releases, prefix="/norvane", workers=2, database=None, status_token_file=None):
        nginx, gunicorn = shutil.which("nginx") or "/usr/sbin/nginx", shutil.which("gunicorn", path="/usr/bin")
        if not os.path.exists(nginx):
            raise CannotStart("nginx is not installed (Debian package nginx-light)")
        if not gunicorn:
            raise CannotStart("gunicorn is not installed (Debian package gunicorn)")
        self.dir = tempfile.mkdtemp(prefix="update-web-stack-")
        self.processes = []
        self.prefix = prefix
        try:
            self.upstream = self._start_gunicorn(gunicorn, releases, prefix, workers, database, status_token_file)
            self.port = self._start_nginx(nginx, releases, prefix)
        except BaseException:
            self.close()
            raise

    def _log(self, name):
        try:
            with open(os.path.join(self.dir, name), "rb") as f:
                return f.read().decode(errors="replace")[-3000:]
        except OSError:
            return ""

    def _wait_listening(self, process, port, log, what):
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.1)
        raise CannotStart(f"{what} did not listen within a minute:\n{self._log(log)}")

    def _start(self, argv, log, port, what):
        with open(os.path.join(self.dir, log), "ab") as out:
            p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                 start_new_session=True)
        self.processes.append(p)
        if self._wait_listening(p, port, log, what):
            return True
        self.processes.remove(p)
        return False

    def _start_gunicorn(self, gunicorn, releases, prefix, workers, database, status_token_file):
        app = f"update_service:make_app(releases={os.path.abspath(releases)!r}, prefix={prefix!r}"
        if database is not None:
            app += f", database={database!r}"
        if status_token_file is not None:
            app += f", status_token_file={os.path.abspath(status_token_file)!r}"
        app += ")"
        for _ in range(5):  # a free port may be taken before gunicorn binds it
            port = free_port()
            argv = [gunicorn, "--workers", str(workers), "--bind", f"127.0.0.1:{port}", "--chdir", TOOLS,
                    "--backlog", "2048", "--log-level", "warning", app]
            if self._start(argv, "gunicorn.log", port, "gunicorn"):
                return port
        raise CannotStart(f"gunicorn did not start:\n{self._log('gunicorn.log')}")

    def _start_nginx(self, nginx, releases, prefix):
        for _ in range(5):
            port = free_port()
            config = os.path.join(self.dir, "nginx.conf")
            with open(config, "w") as f:
                f.write(nginx_config(self.dir, port, self.upstream, releases, prefix))
            argv = [nginx, "-p", self.dir, "-e", os.path.join(self.dir, "nginx-error.log"), "-c", config]
            if self._start(argv, "nginx.log", port, "nginx"):
                return port
        raise CannotStart(f"nginx did not start:\n{self._log('nginx.log')}{self._log('nginx-error.log')}")

    def close(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                # gunicorn ends its workers on TERM; nginx without a master on QUIT or TERM.
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    os.killpg(p.pid, signal.SIGKILL)
                    p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)
