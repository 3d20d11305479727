"""A PostgreSQL server of its own for a test or a benchmark: initdb and pg_ctl in
a temporary folder, listening on a free loopback port only. The server refuses
to run as root, so as root it runs as the user postgres that Debian's package
makes."""
import glob
import os
import shutil
import socket
import subprocess

PATIENCE = 120


class CannotStart(Exception):
    """PostgreSQL is not installed here."""


class PostgresServer:
    """A PostgreSQL server of its own in a temporary folder, on a free loopback port; as root it runs as postgres."""

    def __init__(self, folder):
        found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not found:
            raise CannotStart("PostgreSQL is not installed (Debian package postgresql)")
        self.bin = os.path.dirname(found[-1])
        self.dir = os.path.join(folder, "postgres")
        os.makedirs(self.dir)
        self.as_user = []
        if os.geteuid() == 0:  # the server refuses to run as root
            os.chmod(folder, 0o755)
            shutil.chown(self.dir, "postgres", "postgres")
            self.as_user = ["runuser", "-u", "postgres", "--"]
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        data = os.path.join(self.dir, "data")
        self.run("initdb", "-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--no-sync")
        self.run("pg_ctl", "-D", data, "-l", os.path.join(self.dir, "log"), "-w", "-t", str(PATIENCE), "-o",
                 f"-p {self.port} -k {self.dir} -c listen_addresses=127.0.0.1 -c fsync=off", "start")
        self.data = data
        self.url = f"postgresql://postgres@127.0.0.1:{self.port}/postgres"

    def run(self, tool, *args):
        done = subprocess.run(self.as_user + [os.path.join(self.bin, tool), *args], capture_output=True, text=True,
                              timeout=PATIENCE)
        if done.returncode != 0:
            raise AssertionError(f"{tool} failed:\n{done.stdout}{done.stderr}")

    def query(self, sql):
        """The rows `sql` gives, through the psql tool, as lists of text."""
        done = subprocess.run(self.as_user + [os.path.join(self.bin, "psql"), "-X", "-A", "-t", "-F", "\t", "-h",
                                              "127.0.0.1", "-p", str(self.port), "-U", "postgres", "-c", sql],
                              capture_output=True, text=True, timeout=PATIENCE, check=True)
        return [line.split("\t") for line in done.stdout.splitlines()]

    def stop(self):
        self.run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
