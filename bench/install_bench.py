#!/usr/bin/env python3
"""Times unpacking and installation beside the system's tools.

Builds a Release tree (no sanitizers) and runs side by side, several rounds
each, on the same data:
  - our unpacking against `unzip -q -o`, on a package of about 200 MB in
    1,000 files, half of the data compressible, and on one of 1,000 small
    files (4 KB each), where the cost of each file and of walking the archive
    shows rather than the inflating;
  - our installation over an existing copy of a tree (so every file is
    replaced, its old content kept for rollback, the journal written and
    everything flushed to disk) against `cp -a` over an existing copy
    followed by `sync`, so that both sides end with the data on disk. Three
    trees: 1,000 files of 200 MB in all, 20,000 small files, one file of
    1 GiB.
Prints the best time of each and the ratios. Goals: unpacking at most 1.0
times `unzip`; installation at most 1.0 times `cp -a` + `sync` for the
1,000 and the 20,000 files, at most 1.2 times for the single large file.

usage: bench/install_bench.py [--rounds R] [--only unpack|install] [--keep]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DUPDATER_SANITIZE=OFF", "-DUPDATER_BUILD_TESTS=OFF", "-DUPDATER_BUILD_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["ninja", "-C", BUILD, "-j2", "install_bench"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "bench", "install_bench")


def make_tree(tree, files, total):
    """Half the files random bytes, half text that deflate shrinks several times."""
    rng = random.Random(1)
    words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))).encode()
             for _ in range(2000)]
    size = total // files
    # A pool of text the text files are cut from.
    text = b" ".join(words[rng.randrange(len(words))] for _ in range(min(size, 1 << 20) // 4 + 1))
    for i in range(files):
        folder = os.path.join(tree, "dir%02d" % (i % 20), "sub%d" % (i % 3))
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "file%05d.%s" % (i, "bin" if i % 2 else "txt"))
        if files == 1:
            path = os.path.join(tree, "big.bin")
        with open(path, "wb") as f:
            if i % 2 or files == 1:
                for at in range(0, size, 1 << 24):
                    f.write(os.urandom(min(1 << 24, size - at)))
            else:
                start = rng.randrange(len(text) - size) if len(text) > size else 0
                f.write((text * (size // len(text) + 1))[start:start + size])
        if i % 10 == 0:
            os.chmod(path, 0o755)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)


# Trees for the installation: name, files, total bytes, goal.
INSTALL_TREES = [
    ("1,000 files, 200 MB", 1000, 200 << 20, 1.0),
    ("20,000 small files", 20000, 40 << 20, 1.0),
    ("one file of 1 GiB", 1, 1 << 30, 1.2),
]


def compare_unpack(tool, work, label, files, total, rounds):
    """Makes a package of `files` files and `total` bytes and times its unpacking by `unzip` and by ours."""
    tree = os.path.join(work, "unpack-tree")
    make_tree(tree, files, total)
    package = os.path.join(work, "pkg.zip")
    subprocess.run(["zip", "-q", "-r", package, "."], cwd=tree, check=True)
    print("package, %s: %.1f MB unpacked, %.1f MB packed" % (label, total / 1e6, os.path.getsize(package) / 1e6))
    ours_out, tool_out = os.path.join(work, "ours"), os.path.join(work, "unzip")
    unzip_times, ours_times = [], []
    timed(["unzip", "-q", "-o", package, "-d", tool_out])  # warm the cache
    for _ in range(rounds):
        fresh(tool_out)
        fresh(ours_out)
        subprocess.run(["sync"])
        unzip_times.append(timed(["unzip", "-q", "-o", package, "-d", tool_out]))
        subprocess.run(["sync"])
        ours_times.append(timed([tool, "unzip", package, ours_out]))
    subprocess.run(["diff", "-r", "-q", tool_out, ours_out], check=True)
    for path in (tree, package, ours_out, tool_out):
        fresh(path) if os.path.isdir(path) else os.remove(path)
    u, o = min(unzip_times), min(ours_times)
    print("unpack, %s: unzip %.3f s, ours %.3f s, ratio %.2f (goal <= 1.00)" % (label, u, o, o / u))


def bench_unpack(tool, work, rounds):
    compare_unpack(tool, work, "1,000 files, 200 MB", 1000, 200 << 20, rounds)
    # Short runs: more rounds, so the best of them is not one the machine disturbed.
    compare_unpack(tool, work, "1,000 small files", 1000, 1000 * (4 << 10), rounds * 4)


def bench_install(tool, work, name, files, total, goal, rounds):
    tree = os.path.join(work, "tree")
    make_tree(tree, files, total)
    version = os.path.join(work, "version")
    shutil.copytree(tree, version, symlinks=True)
    prog_ours, prog_cp = os.path.join(work, "prog-ours"), os.path.join(work, "prog-cp")
    cp_times, ours_times = [], []
    for _ in range(rounds):
        for prog in (prog_ours, prog_cp):
            fresh(prog)
            subprocess.run(["cp", "-a", tree, prog], check=True)
        for entry in os.listdir(work):
            if entry.startswith("version.backup-"):
                path = os.path.join(work, entry)
                fresh(path) if os.path.isdir(path) else os.remove(path)
        # Both start with nothing waiting to be written, and end with
        # everything on disk.
        subprocess.run(["sync"])
        cp_times.append(timed(["sh", "-c", 'cp -a "$0"/. "$1" && sync', version, prog_cp]))
        subprocess.run(["sync"])
        ours_times.append(timed([tool, "install", version, prog_ours]))
    subprocess.run(["diff", "-r", "-q", prog_cp, prog_ours], check=True)
    for path in (tree, version, prog_ours, prog_cp):
        fresh(path)
    c, i = min(cp_times), min(ours_times)
    print("install, %s: cp -a + sync %.3f s, ours %.3f s, ratio %.2f (goal <= %.2f)" % (name, c, i, i / c, goal))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["unpack", "install"])
    parser.add_argument("--tree", type=int, choices=range(len(INSTALL_TREES)),
                        help="only this installation tree (0, 1 or 2)")
    parser.add_argument("--keep", action="store_true", help="leave the work folder in place")
    args = parser.parse_args()

    tool = build()
    work = tempfile.mkdtemp(prefix="install-bench-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    try:
        if args.only != "install":
            bench_unpack(tool, work, args.rounds)
        if args.only != "unpack":
            for number, (name, files, total, goal) in enumerate(INSTALL_TREES):
                if args.tree is None or args.tree == number:
                    bench_install(tool, work, name, files, total, goal, args.rounds)
    finally:
        if args.keep:
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
