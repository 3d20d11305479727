#!/usr/bin/env python3
"""Delta packages of real releases, beside the zstd tool and bsdiff.

The inputs are consecutive patch releases of programs published with Windows
executables or DLLs in npm packages (RELEASES below), fetched once with
`npm pack` into a cache folder outside the repository (--cache, default
$TMPDIR or /var/tmp, then updater-delta-bench). Each newer release is
published with tools/publish.py, with a delta from the one before. Per pair it
prints:
  - the full package's size;
  - the delta package's size beside the zstd tool's patches
    (`zstd -19 --long=W --patch-from=OLD NEW`, W as large as the larger file;
    `zstd -19 --long=W NEW` for a new file) and bsdiff's (an empty old file for
    a new one), both on the files new or changed since the old release, and
    the delta's zip overhead (its size less the data of its entries);
  - the time to apply the delta's patches with the client's code (the bench
    binary patch_bench: BASE PATCH OUTPUT) beside `zstd -d --patch-from`, the
    best of --rounds runs for each patch (both started through GNU time), and
    patch_bench's peak memory (its resident set, from wait4, as GNU time
    reports it) beside its limit.
Over the whole set it prints the deltas' total beside the full packages'.

Goals, each printed with whether it is met (the exit code is 1 when one is
missed):
  - a delta package is at most 1.05 times the zstd tool's patches plus its zip
    overhead;
  - the deltas are at most 40% of the full packages, in total;
  - applying is at most 1.5 times the zstd tool's time;
  - applying a patch takes at most old + new + 64 MiB of memory.
Without the patch_bench binary the size figures are printed alone.

  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DUPDATER_BUILD_BENCH=ON -DUPDATER_BUILD_TESTS=OFF
  ninja -C build/bench patch_bench
  bench/delta_bench.py [--patch-bench build/bench/bench/patch_bench] [--rounds 5] [--only esbuild]
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLISH = os.path.join(ROOT, "tools", "publish.py")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from publish import changed_since, scan, window_log  # noqa: E402

# (name, npm package, consecutive releases): what each one ships for Windows.
RELEASES = [
    # esbuild.exe, about 9.8 MB, built with Go
    ("esbuild", "@esbuild/win32-x64", ["0.19.10", "0.19.11", "0.19.12"]),
    # rollup.win32-x64-msvc.node, a DLL of about 3.3 MB, built with Rust
    ("rollup", "@rollup/rollup-win32-x64-msvc", ["4.9.4", "4.9.5", "4.9.6"]),
    # biome.exe, about 22 MB, built with Rust
    ("biome", "@biomejs/cli-win32-x64", ["1.5.1", "1.5.2", "1.5.3"]),
    # watcher.node, a DLL of about 0.5 MB, built with C++
    ("watcher", "@parcel/watcher-win32-x64", ["2.4.0", "2.4.1"]),
]
DELTA_LIMIT = 1.05
TOTAL_LIMIT = 0.40
APPLY_LIMIT = 1.5
MEMORY_ROOM = 64 << 20
GNU_TIME = "/usr/bin/time"  # Debian's package "time"


def slug(package, version):
    return re.sub(r"[^0-9A-Za-z._-]+", "-", package.lstrip("@")) + "-" + version


def release_tree(cache, package, version):
    """The folder of `package` at `version`, fetched and unpacked into the cache once."""
    tree = os.path.join(cache, "trees", slug(package, version))
    if os.path.isdir(tree):
        return os.path.join(tree, "package")
    tarballs = os.path.join(cache, "npm")
    os.makedirs(tarballs, exist_ok=True)
    tarball = os.path.join(tarballs, slug(package, version) + ".tgz")  # as npm names it
    if not os.path.isfile(tarball):
        done = subprocess.run(["npm", "pack", f"{package}@{version}", "--pack-destination", tarballs, "--json"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"delta_bench: npm pack {package}@{version} failed:\n{done.stderr}")
        tarball = os.path.join(tarballs, json.loads(done.stdout)[0]["filename"])
    os.makedirs(os.path.dirname(tree), exist_ok=True)
    partial = tempfile.mkdtemp(prefix=".unpacking-", dir=os.path.dirname(tree))  # renamed once whole
    with tarfile.open(tarball) as t:
        t.extractall(partial, filter="data")
    os.rename(partial, tree)
    return os.path.join(tree, "package")


def run(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"delta_bench: {' '.join(argv)} failed:\n{done.stdout}{done.stderr}")
    return done


def measured(argv, work):
    """Seconds and peak resident bytes of one run of `argv`."""
    # The peak is the child's own resident set as wait4 gives it, read by GNU
    # time: a child of this script would count this script's resident set too,
    # which Linux carries over into the peak of a process that forks and execs.
    report = os.path.join(work, "time.out")
    start = time.perf_counter()
    done = subprocess.run([GNU_TIME, "-f", "%M", "-o", report, *argv], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"delta_bench: {' '.join(argv)} failed (exit code {done.returncode}):\n"
                 f"{done.stderr.decode(errors='replace')}")
    with open(report) as f:
        return seconds, int(f.read().split()[-1]) * 1024


def blake(path):
    h = hashlib.blake2b(digest_size=32)
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            h.update(block)
    return h.hexdigest()


def tool_patches(old_tree, new_tree, work):
    """Bytes of the zstd tool's and of bsdiff's patches for the files new or changed since `old_tree`."""
    old, new = scan(old_tree), scan(new_tree)
    empty = os.path.join(work, "empty")
    open(empty, "wb").close()
    zstd_bytes = bsdiff_bytes = 0
    for name, entry in changed_since(new, old).items():
        if entry.is_dir:
            continue
        base = old.get(name)
        base_path = base.path if base is not None and not base.is_dir else None
        out = os.path.join(work, "tool.patch")
        window = window_log(entry.size, base.size if base_path else 0)
        argv = ["zstd", "-q", "-f", "-19", f"--long={window}", entry.path, "-o", out]
        if base_path and entry.size:
            argv.insert(5, f"--patch-from={base_path}")  # the tool cannot patch an empty file
        run(argv)
        zstd_bytes += os.path.getsize(out)
        run(["bsdiff", base_path or empty, entry.path, out])
        bsdiff_bytes += os.path.getsize(out)
        os.remove(out)
    return zstd_bytes, bsdiff_bytes


def apply_times(delta, old_tree, patch_bench, rounds, work):
    """For each patch of the delta: (file, its size, patch_bench's seconds, the zstd tool's seconds,
    patch_bench's peak memory, its limit), the times the best of `rounds`."""
    applied = []
    with zipfile.ZipFile(delta) as z:
        if ".delta/manifest.json" not in z.namelist():
            return applied
        for patched in json.loads(z.read(".delta/manifest.json"))["patched"]:
            patch = os.path.join(work, "apply.zst")
            with open(patch, "wb") as f:
                f.write(z.read(patched["patch"]))
            base = os.path.join(old_tree, patched["path"])
            output = os.path.join(work, "apply.out")
            ours = tool = float("inf")
            peak = 0
            for _ in range(rounds):
                seconds, rss = measured([patch_bench, base, patch, output], work)
                ours, peak = min(ours, seconds), max(peak, rss)
                if blake(output) != patched["result"]:
                    sys.exit(f"delta_bench: patch_bench made another {patched['path']} than the release's")
                os.remove(output)
                seconds, _ = measured(["zstd", "-d", "-q", "--long=31", f"--patch-from={base}", patch, "-o", output],
                                      work)
                tool = min(tool, seconds)
                os.remove(output)  # each run makes its output anew
            applied.append((patched["path"], patched["size"], ours, tool, peak,
                            patched["base_size"] + patched["size"] + MEMORY_ROOM))
    return applied


def size_text(n):
    if n < 1 << 10:
        return f"{n} bytes"
    return f"{n / (1 << 10):.1f} KiB" if n < 1 << 20 else f"{n / (1 << 20):.1f} MiB"


def verdict(met):
    return "met" if met else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--patch-bench", default=os.path.join(ROOT, "build", "bench", "bench", "patch_bench"),
                        help="the bench binary that applies a patch with the client's code")
    parser.add_argument("--cache", default=os.path.join(os.environ.get("TMPDIR", "/var/tmp"), "updater-delta-bench"),
                        help="where the npm packages are kept between runs (outside the repository)")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each patch application; the best counts")
    parser.add_argument("--only", choices=[name for name, _, _ in RELEASES], help="one program only")
    parser.add_argument("--keep", action="store_true", help="leave the work folder in place")
    args = parser.parse_args()
    patch_bench = args.patch_bench if os.access(args.patch_bench, os.X_OK) else None
    for tool, how in (("zstd", "Debian's package zstd"), ("bsdiff", "Debian's package bsdiff"),
                      (GNU_TIME, "Debian's package time"), ("minisign", "Debian's package minisign"),
                      ("npm", "the npm client, which fetches the releases")):
        if shutil.which(tool) is None:
            sys.exit(f"delta_bench: {tool} is missing: install {how}")

    work = tempfile.mkdtemp(prefix="delta-bench-", dir=os.environ.get("TMPDIR", "/var/tmp"))
    missed = []
    try:
        run([sys.executable, PUBLISH, "keygen", "--dir", os.path.join(work, "keys"), "--no-password"])
        key = os.path.join(work, "keys", "minisign.key")
        full_total = delta_total = 0
        apply_ours = apply_tool = 0.0
        for name, package, versions in RELEASES:
            if args.only and name != args.only:
                continue
            trees = [release_tree(args.cache, package, v) for v in versions]
            releases = os.path.join(work, "releases-" + name)
            for (old_version, old), (version, new) in zip(zip(versions, trees), zip(versions[1:], trees[1:])):
                start = time.perf_counter()
                run([sys.executable, PUBLISH, "release", "--folder", new, "--version", version, "--releases",
                     releases, "--key", key, "--name", name, "--previous", f"{old}:{old_version}"])
                publishing = time.perf_counter() - start
                with open(os.path.join(releases, "release.json"), encoding="utf-8") as f:
                    manifest = json.load(f)
                full = manifest["size"]
                delta_entry = manifest["deltas"].get(old_version)
                print(f"{package} {old_version} -> {version}")
                print(f"  full package             {full:>10} bytes   (published in {publishing:.1f} s)")
                if delta_entry is None:
                    print("  no delta: publish.py found it no smaller than the full package")
                    full_total += full
                    delta_total += full
                    continue
                delta_path = os.path.join(releases, delta_entry["package"])
                delta = delta_entry["size"]
                with zipfile.ZipFile(delta_path) as z:
                    overhead = delta - sum(i.compress_size for i in z.infolist())
                    patches = sum(n.startswith(".delta/patches/") for n in z.namelist())
                    whole = sum(not n.startswith(".delta/") and not n.endswith("/") for n in z.namelist())
                zstd_bytes, bsdiff_bytes = tool_patches(old, new, work)
                full_total += full
                delta_total += delta
                allowed = DELTA_LIMIT * zstd_bytes + overhead
                print(f"  delta package            {delta:>10} bytes   {delta / full:6.1%} of the full package "
                      f"({patches} patches, {whole} files whole)")
                print(f"  zstd --patch-from -19 --long {zstd_bytes:>6} bytes   (delta / zstd: "
                      f"{delta / zstd_bytes:.3f}; zip overhead {overhead} bytes)")
                print(f"  bsdiff                   {bsdiff_bytes:>10} bytes   (delta / bsdiff: "
                      f"{delta / bsdiff_bytes:.3f})")
                print(f"  goal: delta <= {DELTA_LIMIT} x zstd + zip overhead = {allowed:.0f} bytes: "
                      f"{verdict(delta <= allowed)}")
                if delta > allowed:
                    missed.append(f"{package} {version}: delta size")
                if patch_bench is None:
                    continue
                applied = apply_times(delta_path, old, patch_bench, args.rounds, work)
                if not applied:
                    print("  apply: the delta holds no patches")
                    continue
                for path, size, ours, tool, peak, limit in applied:
                    print(f"  apply {path} ({size_text(size)}): patch_bench {ours * 1000:.1f} ms, zstd "
                          f"{tool * 1000:.1f} ms; peak memory {size_text(peak)} (goal <= old + new + 64 MiB = "
                          f"{size_text(limit)}): {verdict(peak <= limit)}")
                    if peak > limit:
                        missed.append(f"{package} {version}: peak memory for {path}")
                ours = sum(a[2] for a in applied)
                tool = sum(a[3] for a in applied)
                apply_ours += ours
                apply_tool += tool
                print(f"  apply, all patches: patch_bench {ours * 1000:.1f} ms, zstd -d --patch-from "
                      f"{tool * 1000:.1f} ms, ratio {ours / tool:.2f} (goal <= {APPLY_LIMIT}): "
                      f"{verdict(ours <= APPLY_LIMIT * tool)}")
                if ours > APPLY_LIMIT * tool:
                    missed.append(f"{package} {version}: applying time")
        within = delta_total <= TOTAL_LIMIT * full_total
        print(f"all pairs: deltas {delta_total} bytes, full packages {full_total} bytes, ratio "
              f"{delta_total / full_total:.1%} (goal <= {TOTAL_LIMIT:.0%}): {verdict(within)}")
        if not within:
            missed.append("deltas in total")
        if patch_bench is None:
            print(f"apply figures: need the patch_bench binary ({args.patch_bench} is missing; build it with "
                  "-DUPDATER_BUILD_BENCH=ON, target patch_bench, or give --patch-bench PATH)")
        elif apply_tool:
            print(f"all pairs: applying {apply_ours * 1000:.1f} ms beside the zstd tool's {apply_tool * 1000:.1f} ms, "
                  f"ratio {apply_ours / apply_tool:.2f}")
    finally:
        if args.keep:
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    if missed:
        print("goals missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
