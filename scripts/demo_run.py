#!/usr/bin/env python3
"""Runs the demo on a built tree (see scripts/demo)."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from gui_session import Session, wait_for  # noqa: E402

CHANGED_DATA = 4 * 1024 * 1024  # what 1.1 changes: the delta carries it
KEPT_DATA = 8 * 1024 * 1024     # what 1.1 keeps: only the full package carries it
RATE = 1024 * 1024              # bytes per second: the bar takes a few seconds
BAR_LEFT_END = (25 / 318, 92 / 121, 55 / 318, 106 / 121)
PUBLISH = os.path.join(ROOT, "tools", "publish.py")


def write_tree(folder, files):
    for name, (data, mode) in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)


def trees(base, build):
    """The program folders of 1.0 and 1.1, as their builds would lay them out."""
    def main(version):
        with open(os.path.join(build, "tools", "sample_main", f"norvane_sample_{version}"), "rb") as f:
            return f.read(), 0o755
    kept = os.urandom(KEPT_DATA), 0o644
    old = {"Norvane.exe": main("1_0"), "readme.txt": (b"Norvane 1.0\n", 0o644),
           "data/assets.bin": (os.urandom(CHANGED_DATA), 0o644), "data/library.bin": kept}
    new = dict(old, **{"Norvane.exe": main("1_1"), "readme.txt": (b"Norvane 1.1\n", 0o644),
                       "data/assets.bin": (os.urandom(CHANGED_DATA), 0o644)})
    paths = {v: os.path.join(base, f"tree-{v}") for v in ("1.0", "1.1")}
    write_tree(paths["1.0"], old)
    write_tree(paths["1.1"], new)
    shutil.copy2(os.path.join(paths["1.0"], "data", "library.bin"), os.path.join(paths["1.1"], "data", "library.bin"))
    return paths


def publish(base, tree_old, tree_new):
    """Release 1.1 as a publisher makes it: a key pair, then one signed release
    with a delta for 1.0. Returns the releases folder and the public key."""
    keys, releases = os.path.join(base, "keys"), os.path.join(base, "releases")
    # A demo key without a password; a real one gets a password and stays offline.
    subprocess.run([sys.executable, PUBLISH, "keygen", "--dir", keys, "--no-password"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(keys, "minisign.pub")) as f:
        public_key = f.read().splitlines()[1].strip()
    argv = [sys.executable, PUBLISH, "release", "--folder", tree_new, "--version", "1.1", "--releases", releases,
            "--key", os.path.join(keys, "minisign.key"), "--previous", f"{tree_old}:1.0",
            "--content", "Norvane 1.1"]
    print("$ tools/publish.py release --folder tree-1.1 --version 1.1 --releases releases "
          "--key keys/minisign.key --previous tree-1.0:1.0")
    subprocess.run(argv, check=True)
    return releases, public_key


def lay_out(session, build, tree_old, public_key):
    shutil.copytree(tree_old, session.folder, dirs_exist_ok=True)
    shutil.copy2(os.path.join(build, "ui", "Updater"), os.path.join(session.folder, "Updater"))
    # The installation pins the publisher's key: only what it signed is installed.
    session.write("update.cfg", f"[SERVER]\nMSG_SERVER_HOST={session.host}\nMSG_SERVER_SUFFIX=\n"
                                f"[VERSION]\nLOCAL_VERSION=1.0\n[SECURITY]\nPUBLIC_KEY={public_key}\n")


def report(session, code, shots):
    print()
    print(f"updater exit code: {code}")
    cfg = (session.read("update.cfg") or b"").decode(errors="replace")
    version = next((l.split("=", 1)[1] for l in cfg.splitlines() if l.startswith("LOCAL_VERSION=")), "?")
    print(f"update.cfg LOCAL_VERSION: {version}")
    # Recorded by an updater that checked the release's signature.
    signed = next((l.split("=", 1)[1] for l in cfg.splitlines() if l.startswith("RELEASE_TIME=")), "")
    print(f"update.cfg RELEASE_TIME: {signed or 'not recorded (this updater does not check signatures)'}")
    download = os.path.join(session.folder, "download", "1.1")
    got = sorted(n for n in os.listdir(download) if n.endswith(".zip")) if os.path.isdir(download) else []
    print(f"package downloaded: {', '.join(got) or 'none'}")
    print("program folder:")
    for base, dirs, files in os.walk(session.folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(base, name)
            print(f"  {os.path.relpath(path, session.folder):40} {os.path.getsize(path):>10} bytes")
    log = (session.read("norvane.log") or b"").decode().strip()
    if log:
        print("main program's own notes (norvane.log):")
        for line in log.splitlines():
            print("  " + line)
    for s in shots:
        print(f"screenshot: {s}")
    return 0 if code == 2 and version == "1.1" else 1


def headless(session, shots_dir):
    shots = []

    def shot(name, window="root"):
        path = os.path.join(shots_dir, name)
        session.screenshot(path, window)
        shots.append(path)
        print(f"  saved {path}")

    main = session.wait_window("^Updater$")
    print("  the dialog is up; waiting for the download to show")
    wait_for("the progress bar", lambda: session.colours(main, *BAR_LEFT_END) > 1 or session.windows("^Dialog$"))
    time.sleep(1.5)
    shot("1-downloading.png")
    hint = session.wait_window("^Dialog$")
    time.sleep(0.5)
    shot("2-confirmation.png")
    print("  confirming the installation (Return)")
    session.key(hint, "Return")
    question = session.wait_window("^提示$")
    time.sleep(0.5)
    shot("3-restart-question.png")
    print("  starting the new version (Return = 是)")
    session.key(question, "Return")
    code = session.wait_exit()
    # Told apart by its own notes: another copy of the sample program may run
    # on this machine (and, with a display, show a window of the same title).
    wait_for("Norvane 1.1", lambda: session.started_pids("1.1"), limit=60)
    time.sleep(1)
    shot("4-norvane-1.1.png")
    return code, shots


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--headless", action="store_true", help="run on a private X server even with a display")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    interactive = bool(os.environ.get("DISPLAY")) and not args.headless

    demo_dir = os.path.join(build, "demo-run")
    shutil.rmtree(demo_dir, ignore_errors=True)
    os.makedirs(demo_dir)
    session = Session(private_display=not interactive)
    try:
        paths = trees(session.dir, build)
        releases, public_key = publish(session.dir, paths["1.0"], paths["1.1"])
        port = session.start_service(os.path.join(ROOT, "tools", "update_service.py"), releases, RATE)
        session.host = f"127.0.0.1:{port}"
        lay_out(session, build, paths["1.0"], public_key)
        print(f"program folder: {session.folder} (1.0, key pinned in update.cfg)")
        print(f"update service: {session.host}, release 1.1; a client on 1.0 gets the delta at {RATE} bytes/s")

        old = subprocess.Popen(["./Norvane.exe"], cwd=session.folder, env=session.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for("Norvane 1.0", lambda: old.pid in session.started_pids("1.0"), limit=60)
        session.wait_window("^Norvane$", limit=60)
        print("main program 1.0 is running; starting the updater")
        session.start_updater(os.path.join(session.folder, "Updater"))
        if interactive:
            print("  click through the dialog: confirm the installation, then 是 to start Norvane 1.1")
            code, shots = session.wait_exit(limit=3600), []
        else:
            code, shots = headless(session, demo_dir)
        old.wait(timeout=30)
        result = report(session, code, shots)
        if interactive:
            input("press Enter to end the demo (closes Norvane 1.1) ")
        return result
    finally:
        # The main program the updater restarted lives on its own; end it by
        # the process id it noted.
        for pid in session.started_pids("1.1"):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        session.close(keep=True)
        print(f"the demo's files stay in {session.dir}")


if __name__ == "__main__":
    sys.exit(main())
