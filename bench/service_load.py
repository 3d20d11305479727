#!/usr/bin/env python3
"""Load on the update service's check, on loopback only.

Publishes a small signed release with tools/publish.py into a temporary
folder, then sends --checks checks over --connections concurrent keep-alive
connections, first to the standard library's server (tools/update_service.py
run as a program), then to the same application under gunicorn (--workers
sync workers) behind nginx. Prints checks per second, the 50th and 99th
percentile latency and the error count of each. Bounded: every exchange has a
time-out, and the run ends after --checks checks.

Under gunicorn the checks are measured with each way of recording them
(--recording): off, in SQLite in the releases folder, and in a PostgreSQL
server started for the run in the temporary folder (initdb, pg_ctl; as the
user postgres when run as root). The checks carry a bucket and half of them a
channel header, as current updaters send them.

The client runs on the same machine as the servers and takes a share of its
processors: the figures are for comparing the two set-ups side by side, not
absolute capacities.
"""
import argparse
import asyncio
import os
import shutil
import sqlite3
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "tools"))
from postgres_server import CannotStart as NoPostgres, PostgresServer  # noqa: E402
from service_process import Service, publish, sample_release  # noqa: E402
from web_stack import CannotStart, WebStack  # noqa: E402

TIMEOUT = 30.0


async def exchange(reader, writer, request):
    writer.write(request)
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
    body = await reader.readexactly(int(headers.get("content-length", "0")))
    return status, headers.get("connection", "").lower() == "close", body


async def load(port, prefix, connections, checks, versions):
    latencies, errors = [], 0
    left = checks

    async def client(n):
        nonlocal left, errors
        body = f"ver={versions[n % len(versions)]}".encode()
        channel = "X-Updater-Channel: beta\r\n" if n % 2 else ""
        request = (f"POST {prefix}/api/check/ HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                   f"X-Updater-Bucket: {n % 100}\r\n{channel}"
                   "Content-Type: application/x-www-form-urlencoded\r\n"
                   f"Content-Length: {len(body)}\r\n\r\n").encode() + body
        reader = writer = None
        while left > 0:
            left -= 1
            start = time.perf_counter()
            try:
                if writer is None:
                    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), TIMEOUT)
                status, close, reply = await asyncio.wait_for(exchange(reader, writer, request), TIMEOUT)
                if status != 200 or b'"result": true' not in reply:
                    errors += 1
                else:
                    latencies.append(time.perf_counter() - start)
                if close:
                    writer.close()
                    writer = None
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError):
                errors += 1
                if writer is not None:
                    writer.close()
                writer = None
        if writer is not None:
            writer.close()

    began = time.perf_counter()
    await asyncio.gather(*(client(n) for n in range(connections)))
    elapsed = time.perf_counter() - began
    latencies.sort()

    def percentile(p):
        return latencies[min(len(latencies) - 1, int(len(latencies) * p))] * 1000 if latencies else float("nan")

    return len(latencies) / elapsed, percentile(0.50), percentile(0.99), errors


def report(name, figures):
    rate, p50, p99, errors = figures
    print(f"{name:58} {rate:9.0f} checks/s   p50 {p50:7.1f} ms   p99 {p99:7.1f} ms   errors {errors}", flush=True)


def recorded(releases, postgres):
    """The checks the database holds, after which it is emptied for the next run."""
    if postgres is not None:
        total = postgres.query("SELECT COALESCE(SUM(n), 0) FROM checks")[0][0]
        postgres.query("DELETE FROM checks")
        return int(total)
    path = os.path.join(releases, ".records.sqlite")
    with sqlite3.connect(path) as conn:
        total = conn.execute("SELECT COALESCE(SUM(n), 0) FROM checks").fetchone()[0]
        conn.execute("DELETE FROM checks")
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--connections", type=int, default=200)
    parser.add_argument("--checks", type=int, default=20000)
    parser.add_argument("--workers", type=int, default=2, help="gunicorn's workers")
    parser.add_argument("--only", choices=("standard", "gunicorn"), help="measure one set-up only")
    parser.add_argument("--recording", default="off,sqlite,postgresql",
                        help="under gunicorn, the ways of recording to measure, comma-separated (default: all three)")
    args = parser.parse_args()
    if args.connections < 1 or args.checks < 1:
        parser.error("--connections and --checks must be positive")

    folder = tempfile.mkdtemp(prefix="service-load-")
    try:
        recordings = [r for r in args.recording.split(",") if r]
        if any(r not in ("off", "sqlite", "postgresql") for r in recordings):
            parser.error("--recording takes off, sqlite and postgresql")
        releases = sample_release(folder)
        publish("release", "--folder", os.path.join(folder, "tree-1.1"), "--version", "1.1", "--releases", releases,
                "--key", os.path.join(folder, "keys", "minisign.key"), "--previous",
                f"{os.path.join(folder, 'tree-1.0')}:1.0", "--channel", "beta", "--rollout", "50")
        # Half the clients are one version behind (the delta), half further.
        versions = ["1.0", "0.9"]
        print(f"{args.checks} checks over {args.connections} connections, on loopback", flush=True)

        if args.only in (None, "standard"):
            service = Service(releases, os.path.join(folder, "service.log"), "--prefix", "/norvane", "--quiet",
                              "--database", "off")
            try:
                report("standard library server (threads)",
                       asyncio.run(load(service.port, "/norvane", args.connections, args.checks, versions)))
            finally:
                service.close()

        if args.only in (None, "gunicorn"):
            for recording in recordings:
                postgres = None
                database = {"off": "off", "sqlite": None}.get(recording)
                if recording == "postgresql":
                    try:
                        postgres = PostgresServer(folder)
                    except NoPostgres as e:
                        print(f"recording in PostgreSQL: not measured ({e})")
                        continue
                    database = postgres.url
                try:
                    try:
                        stack = WebStack(releases, "/norvane", workers=args.workers, database=database)
                    except CannotStart as e:
                        print(f"gunicorn behind nginx: not measured ({e})")
                        return 1
                    try:
                        report(f"gunicorn ({args.workers} workers) behind nginx, recording {recording}",
                               asyncio.run(load(stack.port, "/norvane", args.connections, args.checks, versions)))
                    finally:
                        stack.close()  # the workers write what they hold as they end
                    if recording != "off":
                        print(f"  {recorded(releases, postgres)} of the checks recorded", flush=True)
                finally:
                    if postgres is not None:
                        postgres.stop()
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
