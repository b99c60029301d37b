#!/usr/bin/env python3
"""Start-up, command round trip and memory of the window shell, against a bare
WebKitGTK window that loads the same embedded page the same way.

    bench/shell_bench.py [--build DIR] [--runs N] [--page real|fixture]

Needs a build with the test hooks (the control socket), preferably optimised:
    cmake --preset release -B build/bench -DCORVALA_E2E_HOOKS=ON && cmake --build build/bench
Runs under its own Xvfb (tests/support/with-xvfb) and prints medians over N runs.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IDLE_SECONDS = 3
GREET_CALLS = 200


def tree_rss_kib(pid):
    """Resident memory of a process and all its descendants (the web processes)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    total, todo = 0, [pid]
    while todo:
        p = todo.pop()
        todo.extend(children.get(p, []))
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def environment(extra):
    env = dict(os.environ, WEBKIT_DISABLE_COMPOSITING_MODE="1", LIBGL_ALWAYS_SOFTWARE="1",
               ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return env


class Control:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise RuntimeError("no control socket")
                time.sleep(0.001)
        self.reader = self.sock.makefile()

    def ask(self, request):
        self.sock.sendall((json.dumps(request) + "\n").encode())
        return json.loads(self.reader.readline())


def run_app(build, page):
    with tempfile.TemporaryDirectory() as home:
        sock = os.path.join(home, "control.sock")
        env = environment({"XDG_DATA_HOME": home, "CORVALA_E2E_SOCKET": sock, "CORVALA_E2E_PAGE": page})
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(build, "src/corvala-desktop")], env=env, stderr=subprocess.DEVNULL)
        try:
            control = Control(sock, start + 60)
            while not control.ask({"probe": "loaded", "window": "main"})["value"]:
                time.sleep(0.001)
            loaded = time.monotonic() - start
            # The page's clock is coarse (1 ms): time the whole series of sequential calls.
            body = ("const s = performance.now(); for (let i = 0; i < %d; i++)"
                    " await window.__CORVALA__.invoke('greet', {name: 'bench'});"
                    " return (performance.now() - s) / %d;" % (GREET_CALLS, GREET_CALLS))
            greet_ms = control.ask({"window": "main", "js": body})["value"]
            time.sleep(IDLE_SECONDS)
            return loaded, greet_ms, tree_rss_kib(proc.pid)
        finally:
            proc.kill()
            proc.wait()


def run_bare(build, page):
    with tempfile.TemporaryDirectory() as home:
        env = environment({"XDG_DATA_HOME": home, "CORVALA_E2E_PAGE": page})
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(build, "bench/shell/corvala-bare-webview")], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if proc.stdout.readline().strip() != "loaded":
                raise RuntimeError("the bare window did not load")
            loaded = time.monotonic() - start
            time.sleep(IDLE_SECONDS)
            return loaded, tree_rss_kib(proc.pid)
        finally:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--page", choices=["real", "fixture"], default="real")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ or os.environ.get("CORVALA_BENCH_XVFB") != "1":
        os.environ["CORVALA_BENCH_XVFB"] = "1"
        os.execv(os.path.join(ROOT, "tests/support/with-xvfb"),
                 ["with-xvfb", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    app = [run_app(args.build, args.page) for _ in range(args.runs)]
    bare = [run_bare(args.build, args.page) for _ in range(args.runs)]
    app_load = statistics.median(a[0] for a in app) * 1000
    app_greet = statistics.median(a[1] for a in app)
    app_rss = statistics.median(a[2] for a in app) / 1024
    bare_load = statistics.median(b[0] for b in bare) * 1000
    bare_rss = statistics.median(b[1] for b in bare) / 1024
    print(f"page: {args.page}, runs: {args.runs}, build: {args.build}")
    print(f"{'':32}{'shell':>12}{'bare':>12}{'ratio':>8}")
    print(f"{'exec to page loaded (ms)':32}{app_load:12.1f}{bare_load:12.1f}{app_load / bare_load:8.2f}")
    print(f"{'resident memory at idle (MiB)':32}{app_rss:12.1f}{bare_rss:12.1f}{app_rss / bare_rss:8.2f}")
    print(f"{'greet round trip (ms, mean)':32}{app_greet:12.3f}{'-':>12}{'-':>8}")


if __name__ == "__main__":
    main()
