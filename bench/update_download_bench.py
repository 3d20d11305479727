#!/usr/bin/env python3
"""Download throughput of the whole program beside the curl tool.

Serves a package of --size MiB (default 1024) and one of --small MiB (default
64) from nginx on 127.0.0.1, and the update service (tools/update_service.py)
that announces them with nginx's URL. For each package, downloads it
alternately with the curl tool and with update_download_bench, --rounds times
each: the real check, the real worker thread and the real dialog in its message
loop showing every progress report, from a program folder beside curl's file.
Prints each run, the best and median throughput of both, their ratio (the goal
is at least 0.9), and the peak resident memory of the program for both
packages, taken with GNU time (package "time"). The program's window needs a
display: DISPLAY, or a private Xvfb that the script starts.

  bench/update_download_bench.py --bench build/bench/bench/update_download_bench
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

from download_bench import NGINX_CONF, free_port, make_package, wait_for_port

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = os.path.join(ROOT, "tools", "update_service.py")


def start_display():
    """A private X server; returns (process, display name)."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number


def timed(argv, work, cwd=None, env=None):
    """Runs argv; returns (its output, peak RSS in KiB)."""
    report = os.path.join(work, "rss")
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *argv], cwd=cwd, env=env,
                            capture_output=True, text=True, timeout=3600)
    if result.returncode != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{result.stderr}")
    with open(report) as f:
        return result.stdout, int(f.read().split()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", required=True, help="the update_download_bench program")
    parser.add_argument("--size", type=int, default=1024, help="big package, MiB")
    parser.add_argument("--small", type=int, default=64, help="small package, MiB")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--nginx", default=shutil.which("nginx") or "/usr/sbin/nginx")
    args = parser.parse_args()
    bench = os.path.abspath(args.bench)

    work = tempfile.mkdtemp(prefix="update-download-bench-")
    # nginx serves from its worker, which runs as another user.
    os.chmod(work, 0o755)
    processes = []
    try:
        www = os.path.join(work, "www")
        releases = os.path.join(work, "releases")
        program = os.path.join(work, "program")
        for d in (os.path.join(www, "packages"), releases, program, os.path.join(work, "tmp")):
            os.makedirs(d)
        # The service announces <public URL>/packages/<name>.
        packages = {"big.zip": args.size, "small.zip": args.small}
        for name, mib in packages.items():
            make_package(os.path.join(www, "packages", name), mib)
            os.link(os.path.join(www, "packages", name), os.path.join(releases, name))

        port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(dir=work, port=port, rate=0))
        processes.append(subprocess.Popen([args.nginx, "-c", conf, "-p", work]))
        wait_for_port(port)
        base = f"http://127.0.0.1:{port}"

        def publish(name):
            with open(os.path.join(releases, "release.json"), "w") as f:
                json.dump({"version": "2.0", "package": name}, f)

        publish("big.zip")
        service = subprocess.Popen([sys.executable, SERVICE, "--releases", releases, "--public-url", base,
                                    "--quiet"], stdout=subprocess.PIPE, text=True)
        processes.append(service)
        service_port = int(service.stdout.readline())
        with open(os.path.join(program, "update.cfg"), "w") as f:
            f.write(f"[SERVER]\nMSG_SERVER_HOST=127.0.0.1:{service_port}\nMSG_SERVER_SUFFIX=\n"
                    "[VERSION]\nLOCAL_VERSION=1.0\n")

        env = dict(os.environ, NO_AT_BRIDGE="1")
        if not env.get("DISPLAY"):
            xvfb, display = start_display()
            processes.append(xvfb)
            env["DISPLAY"] = display

        curl_out = os.path.join(program, "curl.zip")

        def run_curl(name):
            out, peak = timed(["curl", "-s", "-o", curl_out, "-w", "%{time_total}", f"{base}/packages/{name}"], work)
            return float(out), os.path.getsize(curl_out), peak

        def run_updater(name):
            shutil.rmtree(os.path.join(program, "download"), ignore_errors=True)
            out, peak = timed([bench], work, cwd=program, env=env)
            seconds, reported = out.split()
            stored = os.path.getsize(os.path.join(program, "download", "2.0", name))
            if int(reported) != stored:
                sys.exit(f"the dialog was told of {reported} bytes, {stored} were stored")
            return float(seconds), stored, peak

        tools = {"curl": run_curl, "updater": run_updater}
        for name, mib in packages.items():
            publish(name)
            size = mib << 20
            run_curl(name)  # warms the page cache, so that no run is the only one that reads the disk
            rates = {"curl": [], "updater": []}
            rss = {"curl": 0, "updater": 0}
            for r in range(args.rounds):
                for tool in (("curl", "updater") if r % 2 == 0 else ("updater", "curl")):
                    seconds, stored, peak = tools[tool](name)
                    if stored != size:
                        sys.exit(f"{tool}: stored {stored} bytes, not {size}")
                    rate = size / seconds / (1 << 20)
                    rates[tool].append(rate)
                    rss[tool] = max(rss[tool], peak)
                    print(f"{mib:5d} MiB round {r + 1} {tool:8s} {seconds:7.3f} s {rate:8.1f} MiB/s"
                          f"  peak RSS {peak / 1024:6.1f} MiB", flush=True)
            for tool in ("curl", "updater"):
                print(f"{mib:5d} MiB {tool:8s} best {max(rates[tool]):8.1f} MiB/s"
                      f"  median {statistics.median(rates[tool]):8.1f} MiB/s  peak RSS {rss[tool] / 1024:6.1f} MiB")
            print(f"{mib:5d} MiB ratio updater/curl: best {max(rates['updater']) / max(rates['curl']):.3f},"
                  f" median {statistics.median(rates['updater']) / statistics.median(rates['curl']):.3f}",
                  flush=True)
    finally:
        for p in reversed(processes):
            p.terminate()
            p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
