"""What the update service records: checks and outcome reports, counted per day.

Rows are counts, one for each distinct (day, channel, installed version,
bucket, offered version) of the checks and (day, channel, version, new
version, exit code, step, detail) of the reports, so a day of many checks from
few versions stays a few rows. The same schema serves SQLite (one file, the
default, beside the releases) and PostgreSQL (several service processes or
hosts sharing the records).

The check never waits for the database: each process adds its records up in
memory (a dictionary update per check) and one writer thread of the process
writes the counts every WRITE_WINDOW seconds in one transaction. When
QUEUE_SIZE distinct rows are waiting (the database far behind or gone), records
of further rows are dropped and counted in the log, never the check.
"""
import atexit
import collections
import os
import sqlite3
import threading
import time

DEFAULT_FILE = ".records.sqlite"  # a dot: neither the service nor nginx serves it
QUEUE_SIZE = 20000
WRITE_WINDOW = 0.5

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
    """The records of one service: counts added up in each process and written by a thread of its own
    (started in the process, so after a fork)."""

    def __init__(self, database, log):
        self.database = database
        self.log = log
        self.lock = threading.Lock()
        self.pid = None

    def _start(self):
        """This process's counts and writer, made on first use in it."""
        if self.pid == os.getpid():
            return
        with self.lock:
            if self.pid == os.getpid():
                return
            self.counts = {table: collections.Counter() for table in KEYS}
            self.pending = 0  # distinct rows waiting
            self.added = 0    # records added in this process, ever
            self.written = 0  # of those, how many the writer has dealt with
            self.dropped = 0
            self.done = threading.Condition(threading.Lock())
            self.wake = threading.Event()
            threading.Thread(target=self._run, name="records", daemon=True).start()
            self.pid = os.getpid()
            # A worker that ends (gunicorn's, on a restart) writes what it holds.
            atexit.register(self.flush, 5.0)

    def add(self, table, key):
        """Counts one record; costs the check a dictionary update, never a wait for the database."""
        self._start()
        with self.lock:
            counts = self.counts[table]
            if key not in counts and self.pending >= QUEUE_SIZE:
                self.dropped += 1
                dropped = self.dropped
            else:
                if key not in counts:
                    self.pending += 1
                counts[key] += 1
                self.added += 1
                return
        if dropped in (1, 1000) or dropped % 100000 == 0:
            self.log(f"records: the database is behind; {dropped} records dropped so far")

    def flush(self, timeout=10.0):
        """Waits until what this process added so far is written (or `timeout` passes)."""
        self._start()
        with self.lock:
            target = self.added
        self.wake.set()
        with self.done:
            return self.done.wait_for(lambda: self.written >= target, timeout)

    def _run(self):
        store = None
        failures = 0
        while True:
            self.wake.wait(WRITE_WINDOW)
            self.wake.clear()
            with self.lock:
                counts, upto = self.counts, self.added
                taken = sum(sum(c.values()) for c in counts.values())
                self.counts = {table: collections.Counter() for table in KEYS}
                self.pending = 0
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
            with self.done:
                self.written = upto
                self.done.notify_all()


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
