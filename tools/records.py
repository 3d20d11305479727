"""What the update service records: checks and outcome reports, counted per day.

Rows are counts, one for each distinct (day, channel, installed version,
bucket, offered version) of the checks and (day, channel, version, new
version, exit code, step, detail) of the reports, so a day of many checks from
few versions stays a few rows. The same schema serves SQLite (one file, the
default, beside the releases) and PostgreSQL (several service processes or
hosts sharing the records).

The check never waits for the database: each process keeps a bounded queue and
one writer thread, which adds up what arrived within WRITE_WINDOW seconds and
writes it in one transaction. When the queue is full (the database far behind
or gone) records are dropped and counted in the log, never the check.
"""
import atexit
import collections
import os
import queue
import sqlite3
import threading
import time

DEFAULT_FILE = ".records.sqlite"  # a dot: neither the service nor nginx serves it
QUEUE_SIZE = 20000
WRITE_WINDOW = 0.5
BATCH_LIMIT = 5000

SCHEMA = (
    """CREATE TABLE IF NOT EXISTS checks (
        day TEXT NOT NULL, channel TEXT NOT NULL, installed TEXT NOT NULL, bucket INTEGER NOT NULL,
        offered TEXT NOT NULL, n BIGINT NOT NULL,
        PRIMARY KEY (day, channel, installed, bucket, offered))""",
    """CREATE TABLE IF NOT EXISTS reports (
        day TEXT NOT NULL, channel TEXT NOT NULL, version TEXT NOT NULL, new TEXT NOT NULL, code BIGINT NOT NULL,
        step TEXT NOT NULL, detail TEXT NOT NULL, n BIGINT NOT NULL,
        PRIMARY KEY (day, channel, version, new, code, step, detail))""",
)
KEYS = {
    "checks": ("day", "channel", "installed", "bucket", "offered"),
    "reports": ("day", "channel", "version", "new", "code", "step", "detail"),
}


def today():
    return time.strftime("%Y-%m-%d", time.gmtime())


def day_before(days):
    return time.strftime("%Y-%m-%d", time.gmtime(time.time() - days * 86400))


class Store:
    """One connection to the records; `mark` is the driver's parameter mark."""

    mark = "?"

    def upsert_sql(self, table):
        keys = KEYS[table]
        marks = ", ".join([self.mark] * (len(keys) + 1))
        return (f"INSERT INTO {table} ({', '.join(keys)}, n) VALUES ({marks}) "
                f"ON CONFLICT ({', '.join(keys)}) DO UPDATE SET n = {table}.n + excluded.n")

    def write(self, counts):
        """Adds `counts` ({table: Counter of key tuples}) in one transaction."""
        cur = self.conn.cursor()
        try:
            self.begin(cur)
            for table, counter in counts.items():
                if counter:
                    # In the keys' order, so that two writers updating the
                    # same rows take their locks in one order and never wait
                    # on each other in a circle.
                    self.insert(cur, table, [key + (n,) for key, n in sorted(counter.items())])
            self.conn.commit()
        except BaseException:
            self.conn.rollback()
            raise
        finally:
            cur.close()

    def begin(self, cur):
        pass

    def insert(self, cur, table, rows):
        cur.executemany(self.upsert_sql(table), rows)

    def query(self, sql, args=()):
        cur = self.conn.cursor()
        try:
            cur.execute(sql.replace("?", self.mark), args)
            return cur.fetchall()
        finally:
            cur.close()

    def close(self):
        self.conn.close()


class SqliteStore(Store):
    def __init__(self, path):
        self.conn = sqlite3.connect(path, timeout=30, check_same_thread=False)
        # WAL: readers (the dashboard) and the writers of other processes
        # do not block each other; NORMAL: no flush to disk per transaction.
        self.conn.execute("PRAGMA journal_mode=WAL")
        self.conn.execute("PRAGMA synchronous=NORMAL")
        for statement in SCHEMA:
            self.conn.execute(statement)
        self.conn.commit()

    def begin(self, cur):
        cur.execute("BEGIN IMMEDIATE")


class PostgresStore(Store):
    mark = "%s"

    def insert(self, cur, table, rows):
        from psycopg2.extras import execute_values  # one statement for the whole batch, not one a row
        keys = KEYS[table]
        execute_values(cur, f"INSERT INTO {table} ({', '.join(keys)}, n) VALUES %s ON CONFLICT ({', '.join(keys)}) "
                       f"DO UPDATE SET n = {table}.n + excluded.n", rows, page_size=1000)

    def __init__(self, url):
        import psycopg2  # only needed for this store
        self.conn = psycopg2.connect(url, connect_timeout=10)
        cur = self.conn.cursor()
        try:
            # Two workers starting at once would race to create the tables.
            cur.execute("SELECT pg_advisory_xact_lock(74201)")
            for statement in SCHEMA:
                cur.execute(statement)
            self.conn.commit()
        finally:
            cur.close()


def open_store(database):
    """A store for `database`: a PostgreSQL URL or the path of an SQLite file."""
    if database.startswith(("postgresql://", "postgres://")):
        return PostgresStore(database)
    return SqliteStore(database)


class Recorder:
    """The records of one service: a writer thread for each process (started in it, so after a fork)."""

    def __init__(self, database, log):
        self.database = database
        self.log = log
        self.lock = threading.Lock()
        self.pid = None
        self.queue = None
        self.dropped = 0

    def _queue(self):
        if self.pid != os.getpid():
            with self.lock:
                if self.pid != os.getpid():
                    self.queue = queue.Queue(QUEUE_SIZE)
                    self.dropped = 0
                    threading.Thread(target=self._run, args=(self.queue,), name="records", daemon=True).start()
                    self.pid = os.getpid()
                    # A worker that ends (gunicorn's, on a restart) writes what it holds.
                    atexit.register(self.flush, 5.0)
        return self.queue

    def add(self, table, key):
        try:
            self._queue().put_nowait((table, key))
        except queue.Full:
            self.dropped += 1
            if self.dropped in (1, 1000) or self.dropped % 100000 == 0:
                self.log(f"records: the database is behind; {self.dropped} records dropped so far")

    def flush(self, timeout=10.0):
        """Waits until what this process queued so far is written (or `timeout` passes)."""
        done = threading.Event()
        try:
            self._queue().put(done, timeout=timeout)
        except queue.Full:
            return False
        return done.wait(timeout)

    def _run(self, q):
        store = None
        failures = 0
        while True:
            item = q.get()
            counts = {table: collections.Counter() for table in KEYS}
            waiting = []
            end = time.monotonic() + WRITE_WINDOW
            taken = 0
            while True:
                if isinstance(item, threading.Event):
                    waiting.append(item)
                else:
                    counts[item[0]][item[1]] += 1
                    taken += 1
                if waiting or taken >= BATCH_LIMIT:
                    try:  # what is there already goes in the same transaction
                        item = q.get_nowait()
                        continue
                    except queue.Empty:
                        break
                left = end - time.monotonic()
                if left <= 0:
                    break
                try:
                    item = q.get(timeout=left)
                except queue.Empty:
                    break
            for attempt in range(2 if taken else 0):
                try:
                    if store is None:
                        store = open_store(self.database)
                    store.write(counts)
                    break
                except Exception as e:  # the database is down or refuses: these counts are lost, not the service
                    if attempt:
                        failures += 1
                        if failures & (failures - 1) == 0:  # the 1st, 2nd, 4th, 8th, ... failure
                            self.log(f"records: {taken} records not written ({failures} times so far): {e}")
                    if store is not None:
                        try:
                            store.close()
                        except Exception:
                            pass
                    store = None
            for event in waiting:
                event.set()


def summary(store, days=30, failure_days=7):
    """What the dashboard shows, read from `store`."""
    since, failures_since = day_before(days - 1), day_before(failure_days - 1)
    return {
        "versions": store.query("SELECT day, installed, SUM(n) FROM checks WHERE day >= ? GROUP BY day, installed",
                                (since,)),
        "offers": dict(store.query("SELECT day, SUM(n) FROM checks WHERE day >= ? AND offered <> '' GROUP BY day",
                                   (since,))),
        "checks": dict(store.query("SELECT day, SUM(n) FROM checks WHERE day >= ? GROUP BY day", (since,))),
        "installs": dict(store.query(
            "SELECT day, SUM(n) FROM reports WHERE day >= ? AND step = 'ok' AND new <> '' GROUP BY day", (since,))),
        "failures": store.query(
            "SELECT step, code, detail, SUM(n) AS total FROM reports WHERE day >= ? AND step <> 'ok' "
            "GROUP BY step, code, detail ORDER BY total DESC, step, code LIMIT 100", (failures_since,)),
    }
